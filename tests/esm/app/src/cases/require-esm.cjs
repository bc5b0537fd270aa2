// require() of ES modules from a CommonJS script.
const plain = require('../esm/plain.js');
console.log('namespace:', Object.keys(plain).join(','), plain.default, plain.named);
console.log('module.exports export:', require('../esm/with-module-exports.mjs'));
console.log('esm-only package:', require('esm-only').default);
try {
  require('../esm/awaits.mjs');
} catch (error) {
  console.log('top-level await:', error.code);
}
console.log('require_module:', process.features.require_module);
