// ES modules: a module of the snapshot stored with a code cache is compiled
// from it (modules/es_module_caches.js, a late section, which a start
// compiles only when it first compiles such a module); every other module
// is compiled by the runtime itself.  The runtime's translator of ES modules
// takes its compiler from the runtime's module at each call, so replacing
// it there reaches every module the loader translates (the first module of
// a require() of an ES module, which the loader compiles through a binding
// of its own, still compiles from its text).
//
// Takes from process/first.js: STORE_BLOB, STORE_CONTENT, ancestor,
//   inPreloadedState, insideSnapshot, internalBinding, lateSection
// Takes from snapshot/mountpoints.js: insideMountpoint
// Takes from snapshot/lookup.js: findVirtualFileSystemEntry
// Takes from snapshot/payload.js: payloadFileSync
// Takes from modules/code_caches.js: madeForModule
// Gives: nothing

const esModuleUtils = require('internal/modules/esm/utils');
ancestor.compileSourceTextModule = esModuleUtils.compileSourceTextModule;

const SNAPSHOT_URL_HEAD = 'file:///snapshot/';

function esModuleCaches() {
  return lateSection('modules/es_module_caches.js', () => ({
    STORE_BLOB, STORE_CONTENT, findVirtualFileSystemEntry, insideMountpoint,
    insideSnapshot, internalBinding, madeForModule, payloadFileSync, require,
  }));
}

// What the runtime's compiler throws (a module that does not parse) must
// show the stack it shows without this function in between: the compile
// runs again with room for one frame more, and this one is left out.
function compileSourceTextModule(url, source, cascadedLoader, context) {
  // A preloaded start-up state takes no cache (see modules/hooks.js).
  if (cascadedLoader !== undefined && !inPreloadedState && typeof url === 'string' &&
      url.startsWith(SNAPSHOT_URL_HEAD)) {
    const wrap = esModuleCaches().compileFromCache(url, source, context);
    if (wrap !== null) return wrap;
  }
  try {
    return Reflect.apply(ancestor.compileSourceTextModule, undefined, arguments);
  } catch (error) {
    const room = esModuleCaches().roomForOneFrame(error);
    if (room === null) throw esModuleCaches().withoutOwnFrame(error);
    let again;
    try {
      return Reflect.apply(ancestor.compileSourceTextModule, undefined, arguments);
    } catch (errorAgain) {
      again = errorAgain;
    } finally {
      room.restore();
    }
    throw esModuleCaches().withoutOwnFrame(again);
  }
}

esModuleUtils.compileSourceTextModule = compileSourceTextModule;
