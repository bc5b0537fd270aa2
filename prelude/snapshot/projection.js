// On-disk projection of native addons, and disk copies of snapshot trees.
// A ".node" file that the snapshot lacks may lie beside the executable, or
// in one of the folders above it at the place that mirrors its snapshot
// path; native addons are copied out of the snapshot with their package.

const xpdn = path.dirname(EXECPATH);
const maxUplevels = xpdn.split(path.sep).length;

function projectToNearby(f) {
  return path.join(xpdn, path.basename(f));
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
    const upLevel = '/..'.repeat(level);
    for (const r of relatives) candidates.push(path.join(xpdn, upLevel, r));
  }
  return candidates;
}

function findNativeAddonSyncFreeFromRequire(path_) {
  if (!insideSnapshot(path_)) throw new Error('UNEXPECTED-10 ' + path_);
  const file = pathLikeText(path_);
  if (file.slice(-5) !== '.node') return null;
  const nearby = projectToNearby(file);
  if (fs.existsSync(nearby)) return nearby;
  return projectToFilesystem(file).find((candidate) => fs.existsSync(candidate)) || null;
}

// Stat and the loader's probe find projected addons only during the module
// resolver's second attempt.
function findNativeAddonSyncUnderRequire(path_) {
  if (!FLAG_ENABLE_PROJECT) return null;
  return findNativeAddonSyncFreeFromRequire(path_);
}

// Copies one file (into the folder target when it is one).  The bytes go to
// a temporary name first, so a copy cut short never stands under the final
// name.
function copyFileSync(source, target) {
  const isFolder = fs.existsSync(target) && fs.lstatSync(target).isDirectory();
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
  if (!fs.existsSync(targetFolder)) fs.mkdirSync(targetFolder);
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
  if (fs.existsSync(dir)) return;
  createDirRecursively(path.join(dir, '..'), mode);
  try {
    fs.mkdirSync(dir, mode === undefined ? undefined : { mode });
  } catch (error) {
    if (error.code !== 'EEXIST') throw error;
  }
}
