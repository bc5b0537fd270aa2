// The snapshot as a read-only file system.  Every call that could change a
// snapshot path is answered here as the runtime answers it on a read-only
// mount of the same tree, and none of them reaches the disk: the kernel's
// checks come first, in its order (a step of the path that is missing or
// is a file, a name that exists where one is to be made, a folder where a
// file is to be written), then the read-only file system's refusal.  Calls
// naming a mountpoint's path act on its disk path.
//
// Takes from process/first.js: ancestor, fs, insideSnapshot, internalBinding,
//   lateSection, normalizePath, path, pathLikeText, promisify,
//   whenBuiltinLoaded
// Takes from overlay/errors.js: nativeCopyError, systemError
// Takes from snapshot/mountpoints.js: cloneArgs, insideMountpoint, translate
// Takes from snapshot/lookup.js: FOLDER, faultOnTheWay, missingCode,
//   snapshotKind
// Takes from overlay/dispatch.js: callAncestor, installOperation,
//   shapedFunction, virtualDescriptors
// Takes from overlay/descriptors.js: writingOpenRefusal
// Gives: diskEntryExists, diskFaultOnTheWay, mountedArguments,
//   namesSnapshotPath, overlayPromiseForms, overlayWritingCall

const readOnlyValidators = require('internal/validators');

// The answers themselves are a late section: most runs never write to the
// snapshot.
function readOnlyAnswers() {
  return lateSection('overlay/read_only_answers.js', () => ({
    require, path, ancestor, virtualDescriptors, insideSnapshot, normalizePath,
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
      const descriptor = onDescriptors && virtualDescriptors.has(arguments[0]);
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
