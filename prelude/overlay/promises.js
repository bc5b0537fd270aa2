// The promise API on snapshot paths, and the promisify marks of the
// replaced callback functions.
//
// Nothing is copied out of the snapshot.  fs.promises.open of a snapshot
// file opens a virtual descriptor and hands it out inside the runtime's own
// FileHandle, whose methods (read in every form, readFile, readv, stat,
// streams, readLines, web streams, the write refusals) are the runtime's
// code: it reaches the descriptor through the fs binding, whose promise-form
// calls answer a virtual descriptor from the snapshot.  Whole-file reads of
// a snapshot path read through such a handle.  Metadata, listings, real
// paths and folder creation answer as their callback forms do, so the
// promise API sees the same snapshot as the rest of fs.
//
// Takes from process/first.js: STORE_BLOB, STORE_CONTENT, ancestor, fs,
//   insideSnapshot, lateSection, promisify, whenBuiltinLoaded
// Takes from snapshot/mountpoints.js: insideMountpoint, translateNth
// Takes from snapshot/lookup.js: error_ENOENT, findVirtualFileSystemEntry
// Takes from overlay/dispatch.js: OVERLAID_OPERATIONS, shapedFunction,
//   virtualDescriptors
// Takes from overlay/descriptors.js: readFromSnapshot, readvFromSnapshot,
//   refuseChangeOfSnapshotFile, writeToSnapshot
// Takes from overlay/metadata.js: fstatFromSnapshot, statFromSnapshot
// Takes from overlay/directories.js: realpathAnswer
// Takes from overlay/whole_file.js: SOURCELESS_PLACEHOLDER, decoded
// Takes from overlay/probes.js: fsBinding
// Gives: nothing

const { customPromisifyArgs } = require('internal/util');

// Taken now from the overlay's callback forms, whatever a script puts in
// their place later (the runtime's promise API never goes through fs.*).
const overlaid = {};
for (const name of ['open', 'close', 'closeSync', 'fchmod', 'fchown', 'futimes',
  'readdir', 'access', 'realpath', 'mkdir']) {
  overlaid[name] = fs[name];
}

// The promise API is overlaid when it is first loaded (fs.promises,
// fs/promises, or a module of the runtime's that uses it), before anyone
// gets it.  Its answers for snapshot paths are a late section
// (overlay/promise_answers.js), asked for at the first snapshot call.
//
// The promise-form calls of the fs binding that take a descriptor, with the
// place of their request argument.  A call on a virtual descriptor is
// answered from the snapshot; every other (another descriptor, or a
// synchronous or callback form, which the overlaid fs functions answer
// before they get here) is the binding's own.
const DESCRIPTOR_CALLS = {
  read: 5, readBuffers: 3, fstat: 2, writeBuffer: 5, writeString: 4, writeBuffers: 3,
  ftruncate: 2, fchmod: 2, fchown: 3, futimes: 3, fsync: 1, fdatasync: 1,
};

function answerVirtualDescriptorsInBinding(answers) {
  const { kUsePromises } = fsBinding;
  for (const name of Object.keys(DESCRIPTOR_CALLS)) {
    const original = fsBinding[name];
    if (typeof original !== 'function') continue;
    const requestPlace = DESCRIPTOR_CALLS[name];
    fsBinding[name] = {
      [name]: function () {
        if (!virtualDescriptors.has(arguments[0]) || arguments[requestPlace] !== kUsePromises) {
          return Reflect.apply(original, this, arguments);
        }
        try {
          return answers().descriptor[name](arguments);
        } catch (error) {
          return Promise.reject(error);
        }
      },
    }[name];
  }
}

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises, FileHandle }) => {
  const ancestorPromises = {};
  for (const name of ['open', 'readFile', 'readdir', 'realpath', 'stat', 'lstat', 'access', 'mkdir']) {
    ancestorPromises[name] = promises[name];
  }
  const answers = () => lateSection('overlay/promise_answers.js', () => ({
    require, fs, overlaid, promises, FileHandle, ancestorPromises,
    findVirtualFileSystemEntry, statFromSnapshot, readFromSnapshot,
    readvFromSnapshot, fstatFromSnapshot, writeToSnapshot,
    refuseChangeOfSnapshotFile, error_ENOENT, decoded, realpathAnswer, SOURCELESS_PLACEHOLDER,
    STORE_BLOB, STORE_CONTENT,
  }));
  answerVirtualDescriptorsInBinding(answers);

  // A snapshot path outside every mountpoint gets the snapshot's answer;
  // the rest is the runtime's promise API.
  function overlayPromise(name) {
    const replacement = async function () {
      const path_ = arguments[0];
      if (!insideSnapshot(path_)) return ancestorPromises[name].apply(promises, arguments);
      if (insideMountpoint(path_) !== null) {
        return ancestorPromises[name].apply(promises, translateNth(arguments, 0, path_));
      }
      return answers()[name](arguments);
    };
    promises[name] = shapedFunction(name, ancestorPromises[name].length, replacement);
  }

  for (const name of ['open', 'readFile', 'stat', 'lstat', 'access', 'realpath', 'mkdir']) {
    overlayPromise(name);
  }
  promises.readdir = shapedFunction('readdir', ancestorPromises.readdir.length,
    promisify(overlaid.readdir));
});

// The runtime's replaced callback functions carried marks that tell
// util.promisify the shape of their results (read resolves with bytesRead
// and buffer, exists with its boolean, ...); the replacements carry the
// same ones.  The runtime's custom exists calls fs.exists, the overlay's.
for (const name of OVERLAID_OPERATIONS) {
  for (const key of [promisify.custom, customPromisifyArgs]) {
    if (ancestor[name][key] !== undefined && fs[name][key] === undefined) {
      Object.defineProperty(fs[name], key, { value: ancestor[name][key] });
    }
  }
}
