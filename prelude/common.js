'use strict';

// The path model of the snapshot: which paths name it, and how they are
// normalised and shown.  This text is the body of a function of one
// parameter, `exports`, which it fills; it also loads as an ordinary
// CommonJS module, so it can be checked on its own.  It needs only `path`,
// and `url` once a URL is given as a path.

const path = require('path');

// Store kinds of an entity (keep in step with image/format.h).
exports.STORE_BLOB = 0;
exports.STORE_CONTENT = 1;
exports.STORE_LISTING = 2;
exports.STORE_STAT = 3;
exports.STORE_RESOLVED = 4;
exports.STORE_FUNCTIONS = 5;

// The runtime takes any object with href and protocol, and with neither
// auth nor path (the marks of a legacy url object), as a URL.
function isURLLike(p) {
  return p !== null && p !== undefined &&
    Boolean(p.href && p.protocol && p.auth === undefined && p.path === undefined);
}

// The runtime's own decoding of file URLs, taken at the first URL.
let fileURLToPath = null;
function urlToPath(url) {
  if (fileURLToPath === null) fileURLToPath = require('url').fileURLToPath;
  return fileURLToPath(url);
}

// A path-like value as text: bytes as UTF-8, a URL decoded as the runtime
// decodes a file URL, throwing the runtime's error for any other URL.
// Anything else is returned as it is, for the callers to refuse.
function pathToString(p) {
  if (typeof p === 'string') return p;
  if (Buffer.isBuffer(p)) return p.toString('utf8');
  if (p instanceof Uint8Array) {
    return Buffer.from(p.buffer, p.byteOffset, p.byteLength).toString('utf8');
  }
  if (isURLLike(p)) return urlToPath(p);
  return p;
}

// The text of a path the runtime accepts, or null for a value it refuses (a
// type it does not take, a URL that names no local file, a NUL byte).  A
// refused value is no snapshot path: the runtime's own operation is left to
// throw its own error for it, exactly as for a disk path.
function acceptedPathText(p) {
  let text = p;
  if (typeof p !== 'string') {
    try {
      text = pathToString(p);
    } catch (_) {
      return null;
    }
    if (typeof text !== 'string') return null;
  }
  return text.indexOf('\u0000') === -1 ? text : null;
}

// A path is inside when the kernel's walk of it would step into /snapshot:
// "//snapshot//larvix" and "/etc/../snapshot/x" name the snapshot as
// "/snapshot/larvix" does.  A walk that steps out again still counts, so
// /snapshot/../etc/hosts is a snapshot path (and then is simply not found)
// rather than the disk file.
function insideSnapshot(f) {
  const file = typeof f === 'string' ? f : acceptedPathText(f);
  if (file === null) return false;
  // Every file operation asks this: most paths never name the snapshot,
  // and one search settles them.
  const at = file.indexOf('snapshot');
  if (at === -1 || file.indexOf('\u0000') !== -1) return false;
  if (at === 1 && file.charCodeAt(0) === 47 && (file.length === 9 || file.charCodeAt(9) === 47)) {
    return true;
  }
  return walkEntersSnapshot(file);
}

function walkEntersSnapshot(file) {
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
function namesFolder(file) {
  const last = file.charCodeAt(file.length - 1);
  if (last === 47) return true;
  return last === 46 && file.charCodeAt(file.length - 2) === 47;
}

// Index keys never end in "/".
function cutTrailingSlashes(file) {
  let end = file.length;
  while (end > 0 && file.charCodeAt(end - 1) === 47) end -= 1;
  return file.slice(0, end);
}

function normalizePath(f) {
  const file = path.normalize(pathToString(f));
  if (file === '/') return file;
  return cutTrailingSlashes(file);
}

function stripSnapshot(f) {
  const file = normalizePath(f);
  if (file === '/snapshot') return '/**/';
  if (file.slice(0, 10) === '/snapshot/') return '/**' + file.slice(9);
  return f;
}

function removeUplevels(f) {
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

function isRootPath(p) {
  let file = pathToString(p);
  if (file === '.') file = path.resolve(file);
  return path.dirname(file) === file;
}

exports.insideSnapshot = insideSnapshot;
exports.normalizePath = normalizePath;
exports.stripSnapshot = stripSnapshot;
exports.isRootPath = isRootPath;
exports.removeUplevels = removeUplevels;
exports.namesFolder = namesFolder;
exports.pathText = pathToString;
exports.acceptedPathText = acceptedPathText;
// The prelude frame closes this function on the next line; the module ends on
// a comment so that nothing of it can run into the frame's text.
