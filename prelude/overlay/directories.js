// Folder listings and real paths.  Listings come from the
// listings stored in the payload plus the names of mountpoints; the listing
// of the file-system root gains "snapshot", so the snapshot can be found by
// walking down from the root.  Real paths follow the index's link table.
//
// Takes from process/first.js: STORE_BLOB, STORE_CONTENT, STORE_LISTING,
//   ancestor, fs, insideSnapshot, isPathLike, isRootPath, normalizePath, path,
//   pathLikeText
// Takes from overlay/errors.js: error_UNEXPECTED, getOptions,
//   getValidatedPath, snapshotSystemError, validateBoolean, validateFunction
// Takes from snapshot/mountpoints.js: insideMountpoint, readdirMountpoints,
//   translateNth
// Takes from snapshot/lookup.js: error_ENOENT, findVirtualFileSystemEntry,
//   realpathFromSnapshot
// Takes from snapshot/projection.js: findNativeAddonSyncUnderRequire
// Takes from snapshot/flow.js: deferredCallback, isSynchronous, rethrow
// Takes from snapshot/payload.js: payloadFile, payloadFileSync
// Takes from overlay/dispatch.js: callAncestor, installOperation
// Gives: entryType, realpathAnswer

const { Dirent } = require('internal/fs/utils');
const { UV_DIRENT_UNKNOWN, UV_DIRENT_FILE, UV_DIRENT_DIR } = fs.constants;

// The runtime's checks of readdir(path[, options], callback) and
// readdirSync(path[, options]), in its order: the options as the listing
// reads them.
function readdirOptions(args, hasCallback) {
  if (hasCallback) validateFunction(typeof args[1] === 'function' ? args[1] : args[2], 'cb');
  const options = getOptions(args[1]);
  getValidatedPath(args[0]);
  if (options.recursive != null) validateBoolean(options.recursive, 'options.recursive');
  return options;
}

function isRootListing(path_) {
  return isPathLike(path_) && isRootPath(path_);
}

// The runtime lists the disk root; the snapshot is appended as a folder.
// Names stay strings whatever encoding was asked for, as in the snapshot.
function readdirRoot(path_, options, cb = rethrow) {
  const typed = Boolean(options.withFileTypes);
  const rootOptions = typed || options.recursive ?
    { withFileTypes: typed, recursive: Boolean(options.recursive) } : undefined;
  const withSnapshot = (names) => {
    names.push(typed ? new Dirent('snapshot', UV_DIRENT_DIR, pathLikeText(path_)) : 'snapshot');
    return names;
  };
  if (isSynchronous(cb)) return withSnapshot(ancestor.readdirSync(path_, rootOptions));
  const done = (error, names) => (error ? cb(error) : cb(null, withSnapshot(names)));
  if (rootOptions) ancestor.readdir(path_, rootOptions, done);
  else ancestor.readdir(path_, done);
  return undefined;
}

function readdirFromSnapshot(path_, options, cb = rethrow) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return cb(error_ENOENT('Directory', path_, 'scandir'));
  if (entity[STORE_BLOB] !== undefined || entity[STORE_CONTENT] !== undefined) {
    return cb(snapshotSystemError('ENOTDIR', 'scandir', path_));
  }
  if (entity[STORE_LISTING] === undefined) return cb(error_UNEXPECTED('25'));
  if (options.recursive) {
    let listing;
    try {
      listing = readdirRecursively(pathLikeText(path_), entity, options);
    } catch (error) {
      return cb(error);
    }
    return cb(null, listing);
  }
  return readdirFromSnapshotSub(entity[STORE_LISTING], path_, options, cb);
}

// The stored names, then the mountpoints of this folder.
function readdirFromSnapshotSub(entityLinks, path_, options, cb = rethrow) {
  const finish = (bytes) => {
    const names = JSON.parse(bytes).concat(readdirMountpoints(path_));
    return options.withFileTypes ? getFileTypes(pathLikeText(path_), names) : names;
  };
  if (isSynchronous(cb)) return finish(payloadFileSync(entityLinks));
  payloadFile(entityLinks, (error, bytes) => {
    if (error) {
      cb(error);
      return;
    }
    let listing;
    try {
      listing = finish(bytes);
    } catch (failure) {
      cb(failure);
      return;
    }
    cb(null, listing);
  });
  return undefined;
}

// Typed entries from the index: the type of what each name leads to once
// links are followed (so a link reads as its target, as lstat reports it).
// A mountpoint's name is typed by the disk entry behind it.
function getFileTypes(path_, names) {
  return names.map((name) => new Dirent(name, entryType(path.join(path_, name)), path_));
}

function entryType(file) {
  const disk = insideMountpoint(file);
  if (disk !== null) return diskEntryType(disk);
  const entity = findVirtualFileSystemEntry(file);
  if (!entity) return UV_DIRENT_UNKNOWN;
  if (entity[STORE_BLOB] !== undefined || entity[STORE_CONTENT] !== undefined) {
    return UV_DIRENT_FILE;
  }
  if (entity[STORE_LISTING] !== undefined) return UV_DIRENT_DIR;
  throw error_UNEXPECTED('24');
}

function diskEntryType(disk) {
  try {
    const stats = ancestor.statSync(disk);
    if (stats.isDirectory()) return UV_DIRENT_DIR;
    if (stats.isFile()) return UV_DIRENT_FILE;
  } catch (error) {
    // A mountpoint whose disk side is missing has no type to report.
  }
  return UV_DIRENT_UNKNOWN;
}

// The whole tree below a folder, breadth first like the runtime's own
// recursive listing: names relative to the folder, or typed entries.
function readdirRecursively(base, entity, options) {
  const listing = [];
  const queue = [base];
  for (let i = 0; i < queue.length; i += 1) {
    const folder = queue[i];
    const folderEntity = i === 0 ? entity : findVirtualFileSystemEntry(folder);
    const names = JSON.parse(payloadFileSync(folderEntity[STORE_LISTING]));
    for (const name of names) {
      const child = path.join(folder, name);
      const type = entryType(child);
      if (options.withFileTypes) listing.push(new Dirent(name, type, folder));
      else listing.push(path.relative(base, child));
      if (type === UV_DIRENT_DIR && insideMountpoint(child) === null) queue.push(child);
    }
  }
  return listing;
}

// Listing of the root or of a snapshot folder; everything else is the
// runtime's.
function overlayListing(name, hasCallback) {
  installOperation(name, function () {
    const path_ = arguments[0];
    const isRoot = isRootListing(path_);
    if (!isRoot && !insideSnapshot(path_)) return callAncestor(name, arguments);
    if (!isRoot && insideMountpoint(path_) !== null) {
      return callAncestor(name, translateNth(arguments, 0, path_));
    }
    const options = readdirOptions(arguments, hasCallback);
    const cb = hasCallback ? deferredCallback(arguments) : rethrow;
    const answer = isRoot ? readdirRoot(path_, options, cb) :
      readdirFromSnapshot(path_, options, cb);
    return hasCallback ? undefined : answer;
  });
}

overlayListing('readdirSync', false);
overlayListing('readdir', true);

// A path inside a mountpoint resolves to itself: a script never learns
// where a mountpoint's files lie on disk.  As the runtime's own, the path is
// made normal first, and a missing one fails (an addon that stat finds on
// disk for a missing ".node" path is no missing one).
//
// syscall names the call in an error: the runtime's realpath walks the path
// with lstat, its promise form asks the system's realpath.
function realpathAnswer(path_, cb = rethrow, syscall = 'lstat') {
  if (insideMountpoint(path_) !== null) return cb(null, pathLikeText(path_));
  const file = normalizePath(path_);
  if (!findVirtualFileSystemEntry(file) && !findNativeAddonSyncUnderRequire(file)) {
    return cb(error_ENOENT('File or directory', path_, syscall));
  }
  return cb(null, realpathFromSnapshot(path_));
}

// The runtime's realpath takes bytes other than a Buffer as their text
// form, a list of numbers, which names no snapshot path.
function isBareByteArray(path_) {
  return path_ instanceof Uint8Array && !Buffer.isBuffer(path_);
}

function overlayRealpath(name, hasCallback) {
  installOperation(name, function () {
    const path_ = arguments[0];
    if (!insideSnapshot(path_) || isBareByteArray(path_)) return callAncestor(name, arguments);
    if (hasCallback && typeof arguments[1] !== 'function') validateFunction(arguments[2], 'cb');
    getOptions(arguments[1]);
    if (!hasCallback) return realpathAnswer(path_);
    realpathAnswer(path_, deferredCallback(arguments));
    return undefined;
  });
}

overlayRealpath('realpathSync', false);
overlayRealpath('realpath', true);
fs.realpathSync.native = fs.realpathSync;
fs.realpath.native = fs.realpath;
