// How an ES module of the snapshot is compiled from its stored code cache,
// as the runtime's ES module loader would compile it from its text: the
// engine takes a cache only with a module of its own registration, so the
// module gets callbacks that send import.meta and import() to the default
// loader, as the runtime's own registration does.  A cache the engine
// refuses, a text other than the stored one (a load hook changed it) or the
// runtime's own compile cache switched on leave the module to the runtime's
// compiler.  Without load hooks the loader's text is the stored one, read
// through the overlay, and is not compared again (in a compressed image
// that would mean decompressing every text twice).  And the frames of modules/es_modules.js are kept out of the
// stacks of what the runtime's compiler throws.  A late section.
//
// Takes from its caller: STORE_BLOB, STORE_CONTENT,
//   findVirtualFileSystemEntry, insideMountpoint, insideSnapshot,
//   internalBinding, madeForModule, payloadFileSync, require

'use strict';

const { ModuleWrap } = internalBinding('module_wrap');
const { registerModule } = require('internal/modules/esm/utils');
const { getOrInitializeCascadedLoader } = require('internal/modules/esm/loader');
const { BuiltinModule } = require('internal/bootstrap/realm');
const { loadHooks } = require('internal/modules/customization_hooks');
const { getCompileCacheDir, stringify } = require('internal/modules/helpers');
const { getOptionValue } = require('internal/options');
const { maybeCacheSourceMap } = require('internal/source_map/source_map_cache');
const { ErrorPrepareStackTrace, overrideStackTrace } = require('internal/errors');
const { fileURLToPath } = require('internal/url');
const {
  privateSymbols: { module_source_private_symbol: kModuleSource },
} = internalBinding('util');

function storedFile(url) {
  let filename;
  try {
    filename = fileURLToPath(url);
  } catch {
    return null;
  }
  if (!insideSnapshot(filename) || insideMountpoint(filename)) return null;
  return filename;
}

// The import.meta and import() of a module compiled here, as the default
// loader answers them for a module it compiled.
function registration() {
  return {
    __proto__: null,
    initializeImportMeta(meta, referrer) {
      getOrInitializeCascadedLoader().importMetaInitialize(meta,
        { url: referrer.url, isMain: referrer.isMain });
      return meta;
    },
    importModuleDynamically(specifier, referrer, attributes, phase) {
      return getOrInitializeCascadedLoader().import(specifier, referrer.url, attributes, phase);
    },
  };
}

// Hooks of module.registerHooks(), or of module.register() and
// --experimental-loader, which run in a thread of their own that the
// runtime's module of such hooks starts.
const asyncHooksModule = BuiltinModule.map.get('internal/modules/esm/hooks');
function loadHooksMayRun() {
  return loadHooks.length > 0 || asyncHooksModule.loaded;
}

// The module, or null for the runtime's compiler to make it.
function compileFromCache(url, source, context) {
  if (getCompileCacheDir() !== undefined) return null;
  const filename = storedFile(url);
  if (filename === null) return null;
  const entity = findVirtualFileSystemEntry(filename);
  if (!entity || !entity[STORE_BLOB] || !entity[STORE_CONTENT]) return null;
  const cachedData = payloadFileSync(entity[STORE_BLOB]);
  if (!madeForModule(cachedData)) return null;
  if (loadHooksMayRun() && stringify(payloadFileSync(entity[STORE_CONTENT])) !== source) {
    return null;
  }
  let wrap;
  try {
    wrap = new ModuleWrap(url, undefined, source, 0, 0, cachedData);
  } catch (error) {
    if (error !== null && typeof error === 'object' &&
        error.code === 'ERR_VM_MODULE_CACHED_DATA_REJECTED') {
      return null;
    }
    throw error;
  }
  registerModule(wrap, registration());
  if (context?.isMain) wrap.isMain = true;
  if (wrap.hasTopLevelAwait && getOptionValue('--experimental-print-required-tla')) {
    wrap[kModuleSource] = source;
  }
  if (wrap.sourceMapURL) {
    maybeCacheSourceMap(url, source, wrap, false, wrap.sourceURL, wrap.sourceMapURL);
  }
  return wrap;
}

// Error.stackTraceLimit one higher until restore(), or null when another
// compile would not show more: the limit holds every frame already, the
// error carries no stack (no limit, or no error object), or the limit
// cannot be changed.
function roomForOneFrame(error) {
  if (error === null || typeof error !== 'object') return null;
  const limit = Error.stackTraceLimit;
  if (typeof limit !== 'number' || !(limit < Infinity)) return null;
  try {
    Error.stackTraceLimit = limit + 1;
  } catch {
    return null;
  }
  return {
    restore() {
      Error.stackTraceLimit = limit;
    },
  };
}

const OWN_FRAME_FILE = 'rur/prelude/';
function ownFrame(site) {
  const file = site.getFileName();
  return typeof file === 'string' && file.startsWith(OWN_FRAME_FILE) &&
    site.getFunctionName() === 'compileSourceTextModule';
}

// The error, whose stack is formatted as the runtime formats it when it is
// first read, without the frames of modules/es_modules.js.
function withoutOwnFrame(error) {
  if (error === null || typeof error !== 'object') return error;
  overrideStackTrace.set(error, (thrown, trace) => {
    const frames = trace.filter((site) => !ownFrame(site));
    if (typeof globalThis.Error?.prepareStackTrace === 'function') {
      return globalThis.Error.prepareStackTrace(thrown, frames);
    }
    return ErrorPrepareStackTrace(thrown, frames);
  });
  return error;
}

return { compileFromCache, roomForOneFrame, withoutOwnFrame };
