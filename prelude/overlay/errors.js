// The overlay's errors.  Those of reads look like the runtime's file errors
// (code, negated errno, the path as text where the runtime's names one)
// without a syscall, and carry the mark rur so that the module hooks know
// they come from the snapshot; the answers of a read-only file system
// (writes, copies, folder handles) are the runtime's own errors, made as its
// calls make them.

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

// The errors of the runtime's own file-system calls: the runtime's class,
// code and the event library's number for it, the call's syscall, its
// path (and dest) as passed, and the message "CODE: text, syscall 'path'".
// Used for every answer that a read-only file system would give.
let systemErrorParts = null;
function systemErrorTable() {
  if (systemErrorParts === null) {
    systemErrorParts = {
      UVException: require('internal/errors').UVException,
      numbers: internalBinding('uv'),
    };
  }
  return systemErrorParts;
}

function systemError(code, syscall, path_, dest) {
  const { UVException, numbers } = systemErrorTable();
  const context = { errno: numbers['UV_' + code], syscall };
  if (path_ !== undefined) context.path = pathLikeText(path_);
  if (dest !== undefined) context.dest = pathLikeText(dest);
  return new UVException(context);
}

// The form the runtime's native copy and removal use for their errors,
// with the C library's text: "CODE, text 'path'".
const NATIVE_ERROR_TEXTS = {
  EEXIST: 'File exists',
  EISDIR: 'Is a directory',
  ENOENT: 'No such file or directory',
  ENOTDIR: 'Not a directory',
  EROFS: 'Read-only file system',
};

function nativeCopyError(code, syscall, path_) {
  const error = systemError(code, syscall, path_);
  error.message = code + ', ' + NATIVE_ERROR_TEXTS[code] + " '" + pathLikeText(path_) + "'";
  return error;
}

// What only damage to the executable's own file can cause (its image maker
// wrote the part that no longer parses) ends the start with one line, not
// with an error a script or the user could act on.
function endAsDamagedExecutable(what) {
  try {
    fs.writeSync(2, `${EXECPATH}: damaged executable: ${what}\n`);
  } finally {
    process.exit(1);
  }
}

function error_UNEXPECTED(tag) {
  return new Error('UNEXPECTED-' + tag);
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
