// The promise API on snapshot paths, and the promisify marks of the
// replaced callback functions.
//
// The runtime's file handles work on real files only, so open and readFile
// of a snapshot path work on the file's extracted copy.  The copy is always
// opened read-only: it is shared by every later promise-form use of the same
// path, and a write or truncation through one handle must not change what
// the next reader of the snapshot file gets.  Metadata, real paths and
// folder creation answer as their callback forms do, so the promise API
// sees the same snapshot as the rest of fs.

const { customPromisifyArgs } = require('internal/util');

// Made now from the overlay's callback forms, whatever replaces them later.
// Listings of every path go through the overlay, so the root shows
// "snapshot" in the promise form as well.
const overlaidPromiseForms = {
  readdir: promisify(fs.readdir),
  stat: promisify(fs.stat),
  lstat: promisify(fs.lstat),
  access: promisify(fs.access),
  realpath: promisify(fs.realpath),
  mkdir: promisify(fs.mkdir),
};

// The promise API is overlaid when it is first loaded (fs.promises or
// fs/promises), before anyone gets it; most runs never load it.
whenBuiltinLoaded('internal/fs/promises', ({ exports: promises, FileHandle }) => {
  const ancestor_promises = {};
  for (const name of ['open', 'read', 'write', 'readFile', 'readdir', 'realpath',
    'stat', 'lstat', 'fstat', 'access', 'mkdir']) {
    ancestor_promises[name] = promises[name];
  }

  // fromSnapshot(args) answers a snapshot path outside every mountpoint; the
  // rest is the runtime's promise API.
  function overlayPromise(name, fromSnapshot) {
    const replacement = async function () {
      const path_ = arguments[0];
      if (!insideSnapshot(path_)) return ancestor_promises[name].apply(promises, arguments);
      if (insideMountpoint(path_) !== null) {
        return ancestor_promises[name].apply(promises, translateNth(arguments, 0, path_));
      }
      return fromSnapshot(arguments);
    };
    Object.defineProperty(replacement, 'name', { value: name });
    Object.defineProperty(replacement, 'length', { value: ancestor_promises[name].length });
    promises[name] = replacement;
  }

  // Flags that would write, truncate or append are not passed on: the copy
  // is read, never changed.
  function readOnlyOptions(options) {
    if (options !== null && typeof options === 'object') return { ...options, flag: 'r' };
    return options;
  }

  overlayPromise('open', async (args) => {
    const refusal = writingOpenRefusal(args[0], args[1]);
    if (refusal) throw refusal;
    const copy = uncompressExternallyPath(args[0]);
    const handle = await ancestor_promises.open.call(promises, copy, 'r');
    if (handle !== null && typeof handle === 'object') {
      handle._rur = { externalFile: copy, file: args[0] };
    }
    return handle;
  });

  overlayPromise('readFile', async (args) => {
    const copy = uncompressExternallyPath(args[0]);
    return ancestor_promises.readFile.call(promises, copy, readOnlyOptions(args[1]));
  });

  // The runtime has no promise-form write of its own; a handle of a real file
  // writes through its own method.
  promises.write = async function write(handle, ...rest) {
    if (handle !== null && typeof handle === 'object' && handle._rur) {
      throw new Error('[RUR] Cannot write into Snapshot file : ' + handle._rur.file);
    }
    if (!(handle instanceof FileHandle)) {
      throw new TypeError('The "filehandle" argument must be an instance of FileHandle.');
    }
    return handle.write(...rest);
  };

  promises.readdir = overlaidPromiseForms.readdir;
  for (const name of ['stat', 'lstat', 'access', 'realpath', 'mkdir']) {
    overlayPromise(name, (args) => overlaidPromiseForms[name].apply(fs, args));
  }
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
