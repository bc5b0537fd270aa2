// Module hooks: a request that fails is tried once more with the on-disk
// projection of native addons switched on, a failed require of a relative
// or bare name gets a hint, and the scripts of the snapshot compile from
// their code caches (modules/code_caches.js) and resolve from their stored
// answers (modules/stored_answers.js); a module a preloaded start-up state
// holds takes the place of a load of it (modules/preloaded_modules.js).
//
// Takes from process/first.js: Module, STORE_BLOB, STORE_CONTENT, ancestor,
//   inPreloadedState, insideSnapshot, path, runState
// Takes from snapshot/mountpoints.js: insideMountpoint
// Takes from snapshot/lookup.js: findVirtualFileSystemEntry
// Takes from snapshot/projection.js: findNativeAddonSyncUnderRequire
// Takes from snapshot/payload.js: payloadFileSync
// Takes from modules/code_caches.js: madeForModule, runForPreloadedState,
//   runFromCodeCache
// Takes from modules/stored_answers.js: storedAnswer
// Takes from modules/preloaded_modules.js: enterPreloaded, precompiledScripts,
//   preloadedModules, runPrecompiled
// Gives: nothing

const { namespace: startupSnapshot } = require('internal/v8/startup_snapshot');

ancestor.require = Module.prototype.require;
ancestor._compile = Module.prototype._compile;
ancestor._resolveFilename = Module._resolveFilename;

const REQUIRE_HINT =
  "1) If you want to compile the package/file into executable, specify a " +
  "literal in the 'require' call and make the image again (larvix-image " +
  "--verbose lists the literal requests it could not resolve). 2) If you " +
  "don't want to compile the package/file into executable and want to " +
  "'require' it from filesystem (likely plugin), specify an absolute path " +
  "in 'require' call using process.cwd() or process.execPath.";

// A missing module named by a relative or bare request is most often a
// file the image maker could not see (a computed require); the hint says
// what to do about it. Errors of the overlay, and requests that already
// name an absolute place, carry no hint; the mark keeps it to one copy
// however many require levels the error passes through.
function appendRequireHint(error, request) {
  if (error === null || typeof error !== 'object') return;
  if (error.code !== 'ENOENT' && error.code !== 'MODULE_NOT_FOUND') return;
  if (typeof request !== 'string') return;
  if (insideSnapshot(request) || path.isAbsolute(request)) return;
  if (error.rur) return;
  Object.defineProperty(error, 'rur', {
    value: true, writable: true, configurable: true, enumerable: false,
  });
  error.message += '\n' + REQUIRE_HINT;
}

// A snapshot path that no mountpoint sends to the disk.
function answeredBySnapshot(filename) {
  return typeof filename === 'string' && insideSnapshot(filename) &&
    !insideMountpoint(filename);
}

// Runs the runtime's resolution once more with the projection switched on
// and a fresh path cache, so that entries found before cannot answer and
// what this attempt finds is not kept.
function resolveWithProjection(receiver, args) {
  const keptPathCache = Module._pathCache;
  runState.projecting = true;
  Module._pathCache = Object.create(null);
  try {
    return Reflect.apply(ancestor._resolveFilename, receiver, args);
  } finally {
    Module._pathCache = keptPathCache;
    runState.projecting = false;
  }
}

function projectedAddonPath(filename) {
  runState.projecting = true;
  try {
    return findNativeAddonSyncUnderRequire(filename);
  } finally {
    runState.projecting = false;
  }
}

// Method definitions keep the runtime's own function names in stack traces.
const hooks = {
  require(request) {
    try {
      return Reflect.apply(ancestor.require, this, arguments);
    } catch (error) {
      appendRequireHint(error, request);
      throw error;
    }
  },

  // An ES module (by its manifest's type, which the loader passes as the
  // format) is compiled by the runtime, never as a script.
  _compile(content, filename, format) {
    // A module a preloaded start-up state holds is not run again, and one
    // it holds compiled is not compiled again.
    if (preloadedModules.size !== 0 && enterPreloaded(this, filename)) return undefined;
    if (precompiledScripts.size !== 0 && format !== 'module' &&
        runPrecompiled(this, filename, content)) {
      return undefined;
    }
    if (!answeredBySnapshot(filename) || format === 'module') {
      return Reflect.apply(ancestor._compile, this, arguments);
    }
    const entity = findVirtualFileSystemEntry(filename);
    if (!entity) return Reflect.apply(ancestor._compile, this, arguments);
    // The image's caches fit the runtime's built-in start-up state, not a
    // preloaded one (the engine would refuse them): there the text compiles.
    if (entity[STORE_BLOB] && !inPreloadedState) {
      // A script stored without its text is never an ES module.
      const stripe = payloadFileSync(entity[STORE_BLOB]);
      if (!entity[STORE_CONTENT] || !madeForModule(stripe)) {
        return runFromCodeCache(this, entity, filename, stripe);
      }
    }
    if (entity[STORE_CONTENT]) {
      if (inPreloadedState && startupSnapshot.isBuildingSnapshot()) {
        return runForPreloadedState(this, filename, content);
      }
      return Reflect.apply(ancestor._compile, this, arguments);
    }
    throw new Error('UNEXPECTED-55');
  },

  _resolveFilename(request, parent, isMain, options) {
    const stored = storedAnswer(request, parent, isMain, options);
    if (stored !== undefined) return stored;
    let filename;
    let secondAttempt = false;
    try {
      filename = Reflect.apply(ancestor._resolveFilename, this, arguments);
    } catch (error) {
      if (error === null || typeof error !== 'object' ||
          error.code !== 'MODULE_NOT_FOUND') {
        throw error;
      }
      filename = resolveWithProjection(this, arguments);
      secondAttempt = true;
    }
    if (!secondAttempt || !answeredBySnapshot(filename)) return filename;
    return projectedAddonPath(filename) || filename;
  },
};

Module.prototype.require = hooks.require;
Module.prototype._compile = hooks._compile;
Module._resolveFilename = hooks._resolveFilename;
