// The snapshot as a read-only file system.  Every call that could change a
// snapshot path is answered here as the runtime answers it on a read-only
// mount of the same tree, and none of them reaches the disk: the kernel's
// checks come first, in its order (a step of the path that is missing or
// is a file, a name that exists where one is to be made, a folder where a
// file is to be written), then the read-only file system's refusal.  Calls
// naming a mountpoint's path act on its disk path.
//
// Takes from other sections: fs, path, promisify, whenBuiltinLoaded,
// ancestor, docks, installOperation, callAncestor, insideSnapshot,
// insideMountpoint, translate, cloneArgs, findVirtualFileSystemEntry,
// normalizePath, pathLikeText, STORE_LINKS, systemError, nativeCopyError,
// statFromSnapshot.

const readOnlyValidators = require('internal/validators');

const SNAPSHOT_ROOT = path.sep + 'snapshot';
const FOLDER = 'folder';
const FILE = 'file';

// 'file', 'folder', or null for a path the snapshot lacks.
function snapshotKind(path_) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return null;
  return entity[STORE_LINKS] !== undefined ? FOLDER : FILE;
}

// Why the lookup of a path fails before its last name: a missing folder on
// the way (ENOENT) or a file where a folder should be (ENOTDIR); null when
// every folder on the way is there.
function faultOnTheWay(path_) {
  const file = normalizePath(path_);
  if (file === SNAPSHOT_ROOT) return null;
  if (!file.startsWith(SNAPSHOT_ROOT + path.sep)) return 'ENOENT';
  const names = file.slice(SNAPSHOT_ROOT.length + 1).split(path.sep);
  let folder = SNAPSHOT_ROOT;
  for (let i = 0; i < names.length - 1; i += 1) {
    folder += path.sep + names[i];
    const kind = snapshotKind(folder);
    if (kind === null) return 'ENOENT';
    if (kind === FILE) return 'ENOTDIR';
  }
  return null;
}

function missingCode(path_) {
  return faultOnTheWay(path_) || 'ENOENT';
}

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

// --- Opening -------------------------------------------------------------

const { O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, W_OK, X_OK } = fs.constants;
let toFlags = null;

// The refusal of an open that would write, create or truncate a snapshot
// path, or null for an open that only reads.
function writingOpenRefusal(path_, flags) {
  if (toFlags === null) toFlags = require('internal/fs/utils').stringToFlags;
  const bits = toFlags(flags === undefined || flags === null ? 'r' : flags);
  const writes = (bits & (O_WRONLY | O_RDWR)) !== 0 || (bits & O_TRUNC) !== 0;
  const creates = (bits & O_CREAT) !== 0;
  if (!writes && !creates) return null;
  const kind = snapshotKind(path_);
  if (kind === null) {
    const fault = faultOnTheWay(path_);
    return systemError(fault || (creates ? 'EROFS' : 'ENOENT'), 'open', path_);
  }
  if (creates && (bits & O_EXCL) !== 0) return systemError('EEXIST', 'open', path_);
  if (kind === FOLDER) return systemError('EISDIR', 'open', path_);
  return systemError('EROFS', 'open', path_);
}

// A write that the open lets through still meets a descriptor opened for
// reading only.
function wholeFileWrite(defaultFlag) {
  return ([target, , options]) => {
    if (docks.has(target)) throw systemError('EBADF', 'write');
    const flag = (options !== null && typeof options === 'object' && options.flag) || defaultFlag;
    throw writingOpenRefusal(target, flag) || systemError('EBADF', 'write');
  };
}

// The runtime truncates a named file through an open for reading and
// writing.
function truncateAnswer([target]) {
  throw writingOpenRefusal(target, 'r+');
}

// --- Names and attributes ------------------------------------------------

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
// snapshot path is a link.
function readlinkAnswer([target]) {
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

// Write access is refused on a read-only file system; execution needs an
// execute bit, even for root.
function accessRefusal(target, mode) {
  const kind = snapshotKind(target);
  if (kind === null) {
    if (typeof mode === 'number' && (mode & W_OK) !== 0) {
      return systemError(missingCode(target), 'access', target);
    }
    return null;
  }
  if (typeof mode !== 'number') return null;
  if ((mode & W_OK) !== 0) return systemError('EROFS', 'access', target);
  if ((mode & X_OK) !== 0 && kind === FILE && (statFromSnapshot(target).mode & 0o111) === 0) {
    return systemError('EACCES', 'access', target);
  }
  return null;
}

// --- Installing ----------------------------------------------------------

// The arguments with every mountpoint path replaced by its disk path, and
// whether a snapshot path remains among the paths at the places given.
function mountedArguments(args, pathsAt) {
  let copy = null;
  let snapshotLeft = false;
  for (const at of pathsAt) {
    if (!insideSnapshot(args[at])) continue;
    if (insideMountpoint(args[at]) !== null) {
      if (copy === null) copy = cloneArgs(args);
      copy[at] = translate(args[at]);
    } else {
      snapshotLeft = true;
    }
  }
  return { args: copy === null ? args : copy, snapshotLeft };
}

function namesSnapshotPath(args, pathsAt) {
  for (const at of pathsAt) if (insideSnapshot(args[at])) return true;
  return false;
}

// Installs the synchronous form (name + "Sync") and the callback form of a
// call whose answer for snapshot paths is answer(args, synchronous): a
// thrown error or a returned value.  Virtual descriptors at the first
// place count as snapshot paths when onDescriptors is set.
function overlayWritingCall(name, pathsAt, answer, onDescriptors = false) {
  for (const synchronous of [true, false]) {
    const operation = synchronous ? name + 'Sync' : name;
    if (typeof fs[operation] !== 'function') continue;
    if (ancestor[operation] === undefined) ancestor[operation] = fs[operation];
    installOperation(operation, function () {
      const descriptor = onDescriptors && docks.has(arguments[0]);
      if (!descriptor && !namesSnapshotPath(arguments, pathsAt)) {
        return callAncestor(operation, arguments);
      }
      const mounted = mountedArguments(arguments, pathsAt);
      if (!descriptor && !mounted.snapshotLeft) return callAncestor(operation, mounted.args);
      if (synchronous) return answer(mounted.args, true);
      const cb = arguments[arguments.length - 1];
      readOnlyValidators.validateFunction(cb, 'cb');
      let value;
      try {
        value = answer(Array.prototype.slice.call(mounted.args, 0, -1), false);
      } catch (error) {
        process.nextTick(cb, error);
        return undefined;
      }
      process.nextTick(cb, null, value);
      return undefined;
    });
  }
}

const writingCalls = [
  ['writeFile', [0], wholeFileWrite('w'), true],
  ['appendFile', [0], wholeFileWrite('a'), true],
  ['truncate', [0], truncateAnswer],
  ['chmod', [0], attributeChange('chmod')],
  ['chown', [0], attributeChange('chown')],
  ['lchown', [0], attributeChange('lchown')],
  ['utimes', [0], attributeChange('utime')],
  ['lutimes', [0], attributeChange('lutime')],
  ['unlink', [0], removal('unlink')],
  ['rmdir', [0], removal('rmdir')],
  ['rm', [0], (args, synchronous) => removalOfTree(synchronous)(args)],
  ['mkdir', [0], (args, synchronous) => folderCreation(synchronous)(args)],
  ['mkdtemp', [0], (args, synchronous) => temporaryFolder(synchronous)(args)],
  ['mkdtempDisposable', [0], temporaryFolder(true)],
  ['rename', [0, 1], renameAnswer],
  ['link', [0, 1], linkAnswer],
  ['symlink', [1], symlinkAnswer],
  ['readlink', [0], readlinkAnswer],
];
for (const [name, pathsAt, answer, onDescriptors] of writingCalls) {
  overlayWritingCall(name, pathsAt, answer, onDescriptors);
}

// The promise forms answer snapshot paths with the callback forms above;
// everything else stays the runtime's (file handles included).  Made when
// the promise API is first loaded.
function overlayPromiseForms(promises, names) {
  for (const [name, pathsAt] of names) {
    const own = promises[name];
    if (typeof own !== 'function' || typeof fs[name] !== 'function') continue;
    const fromSnapshot = promisify(fs[name]);
    const replacement = function () {
      if (!namesSnapshotPath(arguments, pathsAt)) return Reflect.apply(own, this, arguments);
      const mounted = mountedArguments(arguments, pathsAt);
      if (!mounted.snapshotLeft) return Reflect.apply(own, this, mounted.args);
      return Reflect.apply(fromSnapshot, fs, mounted.args);
    };
    Object.defineProperty(replacement, 'name', { value: name });
    Object.defineProperty(replacement, 'length', { value: own.length });
    promises[name] = replacement;
  }
}

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  overlayPromiseForms(promises, writingCalls
    .filter(([name]) => name !== 'mkdir' && name !== 'mkdtempDisposable'));
  const ownDisposable = promises.mkdtempDisposable;
  if (typeof ownDisposable === 'function') {
    promises.mkdtempDisposable = async function mkdtempDisposable(prefix, options) {
      if (!insideSnapshot(prefix)) return ownDisposable(prefix, options);
      if (insideMountpoint(prefix) !== null) return ownDisposable(translate(prefix), options);
      return temporaryFolder(false)([prefix]);
    };
  }
});
