// The runtime's checks of the replaced calls that take more than a path and
// options (reads, writes and changes through a descriptor, opens, access
// modes), in the runtime's order.  A late section (overlay/errors.js asks
// for it at the first such call); it gives its checks by name.
//
// Takes from its caller: require, overlayError

'use strict';

const {
  kValidateObjectAllowNullable, parseFileMode, validateBuffer, validateEncoding, validateFunction,
  validateInteger, validateObject,
} = require('internal/validators');
const {
  constants: { kMaxUserId }, getValidatedPath, stringToFlags, toUnixTimestamp, validateBufferArray,
  validateOffsetLengthRead, validateOffsetLengthWrite, validatePosition,
  validateStringAfterArrayBufferView,
} = require('internal/fs/utils');

// The runtime's checks of readSync(fd, buffer, offset[, length[, position]])
// and readSync(fd, buffer[, options]), in its order: the read to make (of
// length 0 where the runtime reads nothing).
function readSyncArguments(args) {
  let [, buffer, offset, length, position] = args;
  validateBuffer(buffer);
  if (args.length <= 3 || typeof offset === 'object') {
    if (offset !== undefined) validateObject(offset, 'options', kValidateObjectAllowNullable);
    ({ offset = 0, length = buffer.byteLength - offset, position = null } = offset ?? {});
  }
  if (offset === undefined) offset = 0;
  else validateInteger(offset, 'offset', 0);
  return checkedRead(buffer, offset, length, position);
}

// The runtime's checks of read(fd, buffer, offset, length, position, callback)
// and its short forms read(fd[, buffer | options][, options], callback).
function readArguments(args) {
  let [, buffer, offset, length, position, callback] = args;
  if (args.length <= 4) {
    let options = null;
    if (args.length === 4) {
      validateObject(offset, 'options', kValidateObjectAllowNullable);
      callback = length;
      options = offset;
    } else if (args.length === 3) {
      if (!ArrayBuffer.isView(buffer)) {
        options = buffer;
        ({ buffer = Buffer.alloc(16384) } = options ?? {});
      }
      callback = offset;
    } else {
      callback = buffer;
      buffer = Buffer.alloc(16384);
    }
    if (options !== undefined) validateObject(options, 'options', kValidateObjectAllowNullable);
    ({ offset = 0, length = buffer?.byteLength - offset, position = null } = options ?? {});
  }
  validateBuffer(buffer);
  validateFunction(callback, 'cb');
  if (offset == null) offset = 0;
  else validateInteger(offset, 'offset', 0);
  return checkedRead(buffer, offset, length, position);
}

function checkedRead(buffer, offset, givenLength, givenPosition) {
  const length = givenLength | 0;
  let position = givenPosition;
  if (position == null) position = -1;
  else validatePosition(position, 'position', length);
  if (length === 0) return { buffer, offset, length, position };
  if (buffer.byteLength === 0) {
    const { ERR_INVALID_ARG_VALUE } = require('internal/errors').codes;
    throw new ERR_INVALID_ARG_VALUE('buffer', buffer, 'is empty and cannot be written');
  }
  validateOffsetLengthRead(offset, length, buffer.byteLength);
  return { buffer, offset, length, position };
}

// The runtime's checks of openSync(path[, flags[, mode]]) and
// open(path[, flags[, mode]], callback), in its order.
function checkOpenArguments(args, hasCallback) {
  getValidatedPath(args[0]);
  let [, flags, mode, callback] = args;
  if (!hasCallback) {
    stringToFlags(flags);
    parseFileMode(mode, 'mode', 0o666);
    return;
  }
  if (args.length < 3) {
    callback = flags;
    flags = 'r';
  } else if (typeof mode === 'function') {
    callback = mode;
  } else {
    parseFileMode(mode, 'mode', 0o666);
  }
  stringToFlags(flags);
  validateFunction(callback, 'cb');
}

// The runtime's native check of an access mode: a whole number of 0 to 7,
// or none.
function checkAccessMode(mode) {
  if (typeof mode === 'number') {
    if (!Number.isFinite(mode)) throw overlayError('ERR_ACCESS_MODE_NOT_FINITE');
  } else if (mode !== undefined && mode !== null) {
    throw overlayError('ERR_ACCESS_MODE_TYPE');
  } else {
    return;
  }
  if ((mode | 0) < 0 || (mode | 0) > 7) throw overlayError('ERR_ACCESS_MODE_RANGE');
}

// The runtime's checks of write(fd, buffer[, offset[, length[, position]]], callback),
// write(fd, text[, position[, encoding]], callback) and their synchronous
// forms.
function checkWriteArguments(args, hasCallback) {
  let [, buffer, offset, length, position, callback] = args;
  if (ArrayBuffer.isView(buffer)) {
    if (hasCallback) validateFunction(callback || position || length || offset, 'cb');
    if (typeof offset === 'object') {
      ({ offset = 0, length = buffer.byteLength - offset } = offset ?? {});
    }
    if (offset == null || (hasCallback && typeof offset === 'function')) offset = 0;
    else validateInteger(offset, 'offset', 0);
    if (typeof length !== 'number') length = buffer.byteLength - offset;
    validateOffsetLengthWrite(offset, length, buffer.byteLength);
    return;
  }
  validateStringAfterArrayBufferView(buffer, 'buffer');
  if (hasCallback && typeof position !== 'function') {
    position = typeof offset === 'function' ? offset : length;
    length = 'utf8';
  }
  validateEncoding(buffer, length);
  if (hasCallback) validateFunction(position, 'cb');
}

// The checks of the other calls through a descriptor, by name: each takes
// the call's arguments and whether it has a callback, and answers true
// where the runtime makes no call at all.
const DESCRIPTOR_CHECKS = {
  write: checkWriteArguments,
  writev: ([, buffers, position, callback], hasCallback) => {
    validateBufferArray(buffers);
    if (hasCallback) validateFunction(callback || position, 'cb');
    return buffers.length === 0;
  },
  ftruncate: ([, len = 0, callback], hasCallback) => {
    if (hasCallback && typeof len === 'function') {
      callback = len;
      len = 0;
    }
    validateInteger(len, 'len');
    if (hasCallback) validateFunction(callback, 'cb');
  },
  fchmod: ([, mode, callback], hasCallback) => {
    parseFileMode(mode, 'mode');
    if (hasCallback) validateFunction(callback, 'cb');
  },
  fchown: ([, uid, gid, callback], hasCallback) => {
    validateInteger(uid, 'uid', -1, kMaxUserId);
    validateInteger(gid, 'gid', -1, kMaxUserId);
    if (hasCallback) validateFunction(callback, 'cb');
  },
  futimes: ([, atime, mtime, callback], hasCallback) => {
    toUnixTimestamp(atime, 'atime');
    toUnixTimestamp(mtime, 'mtime');
    if (hasCallback) validateFunction(callback, 'cb');
  },
  fsync: ([, callback], hasCallback) => {
    if (hasCallback) validateFunction(callback, 'cb');
  },
};
DESCRIPTOR_CHECKS.fdatasync = DESCRIPTOR_CHECKS.fsync;

return {
  descriptorCall: (name, args, hasCallback) => DESCRIPTOR_CHECKS[name](args, hasCallback) === true,
  readSync: readSyncArguments,
  read: readArguments,
  open: checkOpenArguments,
  accessMode: checkAccessMode,
};
