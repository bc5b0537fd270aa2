// The snapshot as a read-only file system.  Every call that could change a
// snapshot path is answered here as the runtime answers it on a read-only
// mount of the same tree, and none of them reaches the disk: the kernel's
// checks come first, in its order (a step of the path that is missing or
// is a file, a name that exists where one is to be made, a folder where a
// file is to be written), then the read-only file system's refusal.  Calls
// naming a mountpoint's path act on its disk path.
//
// Takes from process/first.js: STORE_LISTING, ancestor, fs, insideSnapshot,
//   internalBinding, lateSection, normalizePath, path, promisify,
//   whenBuiltinLoaded
// Takes from snapshot/mountpoints.js: cloneArgs, insideMountpoint, translate
// Takes from snapshot/lookup.js: faultOnTheWay, findVirtualFileSystemEntry,
//   missingCode, pathLikeText
// Takes from overlay/errors.js: nativeCopyError, systemError
// Takes from overlay/dispatch.js: callAncestor, docks, installOperation,
//   shapedFunction
// Takes from overlay/metadata.js: statFromSnapshot
// Gives: FOLDER, accessRefusal, diskEntryExists, diskFaultOnTheWay,
//   mountedArguments, namesSnapshotPath, overlayPromiseForms,
//   overlayWritingCall, snapshotKind, writingOpenRefusal

const readOnlyValidators = require('internal/validators');

const FOLDER = 'folder';
const FILE = 'file';

// 'file', 'folder', or null for a path the snapshot lacks.
function snapshotKind(path_) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return null;
  return entity[STORE_LISTING] !== undefined ? FOLDER : FILE;
}

// The answers themselves are a late section: most runs never write to the
// snapshot.
function readOnlyAnswers() {
  return lateSection('overlay/read_only_answers.js', () => ({
    require, path, ancestor, docks, insideSnapshot, normalizePath,
    pathLikeText, internalBinding, systemError, nativeCopyError, snapshotKind,
    faultOnTheWay, missingCode, writingOpenRefusal, FOLDER,
  }));
}

// Why a disk path's lookup fails before its last name, and whether a disk
// entry exists (faultOnTheWay and missingCode, their snapshot twins, are
// the index lookup's).
function diskFaultOnTheWay(file) {
  return readOnlyAnswers().diskFaultOnTheWay(file);
}

function diskEntryExists(file) {
  return readOnlyAnswers().diskEntryExists(file);
}

// The answer of a writing call for a snapshot path, by the call's name.
function answerOf(name) {
  return (args, synchronous) => readOnlyAnswers()[name](args, synchronous);
}

// --- Opening -------------------------------------------------------------

const { O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC, W_OK, X_OK } = fs.constants;
let toFlags = null;

// The refusal of an open that would write, create or truncate a snapshot
// path, or null for an open that only reads.
function writingOpenRefusal(path_, flags) {
  if (toFlags === null) toFlags = require('internal/fs/utils').stringToFlags;
  const bits = toFlags(flags === undefined || flags === null ? 'r' : flags);
  const writes = (bits & (O_WRONLY | O_RDWR)) !== 0 || (bits & O_TRUNC) !== 0;
  const creates = (bits & O_CREAT) !== 0;
  if (!writes && !creates) return null;
  const kind = snapshotKind(path_);
  if (kind === null) {
    const fault = faultOnTheWay(path_);
    return systemError(fault || (creates ? 'EROFS' : 'ENOENT'), 'open', path_);
  }
  if (creates && (bits & O_EXCL) !== 0) return systemError('EEXIST', 'open', path_);
  if (kind === FOLDER) return systemError('EISDIR', 'open', path_);
  return systemError('EROFS', 'open', path_);
}

// Write access is refused on a read-only file system; execution needs an
// execute bit, even for root.
function accessRefusal(target, mode) {
  const kind = snapshotKind(target);
  if (kind === null) {
    if (typeof mode === 'number' && (mode & W_OK) !== 0) {
      return systemError(missingCode(target), 'access', target);
    }
    return null;
  }
  if (typeof mode !== 'number') return null;
  if ((mode & W_OK) !== 0) return systemError('EROFS', 'access', target);
  if ((mode & X_OK) !== 0 && kind === FILE && (statFromSnapshot(target).mode & 0o111) === 0) {
    return systemError('EACCES', 'access', target);
  }
  return null;
}

// --- Installing ----------------------------------------------------------

// The arguments with every mountpoint path replaced by its disk path, and
// whether a snapshot path remains among the paths at the places given.
function mountedArguments(args, pathsAt) {
  let copy = null;
  let snapshotLeft = false;
  for (const at of pathsAt) {
    if (!insideSnapshot(args[at])) continue;
    if (insideMountpoint(args[at]) !== null) {
      if (copy === null) copy = cloneArgs(args);
      copy[at] = translate(args[at]);
    } else {
      snapshotLeft = true;
    }
  }
  return { args: copy === null ? args : copy, snapshotLeft };
}

function namesSnapshotPath(args, pathsAt) {
  for (const at of pathsAt) if (insideSnapshot(args[at])) return true;
  return false;
}

// Installs the synchronous form (name + "Sync") and the callback form of a
// call whose answer for snapshot paths is answer(args, synchronous): a
// thrown error or a returned value.  Virtual descriptors at the first
// place count as snapshot paths when onDescriptors is set.
function overlayWritingCall(name, pathsAt, answer, onDescriptors = false) {
  for (const synchronous of [true, false]) {
    const operation = synchronous ? name + 'Sync' : name;
    if (typeof fs[operation] !== 'function') continue;
    if (ancestor[operation] === undefined) ancestor[operation] = fs[operation];
    installOperation(operation, function () {
      const descriptor = onDescriptors && docks.has(arguments[0]);
      if (!descriptor && !namesSnapshotPath(arguments, pathsAt)) {
        return callAncestor(operation, arguments);
      }
      const mounted = mountedArguments(arguments, pathsAt);
      if (!descriptor && !mounted.snapshotLeft) return callAncestor(operation, mounted.args);
      if (synchronous) return answer(mounted.args, true);
      const cb = arguments[arguments.length - 1];
      readOnlyValidators.validateFunction(cb, 'cb');
      let value;
      try {
        value = answer(Array.prototype.slice.call(mounted.args, 0, -1), false);
      } catch (error) {
        process.nextTick(cb, error);
        return undefined;
      }
      process.nextTick(cb, null, value);
      return undefined;
    });
  }
}

// name | the places of its paths | whether a virtual descriptor at the
// first place counts as a snapshot path
const writingCalls = [
  ['writeFile', [0], true],
  ['appendFile', [0], true],
  ['truncate', [0]],
  ['chmod', [0]],
  ['chown', [0]],
  ['lchown', [0]],
  ['utimes', [0]],
  ['lutimes', [0]],
  ['unlink', [0]],
  ['rmdir', [0]],
  ['rm', [0]],
  ['mkdir', [0]],
  ['mkdtemp', [0]],
  ['mkdtempDisposable', [0]],
  ['rename', [0, 1]],
  ['link', [0, 1]],
  ['symlink', [1]],
  ['readlink', [0]],
];
for (const [name, pathsAt, onDescriptors] of writingCalls) {
  overlayWritingCall(name, pathsAt, answerOf(name), onDescriptors);
}

// The promise forms answer snapshot paths with the callback forms above;
// everything else stays the runtime's (file handles included).  Made when
// the promise API is first loaded.
function overlayPromiseForms(promises, names) {
  for (const [name, pathsAt] of names) {
    const own = promises[name];
    if (typeof own !== 'function' || typeof fs[name] !== 'function') continue;
    const callbackForm = fs[name];
    let fromSnapshot = null;
    const replacement = function () {
      if (!namesSnapshotPath(arguments, pathsAt)) return Reflect.apply(own, this, arguments);
      const mounted = mountedArguments(arguments, pathsAt);
      if (!mounted.snapshotLeft) return Reflect.apply(own, this, mounted.args);
      if (fromSnapshot === null) fromSnapshot = promisify(callbackForm);
      return Reflect.apply(fromSnapshot, fs, mounted.args);
    };
    promises[name] = shapedFunction(name, own.length, replacement);
  }
}

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  overlayPromiseForms(promises, writingCalls
    .filter(([name]) => name !== 'mkdir' && name !== 'mkdtempDisposable'));
  const ownDisposable = promises.mkdtempDisposable;
  if (typeof ownDisposable === 'function') {
    promises.mkdtempDisposable = async function mkdtempDisposable(prefix, options) {
      if (!insideSnapshot(prefix)) return ownDisposable(prefix, options);
      if (insideMountpoint(prefix) !== null) return ownDisposable(translate(prefix), options);
      return readOnlyAnswers().temporaryFolder(false)([prefix]);
    };
  }
});
