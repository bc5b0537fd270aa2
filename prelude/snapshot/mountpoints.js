// Mountpoints: snapshot folders (or every snapshot path a regular expression
// matches) that a script redirected to the disk with process.rur.mount.
// Every overlaid operation asks insideMountpoint right after insideSnapshot
// and hands a mounted path to the runtime with the disk path in its place.
//
// Takes from process/first.js: insideSnapshot, isRegExp, normalizePath, path
// Gives: cloneArgs, createMountpoint, insideMountpoint, mountpoints,
//   readdirMountpoints, translate, translateNth

const mountpoints = [];

function createMountpoint(interior, exterior) {
  mountpoints.push({ interior, exterior });
}

// The disk path behind a snapshot path, or null.  Two mountpoints that both
// claim a path are a conflict the caller cannot resolve.
function insideMountpoint(f) {
  if (!insideSnapshot(f)) return null;
  if (mountpoints.length === 0) return null;
  const file = normalizePath(f);
  let found = null;
  let count = 0;
  for (const { interior, exterior } of mountpoints) {
    const candidate = mountpointCandidate(file, interior, exterior);
    if (candidate) {
      found = candidate;
      count += 1;
    }
  }
  if (count > 1) throw new Error('UNEXPECTED-00');
  return found;
}

// A string interior is compared as it was given, without normalisation;
// only the path under test is normalised.
function mountpointCandidate(file, interior, exterior) {
  if (isRegExp(interior)) {
    // search() ignores and keeps lastIndex, so a global expression answers
    // the same way at every call.
    if (file.search(interior) === -1) return null;
    return file.replace(interior, exterior);
  }
  if (typeof interior !== 'string') return null;
  if (file === interior) return exterior;
  if (file.startsWith(interior + path.sep)) {
    return exterior + file.slice(interior.length);
  }
  return null;
}

function translate(f) {
  const disk = insideMountpoint(f);
  if (disk === null) throw new Error('UNEXPECTED-05');
  return disk;
}

function cloneArgs(args) {
  return Array.prototype.slice.call(args);
}

function translateNth(args, index, f) {
  const copy = cloneArgs(args);
  copy[index] = translate(f);
  return copy;
}

// Names that mountpoints add to the listing of the folder path_: the last
// segment of every string interior whose folder is path_.  A regular
// expression names no particular child, so it adds nothing to a listing.
function readdirMountpoints(path_) {
  const names = [];
  for (const { interior } of mountpoints) {
    if (typeof interior === 'string' && path.dirname(interior) === path_) {
      names.push(path.basename(interior));
    }
  }
  return names;
}
