// The answers of the snapshot as a read-only file system to the calls that
// would change it (overlay/read_only.js installs them): the kernel's checks
// in its order, then the read-only file system's refusal.  A late section;
// it gives its answers by the call's name.
//
// Takes from its caller: require, path, ancestor, virtualDescriptors,
//   insideSnapshot, normalizePath, pathLikeText, internalBinding, systemError,
//   nativeCopyError, snapshotKind, faultOnTheWay, missingCode,
//   writingOpenRefusal, FOLDER

'use strict';

// The highest folder on the way to a missing path that is missing itself:
// where a recursive creation would have to begin.
function firstMissingFolder(path_) {
  let file = normalizePath(path_);
  for (;;) {
    const parent = path.dirname(file);
    if (parent === file || snapshotKind(parent) !== null) return file;
    file = parent;
  }
}

// A write that the open lets through still meets a descriptor opened for
// reading only.
function wholeFileWrite(defaultFlag) {
  return ([target, , options]) => {
    if (virtualDescriptors.has(target)) throw systemError('EBADF', 'write');
    const flag = (options !== null && typeof options === 'object' && options.flag) || defaultFlag;
    throw writingOpenRefusal(target, flag) || systemError('EBADF', 'write');
  };
}

// The runtime truncates a named file through an open for reading and
// writing.
function truncateAnswer([target]) {
  throw writingOpenRefusal(target, 'r+');
}

function attributeChange(syscall) {
  return ([target]) => {
    if (snapshotKind(target) === null) throw systemError(missingCode(target), syscall, target);
    throw systemError('EROFS', syscall, target);
  };
}

// A removal asks for write access to the folder before it looks the last
// name up.
function removal(syscall) {
  return ([target]) => {
    throw systemError(faultOnTheWay(target) || 'EROFS', syscall, target);
  };
}

function recursiveOption(options) {
  return options !== null && typeof options === 'object' && Boolean(options.recursive);
}

// A recursive creation of a folder that exists succeeds; one that would
// make folders fails where the runtime's recursive creation stops: at the
// path asked for (synchronous form) or at the first missing folder.
function folderCreation(synchronous) {
  return ([target, options]) => {
    const recursive = recursiveOption(options);
    const kind = snapshotKind(target);
    if (kind === FOLDER && recursive) return undefined;
    if (kind !== null) throw systemError('EEXIST', 'mkdir', target);
    const fault = faultOnTheWay(target);
    if (!recursive) throw systemError(fault || 'EROFS', 'mkdir', target);
    if (fault === 'ENOTDIR') throw systemError('ENOTDIR', 'mkdir', target);
    throw systemError('ENOENT', 'mkdir', synchronous ? target : firstMissingFolder(target));
  };
}

const TEMPORARY_LETTERS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';

// The synchronous form names the template, the others the name they tried.
function temporaryFolder(synchronous) {
  return ([prefix]) => {
    let name = pathLikeText(prefix) + 'XXXXXX';
    if (!synchronous) {
      name = name.slice(0, -6);
      for (let i = 0; i < 6; i += 1) {
        name += TEMPORARY_LETTERS[Math.floor(Math.random() * TEMPORARY_LETTERS.length)];
      }
    }
    throw systemError(faultOnTheWay(name) || 'EROFS', 'mkdtemp', name);
  };
}

// The fault of a disk path's folders, as the kernel's lookup finds it.
function diskFaultOnTheWay(file) {
  try {
    return ancestor.statSync(path.dirname(pathLikeText(file))).isDirectory() ? null : 'ENOTDIR';
  } catch (error) {
    return error.code || 'ENOENT';
  }
}

function faultOf(file) {
  return insideSnapshot(file) ? faultOnTheWay(file) : diskFaultOnTheWay(file);
}

// Both folders are looked up first; a name cannot move to another file
// system.
function renameAnswer([from, to]) {
  const fault = faultOf(from) || faultOf(to);
  if (fault) throw systemError(fault, 'rename', from, to);
  if (!insideSnapshot(from) || !insideSnapshot(to)) throw systemError('EXDEV', 'rename', from, to);
  throw systemError('EROFS', 'rename', from, to);
}

function diskEntryExists(file) {
  try {
    ancestor.lstatSync(file);
    return true;
  } catch (error) {
    return false;
  }
}

// The existing file is looked up, then the new name is made, and only then
// are the two file systems compared.
function linkAnswer([existing, name]) {
  const existingCode = insideSnapshot(existing) ?
    (snapshotKind(existing) === null ? missingCode(existing) : null) :
    (diskEntryExists(existing) ? null : diskFaultOnTheWay(existing) || 'ENOENT');
  if (existingCode) throw systemError(existingCode, 'link', existing, name);
  if (insideSnapshot(name)) throw systemError(creationCode(name), 'link', existing, name);
  const fault = diskFaultOnTheWay(name);
  if (fault) throw systemError(fault, 'link', existing, name);
  if (diskEntryExists(name)) throw systemError('EEXIST', 'link', existing, name);
  throw systemError('EXDEV', 'link', existing, name);
}

// Making a new name in the snapshot.
function creationCode(name) {
  const fault = faultOnTheWay(name);
  if (fault) return fault;
  return snapshotKind(name) === null ? 'EROFS' : 'EEXIST';
}

function symlinkAnswer([target, name]) {
  throw systemError(creationCode(name), 'symlink', target, name);
}

// The snapshot keeps no links of its own (lstat answers as stat), so no
// snapshot path is a link.  The options are checked first, as the runtime
// checks them.
function readlinkAnswer([target, options]) {
  require('internal/fs/utils').getOptions(typeof options === 'function' ? undefined : options);
  if (snapshotKind(target) === null) throw systemError(missingCode(target), 'readlink', target);
  throw systemError('EINVAL', 'readlink', target);
}

// The runtime's removal looks the path up first (a missing one is no error
// with force, a folder needs recursive); its synchronous form removes
// natively, the others file by file.
function removalOfTree(synchronous) {
  return ([target, options]) => {
    const force = options !== null && typeof options === 'object' && Boolean(options.force);
    const kind = snapshotKind(target);
    if (kind === null) {
      if (force) return undefined;
      throw systemError(missingCode(target), 'lstat', target);
    }
    if (kind === FOLDER && !recursiveOption(options)) {
      const { codes: { ERR_FS_EISDIR } } = require('internal/errors');
      throw new ERR_FS_EISDIR({
        code: 'EISDIR',
        message: 'is a directory',
        path: pathLikeText(target),
        syscall: 'rm',
        errno: internalBinding('constants').os.errno.EISDIR,
      });
    }
    if (synchronous) throw nativeCopyError('EROFS', 'rm', target);
    throw systemError('EROFS', kind === FOLDER ? 'rmdir' : 'unlink', target);
  };
}

return {
  diskFaultOnTheWay,
  diskEntryExists,
  temporaryFolder,
  writeFile: wholeFileWrite('w'),
  appendFile: wholeFileWrite('a'),
  truncate: truncateAnswer,
  chmod: attributeChange('chmod'),
  chown: attributeChange('chown'),
  lchown: attributeChange('lchown'),
  utimes: attributeChange('utime'),
  lutimes: attributeChange('lutime'),
  unlink: removal('unlink'),
  rmdir: removal('rmdir'),
  rm: (args, synchronous) => removalOfTree(synchronous)(args),
  mkdir: (args, synchronous) => folderCreation(synchronous)(args),
  mkdtemp: (args, synchronous) => temporaryFolder(synchronous)(args),
  mkdtempDisposable: temporaryFolder(true),
  rename: renameAnswer,
  link: linkAnswer,
  symlink: symlinkAnswer,
  readlink: readlinkAnswer,
};
