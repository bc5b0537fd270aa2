export default 'sync-pkg: module-sync';
