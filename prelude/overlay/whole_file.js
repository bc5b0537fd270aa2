// Whole-file reads and read streams.  The module loader reads every script
// and JSON module through readFileSync, so this is the overlay's busiest
// path: one lookup and one whole-stripe read, nothing cached.  Whole-file
// writes are refused with the other writing calls.
//
// Takes from process/first.js: STORE_BLOB, STORE_CONTENT, STORE_LISTING, fs,
//   insideSnapshot
// Takes from overlay/errors.js: error_UNEXPECTED, getOptions, overlayError,
//   snapshotSystemError, validateFunction, validateReadFileBufferOptions
// Takes from snapshot/mountpoints.js: insideMountpoint, translateNth
// Takes from snapshot/lookup.js: error_ENOENT, findVirtualFileSystemEntry
// Takes from snapshot/flow.js: deferredCallback, isSynchronous, rethrow
// Takes from snapshot/payload.js: payloadFile, payloadFileSync
// Takes from overlay/dispatch.js: callAncestor, installOperation,
//   overlayPathOperation, virtualDescriptors
// Takes from overlay/descriptors.js: readFromSnapshot, writingOpenRefusal
// Gives: SOURCELESS_PLACEHOLDER, decoded

// A script stored only as a compiled-code cache has no text; the loader's
// compile step ignores this placeholder and runs the cache.
const SOURCELESS_PLACEHOLDER = 'source-code-not-available';

// The module loader's read of every script it loads, whose options pass
// every check.
const LOADER_READ = Object.freeze({ encoding: 'utf8', flag: 'r' });

// The runtime's checks of a whole-file read's options, in its order.  A
// flag that would write, create or truncate is refused as a read-only file
// system refuses its open.
function readFileOptions(options) {
  if (options === 'utf8') return LOADER_READ;
  const checked = getOptions(options, { flag: 'r' });
  validateReadFileBufferOptions(checked);
  return checked;
}

function readFileFromSnapshot(path_, cb = rethrow) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return cb(error_ENOENT('File', path_, 'open'));
  if (entity[STORE_LISTING] !== undefined) return cb(snapshotSystemError('EISDIR', 'read'));
  if (entity[STORE_CONTENT] !== undefined) {
    return readFileFromSnapshotSub(entity[STORE_CONTENT], cb);
  }
  if (entity[STORE_BLOB] !== undefined) return cb(null, Buffer.from(SOURCELESS_PLACEHOLDER));
  return cb(error_UNEXPECTED('20'));
}

function readFileFromSnapshotSub(entityContent, cb = rethrow) {
  if (isSynchronous(cb)) return payloadFileSync(entityContent);
  payloadFile(entityContent, cb);
  return undefined;
}

function decoded(bytes, encoding) {
  return encoding ? bytes.toString(encoding) : bytes;
}

// As the runtime's callback forms, an encoding the bytes cannot be decoded
// in is reported to the callback.
function deliverDecoded(bytes, encoding, cb) {
  let content;
  try {
    content = decoded(bytes, encoding);
  } catch (error) {
    cb(error);
    return;
  }
  cb(null, content);
}

// The rest of an open snapshot file, from its descriptor's position on, as
// the runtime's synchronous read of a descriptor answers it: piece after
// piece through the descriptor until a read gives nothing.
const DESCRIPTOR_PIECE = 64 * 1024;

function readFileFromDescriptor(fd, encoding, cb, pieces = []) {
  const piece = Buffer.alloc(DESCRIPTOR_PIECE);
  readFromSnapshot(fd, piece, 0, DESCRIPTOR_PIECE, null, (error, bytesRead) => {
    if (error) {
      cb(error);
    } else if (bytesRead === 0) {
      deliverDecoded(Buffer.concat(pieces), encoding, cb);
    } else {
      pieces.push(piece.subarray(0, bytesRead));
      readFileFromDescriptor(fd, encoding, cb, pieces);
    }
  });
}

function readDescriptorToEndSync(fd) {
  const pieces = [];
  for (;;) {
    const piece = Buffer.alloc(DESCRIPTOR_PIECE);
    const bytesRead = readFromSnapshot(fd, piece, 0, DESCRIPTOR_PIECE, null);
    if (bytesRead === 0) return Buffer.concat(pieces);
    pieces.push(piece.subarray(0, bytesRead));
  }
}

// A virtual descriptor is read from the snapshot here, not by the runtime:
// for text, the runtime reads a descriptor in native code, past the
// overlay's read (see readFile below).
installOperation('readFileSync', function () {
  const path_ = arguments[0];
  const dock = virtualDescriptors.get(path_);
  if (dock === undefined && !insideSnapshot(path_)) return callAncestor('readFileSync', arguments);
  if (dock === undefined && insideMountpoint(path_) !== null) {
    return callAncestor('readFileSync', translateNth(arguments, 0, path_));
  }
  const options = readFileOptions(arguments[1]);
  if (dock !== undefined) return decoded(readDescriptorToEndSync(path_), options.encoding);
  const refusal = writingOpenRefusal(path_, options.flag);
  if (refusal !== null) throw refusal;
  return decoded(readFileFromSnapshot(path_), options.encoding);
});

// A virtual descriptor is no snapshot path; it is read from the snapshot
// all the same, since the runtime would read the placeholder (the null
// device) and answer empty content.
installOperation('readFile', function () {
  const path_ = arguments[0];
  const dock = virtualDescriptors.get(path_);
  if (dock === undefined && !insideSnapshot(path_)) return callAncestor('readFile', arguments);
  if (dock === undefined && insideMountpoint(path_) !== null) {
    return callAncestor('readFile', translateNth(arguments, 0, path_));
  }
  validateFunction(arguments[2] || arguments[1], 'cb');
  const options = readFileOptions(arguments[1]);
  const cb = deferredCallback(arguments);
  if (dock !== undefined) {
    readFileFromDescriptor(path_, options.encoding, cb);
    return undefined;
  }
  if (options.signal && options.signal.aborted) {
    const { AbortError } = require('internal/errors');
    cb(new AbortError(undefined, { cause: options.signal.reason }));
    return undefined;
  }
  const refusal = writingOpenRefusal(path_, options.flag);
  if (refusal !== null) {
    cb(refusal);
    return undefined;
  }
  readFileFromSnapshot(path_, (error, bytes) => {
    if (error) {
      cb(error);
      return;
    }
    deliverDecoded(bytes, options.encoding, cb);
  });
  return undefined;
});

// A Blob of a snapshot file holds its bytes; the runtime's own Blob of a
// disk file reads them through the system.  The arguments are checked as
// the runtime checks them, and a file it cannot open fails as it fails.
overlayPathOperation('openAsBlob', ([path_, options = {}]) => {
  const { validateObject, validateString } = require('internal/validators');
  validateObject(options, 'options');
  const type = options.type || '';
  validateString(type, 'options.type');
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity || entity[STORE_LISTING] !== undefined) throw overlayError('ERR_BLOB_UNOPENED');
  return Promise.resolve(new Blob([fs.readFileSync(path_)], { type }));
});

// The runtime's stream reads through the overlay's open, read and close.
overlayPathOperation('createReadStream', (args) => callAncestor('createReadStream', args));
