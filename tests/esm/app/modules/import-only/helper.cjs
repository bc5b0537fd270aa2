module.exports = 'its commonjs helper';
