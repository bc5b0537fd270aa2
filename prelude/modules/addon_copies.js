// Native addons' disk copies (modules/addons.js hands snapshot addons
// here): an addon of the snapshot is copied out into a folder under the
// temporary directory named by the SHA-256 digest of its bytes, with its
// whole package inside a node_modules tree. A late section.
//
// Takes from its caller: fs, path, createHash, tmpdir, privateTemporaryFolder

'use strict';

const OWNER_ONLY = 0o700;
const WRITABLE_BY_OTHERS = 0o022;

// What is copied for an addon and where it lands inside its hash folder:
// `source` (a snapshot path) becomes `unit` in the hash folder, and the
// addon itself lies at `addon` there. An addon of a package brings the
// package folder (a scoped package only itself, not the whole scope); an
// addon outside any package, or lying right in a node_modules folder,
// travels alone.
function addonLayout(modulePath) {
  const baseName = path.basename(modulePath);
  const parts = path.dirname(modulePath).split(path.sep);
  const first = parts.indexOf('node_modules') + 1;
  if (first === 0 || first >= parts.length) {
    return { source: modulePath, unit: baseName, addon: baseName, alone: true };
  }
  let end = first + 1;
  if (parts[first].startsWith('@') && end < parts.length) end += 1;
  return {
    source: parts.slice(0, end).join(path.sep),
    unit: parts.slice(first, end).join(path.sep),
    addon: path.join(parts.slice(first).join(path.sep), baseName),
    alone: false,
  };
}

// "missing", "trusted" (a real folder of this user that no other user can
// write to) or "untrusted".  The user is the effective one: in a setuid
// start the real user is whoever started it, and what lies in its
// folders must not run with the owner's rights.
function folderState(folder) {
  let stats;
  try {
    stats = fs.lstatSync(folder);
  } catch (error) {
    if (error.code === 'ENOENT') return 'missing';
    throw error;
  }
  const ownUser = typeof process.geteuid !== 'function' ||
    stats.uid === process.geteuid();
  const trusted = stats.isDirectory() && ownUser &&
    (stats.mode & WRITABLE_BY_OTHERS) === 0;
  return trusted ? 'trusted' : 'untrusted';
}

// Made inside the temporary directory, which must exist: a temporary
// directory that is missing is the user's to make, not ours.
function makeFolderOnce(folder) {
  try {
    fs.mkdirSync(folder, { mode: OWNER_ONLY });
  } catch (error) {
    if (error.code !== 'EEXIST') throw error;
  }
}

function removeQuietly(file) {
  try {
    fs.rmSync(file, { recursive: true, force: true });
  } catch (_) {
    // A leftover staging folder only takes room; the load goes on.
  }
}

// Writes the unit of `layout` into `folder`: the package's tree, or the
// addon file alone.
function writeUnit(folder, layout, content) {
  if (layout.alone) {
    writeFileAtomicallySync(path.join(folder, layout.unit), content);
    return;
  }
  const parent = path.join(folder, path.dirname(layout.unit));
  createDirRecursively(parent, OWNER_ONLY);
  copyFolderRecursiveSync(layout.source, parent);
}

// Moves a finished copy into place. A process that got there first has
// put the same bytes there, so losing the race is no failure.
function publish(from, to) {
  try {
    fs.renameSync(from, to);
  } catch (error) {
    if (error.code !== 'ENOTEMPTY' && error.code !== 'EEXIST') throw error;
  }
}

// Writes the unit into `staging` (a fresh private folder), then renames
// `from` (the staging folder itself, or the unit inside it) to `to`; the
// staging folder never survives, whether the copy failed, won or lost.
function stageAndPublish(staging, layout, content, from, to) {
  try {
    writeUnit(staging, layout, content);
    publish(from, to);
  } finally {
    removeQuietly(staging);
  }
}

// The shared copy under <tmp>/rur/<hash>. A missing hash folder is built
// beside itself and renamed into place whole; a hash folder that exists
// but lacks this addon's unit (the same bytes in another package) gets
// the unit built inside it and renamed into place. Other processes never
// see half a copy. Answers null when the hash folder is not this user's.
function placeInSharedFolder(root, hash, layout, content) {
  const hashFolder = path.join(root, hash);
  const target = path.join(hashFolder, layout.addon);
  let state = folderState(hashFolder);
  if (state === 'missing') {
    const staging = fs.mkdtempSync(path.join(root, '.' + hash + '-'));
    stageAndPublish(staging, layout, content, staging, hashFolder);
    state = folderState(hashFolder);
  }
  if (state !== 'trusted') return null;
  if (!existsOnDisk(target)) {
    const staging = fs.mkdtempSync(path.join(hashFolder, '.part-'));
    const finalUnit = path.join(hashFolder, layout.unit);
    createDirRecursively(path.dirname(finalUnit), OWNER_ONLY);
    stageAndPublish(staging, layout, content, path.join(staging, layout.unit), finalUnit);
  }
  return target;
}

// The private copy, for when the shared folders belong to someone else:
// in this process's own temporary folder, removed when the process ends.
function placeInPrivateFolder(hash, layout, content) {
  const folder = path.join(privateTemporaryFolder(), hash);
  const target = path.join(folder, layout.addon);
  if (existsOnDisk(target)) return target;
  createDirRecursively(folder, OWNER_ONLY);
  writeUnit(folder, layout, content);
  return target;
}

function placeAddonOnDisk(modulePath) {
  const content = fs.readFileSync(modulePath);
  const hash = createHash('sha256').update(content).digest('hex');
  const layout = addonLayout(path.normalize(modulePath));
  const root = path.join(tmpdir(), 'rur');
  if (folderState(root) === 'missing') makeFolderOnce(root);
  const shared = folderState(root) === 'trusted'
    ? placeInSharedFolder(root, hash, layout, content)
    : null;
  return shared || placeInPrivateFolder(hash, layout, content);
}

// A failure to make the disk copy (a temporary directory that is missing
// or read-only, a full disk) is this layer's own: it carries the mark that
// keeps the module hooks' hint about missing modules off its message.
function diskCopyOf(modulePath) {
  try {
    return placeAddonOnDisk(modulePath);
  } catch (error) {
    if (error !== null && typeof error === 'object' && !error.rur) {
      Object.defineProperty(error, 'rur', {
        value: true, writable: true, configurable: true, enumerable: false,
      });
    }
    throw error;
  }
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

return { diskCopyOf };
