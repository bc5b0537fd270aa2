// Metadata of snapshot paths: the stat family from the stat records of the
// payload and the executable's own times, existence and access from the
// index.  A missing ".node" path may be answered by an addon found on disk
// near the executable (always for existence, for stat only during the
// module resolver's second attempt, never for access); file-system figures
// (statfs) of the snapshot as a whole.
//
// Takes from process/first.js: STORE_STAT, ancestor, fs, insideSnapshot,
//   runState, whenBuiltinLoaded
// Takes from overlay/errors.js: argumentChecks, error_UNEXPECTED, systemError,
//   validateFunction
// Takes from snapshot/mountpoints.js: insideMountpoint, translate
// Takes from snapshot/lookup.js: FILE, error_ENOENT,
//   findVirtualFileSystemEntry, missingCode, snapshotIndex, snapshotKind
// Takes from snapshot/projection.js: findNativeAddonSyncFreeFromRequire,
//   findNativeAddonSyncUnderRequire
// Takes from snapshot/flow.js: deferredCallback, isSynchronous, rethrow
// Takes from snapshot/payload.js: payloadFile, payloadFileSync
// Takes from overlay/dispatch.js: callAncestor, overlayDescriptorOperation,
//   overlayPathOperation, shapedFunction, virtualDescriptors
// Gives: fstatFromSnapshot, statFromSnapshot

// A fresh object per call, so callers may change theirs freely.
function restore(s) {
  s.blksize = 4096;
  s.blocks = 0;
  s.dev = 0;
  s.gid = 20;
  s.ino = 0;
  s.nlink = 0;
  s.rdev = 0;
  s.uid = 500;
  s.atime = new Date(runState.execStat.atime);
  s.mtime = new Date(runState.execStat.mtime);
  s.ctime = new Date(runState.execStat.ctime);
  s.birthtime = new Date(runState.execStat.birthtime);
  s.atimeMs = runState.execStat.atimeMs;
  s.mtimeMs = runState.execStat.mtimeMs;
  s.ctimeMs = runState.execStat.ctimeMs;
  s.birthtimeMs = runState.execStat.birthtimeMs;
  const { isFileValue, isDirectoryValue, isSocketValue, isSymbolicLinkValue } = s;
  delete s.isFileValue;
  delete s.isDirectoryValue;
  delete s.isSocketValue;
  delete s.isSymbolicLinkValue;
  s.isFile = () => isFileValue;
  s.isDirectory = () => isDirectoryValue;
  s.isSocket = () => isSocketValue;
  s.isSymbolicLink = () => isSymbolicLinkValue;
  s.isFIFO = () => false;
  s.isBlockDevice = () => false;
  s.isCharacterDevice = () => false;
  return s;
}

function statFromSnapshotSub(entityStat, cb = rethrow) {
  if (isSynchronous(cb)) return restore(JSON.parse(payloadFileSync(entityStat)));
  payloadFile(entityStat, (error, bytes) => {
    if (error) {
      cb(error);
      return;
    }
    let stats;
    try {
      stats = restore(JSON.parse(bytes));
    } catch (failure) {
      cb(failure);
      return;
    }
    cb(null, stats);
  });
  return undefined;
}

// syscall names the call in an error, as the runtime's stat or lstat does.
function statFromSnapshot(path_, cb = rethrow, syscall = 'stat') {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return findNativeAddonForStat(path_, cb, syscall);
  if (entity[STORE_STAT] === undefined) return cb(error_UNEXPECTED('35'));
  return statFromSnapshotSub(entity[STORE_STAT], cb);
}

function findNativeAddonForStat(path_, cb, syscall) {
  const found = findNativeAddonSyncUnderRequire(path_);
  if (!found) return cb(error_ENOENT('File or directory', path_, syscall));
  if (isSynchronous(cb)) return ancestor.statSync(found);
  ancestor.stat(found, cb);
  return undefined;
}

function fstatFromSnapshot(fd, cb = rethrow) {
  const { entity } = virtualDescriptors.get(fd);
  if (entity[STORE_STAT] === undefined) return cb(error_UNEXPECTED('40'));
  return statFromSnapshotSub(entity[STORE_STAT], cb);
}

function existsFromSnapshot(path_) {
  if (findVirtualFileSystemEntry(path_)) return true;
  return findNativeAddonForExists(path_);
}

function findNativeAddonForExists(path_) {
  const found = findNativeAddonSyncFreeFromRequire(path_);
  return found ? ancestor.existsSync(found) : false;
}

// Every entry of the snapshot may be read; write access is refused as on a
// read-only file system, execution as the stored mode says.
function accessFromSnapshot(path_, mode, cb = rethrow) {
  const refusal = accessRefusal(path_, mode);
  if (refusal) return cb(refusal);
  if (findVirtualFileSystemEntry(path_)) return cb(null, undefined);
  return cb(error_ENOENT('File or directory', path_, 'access'));
}

// With throwIfNoEntry false, the runtime answers undefined for a path that
// is missing or lies below a file.
function statSyncFromSnapshot(path_, options, syscall) {
  try {
    return statFromSnapshot(path_, rethrow, syscall);
  } catch (error) {
    if (options && options.throwIfNoEntry === false &&
        (error.code === 'ENOENT' || error.code === 'ENOTDIR')) {
      return undefined;
    }
    throw error;
  }
}

// Links are followed by the lookup, so lstat answers what stat answers.
// The callback of stat(path[, options], callback), checked as the runtime
// checks it.
function checkStatCallback(args) {
  validateFunction(typeof args[1] === 'function' ? args[1] : args[2], 'cb');
}

for (const name of ['stat', 'lstat']) {
  overlayPathOperation(name + 'Sync', (args) => statSyncFromSnapshot(args[0], args[1], name));
  overlayPathOperation(name, (args) => {
    checkStatCallback(args);
    statFromSnapshot(args[0], deferredCallback(args), name);
  });
}

overlayDescriptorOperation('fstatSync', (dock, args) => fstatFromSnapshot(args[0]));
overlayDescriptorOperation('fstat', (dock, args) => {
  checkStatCallback(args);
  fstatFromSnapshot(args[0], deferredCallback(args));
});

overlayPathOperation('existsSync', (args) => existsFromSnapshot(args[0]));

// Without a callback the runtime refuses the call at once; so does this.
overlayPathOperation('exists', (args) => {
  if (typeof args[args.length - 1] !== 'function' || args.length < 2) {
    return callAncestor('exists', args);
  }
  const cb = deferredCallback(args);
  cb(existsFromSnapshot(args[0]));
  return undefined;
});

overlayPathOperation('accessSync', (args) => {
  argumentChecks().accessMode(args[1]);
  return accessFromSnapshot(args[0], args[1]);
});
overlayPathOperation('access', (args) => {
  const mode = typeof args[1] === 'function' ? undefined : args[1];
  validateFunction(typeof args[1] === 'function' ? args[1] : args[2], 'cb');
  argumentChecks().accessMode(mode);
  accessFromSnapshot(args[0], mode, deferredCallback(args));
});

// File-system figures of a snapshot path: the snapshot as a full read-only
// file system of the kind and block size of the one that holds the
// executable, as large as the executable, with one entry per stored path
// and nothing free.
function statfsFromSnapshot(path_, options) {
  if (!findVirtualFileSystemEntry(path_)) {
    throw systemError(missingCode(path_), 'statfs', path_);
  }
  const bigint = Boolean(options && options.bigint);
  const host = ancestor.statfsSync(runState.execPath);
  const blocks = Math.ceil(runState.execStat.size / host.bsize);
  const figures = [host.type, host.bsize, host.bsize, blocks, 0, 0, snapshotIndex.keys().length, 0];
  const { getStatFsFromBinding } = require('internal/fs/utils');
  return getStatFsFromBinding(bigint ? figures.map(BigInt) : figures);
}

for (const name of ['statfsSync', 'statfs']) ancestor[name] = fs[name];
overlayPathOperation('statfsSync', (args) => statfsFromSnapshot(args[0], args[1]));
overlayPathOperation('statfs', (args) => {
  const cb = typeof args[1] === 'function' ? args[1] : args[2];
  validateFunction(cb, 'cb');
  let figures;
  try {
    figures = statfsFromSnapshot(args[0], typeof args[1] === 'function' ? undefined : args[1]);
  } catch (error) {
    process.nextTick(cb, error);
    return;
  }
  process.nextTick(cb, null, figures);
});

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  const own = promises.statfs;
  promises.statfs = shapedFunction(own.name, own.length, async (path_, options) => {
    if (!insideSnapshot(path_)) return own(path_, options);
    if (insideMountpoint(path_) !== null) return own(translate(path_), options);
    return statfsFromSnapshot(path_, options);
  });
});

const { W_OK, X_OK } = fs.constants;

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
