'use strict';
// Preloaded into the reference node the tools are compared with: the util
// type checks that Node.js 23 removed, as larvix's runtime keeps them, so
// that a carried tool that calls them (lesslint, through edp-core) does the
// same work on both sides. Where the reference node still has them, nothing
// changes.
const util = require('util');
const { types } = util;

const legacyTypeChecks = {
  isBoolean: (arg) => typeof arg === 'boolean',
  isBuffer: Buffer.isBuffer,
  isDate: (arg) => types.isDate(arg),
  isError: (arg) => types.isNativeError(arg) || arg instanceof Error,
  isFunction: (arg) => typeof arg === 'function',
  isNull: (arg) => arg === null,
  isNullOrUndefined: (arg) => arg === null || arg === undefined,
  isNumber: (arg) => typeof arg === 'number',
  isObject: (arg) => arg !== null && typeof arg === 'object',
  isPrimitive: (arg) => arg === null || (typeof arg !== 'object' && typeof arg !== 'function'),
  isRegExp: (arg) => types.isRegExp(arg),
  isString: (arg) => typeof arg === 'string',
  isSymbol: (arg) => typeof arg === 'symbol',
  isUndefined: (arg) => arg === undefined,
};

for (const [name, check] of Object.entries(legacyTypeChecks)) {
  if (typeof util[name] !== 'function') util[name] = check;
}
