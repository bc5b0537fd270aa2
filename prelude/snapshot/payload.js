// Payload reader: the one place where snapshot bytes are read.  Every stripe
// is read with positional reads of the executable's own file through
// the descriptor runState holds, so no file offset is shared and no lock is needed.
//
// Takes from process/first.js: brotliDecompress, brotliDecompressSync,
//   createHash, fs, gunzip, gunzipSync, lateSection, runState
// Takes from snapshot/index.js: NO_STRIPE
// Gives: payloadFile, payloadFileSync, readStripeRange, stripeDamaged

if (typeof PAYLOAD_POSITION !== 'number' || typeof PAYLOAD_SIZE !== 'number') {
  throw new Error('MUST HAVE PAYLOAD');
}

const GZIP = 1;
const BROTLI = 2;

// Through the fs module as it stands at the call: once the overlay is in
// place its reads pass that descriptor, never a virtual descriptor, through.
function readPayloadSync(buffer, offset, length, position) {
  return fs.readSync(runState.executableFd, buffer, offset, length, PAYLOAD_POSITION + position);
}

function readPayload(buffer, offset, length, position, callback) {
  fs.read(runState.executableFd, buffer, offset, length, PAYLOAD_POSITION + position, callback);
}

// One read of the range [sourceStart, sourceEnd) of a stripe, cut at the
// stripe's end and never continued: a short read stays short.
function readStripeRange(source, target, targetStart, sourceStart, sourceEnd, cb) {
  if (sourceStart >= source[1]) {
    if (cb) {
      cb(null, 0, target);
      return undefined;
    }
    return 0;
  }
  const end = Math.min(sourceEnd, source[1]);
  const length = end - sourceStart;
  const position = source[0] + sourceStart;
  if (cb) {
    readPayload(target, targetStart, length, position, cb);
    return undefined;
  }
  return readPayloadSync(target, targetStart, length, position);
}

// Copies a stripe from sourceStart to its end, read after read, until the
// target range is full or the file ends.
function readStripeToEnd(source, target, targetStart, sourceStart, cb) {
  const remaining = source[1] - sourceStart;
  readPayload(target, targetStart, remaining, source[0] + sourceStart,
    (error, bytesRead) => {
      if (error) {
        cb(error);
        return;
      }
      if (bytesRead !== 0 && bytesRead < remaining) {
        readStripeToEnd(source, target, targetStart + bytesRead,
          sourceStart + bytesRead, cb);
        return;
      }
      cb();
    });
}

function readStripeToEndSync(source, target, targetStart, sourceStart) {
  let position = source[0] + sourceStart;
  let offset = targetStart;
  const end = targetStart + source[1] - sourceStart;
  while (offset < end) {
    const bytesRead = readPayloadSync(target, offset, end - offset, position);
    if (bytesRead === 0) return;
    position += bytesRead;
    offset += bytesRead;
  }
}

function decompressSync(bytes) {
  if (DOCOMPRESS === GZIP) return gunzipSync(bytes);
  if (DOCOMPRESS === BROTLI) return brotliDecompressSync(bytes);
  return bytes;
}

function decompress(bytes, cb) {
  if (DOCOMPRESS === GZIP) return gunzip(bytes, cb);
  if (DOCOMPRESS === BROTLI) return brotliDecompress(bytes, cb);
  return cb(null, bytes);
}

// The whole stripe, decompressed: a new buffer the caller owns.
function payloadFileSync(pointer) {
  const bytes = Buffer.alloc(pointer[1]);
  readStripeToEndSync(pointer, bytes, 0, 0);
  return decompressSync(bytes);
}

function payloadFile(pointer, cb) {
  const bytes = Buffer.alloc(pointer[1]);
  readStripeToEnd(pointer, bytes, 0, 0, (error) => {
    if (error) {
      cb(error);
      return;
    }
    decompress(bytes, (failure, content) => {
      if (failure) cb(failure);
      else cb(null, content);
    });
  });
}

// Whether a stripe's bytes differ from those the image maker hashed, from
// the hash table that ends the executable (snapshot/stripe_hashes.js, a
// late section: only a stored file that no longer parses asks).
function stripeDamaged(stripe) {
  return lateSection('snapshot/stripe_hashes.js', () => ({
    fs, createHash, readPayloadSync, EXECPATH_FD: runState.executableFd, VIRTUAL_FILESYSTEM, NO_STRIPE,
  })).stripeDamaged(stripe);
}
