// Disk copies of snapshot files that outlive the process (native addons and
// the programs that packaged code starts): the system's loader and the
// kernel take only disk files.  A copy lies in <tmp>/rur/<hash>, a folder
// named by the SHA-256 digest of what it holds, which later processes use
// again as it is.  The folders are used only when they belong to this user
// and no other user can write to them; anything else in their place (a
// link, another user's folder) is neither followed nor changed, and the
// copy goes to this process's own temporary folder instead.  Before reuse
// each file is checked to be a plain file of its stored size and mode;
// whatever is missing or wrong is written again.  Nothing half-written is
// ever seen under a final name: each piece is written aside and renamed
// into place, and a process that loses such a race takes the winner's
// bytes, which are the same.  A late section.
//
// Takes from its caller: EXECSTAT, fs, path, createHash, tmpdir,
//   privateTemporaryFolder, elfLibraries

'use strict';

const OWNER_ONLY = 0o700;
const WRITABLE_BY_OTHERS = 0o022;
const PERMISSION_BITS = 0o777;
// The folder standing in for a snapshot folder above the copy's own root,
// where a library search path climbs out of it.
const CLIMB_FOLDER = '_';

// --- What a copy holds ---------------------------------------------------------

// The folder of `file` that becomes the hash folder: the first node_modules
// folder when the file lies inside a package (so the copy keeps the paths
// from the package on), else the file's own folder.  `tree` is the package
// folder when the whole package travels with the file: an addon reaches
// files of its package by relative paths.
function baseOf(file, withPackage) {
  const parts = path.dirname(file).split(path.sep);
  const first = parts.indexOf('node_modules') + 1;
  if (first === 0 || first >= parts.length) {
    return { base: path.dirname(file), tree: null };
  }
  let end = first + 1;
  if (parts[first].startsWith('@') && end < parts.length) end += 1;
  return {
    base: parts.slice(0, first).join(path.sep),
    tree: withPackage ? parts.slice(0, end).join(path.sep) : null,
  };
}

function commonFolder(a, b) {
  const left = a.split(path.sep);
  const right = b.split(path.sep);
  let same = 0;
  while (same < left.length && same < right.length && left[same] === right[same]) same += 1;
  return left.slice(0, same).join(path.sep) || path.sep;
}

function depthBelow(base, folder) {
  const relative = path.relative(base, folder);
  return relative === '' ? 0 : relative.split(path.sep).length;
}

// The plan of the copy of `file` (a normalised snapshot path whose bytes
// are `content`): the pieces in it, each at its path inside the hash
// folder, the file's own place there, the folder's name, and the libraries
// its search paths do not find in the snapshot.  The libraries that it
// needs through search paths relative to its own folder ($ORIGIN) come
// along at the same relative places; the copy's root lies deep enough that
// none of those search paths leaves the hash folder, so the loader never
// looks into a folder that someone else can write to.
function copyPlan(file, content, withPackage) {
  const needs = elfLibraries().librariesOf(file, content);
  let { base, tree } = baseOf(file, withPackage);
  for (const library of needs.libraries) base = commonFolder(base, path.dirname(library.file));
  let climb = 0;
  for (const { folder, ups } of needs.searchClimbs) {
    climb = Math.max(climb, ups - depthBelow(base, folder));
  }
  const root = Array(climb).fill(CLIMB_FOLDER).join(path.sep);
  const at = (snapshotPath) => path.join(root, path.relative(base, snapshotPath));
  const pieces = [];
  if (tree !== null) pieces.push({ at: at(tree), tree });
  pieces.push({ at: at(file), content, mode: storedMode(file) });
  for (const library of needs.libraries) {
    pieces.push({ at: at(library.file), content: library.content, mode: storedMode(library.file) });
  }
  return { pieces, target: at(file), hash: planHash(pieces, content), missing: needs.missing };
}

function storedMode(file) {
  return fs.statSync(file).mode & PERMISSION_BITS;
}

function digest(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// A file without libraries is named by its own bytes; with libraries, by
// all of them and their places, so that another build of a library never
// meets a copy made with the old one.
function planHash(pieces, content) {
  const files = pieces.filter((piece) => piece.content !== undefined);
  if (files.length === 1) return digest(content);
  const hash = createHash('sha256');
  for (const piece of files) hash.update(piece.at + '\n' + digest(piece.content) + '\n');
  return hash.digest('hex');
}

// --- The folders ----------------------------------------------------------------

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
    // A leftover staging folder only takes room; the work goes on.
  }
}

// Whether a piece stands complete in `folder`: a package as a folder, a
// file as a plain file (no link) of its stored size and mode.
function pieceInPlace(folder, piece) {
  let stats;
  try {
    stats = fs.lstatSync(path.join(folder, piece.at));
  } catch (_) {
    return false;
  }
  if (piece.tree !== undefined) return stats.isDirectory();
  return stats.isFile() && stats.size === piece.content.length &&
    (stats.mode & PERMISSION_BITS) === piece.mode;
}

function writePiece(folder, piece) {
  const file = path.join(folder, piece.at);
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: OWNER_ONLY });
  if (piece.tree !== undefined) {
    copyFolderRecursiveSync(piece.tree, path.dirname(file));
  } else {
    writeFileAtomicallySync(file, piece.content, piece.mode);
  }
}

// Moves a finished piece into place.  A folder that a process that got
// there first has put there holds the same bytes, so losing that race is
// no failure.  What stands in a piece's place inside this user's own hash
// folder and is of the wrong kind (a folder for a file, a file for a
// folder) is a damaged copy and is replaced; a file or a link in a file's
// place is replaced by the rename itself.
function publish(from, to, piece) {
  try {
    fs.renameSync(from, to);
  } catch (error) {
    const isFile = piece !== null && piece.tree === undefined;
    if (!isFile && (error.code === 'ENOTEMPTY' || error.code === 'EEXIST')) return;
    const wrongKind = isFile ? error.code === 'EISDIR' : piece !== null && error.code === 'ENOTDIR';
    if (!wrongKind) throw error;
    removeQuietly(to);
    fs.renameSync(from, to);
  }
}

// Writes `pieces` into `staging` (a fresh private folder), then renames
// `from` (the staging folder itself, or the piece inside it) to `to`; the
// staging folder never survives, whether the copy failed, won or lost.
function stageAndPublish(staging, pieces, from, to, piece) {
  try {
    for (const each of pieces) {
      if (!pieceInPlace(staging, each)) writePiece(staging, each);
    }
    publish(from, to, piece);
  } finally {
    removeQuietly(staging);
  }
}

// The shared copy under <tmp>/rur/<hash>. A missing hash folder is built
// beside itself and renamed into place whole; in a hash folder that exists,
// each piece that is missing or wrong is built inside it and renamed into
// place.  Answers null when the hash folder is not this user's alone.
function placeInSharedFolder(root, plan) {
  const hashFolder = path.join(root, plan.hash);
  let state = folderState(hashFolder);
  if (state === 'missing') {
    const staging = fs.mkdtempSync(path.join(root, '.' + plan.hash + '-'));
    stageAndPublish(staging, plan.pieces, staging, hashFolder, null);
    state = folderState(hashFolder);
  }
  if (state !== 'trusted') return null;
  for (const piece of plan.pieces) {
    if (pieceInPlace(hashFolder, piece)) continue;
    const staging = fs.mkdtempSync(path.join(hashFolder, '.part-'));
    const final = path.join(hashFolder, piece.at);
    fs.mkdirSync(path.dirname(final), { recursive: true, mode: OWNER_ONLY });
    stageAndPublish(staging, [piece], path.join(staging, piece.at), final, piece);
  }
  return hashFolder;
}

// The private copy, for when the shared folders belong to someone else:
// in this process's own temporary folder, removed when the process ends.
function placeInPrivateFolder(plan) {
  const folder = path.join(privateTemporaryFolder(), plan.hash);
  fs.mkdirSync(folder, { recursive: true, mode: OWNER_ONLY });
  for (const piece of plan.pieces) {
    if (!pieceInPlace(folder, piece)) writePiece(folder, piece);
  }
  return folder;
}

// The disk copy of the snapshot file `file` (normalised; its bytes are
// `content`), its libraries beside it, and with the whole package when
// `withPackage` is set: answers the copy's path, the libraries that
// neither the snapshot nor the copy provides (for the loader's error to
// name), and, for a copy in the shared folder, how to find it again
// (see rememberCopy).
function diskCopy(file, withPackage, content = fs.readFileSync(file)) {
  const plan = copyPlan(file, content, withPackage);
  const root = sharedRoot();
  if (folderState(root) === 'missing') makeFolderOnce(root);
  const shared = folderState(root) === 'trusted' ? placeInSharedFolder(root, plan) : null;
  const folder = shared || placeInPrivateFolder(plan);
  const files = plan.pieces.filter((piece) => piece.content !== undefined);
  return {
    file: path.join(folder, plan.target),
    missing: plan.missing,
    known: shared === null ? null : {
      hash: plan.hash,
      target: plan.target,
      files: files.map(({ at, content: bytes, mode }) => ({ at, size: bytes.length, mode })),
      missing: plan.missing,
    },
  };
}

function sharedRoot() {
  return path.join(tmpdir(), 'rur');
}

function fileInPlace(file, size, mode) {
  try {
    const stats = fs.lstatSync(file);
    return stats.isFile() && stats.size === size && (stats.mode & PERMISSION_BITS) === mode;
  } catch (_) {
    return false;
  }
}

// --- Finding a copy again without the snapshot's bytes ------------------------
// The copies of one executable are listed in the shared folder under the
// executable's identity, so that a later process finds a copy with a few
// checks instead of reading and hashing the file (the copy's folder is
// named by the digest of those bytes).  Each file of the copy is checked
// as before any reuse.  A rebuilt or replaced executable has another
// identity.

const HASH_NAME = /^[0-9a-f]{64}$/;
const IDENTITY = [EXECSTAT.dev, EXECSTAT.ino, EXECSTAT.size, EXECSTAT.mtimeMs, EXECSTAT.ctimeMs]
  .join('-');

function knownCopiesFile() {
  return path.join(sharedRoot(), '.known-' + IDENTITY + '.json');
}

function knownCopies() {
  try {
    const known = JSON.parse(fs.readFileSync(knownCopiesFile(), 'utf8'));
    return known !== null && typeof known === 'object' ? known : {};
  } catch (_) {
    return {};
  }
}

function insideFolder(at) {
  return typeof at === 'string' && !path.isAbsolute(at) && path.normalize(at) === at &&
    at.split(path.sep)[0] !== '..';
}

// The copy of the snapshot file `file` listed for this executable, as
// diskCopy answers it, when the shared folders are this user's alone and
// every file of it stands as it was made; else null.
function recallCopy(file) {
  if (folderState(sharedRoot()) !== 'trusted') return null;
  const known = knownCopies()[file];
  if (known === undefined || known === null || !HASH_NAME.test(known.hash) ||
      !insideFolder(known.target) || !Array.isArray(known.files) || !Array.isArray(known.missing)) {
    return null;
  }
  const folder = path.join(sharedRoot(), known.hash);
  if (folderState(folder) !== 'trusted') return null;
  for (const each of known.files) {
    if (each === null || !insideFolder(each.at) ||
        !fileInPlace(path.join(folder, each.at), each.size, each.mode)) {
      return null;
    }
  }
  return { file: path.join(folder, known.target), missing: known.missing, known: null };
}

// Lists a copy that diskCopy made in the shared folder.  Two processes
// that list copies at once may lose one of them, which a later process
// then lists again.
function rememberCopy(file, copy) {
  if (copy.known === null || folderState(sharedRoot()) !== 'trusted') return;
  const list = knownCopies();
  list[file] = copy.known;
  try {
    writeFileAtomicallySync(knownCopiesFile(), JSON.stringify(list), 0o600);
  } catch (_) {
    // Without the list a later process reads the file again.
  }
}

// --- Copying -------------------------------------------------------------------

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

// The bytes go to a temporary name first, so a copy cut short never stands
// under the final name; the mode is set on it before the rename, whatever
// the umask says.
function writeFileAtomicallySync(file, content, mode) {
  const partial = file + '.part-' + process.pid + '-' +
    Math.random().toString(36).slice(2, 10);
  try {
    fs.writeFileSync(partial, content, { flag: 'wx', mode });
    fs.chmodSync(partial, mode);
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
      writeFileAtomicallySync(path.join(targetFolder, name), fs.readFileSync(child), storedMode(child));
    }
  }
}

return { diskCopy, fileInPlace, recallCopy, rememberCopy };
