// Index lookup: a snapshot path becomes an index key (its normal form, coded
// segment by segment through DICT when the payload is compressed), the
// snapshot's links are followed, and the entity is fetched from the index.
// Callers have already made sure the path is inside the snapshot.  A path
// the index lacks gets the code the kernel's walk would give it
// (faultOnTheWay, missingCode).  The link table is an object literal; its
// keys are snapshot paths or codes, never a name Object.prototype has.
//
// Takes from process/first.js: STORE_LISTING, common, normalizePath, path,
//   pathLikeText, stripSnapshot
// Takes from overlay/errors.js: endAsDamagedExecutable, error_ELOOP,
//   overlayError, snapshotSystemError
// Takes from snapshot/index.js: openDictionary, openIndex
// Gives: FILE, FOLDER, error_ENOENT, faultOnTheWay,
//   findVirtualFileSystemEntry, missingCode, realpathFromSnapshot,
//   snapshotIndex, snapshotKind

const separator = '/';

const snapshotIndex = openIndex(VIRTUAL_FILESYSTEM, endAsDamagedExecutable);

// The dictionary's two maps, made at the first coded lookup; maxKey counts
// the codes given so far.
let dictionary = null;
let maxKey = 0;
function codedDictionary() {
  if (dictionary === null) {
    dictionary = openDictionary(DICT);
    maxKey = dictionary.codes.size;
  }
  return dictionary;
}

const sepsep = DOCOMPRESS ? separator : path.sep;
// [link, target, link + separator], in the table's order.
const symlinksEntries = Object.keys(SYMLINKS)
  .map((link) => [link, SYMLINKS[link], link + sepsep]);

// A healthy link table resolves in a few steps; a table with a cycle would
// rewrite a key forever.  The limit is the one the kernel uses for links.
const MAX_LINK_HOPS = 40;

// The code of a path segment; a segment the dictionary lacks gets a fresh
// code that no index key uses, so its key still maps back to its text.
function replace(k) {
  const { codes, segments } = codedDictionary();
  const known = codes.get(k);
  if (known !== undefined) return known;
  maxKey += 1;
  const code = maxKey.toString(36);
  codes.set(k, code);
  segments.set(code, k);
  return code;
}

function findVirtualFileSystemKey(path_, slash) {
  const normalizedPath = normalizePath(path_);
  if (!DOCOMPRESS) return normalizedPath;
  const key = normalizedPath.split(slash).map(replace).join(separator);
  return key === '' ? normalizedPath : key;
}

function toOriginal(fShort) {
  if (!DOCOMPRESS) return fShort;
  const { segments } = codedDictionary();
  return fShort.split(separator)
    .map((code) => {
      const segment = segments.get(code);
      return segment === undefined ? '' : segment;
    })
    .join(path.sep);
}

function linkApplies(key, entry) {
  return key === entry[0] || key.startsWith(entry[2]);
}

// Rewrites the key through the first link that covers it, again and again,
// until no link applies.
function followLinks(path_) {
  let key = findVirtualFileSystemKey(path_, path.sep);
  for (let hops = 0; ; hops += 1) {
    const entry = symlinksEntries.find((candidate) => linkApplies(key, candidate));
    if (entry === undefined) return key;
    if (hops === MAX_LINK_HOPS) throw error_ELOOP(path_);
    key = entry[1] + key.slice(entry[0].length);
  }
}

// The key of a path never changes: the index and the link table are fixed,
// and a segment keeps the code it was first given.  The module resolver asks
// for the same few hundred paths over and over while a tool loads, and at
// start-up every lookup runs cold, so keys of text paths are remembered.
// The memory is dropped whole when it grows large, so a process that names
// many different paths does not keep them all.
const MAX_REMEMBERED_KEYS = 4096;
let rememberedKeys = new Map();
function findVirtualFileSystemKeyAndFollowLinks(path_) {
  if (typeof path_ !== 'string') return followLinks(path_);
  let key = rememberedKeys.get(path_);
  if (key === undefined) {
    key = followLinks(path_);
    if (rememberedKeys.size >= MAX_REMEMBERED_KEYS) rememberedKeys = new Map();
    rememberedKeys.set(path_, key);
  }
  return key;
}

function realpathFromSnapshot(path_) {
  return toOriginal(findVirtualFileSystemKeyAndFollowLinks(path_));
}

// A file named as a folder ("file/", "file/.") is not found, as the kernel
// does not find it.
function findVirtualFileSystemEntry(path_) {
  const entity = snapshotIndex.find(findVirtualFileSystemKeyAndFollowLinks(path_));
  if (entity !== undefined && entity[STORE_LISTING] === undefined &&
      common.namesFolder(pathLikeText(path_))) {
    return undefined;
  }
  return entity;
}

const SNAPSHOT_ROOT = path.sep + 'snapshot';

// Why the kernel's walk of a snapshot path would fail before its last name:
// 'ENOTDIR' when it meets a file where a folder must be, 'ENOENT' when a
// folder on the way is missing, null when every folder on the way is there.
// Asked from the nearest folder up, so a path in an existing folder costs
// one lookup.
function faultOnTheWay(path_) {
  const file = normalizePath(path_);
  if (file === SNAPSHOT_ROOT) return null;
  if (!file.startsWith(SNAPSHOT_ROOT + path.sep)) return 'ENOENT';
  for (let folder = path.dirname(file), nearest = true; ; folder = path.dirname(folder)) {
    const entity = snapshotIndex.find(findVirtualFileSystemKeyAndFollowLinks(folder));
    if (entity !== undefined) {
      if (entity[STORE_LISTING] === undefined) return 'ENOTDIR';
      return nearest ? null : 'ENOENT';
    }
    if (folder === SNAPSHOT_ROOT) return 'ENOENT';
    nearest = false;
  }
}

// The code of a snapshot path the index lacks.
function missingCode(path_) {
  return faultOnTheWay(path_) || 'ENOENT';
}

// Whether a path the index lacks is missing because its walk meets a file
// where a folder must be: a file named as a folder, or a path that goes on
// below a file.  The kernel reports ENOTDIR for both, not ENOENT.
function meetsFileAsFolder(path_) {
  try {
    if (common.namesFolder(pathLikeText(path_))) {
      const entity = snapshotIndex.find(findVirtualFileSystemKeyAndFollowLinks(normalizePath(path_)));
      if (entity !== undefined) return entity[STORE_LISTING] === undefined;
    }
    return faultOnTheWay(path_) === 'ENOTDIR';
  } catch (_) {
    // A path whose links lead in a circle is reported as missing.
    return false;
  }
}


const FOLDER = 'folder';
const FILE = 'file';

// 'file', 'folder', or null for a path the snapshot lacks.
function snapshotKind(path_) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return null;
  return entity[STORE_LISTING] !== undefined ? FOLDER : FILE;
}

// A path missing because its walk meets a file is not a directory, as the
// runtime's call (its syscall) reports it for a disk path.
function error_ENOENT(fileOrDirectory, path_, syscall) {
  if (meetsFileAsFolder(path_)) return snapshotSystemError('ENOTDIR', syscall, path_);
  return overlayError('ENOENT', [fileOrDirectory, stripSnapshot(path_)], path_);
}
