// Where a ".node" file that the snapshot lacks may lie on the disk, and
// whether it may be used there (snapshot/projection.js asks).  A late
// section.
//
// Takes from its caller: path, ancestor, removeUplevels, EXECPATH,
//   DEFAULT_ENTRYPOINT

'use strict';

const xpdn = path.dirname(EXECPATH);
const maxUplevels = xpdn.split(path.sep).length;

// A candidate is the searched folder (the executable's, or one above it)
// and the path under it where the addon would lie.
function projectToNearby(f) {
  return { base: xpdn, file: path.join(xpdn, path.basename(f)) };
}

// Candidate disk paths, nearest first: the snapshot path relative to the
// default entrypoint's folder (and without its leading node_modules) under
// the executable's folder and each folder above it.
function projectToFilesystem(f) {
  const relative = removeUplevels(path.relative(path.dirname(DEFAULT_ENTRYPOINT), f));
  const relatives = [relative];
  if (relative.startsWith('node_modules')) relatives.push(relative.slice(13));
  const candidates = [];
  for (let level = 0; level < maxUplevels; level += 1) {
    const base = path.join(xpdn, '/..'.repeat(level));
    for (const r of relatives) candidates.push({ base, file: path.join(base, r) });
  }
  return candidates;
}

// Whatever lies in these folders runs as this process's code, so a disk
// file stands in for the snapshot only where nobody but this user (the
// effective one, in a setuid start) or root could have put it: the file
// and every folder from it up to the searched folder belong to one of them
// and are writable by no one else.  A sticky folder open to others is no
// exception, since others can still add names to it.  A file that fails is
// not there, as on disk.
const WRITABLE_BY_OTHERS = 0o022;

function writableOnlyByUserOrRoot(stats) {
  return (stats.uid === 0 || stats.uid === process.geteuid()) &&
    (stats.mode & WRITABLE_BY_OTHERS) === 0;
}

// Links are followed first, and the real file is judged; one that leads out
// of the searched folder is judged up to the root.
function placedByUserOrRoot({ base, file }) {
  try {
    if (ancestor.statSync(file, { throwIfNoEntry: false }) === undefined) return false;
    const real = ancestor.realpathSync(file);
    let top = ancestor.realpathSync(base);
    if (!real.startsWith(top === path.sep ? top : top + path.sep)) top = path.sep;
    const stats = ancestor.lstatSync(real);
    if (!stats.isFile() || !writableOnlyByUserOrRoot(stats)) return false;
    for (let folder = path.dirname(real); ; folder = path.dirname(folder)) {
      if (!writableOnlyByUserOrRoot(ancestor.lstatSync(folder))) return false;
      if (folder === top || folder === path.sep) return true;
    }
  } catch (_) {
    return false;
  }
}

// The first disk candidate for a snapshot ".node" path that nobody but
// this user (or root) could have put there, or null.
function projectedAddon(file) {
  const found = [projectToNearby(file), ...projectToFilesystem(file)].find(placedByUserOrRoot);
  return found === undefined ? null : found.file;
}

return { projectedAddon };
