module.exports = 'sync-pkg: default';
