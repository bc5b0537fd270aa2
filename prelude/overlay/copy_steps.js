// The steps of copies with a snapshot side (overlay/copy_out.js installs
// them): copyFile, and cpSync made step by step as the runtime's own copy
// makes it. A late section.
//
// Takes from its caller: require, fs, path, ancestor, internalBinding,
//   insideSnapshot, snapshotKind, faultOnTheWay, missingCode,
//   diskFaultOnTheWay, diskEntryExists, statFromSnapshot, systemError,
//   nativeCopyError, overlayError, FOLDER

'use strict';

const { COPYFILE_EXCL } = fs.constants;

function copyFileAnswer([source, target, mode]) {
  const exclusive = typeof mode === 'number' && (mode & COPYFILE_EXCL) !== 0;
  if (insideSnapshot(source)) {
    const kind = snapshotKind(source);
    if (kind === null) throw systemError(missingCode(source), 'copyfile', source, target);
    if (kind === FOLDER) throw systemError('EISDIR', 'copyfile', source, target);
  } else if (!diskEntryExists(source)) {
    throw systemError(diskFaultOnTheWay(source) || 'ENOENT', 'copyfile', source, target);
  }
  if (insideSnapshot(target)) {
    const fault = faultOnTheWay(target);
    if (fault) throw systemError(fault, 'copyfile', source, target);
    const kind = snapshotKind(target);
    if (kind !== null && exclusive) throw systemError('EEXIST', 'copyfile', source, target);
    throw systemError(kind === FOLDER ? 'EISDIR' : 'EROFS', 'copyfile', source, target);
  }
  copySnapshotFileOut(source, target, exclusive);
  return undefined;
}

// The bytes and the stored mode of a snapshot file, written to a disk file
// as the system's copy writes them (the target takes the source's mode,
// also when it existed).
function copySnapshotFileOut(source, target, exclusive) {
  const mode = statFromSnapshot(source).mode & 0o7777;
  const content = fs.readFileSync(source);
  let fd;
  try {
    fd = ancestor.openSync(target, exclusive ? 'wx' : 'w', mode);
  } catch (error) {
    throw systemError(error.code, 'copyfile', source, target);
  }
  try {
    let written = 0;
    while (written < content.length) {
      written += ancestor.writeSync(fd, content, written, content.length - written);
    }
    ancestor.fchmodSync(fd, mode);
  } finally {
    ancestor.closeSync(fd);
  }
}


// --- cpSync ----------------------------------------------------------------

let cpErrors = null;
function cpError(name, context) {
  if (cpErrors === null) cpErrors = require('internal/errors').codes;
  return new cpErrors[name](context);
}

function isSubfolder(source, target) {
  const sourceNames = path.resolve(source).split(path.sep).filter(Boolean);
  const targetNames = path.resolve(target).split(path.sep).filter(Boolean);
  return sourceNames.every((name, i) => targetNames[i] === name);
}

function statForCopy(file, dereference) {
  return dereference ? fs.statSync(file) : fs.lstatSync(file);
}

// The stat of a copy's target, or null where there is none yet.
function targetStat(file, dereference) {
  try {
    return statForCopy(file, dereference);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return null;
    throw error;
  }
}

function sourceStat(file, dereference) {
  try {
    return statForCopy(file, dereference);
  } catch (error) {
    const code = insideSnapshot(file) ? missingCode(file) : error.code;
    throw systemError(code, dereference ? 'stat' : 'lstat', file);
  }
}

function cpSyncWithSnapshot(source, target, options) {
  if (options.filter && !options.filter(source, target)) return;
  const dereference = Boolean(options.dereference);
  const stats = sourceStat(source, dereference);
  const existing = targetStat(target, dereference);
  const sourceIsFolder = stats.isDirectory();
  if (existing) {
    if (sourceIsFolder && !existing.isDirectory()) {
      throw overlayError('ERR_FS_CP_DIR_TO_NON_DIR', [target, source]);
    }
    if (!sourceIsFolder && existing.isDirectory()) {
      throw overlayError('ERR_FS_CP_NON_DIR_TO_DIR', [target, source]);
    }
  }
  if (sourceIsFolder && isSubfolder(source, target)) {
    throw overlayError('ERR_FS_CP_EINVAL', [source + path.sep, target]);
  }
  if (sourceIsFolder && !options.recursive) {
    throw overlayError('ERR_FS_EISDIR', [source + path.sep]);
  }
  // The runtime makes the target's folders first and lets the copy report
  // what that could not make.
  if (!existing) {
    try {
      fs.mkdirSync(path.dirname(target), { recursive: true });
    } catch (error) {
      // The copy below fails for the same reason and says so.
    }
  }
  copyEntrySync(stats, existing, source, target, options);
}

// Without a filter the runtime copies a whole folder in native code: the
// folders it makes take the default mode, files keep theirs, and a file
// inside it that is there already is an error of that code's own.  With a
// filter, or for a single file, it copies step by step and every folder
// keeps its mode.
function copyEntrySync(stats, existing, source, target, options, inFolder = false) {
  if (stats.isDirectory()) return copyFolderSync(stats, existing, source, target, options);
  if (stats.isSymbolicLink()) return copyLinkSync(existing, source, target, options);
  return copyOneFileSync(stats, existing, source, target, options, inFolder);
}

function copyOneFileSync(stats, existing, source, target, options, inFolder) {
  if (existing) {
    if (options.force) {
      if (insideSnapshot(target)) throw nativeCopyError('EROFS', 'unlink', target);
      fs.unlinkSync(target);
    } else if (options.errorOnExist && inFolder && !options.filter) {
      throw overlayError('ERR_FS_CP_EEXIST', [target]);
    } else if (options.errorOnExist) {
      throw cpError('ERR_FS_CP_EEXIST', {
        message: `${target} already exists`,
        path: target,
        syscall: 'cp',
        errno: internalBinding('constants').os.errno.EEXIST,
        code: 'EEXIST',
      });
    } else {
      return;
    }
  }
  fs.copyFileSync(source, target, options.mode);
  if (options.preserveTimestamps) {
    if ((stats.mode & 0o200) === 0) fs.chmodSync(target, stats.mode | 0o200);
    const now = fs.statSync(source);
    fs.utimesSync(target, now.atime, now.mtime);
  }
  fs.chmodSync(target, stats.mode);
}

function copyFolderSync(stats, existing, source, target, options) {
  if (insideSnapshot(target)) throw nativeCopyError('EROFS', 'cp', target);
  if (!existing) fs.mkdirSync(target);
  for (const name of fs.readdirSync(source)) {
    const sourceItem = path.join(source, name);
    const targetItem = path.join(target, name);
    if (options.filter && !options.filter(sourceItem, targetItem)) continue;
    const dereference = Boolean(options.dereference);
    copyEntrySync(statForCopy(sourceItem, dereference), targetStat(targetItem, dereference),
      sourceItem, targetItem, options, true);
  }
  if (!existing && options.filter) fs.chmodSync(target, stats.mode);
}

function copyLinkSync(existing, source, target, options) {
  let linked = fs.readlinkSync(source);
  if (!options.verbatimSymlinks && !path.isAbsolute(linked)) {
    linked = path.resolve(path.dirname(source), linked);
  }
  if (existing) fs.unlinkSync(target);
  fs.symlinkSync(linked, target);
}

return { copyFileAnswer, cpSyncWithSnapshot };
