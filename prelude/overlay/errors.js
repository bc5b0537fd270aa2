// The overlay's errors.  Where a replaced call stands in for the runtime's,
// it fails as the runtime's fails: the runtime's own argument checks run
// first, and a file error is the runtime's own, made as its calls make it
// (class, code, errno, syscall, path); those that the snapshot answers
// carry the mark rur, which tells the module hooks where they come from.
// The overlay's own errors come from one table: a snapshot path that was
// never stored (code and negated errno of ENOENT, the path as text, the
// mark), a link cycle, the texts of the runtime's native argument checks;
// faults that cannot happen have fixed tags.
//
// Takes from process/first.js: fs, internalBinding, lateSection,
//   pathLikeText, runState
// Gives: ERROR_NUMBERS, argumentChecks, endAsDamagedExecutable, error_ELOOP,
//   error_UNEXPECTED, getOptions, getValidatedPath, nativeCopyError,
//   overlayError, snapshotSystemError, stringToFlags, systemError,
//   validateBoolean, validateBufferArray, validateFunction,
//   validateReadFileBufferOptions, validateString

// The runtime's own argument checks (its bootstrap has loaded them): a
// replaced call runs them in the runtime's order before it looks anything
// up, so that a faulty argument fails as it fails in the runtime.
const { validateBoolean, validateFunction, validateString } = require('internal/validators');
const {
  getOptions, getValidatedPath, stringToFlags, validateBufferArray, validateReadFileBufferOptions,
} = require('internal/fs/utils');

// The checks of calls that take more than a path and options.
function argumentChecks() {
  return lateSection('overlay/argument_checks.js', () => ({ require, overlayError }));
}

// The system's numbers of the file errors that the overlay makes itself.
const ERROR_NUMBERS = { ENOENT: 2, ELOOP: 40 };

// What the image maker stores of an app, named where a path is missing.
const STORED_ENTRIES = 'An executable holds the files npm would publish of its app, and its ' +
  'dependencies; larvix-image --include stores others.';

// The overlay's own errors, by code: the class and the message, whose %s
// stand for the call's details in order, as the runtime's internal/errors
// defines its own.  Those that an error number names are file errors of the
// snapshot.
const OVERLAY_ERRORS = {
  ENOENT: [Error, "%s '%s' was not included into executable at compilation stage. " +
    STORED_ENTRIES],
  ELOOP: [Error, "ELOOP: too many symbolic links encountered, '%s'"],
  ERR_MODULE_NOT_FOUND: [Error, "Cannot find package '%s' imported from %s"],
  ERR_INVALID_PACKAGE_CONFIG: [Error, 'Invalid package config %s%s.'],
  // The texts of the runtime's native checks, which have codes but none of
  // internal/errors' messages.
  ERR_ACCESS_MODE_TYPE: [TypeError, 'mode must be int32 or null/undefined', 'ERR_INVALID_ARG_TYPE'],
  ERR_ACCESS_MODE_NOT_FINITE: [RangeError, 'mode is out of range', 'ERR_OUT_OF_RANGE'],
  ERR_ACCESS_MODE_RANGE: [RangeError, 'mode is out of range: >= 0 && <= 7', 'ERR_OUT_OF_RANGE'],
  ERR_BLOB_UNOPENED: [TypeError, 'Unable to open file as blob', 'ERR_INVALID_ARG_VALUE'],
  ERR_MAIN_BASE_TYPE: [TypeError,
    'The "base" argument must be of type string or an instance of URL.', 'ERR_INVALID_ARG_TYPE'],
  ERR_FS_CP_DIR_TO_NON_DIR: [Error, 'Cannot overwrite non-directory %s with directory %s'],
  ERR_FS_CP_NON_DIR_TO_DIR: [Error, 'Cannot overwrite directory %s with non-directory %s'],
  ERR_FS_CP_EINVAL: [Error, 'Cannot copy %s to a subdirectory of self %s'],
  ERR_FS_EISDIR: [Error, 'Recursive option not enabled, cannot copy a directory: %s'],
  ERR_FS_CP_EEXIST: [Error,
    '[ERR_FS_CP_EEXIST]: Target already exists: cp returned EEXIST (%s already exists)'],
};

// path_ is the path that a file error names.
function overlayError(code, details = [], path_ = undefined) {
  const [Class, format, shownCode = code] = OVERLAY_ERRORS[code];
  const pieces = format.split('%s');
  let message = pieces[0];
  for (let i = 1; i < pieces.length; i += 1) message += details[i - 1] + pieces[i];
  const error = new Class(message);
  if (ERROR_NUMBERS[code] !== undefined) error.errno = -ERROR_NUMBERS[code];
  error.code = shownCode;
  if (path_ !== undefined) {
    error.path = typeof path_ === 'string' ? path_ : pathLikeText(path_);
    error.rur = true;
  }
  return error;
}

// The runtime's own error for what the snapshot answers, with the mark rur.
function snapshotSystemError(code, syscall, path_) {
  const error = systemError(code, syscall, path_);
  error.rur = true;
  return error;
}

// The snapshot's link table leads in a circle from this path.
function error_ELOOP(path_) {
  return overlayError('ELOOP', [pathLikeText(path_)], path_);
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
    fs.writeSync(2, `${runState.execPath}: damaged executable: ${what}\n`);
  } finally {
    process.exit(1);
  }
}

function error_UNEXPECTED(tag) {
  return new Error('UNEXPECTED-' + tag);
}
