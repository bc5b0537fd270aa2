module.exports = { legacy: true, file: __filename.split('/').slice(-2).join('/') };
