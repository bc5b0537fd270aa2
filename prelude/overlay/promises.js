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

// fn(...args, callback) as a promise of the callback's one result.
function promiseOfCallback(fn, ...args) {
  return new Promise((resolve, reject) => {
    Reflect.apply(fn, fs, [...args, (error, result) => (error ? reject(error) : resolve(result))]);
  });
}

// The stat fields in the order and the form the binding answers them
// (internal/fs/utils reads them back into a Stats or BigIntStats object).
const STAT_FIELD_COUNT = 18;
const TIME_FIELDS = ['atimeMs', 'mtimeMs', 'ctimeMs', 'birthtimeMs'];

function statFields(stats, bigint) {
  const numbers = [stats.dev, stats.mode, stats.nlink, stats.uid, stats.gid, stats.rdev,
    stats.blksize, stats.ino, stats.size, stats.blocks];
  for (const name of TIME_FIELDS) {
    const seconds = Math.floor(stats[name] / 1000);
    numbers.push(seconds, Math.round((stats[name] - seconds * 1000) * 1e6));
  }
  const fields = bigint ? new BigInt64Array(STAT_FIELD_COUNT) : new Float64Array(STAT_FIELD_COUNT);
  for (let i = 0; i < STAT_FIELD_COUNT; i += 1) {
    fields[i] = bigint ? BigInt(Math.trunc(numbers[i])) : numbers[i];
  }
  return fields;
}

// The promise-form calls of the fs binding that take a descriptor, with the
// place of their request argument, and how each answers a virtual
// descriptor.  A snapshot file is only ever open for reading: writes and
// truncation fail as through any such descriptor, changes of attributes
// meet the refusals of the callback forms, and flushing succeeds.
function descriptorAnswers() {
  const settled = (error, result) => (error ? Promise.reject(error) : Promise.resolve(result));
  const viaCallback = (fn, args) => promiseOfCallback(fn, ...args);
  const refusedWrite = () => viaCallback(writeToSnapshot, []);
  return {
    read: [5, ([fd, buffer, offset, length, position]) =>
      viaCallback(readFromSnapshot, [fd, buffer, offset, length, position])],
    readBuffers: [3, ([fd, buffers, position]) =>
      viaCallback(readvFromSnapshot, [fd, buffers, position])],
    fstat: [2, ([fd, bigint]) =>
      viaCallback(fstatFromSnapshot, [fd]).then((stats) => statFields(stats, bigint))],
    writeBuffer: [5, refusedWrite],
    writeString: [4, refusedWrite],
    writeBuffers: [3, refusedWrite],
    ftruncate: [2, () => viaCallback(refuseChangeOfSnapshotFile, ['ftruncate'])],
    fchmod: [2, ([fd, mode]) => viaCallback(overlaid.fchmod, [fd, mode])],
    fchown: [3, ([fd, uid, gid]) => viaCallback(overlaid.fchown, [fd, uid, gid])],
    futimes: [3, ([fd, atime, mtime]) => viaCallback(overlaid.futimes, [fd, atime, mtime])],
    fsync: [1, () => settled(null, undefined)],
    fdatasync: [1, () => settled(null, undefined)],
  };
}

// Every other call (another descriptor, or a synchronous or callback form,
// which the overlaid fs functions answer before they get here) is the
// binding's own.
function answerVirtualDescriptorsInBinding() {
  const { kUsePromises } = fsBinding;
  const answers = descriptorAnswers();
  for (const name of Object.keys(answers)) {
    const original = fsBinding[name];
    if (typeof original !== 'function') continue;
    const [requestPlace, answer] = answers[name];
    fsBinding[name] = {
      [name]: function () {
        if (!docks.has(arguments[0]) || arguments[requestPlace] !== kUsePromises) {
          return Reflect.apply(original, this, arguments);
        }
        try {
          return answer(arguments);
        } catch (error) {
          return Promise.reject(error);
        }
      },
    }[name];
  }
}

// What the runtime's FileHandle asks of the native handle it wraps.
function virtualHandle(fd) {
  return {
    fd,
    getAsyncId: () => -1,
    close: () => promiseOfCallback(overlaid.close, fd),
    closeSync: () => overlaid.closeSync(fd),
  };
}

// Arguments are checked by the runtime's own helpers, in the runtime's
// order, before anything is looked up.
function readFileOptionsOf(options) {
  const { getOptions, validateReadFileBufferOptions } = require('internal/fs/utils');
  const checked = getOptions(options, { flag: 'r' });
  if (typeof validateReadFileBufferOptions === 'function') validateReadFileBufferOptions(checked);
  return checked;
}

function validateOpenArguments(flags, mode) {
  const { stringToFlags } = require('internal/fs/utils');
  const { parseFileMode } = require('internal/validators');
  stringToFlags(flags);
  parseFileMode(mode, 'mode', 0o666);
}

function abortedError(signal) {
  const { AbortError } = require('internal/errors');
  return new AbortError(undefined, { cause: signal.reason });
}

// The promise API is overlaid when it is first loaded (fs.promises,
// fs/promises, or a module of the runtime's that uses it), before anyone
// gets it; most runs never load it.
whenBuiltinLoaded('internal/fs/promises', ({ exports: promises, FileHandle }) => {
  const ancestor_promises = {};
  for (const name of ['open', 'readFile', 'readdir', 'realpath', 'stat', 'lstat', 'access', 'mkdir']) {
    ancestor_promises[name] = promises[name];
  }
  answerVirtualDescriptorsInBinding();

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

  async function openHandle(path_, flags, mode) {
    validateOpenArguments(flags, mode);
    const fd = await promiseOfCallback(overlaid.open, path_, flags, mode);
    return new FileHandle(virtualHandle(fd));
  }

  overlayPromise('open', (args) => openHandle(args[0], args[1], args[2]));

  // The runtime's whole-file read of a handle, on a handle of its own that
  // is closed again whatever the read's outcome.  A script stored only as a
  // code cache reads as the placeholder, as in the synchronous form.
  overlayPromise('readFile', async ([path_, givenOptions]) => {
    const options = readFileOptionsOf(givenOptions);
    if (options.signal && options.signal.aborted) throw abortedError(options.signal);
    const entity = findVirtualFileSystemEntry(path_);
    if (!entity) throw error_ENOENT('File', path_);
    if (entity[STORE_CONTENT] === undefined && entity[STORE_BLOB] !== undefined) {
      return decoded(Buffer.from(SOURCELESS_PLACEHOLDER), options.encoding);
    }
    const handle = await openHandle(path_, options.flag || 'r');
    try {
      return await ancestor_promises.readFile.call(promises, handle, options);
    } finally {
      await handle.close();
    }
  });

  // Stats objects of the runtime's own classes, numbers or bigints as asked.
  for (const name of ['stat', 'lstat']) {
    overlayPromise(name, async ([path_, options]) => {
      const { getStatsFromBinding } = require('internal/fs/utils');
      let stats;
      try {
        stats = await promiseOfCallback(statFromSnapshot, path_);
      } catch (error) {
        const missing = error.code === 'ENOENT' || error.code === 'ENOTDIR';
        if (name === 'stat' && missing && options && options.throwIfNoEntry === false) return undefined;
        throw error;
      }
      return getStatsFromBinding(statFields(stats, Boolean(options && options.bigint)));
    });
  }

  promises.readdir = promisify(overlaid.readdir);
  for (const name of ['access', 'realpath', 'mkdir']) {
    overlayPromise(name, (args) => promiseOfCallback(overlaid[name], ...args));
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
