// The promise API's answers for snapshot paths and virtual descriptors
// (overlay/promises.js installs them when the runtime's promise API is
// first loaded, and asks for them at the first snapshot call): file
// handles of virtual descriptors inside the runtime's own FileHandle,
// whole-file reads through them, and metadata, listings, real paths and
// folder creation as their callback forms answer.  A late section.
//
// Takes from its caller: require, fs, overlaid, promises, FileHandle,
//   ancestorPromises, findVirtualFileSystemEntry, statFromSnapshot,
//   readFromSnapshot, readvFromSnapshot, fstatFromSnapshot, writeToSnapshot,
//   refuseChangeOfSnapshotFile, error_ENOENT, decoded, realpathAnswer,
//   SOURCELESS_PLACEHOLDER, STORE_BLOB, STORE_CONTENT

'use strict';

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

// How each promise-form call of the fs binding that takes a descriptor
// (overlay/promises.js has the list) answers a virtual descriptor.  A snapshot file is only ever open for reading: writes and
// truncation fail as through any such descriptor, changes of attributes
// meet the refusals of the callback forms, and flushing succeeds.
function descriptorAnswers() {
  const settled = (error, result) => (error ? Promise.reject(error) : Promise.resolve(result));
  const viaCallback = (fn, args) => promiseOfCallback(fn, ...args);
  const refusedWrite = () => viaCallback(writeToSnapshot, []);
  return {
    read: ([fd, buffer, offset, length, position]) =>
      viaCallback(readFromSnapshot, [fd, buffer, offset, length, position]),
    readBuffers: ([fd, buffers, position]) =>
      viaCallback(readvFromSnapshot, [fd, buffers, position]),
    fstat: ([fd, bigint]) =>
      viaCallback(fstatFromSnapshot, [fd]).then((stats) => statFields(stats, bigint)),
    writeBuffer: refusedWrite,
    writeString: refusedWrite,
    writeBuffers: refusedWrite,
    ftruncate: () => viaCallback(refuseChangeOfSnapshotFile, ['ftruncate']),
    fchmod: ([fd, mode]) => viaCallback(overlaid.fchmod, [fd, mode]),
    fchown: ([fd, uid, gid]) => viaCallback(overlaid.fchown, [fd, uid, gid]),
    futimes: ([fd, atime, mtime]) => viaCallback(overlaid.futimes, [fd, atime, mtime]),
    fsync: () => settled(null, undefined),
    fdatasync: () => settled(null, undefined),
  };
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

async function openHandle(path_, flags, mode) {
  validateOpenArguments(flags, mode);
  const fd = await promiseOfCallback(overlaid.open, path_, flags, mode);
  return new FileHandle(virtualHandle(fd));
}

const answers = {
  descriptor: descriptorAnswers(),
  open: (args) => openHandle(args[0], args[1], args[2]),
};

// The runtime's whole-file read of a handle, on a handle of its own that
// is closed again whatever the read's outcome.  A script stored only as a
// code cache reads as the placeholder, as in the synchronous form.
answers.readFile = async ([path_, givenOptions]) => {
  const options = readFileOptionsOf(givenOptions);
  if (options.signal && options.signal.aborted) throw abortedError(options.signal);
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) throw error_ENOENT('File', path_, 'open');
  if (entity[STORE_CONTENT] === undefined && entity[STORE_BLOB] !== undefined) {
    return decoded(Buffer.from(SOURCELESS_PLACEHOLDER), options.encoding);
  }
  const handle = await openHandle(path_, options.flag || 'r');
  try {
    return await ancestorPromises.readFile.call(promises, handle, options);
  } finally {
    await handle.close();
  }
};

// Stats objects of the runtime's own classes, numbers or bigints as asked.
for (const name of ['stat', 'lstat']) {
  answers[name] = async ([path_, options]) => {
    const { getStatsFromBinding } = require('internal/fs/utils');
    let stats;
    try {
      stats = await new Promise((resolve, reject) => {
        statFromSnapshot(path_, (error, found) => (error ? reject(error) : resolve(found)), name);
      });
    } catch (error) {
      const missing = error.code === 'ENOENT' || error.code === 'ENOTDIR';
      if (name === 'stat' && missing && options && options.throwIfNoEntry === false) return undefined;
      throw error;
    }
    return getStatsFromBinding(statFields(stats, Boolean(options && options.bigint)));
  };
}
for (const name of ['access', 'mkdir']) {
  answers[name] = (args) => promiseOfCallback(overlaid[name], ...args);
}
answers.realpath = async ([path_, options]) => {
  require('internal/fs/utils').getOptions(options);
  return new Promise((resolve, reject) => {
    realpathAnswer(path_, (error, found) => (error ? reject(error) : resolve(found)), 'realpath');
  });
};
return answers;
