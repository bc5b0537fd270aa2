// On-disk projection of native addons, and disk copies of snapshot trees.
// A ".node" file that the snapshot lacks may lie beside the executable, or
// in one of the folders above it at the place that mirrors its snapshot
// path; native addons are copied out of the snapshot with their package.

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

function findNativeAddonSyncFreeFromRequire(path_) {
  if (!insideSnapshot(path_)) throw new Error('UNEXPECTED-10 ' + path_);
  const file = pathLikeText(path_);
  if (file.slice(-5) !== '.node') return null;
  const found = [projectToNearby(file), ...projectToFilesystem(file)]
    .find(placedByUserOrRoot);
  return found === undefined ? null : found.file;
}

// Stat and the loader's probe find projected addons only during the module
// resolver's second attempt.
function findNativeAddonSyncUnderRequire(path_) {
  if (!FLAG_ENABLE_PROJECT) return null;
  return findNativeAddonSyncFreeFromRequire(path_);
}

// Whether a disk path names anything, as this process's effective user sees
// it.  existsSync asks access(2), which judges by the real user: in a
// setuid start that is another user, who cannot see into the folders this
// process makes for itself.
function existsOnDisk(file) {
  try {
    return fs.statSync(file, { throwIfNoEntry: false }) !== undefined;
  } catch (_) {
    return false;
  }
}

// Copies one file (into the folder target when it is one).  The bytes go to
// a temporary name first, so a copy cut short never stands under the final
// name.
function copyFileSync(source, target) {
  const isFolder = existsOnDisk(target) && fs.lstatSync(target).isDirectory();
  const file = isFolder ? path.join(target, path.basename(source)) : target;
  writeFileAtomicallySync(file, fs.readFileSync(source));
}

function writeFileAtomicallySync(file, content) {
  const partial = file + '.part-' + process.pid + '-' +
    Math.random().toString(36).slice(2, 10);
  try {
    fs.writeFileSync(partial, content);
    fs.renameSync(partial, file);
  } catch (error) {
    fs.rmSync(partial, { force: true });
    throw error;
  }
}

function copyFolderRecursiveSync(source, target) {
  const targetFolder = path.join(target, path.basename(source));
  if (!existsOnDisk(targetFolder)) fs.mkdirSync(targetFolder);
  if (!fs.lstatSync(source).isDirectory()) return;
  for (const name of fs.readdirSync(source)) {
    const child = path.join(source, name);
    if (fs.lstatSync(child).isDirectory()) {
      copyFolderRecursiveSync(child, targetFolder);
    } else {
      copyFileSync(child, targetFolder);
    }
  }
}

// mode applies to the folders this call makes (for instance 0o700 for
// folders only their owner may use).  A folder that another process made
// meanwhile is as good as one made here.
function createDirRecursively(dir, mode) {
  if (existsOnDisk(dir)) return;
  createDirRecursively(path.join(dir, '..'), mode);
  try {
    fs.mkdirSync(dir, mode === undefined ? undefined : { mode });
  } catch (error) {
    if (error.code !== 'EEXIST') throw error;
  }
}
