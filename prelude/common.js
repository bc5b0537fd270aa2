'use strict';

// The path model of the snapshot, shared by the start-up script and the tools
// that name snapshot paths when an image is made.  This text is the body of a
// function of one parameter, `exports`, which it fills; it also loads as an
// ordinary CommonJS module, so it can be checked on its own.  It needs only
// `assert`, `fs`, `path` and `url` (whatever `require` gives for them; `url`
// only once a URL is given as a path).

const fs = require('fs');
const path = require('path');

const win32 = process.platform === 'win32';

// Store kinds of an entity (keep in step with image/format.h).
exports.STORE_BLOB = 0;
exports.STORE_CONTENT = 1;
exports.STORE_LINKS = 2;
exports.STORE_STAT = 3;
exports.STORE_RESOLVED = 4;
exports.STORE_FUNCTIONS = 5;

// How the image maker names a dependency: by a relative path, or as a
// package to resolve.
exports.ALIAS_AS_RELATIVE = 0;
exports.ALIAS_AS_RESOLVABLE = 1;

// The runtime takes any object with href and protocol, and with neither
// auth nor path (the marks of a legacy url object), as a URL.
function isURLLike(p) {
  return p !== null && p !== undefined &&
    Boolean(p.href && p.protocol && p.auth === undefined && p.path === undefined);
}

// The runtime's own decoding of file URLs, taken at the first URL.
let fileURLToPath = null;
function urlToPath(url, win) {
  if (fileURLToPath === null) fileURLToPath = require('url').fileURLToPath;
  return fileURLToPath(url, { windows: win });
}

// A path-like value as text: bytes as UTF-8, a URL decoded as the runtime
// decodes a file URL, throwing the runtime's error for any other URL.
// Anything else is returned as it is, for the callers to refuse.
function pathToString(p, win) {
  if (typeof p === 'string') return p;
  if (Buffer.isBuffer(p)) return p.toString('utf8');
  if (p instanceof Uint8Array) {
    return Buffer.from(p.buffer, p.byteOffset, p.byteLength).toString('utf8');
  }
  if (isURLLike(p)) return urlToPath(p, win);
  return p;
}

// The text of a path the runtime accepts, or null for a value it refuses (a
// type it does not take, a URL that names no local file, a NUL byte).  A
// refused value is no snapshot path: the runtime's own operation is left to
// throw its own error for it, exactly as for a disk path.
function acceptedPathText(p, win) {
  let text = p;
  if (typeof p !== 'string') {
    try {
      text = pathToString(p, win);
    } catch (_) {
      return null;
    }
    if (typeof text !== 'string') return null;
  }
  return text.indexOf('\u0000') === -1 ? text : null;
}

// --- POSIX rules ---------------------------------------------------------

// A path is inside when the kernel's walk of it would step into /snapshot:
// "//snapshot//larvix" and "/etc/../snapshot/x" name the snapshot as
// "/snapshot/larvix" does.  A walk that steps out again still counts, so
// /snapshot/../etc/hosts is a snapshot path (and then is simply not found)
// rather than the disk file.
function insideSnapshotPosix(f) {
  const file = typeof f === 'string' ? f : acceptedPathText(f, false);
  if (file === null) return false;
  // Every file operation asks this: most paths never name the snapshot,
  // and one search settles them.
  const at = file.indexOf('snapshot');
  if (at === -1 || file.indexOf('\u0000') !== -1) return false;
  if (at === 1 && file.charCodeAt(0) === 47 && (file.length === 9 || file.charCodeAt(9) === 47)) {
    return true;
  }
  return walkEntersSnapshotPosix(file);
}

function walkEntersSnapshotPosix(file) {
  if (file.charAt(0) !== '/') return false;
  let depth = 0;
  for (const part of file.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (depth > 0) depth -= 1;
    } else if (depth === 0 && part === 'snapshot') {
      return true;
    } else {
      depth += 1;
    }
  }
  return false;
}

// Whether the text ends in a way that only a folder takes: a separator, or
// a separator and ".".
function namesFolderPosix(file) {
  const last = file.charCodeAt(file.length - 1);
  if (last === 47) return true;
  return last === 46 && file.charCodeAt(file.length - 2) === 47;
}

function isDriveOnly(file) {
  return typeof file === 'string' && file.length === 2 && file.charAt(1) === ':';
}

// Cuts every trailing "/" and "\" (both, on every platform: index keys never
// end in either).
function cutTrailingSeparators(file) {
  let end = file.length;
  while (end > 0 && (file.charAt(end - 1) === '/' || file.charAt(end - 1) === '\\')) {
    end -= 1;
  }
  return file.slice(0, end);
}

function normalizePathPosix(f) {
  let file = pathToString(f, false);
  // "C:" is left alone: normalising would turn it into "C:.".
  if (!isDriveOnly(file)) file = path.normalize(file);
  if (file === '/') return file;
  return cutTrailingSeparators(file);
}

function stripSnapshotPosix(f) {
  const file = normalizePathPosix(f);
  if (file === '/snapshot') return '/**/';
  if (file.slice(0, 10) === '/snapshot/') return '/**' + file.slice(9);
  return f;
}

function removeUplevelsPosix(f) {
  for (;;) {
    if (f.slice(0, 3) === '../') {
      f = f.slice(3);
    } else if (f === '..') {
      f = '.';
    } else {
      return f;
    }
  }
}

// --- Windows rules -------------------------------------------------------

const WIN_SNAPSHOT_HEADS = [':\\snapshot\\', ':/snapshot\\', ':\\snapshot/', ':/snapshot/'];
const WIN_SNAPSHOT_ROOTS = [':\\snapshot', ':/snapshot'];

// The drive letter is not compared: any drive's \snapshot is the snapshot.
function insideSnapshotWin32(f) {
  f = acceptedPathText(f, true);
  if (f === null) return false;
  if (WIN_SNAPSHOT_HEADS.indexOf(f.slice(1, 12)) >= 0) return true;
  return f.length === 11 && WIN_SNAPSHOT_ROOTS.indexOf(f.slice(1)) >= 0;
}

function isDriveRoot(file) {
  return file.length === 3 && file.charAt(1) === ':' && file.charAt(2) === '\\';
}

function normalizePathWin32(f) {
  let file = pathToString(f, true);
  if (!isDriveOnly(file)) file = path.normalize(file);
  if (file.slice(1, 3) === ':\\') file = file.charAt(0).toUpperCase() + file.slice(1);
  if (isDriveRoot(file)) return file;
  return cutTrailingSeparators(file);
}

function stripSnapshotWin32(f) {
  const file = normalizePathWin32(f);
  if (file.slice(1) === ':\\snapshot') return file.charAt(0) + ':\\**\\';
  if (file.slice(1, 12) === ':\\snapshot\\') return file.charAt(0) + ':\\**' + file.slice(11);
  return f;
}

function namesFolderWin32(file) {
  const last = file.charAt(file.length - 1);
  if (last === '/' || last === '\\') return true;
  const before = file.charAt(file.length - 2);
  return last === '.' && (before === '/' || before === '\\');
}

function removeUplevelsWin32(f) {
  for (;;) {
    if (f.slice(0, 3) === '..\\') {
      f = f.slice(3);
    } else if (f === '..') {
      f = '.';
    } else {
      return f;
    }
  }
}

// --- Shared by both ------------------------------------------------------

function isRootPath(p) {
  let file = pathToString(p, false);
  if (file === '.') file = path.resolve(file);
  return path.dirname(file) === file;
}

const DRIVE_PATH = /^.:\\/;

// Paths of the build machine written with the other platform's separator:
// a drive path written with "/" loses its drive; a POSIX path written with
// "\" gets the drive C.
function replaceSlashes(file, slash) {
  if (DRIVE_PATH.test(file)) {
    if (slash === '/') return file.slice(2).replace(/\\/g, '/');
  } else if (file.charAt(0) === '/') {
    if (slash === '\\') return 'C:' + file.replace(/\//g, '\\');
  }
  return file;
}

function injectSnapshot(file) {
  if (DRIVE_PATH.test(file)) {
    return file.length === 3 ? 'C:\\snapshot' : 'C:\\snapshot' + file.slice(2);
  }
  if (file.charAt(0) === '/') {
    return file.length === 1 ? '/snapshot' : '/snapshot' + file;
  }
  return file;
}

function snapshotify(file, slash) {
  return injectSnapshot(replaceSlashes(file, slash));
}

function withoutNodeModules(file) {
  return file.split(path.sep + 'node_modules' + path.sep)[0];
}

function longestCommonLength(s1, s2) {
  const length = Math.min(s1.length, s2.length);
  for (let i = 0; i < length; i += 1) {
    if (s1.charCodeAt(i) !== s2.charCodeAt(i)) return i;
  }
  return length;
}

const ROOT_LENGTH = win32 ? 2 : 0;

// The position of the separator that ends the longest folder prefix common
// to all the files (their node_modules parts aside); the part from there on
// is what a file is named by in the snapshot.
function retrieveDenominator(files) {
  // Taken when called, not at load: the start-up script never calls this.
  require('assert')(files.length > 0, 'retrieveDenominator needs at least one file');
  let common = withoutNodeModules(files[0]) + path.sep;
  for (let i = 1; i < files.length; i += 1) {
    const next = withoutNodeModules(files[i]) + path.sep;
    common = common.slice(0, longestCommonLength(common, next));
  }
  if (common === '') return ROOT_LENGTH;
  return common.lastIndexOf(path.sep);
}

function substituteDenominator(f, denominator) {
  return f.slice(0, ROOT_LENGTH) + f.slice(denominator);
}

function toNormalizedRealPath(requestPath) {
  const file = normalizePath(requestPath);
  if (fs.existsSync(file)) return fs.realpathSync(file);
  return file;
}

const insideSnapshot = win32 ? insideSnapshotWin32 : insideSnapshotPosix;
const normalizePath = win32 ? normalizePathWin32 : normalizePathPosix;
const stripSnapshot = win32 ? stripSnapshotWin32 : stripSnapshotPosix;
const removeUplevels = win32 ? removeUplevelsWin32 : removeUplevelsPosix;
const namesFolder = win32 ? namesFolderWin32 : namesFolderPosix;

exports.insideSnapshot = insideSnapshot;
exports.normalizePath = normalizePath;
exports.stripSnapshot = stripSnapshot;
exports.isRootPath = isRootPath;
exports.removeUplevels = removeUplevels;
exports.namesFolder = namesFolder;
exports.pathText = (p) => pathToString(p, win32);
exports.acceptedPathText = (p) => acceptedPathText(p, win32);
exports.snapshotify = snapshotify;
exports.retrieveDenominator = retrieveDenominator;
exports.substituteDenominator = substituteDenominator;
exports.toNormalizedRealPath = toNormalizedRealPath;
exports.isPackageJson = (file) => path.basename(file) === 'package.json';
exports.isDotJS = (file) => path.extname(file) === '.js';
exports.isDotJSON = (file) => path.extname(file) === '.json';
exports.isDotNODE = (file) => path.extname(file) === '.node';
// The prelude frame closes this function on the next line; the module ends on
// a comment so that nothing of it can run into the frame's text.
