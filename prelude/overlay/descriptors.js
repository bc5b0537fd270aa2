// Virtual descriptors: a snapshot file opens, reads at positions or piece
// after piece, and closes like a disk file.  Each open holds a placeholder,
// a real descriptor on the null device, so the number it answers is the
// operating system's and never collides with a real file's.  Read streams,
// whole-file reads of a descriptor and whole-file writes are built by the
// runtime on these module functions and so work without code of their own.
//
// Takes from process/first.js: STORE_CONTENT, STORE_LISTING, ancestor, fs,
//   pathLikeText
// Takes from overlay/errors.js: argumentChecks, error_UNEXPECTED,
//   snapshotSystemError, stringToFlags, systemError, validateBufferArray,
//   validateFunction
// Takes from snapshot/lookup.js: FOLDER, error_ENOENT, faultOnTheWay,
//   findVirtualFileSystemEntry, snapshotKind
// Takes from snapshot/flow.js: deferredCallback, isSynchronous, rethrow
// Takes from snapshot/payload.js: payloadFile, payloadFileSync,
//   readStripeRange
// Takes from overlay/dispatch.js: overlayDescriptorOperation,
//   overlayPathOperation, virtualDescriptors
// Gives: readFromSnapshot, readvFromSnapshot, refuseChangeOfSnapshotFile,
//   writeToSnapshot, writingOpenRefusal

const NULL_DEVICE = '/dev/null';

function openFromSnapshot(path_, cb = rethrow) {
  const entity = findVirtualFileSystemEntry(path_);
  if (!entity) return cb(error_ENOENT('File or directory', path_, 'open'));
  const dock = { path: path_, entity, position: 0 };
  if (isSynchronous(cb)) {
    let fd;
    try {
      fd = ancestor.openSync(NULL_DEVICE, 'r');
    } catch (error) {
      throw namingSnapshotFile(error, path_);
    }
    virtualDescriptors.set(fd, dock);
    return fd;
  }
  ancestor.open(NULL_DEVICE, 'r', (error, fd) => {
    if (error) {
      cb(namingSnapshotFile(error, path_));
      return;
    }
    virtualDescriptors.set(fd, dock);
    cb(null, fd);
  });
  return undefined;
}

// The placeholder is no business of the caller's: a failure to open it (no
// descriptor left, say) is reported for the snapshot file that was asked for.
function namingSnapshotFile(error, path_) {
  if (error.path === NULL_DEVICE) {
    error.message = error.message.split(NULL_DEVICE).join(pathLikeText(path_));
    error.path = pathLikeText(path_);
  }
  return error;
}

// Only null, undefined and -1 (the runtime's "current position") read from
// the descriptor's own position; every read stays inside the file's
// content.  The arguments are the runtime's checked ones.
function readFromSnapshot(fd, buffer, offset, length, position, cb = rethrow) {
  const dock = virtualDescriptors.get(fd);
  if (offset >= buffer.byteLength) return cb(null, 0, buffer);
  if (dock.entity[STORE_LISTING] !== undefined) return cb(snapshotSystemError('EISDIR', 'read'));
  if (dock.entity[STORE_CONTENT] === undefined) return cb(error_UNEXPECTED('15'));
  const start = position == null || position < 0 ? dock.position : Number(position);
  return readContent(dock, buffer, offset, start, length, cb);
}

// A compressed stripe cannot be read from any offset: an open file's
// content is decompressed whole at its first read and kept until it is
// closed, so no copy of it ever reaches the disk.
function readContent(dock, buffer, offset, start, length, cb) {
  if (isSynchronous(cb)) {
    const bytesRead = readContentSync(dock, buffer, offset, start, length);
    dock.position = start + bytesRead;
    return bytesRead;
  }
  const done = (error, bytesRead) => {
    if (error) {
      cb(error);
      return;
    }
    dock.position = start + (bytesRead || 0);
    cb(null, bytesRead || 0, buffer);
  };
  if (!DOCOMPRESS) {
    readStripeRange(dock.entity[STORE_CONTENT], buffer, offset, start, start + length, done);
  } else if (dock.content !== undefined) {
    done(null, copyOfContent(dock.content, buffer, offset, start, length));
  } else {
    payloadFile(dock.entity[STORE_CONTENT], (error, content) => {
      if (error) {
        done(error);
        return;
      }
      dock.content = content;
      done(null, copyOfContent(content, buffer, offset, start, length));
    });
  }
  return undefined;
}

function readContentSync(dock, buffer, offset, start, length) {
  if (!DOCOMPRESS) {
    return readStripeRange(dock.entity[STORE_CONTENT], buffer, offset, start, start + length);
  }
  if (dock.content === undefined) dock.content = payloadFileSync(dock.entity[STORE_CONTENT]);
  return copyOfContent(dock.content, buffer, offset, start, length);
}

function copyOfContent(content, buffer, offset, start, length) {
  if (start >= content.length) return 0;
  const piece = content.subarray(start, Math.min(start + length, content.length));
  new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength).set(piece, offset);
  return piece.length;
}

// readv fills the buffers in order, each read starting where the last one
// ended, and stops at the first buffer it cannot fill.
function readvFromSnapshot(fd, buffers, position, cb = rethrow) {
  const at = typeof position === 'number' && position >= 0 ? position : null;
  if (isSynchronous(cb)) {
    let total = 0;
    for (const buffer of buffers) {
      const bytesRead = readFromSnapshot(fd, buffer, 0, buffer.byteLength,
        at === null ? null : at + total);
      total += bytesRead;
      if (bytesRead < buffer.byteLength) break;
    }
    return total;
  }
  readvNext(fd, buffers, 0, at, 0, cb);
  return undefined;
}

function readvNext(fd, buffers, index, at, total, cb) {
  if (index === buffers.length) {
    cb(null, total, buffers);
    return;
  }
  const buffer = buffers[index];
  readFromSnapshot(fd, buffer, 0, buffer.byteLength, at === null ? null : at + total,
    (error, bytesRead) => {
      if (error) {
        cb(error);
        return;
      }
      if (bytesRead < buffer.byteLength) cb(null, total + bytesRead, buffers);
      else readvNext(fd, buffers, index + 1, at, total + bytesRead, cb);
    });
}

// A virtual descriptor is open for reading only: nothing is written, the
// descriptor stays open, its position unchanged.
function writeToSnapshot(cb = rethrow) {
  return cb(systemError('EBADF', 'write'));
}

// The table entry goes before the placeholder's number is released, so the
// number is never in the table while the system may hand it out again.
function closeFromSnapshot(fd, cb = rethrow) {
  virtualDescriptors.delete(fd);
  if (isSynchronous(cb)) return ancestor.closeSync(fd);
  ancestor.close(fd, cb);
  return undefined;
}

// As on a descriptor of a read-only file system opened for reading: its
// length cannot change through it, its attributes not at all; flushing it
// has nothing to do.
const DESCRIPTOR_REFUSALS = {
  ftruncate: ['EINVAL', 'ftruncate'],
  fchmod: ['EROFS', 'fchmod'],
  fchown: ['EROFS', 'fchown'],
  futimes: ['EROFS', 'futime'],
};

function refuseChangeOfSnapshotFile(operation, cb = rethrow) {
  const [code, syscall] = DESCRIPTOR_REFUSALS[operation];
  return cb(systemError(code, syscall));
}

// An open that would write, create or truncate is refused before any
// placeholder is taken.
function openSnapshotPath(args, cb = rethrow) {
  const refusal = writingOpenRefusal(args[0], typeof args[1] === 'function' ? undefined : args[1]);
  if (refusal) return cb(refusal);
  return openFromSnapshot(args[0], cb);
}

overlayPathOperation('openSync', (args) => {
  argumentChecks().open(args, false);
  return openSnapshotPath(args);
});
overlayPathOperation('open', (args) => {
  argumentChecks().open(args, true);
  openSnapshotPath(args, deferredCallback(args));
});

overlayDescriptorOperation('readSync', (dock, args) => {
  const read = argumentChecks().readSync(args);
  if (read.length === 0) return 0;
  return readFromSnapshot(args[0], read.buffer, read.offset, read.length, read.position);
});
overlayDescriptorOperation('read', (dock, args) => {
  const read = argumentChecks().read(args);
  const cb = deferredCallback(args);
  if (read.length === 0) {
    cb(null, 0, read.buffer);
    return;
  }
  readFromSnapshot(args[0], read.buffer, read.offset, read.length, read.position, cb);
});

overlayDescriptorOperation('readvSync', (dock, args) => {
  validateBufferArray(args[1]);
  return readvFromSnapshot(args[0], args[1], args[2]);
});
overlayDescriptorOperation('readv', (dock, args) => {
  validateBufferArray(args[1]);
  validateFunction(args[3] || args[2], 'cb');
  const position = typeof args[2] === 'function' ? null : args[2];
  readvFromSnapshot(args[0], args[1], position, deferredCallback(args));
});

// Each call's arguments are checked as the runtime checks them, before it
// is refused.
function overlayCheckedDescriptorCall(name, answer) {
  overlayDescriptorOperation(name + 'Sync', (dock, args) => {
    if (argumentChecks().descriptorCall(name, args, false)) return 0;
    return answer(rethrow);
  });
  overlayDescriptorOperation(name, (dock, args) => {
    const nothingToDo = argumentChecks().descriptorCall(name, args, true);
    const cb = deferredCallback(args);
    if (nothingToDo) cb(null, 0, args[1]);
    else answer(cb);
  });
}

overlayCheckedDescriptorCall('write', (cb) => writeToSnapshot(cb));
overlayCheckedDescriptorCall('writev', (cb) => writeToSnapshot(cb));

overlayDescriptorOperation('closeSync', (dock, args) => closeFromSnapshot(args[0]));
overlayDescriptorOperation('close', (dock, args) => {
  closeFromSnapshot(args[0], deferredCallback(args));
});

for (const operation of Object.keys(DESCRIPTOR_REFUSALS)) {
  overlayCheckedDescriptorCall(operation, (cb) => refuseChangeOfSnapshotFile(operation, cb));
}

for (const operation of ['fsync', 'fdatasync']) {
  overlayCheckedDescriptorCall(operation, (cb) => (isSynchronous(cb) ? undefined : cb(null)));
}

const { O_WRONLY, O_RDWR, O_CREAT, O_EXCL, O_TRUNC } = fs.constants;

// The refusal of an open that would write, create or truncate a snapshot
// path, or null for an open that only reads.  Every read of a script by
// the module loader asks, with the flag 'r'.
function writingOpenRefusal(path_, flags) {
  if (flags === undefined || flags === null || flags === 'r') return null;
  const bits = stringToFlags(flags);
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
