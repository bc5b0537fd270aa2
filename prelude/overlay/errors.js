// The overlay's errors look like the runtime's file errors (code, negated
// errno, the path as text where the runtime's names one) without a
// syscall, and carry the mark rur so that the module hooks know they come
// from the snapshot.

const win32 = process.platform === 'win32';

const ERROR_NUMBERS = win32 ?
  { ENOENT: 4058, EISDIR: 4068, ENOTDIR: 4052, ELOOP: 4067, EROFS: 4070 } :
  { ENOENT: 2, EISDIR: 21, ENOTDIR: 20, ELOOP: 40, EROFS: 30 };

function overlayError(code, message, path_) {
  const error = new Error(message);
  error.errno = -ERROR_NUMBERS[code];
  error.code = code;
  if (path_ !== undefined) error.path = typeof path_ === 'string' ? path_ : pathLikeText(path_);
  error.rur = true;
  return error;
}

// A path missing because its walk meets a file is not a directory, as the
// runtime reports it for a disk path.
function error_ENOENT(fileOrDirectory, path_) {
  if (meetsFileAsFolder(path_)) {
    return overlayError('ENOTDIR', "ENOTDIR: not a directory, '" + pathLikeText(path_) + "'", path_);
  }
  return overlayError('ENOENT', fileOrDirectory + " '" + stripSnapshot(path_) + "' " +
    'was not included into executable at compilation stage. ' +
    'Please recompile adding it as asset or script.', path_);
}

// The runtime's read of a folder names no path.
function error_EISDIR() {
  return overlayError('EISDIR', 'EISDIR: illegal operation on a directory, read', undefined);
}

function error_ENOTDIR(path_) {
  return overlayError('ENOTDIR', "ENOTDIR: not a directory, scandir '" + pathLikeText(path_) + "'",
    path_);
}

// The snapshot's link table leads in a circle from this path.
function error_ELOOP(path_) {
  return overlayError('ELOOP', "ELOOP: too many symbolic links encountered, '" +
    pathLikeText(path_) + "'", path_);
}

// Attribute changes and truncation of a snapshot file through its
// descriptor: the snapshot is read-only.
function error_EROFS(operation, path_) {
  return overlayError('EROFS', 'EROFS: read-only file system, ' + operation, path_);
}

function error_UNEXPECTED(tag) {
  return new Error('UNEXPECTED-' + tag);
}

function error_WRITE_REFUSED() {
  return new Error('Cannot write to packaged file');
}

function error_MKDIR_REFUSED() {
  return new Error('Cannot mkdir in a snapshot. Try mountpoints instead.');
}

function error_RANGE(name, limit, received) {
  return new Error('The value of "' + name + '" is out of range. It must be ' +
    limit + '. Received ' + received);
}

function assertEncoding(encoding) {
  if (encoding && !Buffer.isEncoding(encoding)) {
    throw new Error('Unknown encoding: ' + encoding);
  }
}
