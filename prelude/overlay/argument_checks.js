// The runtime's checks of the replaced calls that take more than a path and
// options (reads of a descriptor, opens, access modes), in the runtime's
// order.  A late section (overlay/errors.js asks for it at the first such
// call); it gives its checks by name.
//
// Takes: require, overlayError.

'use strict';

const {
  kValidateObjectAllowNullable, parseFileMode, validateBuffer, validateFunction, validateInteger,
  validateObject,
} = require('internal/validators');
const {
  getValidatedPath, stringToFlags, validateOffsetLengthRead, validatePosition,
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

return {
  readSync: readSyncArguments,
  read: readArguments,
  open: checkOpenArguments,
  accessMode: checkAccessMode,
};
