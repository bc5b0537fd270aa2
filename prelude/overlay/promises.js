// The promise API on snapshot paths, and the promisify marks of the
// replaced callback functions.  Takes from the other sections: the dispatch
// rule and the table of virtual descriptors (dispatch.js, mountpoints.js),
// the overlay's callback forms, the descriptor readers (readFromSnapshot,
// readvFromSnapshot, fstatFromSnapshot), statFromSnapshot, the index lookup,
// the errors, SOURCELESS_PLACEHOLDER and the fs binding (fsBinding, from
// probes.js).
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

const { customPromisifyArgs } = require('internal/util');

// Taken now from the overlay's callback forms, whatever a script puts in
// their place later (the runtime's promise API never goes through fs.*).
const overlaid = {};
for (const name of ['open', 'close', 'closeSync', 'fchmod', 'fchown', 'futimes',
  'readdir', 'access', 'realpath', 'mkdir']) {
  overlaid[name] = fs[name];
}

// The promise API itself is a late section (overlay/promise_api.js),
// installed when the runtime's promise API is first loaded.
whenBuiltinLoaded('internal/fs/promises', ({ exports: promises, FileHandle }) => {
  lateSection('overlay/promise_api.js', () => ({
    require, fs, fsBinding, promisify, docks, overlaid, insideSnapshot,
    insideMountpoint, translateNth, findVirtualFileSystemEntry,
    statFromSnapshot, readFromSnapshot, readvFromSnapshot,
    fstatFromSnapshot, writeToSnapshot, refuseChangeOfSnapshotFile,
    error_ENOENT, decoded, SOURCELESS_PLACEHOLDER, STORE_BLOB,
    STORE_CONTENT,
  })).install(promises, FileHandle);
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
