// Scripts of the snapshot stored as compiled code caches run from them, with
// their text or without it.
//
// Takes from process/first.js: Module, STORE_CONTENT, STORE_FUNCTIONS,
//   Script, internalBinding, path
// Takes from snapshot/payload.js: payloadFileSync
// Gives: compileWrapper, madeForModule, runCompiled, runForPreloadedState,
//   runFromCodeCache

const { makeRequireFunction } = require('internal/modules/helpers');

// import() in a script run from its cache goes to the runtime's own
// loader, as it does in a script the runtime compiles.
const { vm_dynamic_import_default_internal: IMPORT_WITH_DEFAULT_LOADER } =
  internalBinding('symbols');

// The caches of the large functions a script makes from text with the
// Function constructor go to the runtime's store before the script runs;
// the runtime takes such a function from its cache when the function's
// whole text is the one cached, and compiles it from the text otherwise.
let functionCacheStore = null;
function addFunctionCaches(stripe) {
  if (functionCacheStore === null) {
    functionCacheStore = internalBinding('dynamic_function_cache');
  }
  functionCacheStore.add(payloadFileSync(stripe));
}

// A script stored without its text keeps the shape of its lines in front
// of its cache (image/format.h lays it out): the engine is given a blank
// text of that shape, whose line ends it keeps when it drops the text, so
// that stack traces still name lines and columns.  A stripe without the
// mark is the cache alone.
const LINE_SHAPE_MARK = 'LXLN';
function sourcelessParts(stripe) {
  if (stripe.latin1Slice(0, 4) !== LINE_SHAPE_MARK) return { blank: undefined, cachedData: stripe };
  const count = stripe.readUInt32LE(4);
  const length = stripe.readUInt32LE(8);
  let text = '';
  let at = 0;
  for (let i = 0; i < count; i += 1) {
    const end = stripe.readUInt32LE(12 + 4 * i);
    text += ' '.repeat(end - at) + '\n';
    at = end + 1;
  }
  text += ' '.repeat(Math.max(0, length - at));
  return { blank: Module.wrap(text), cachedData: stripe.subarray(12 + 4 * count) };
}

// The engine's cache header holds, at byte 8, the length of the text the
// cache was made from, with this bit set for the text of an ES module.  A
// file stored with an ES module's cache compiles from its text when the
// runtime takes it for a script (a file of no declared type whose syntax
// the runtime has yet to look at), and the other way round.
const MODULE_CACHE_BIT = 0x40000000;
function madeForModule(cachedData) {
  return cachedData.length >= 12 && (cachedData.readUInt32LE(8) & MODULE_CACHE_BIT) !== 0;
}

// Builds the module's wrapper function from its stored code cache. With
// the text stored too, the engine still takes the cache and keeps the text
// for the functions' source; without it the script is sourceless, and a
// cache the engine refuses leaves nothing to run.
function runFromCodeCache(module, entity, filename, stripe) {
  const hasSource = Boolean(entity[STORE_CONTENT]);
  let code;
  let cachedData;
  if (hasSource) {
    cachedData = stripe;
    code = Module.wrap(payloadFileSync(entity[STORE_CONTENT]).toString('utf8'));
  } else {
    const parts = sourcelessParts(stripe);
    cachedData = parts.cachedData;
    code = parts.blank;
  }
  const options = { ...wrapperOptions(filename), cachedData, sourceless: !hasSource };
  const script = new Script(code, options);
  // A blank text is no script to fall back to.
  if (!hasSource && script.cachedDataRejected) process.exit(4);
  if (entity[STORE_FUNCTIONS] !== undefined) addFunctionCaches(entity[STORE_FUNCTIONS]);
  const wrapper = script.runInThisContext(options);
  if (!wrapper) process.exit(4);
  return runWrapper(module, filename, wrapper, makeRequireFunction(module, null));
}

// How a module's wrapper is compiled, from its cache or from its text.
function wrapperOptions(filename) {
  return {
    filename, lineOffset: 0, displayErrors: true, importModuleDynamically: IMPORT_WITH_DEFAULT_LOADER,
  };
}

// A module's wrapper function compiled from its text, as a cache is made
// for it.
function compileWrapper(filename, text) {
  const options = wrapperOptions(filename);
  return new Script(Module.wrap(text), options).runInThisContext(options);
}

// The wrapper run as the loader runs a module's code.
function runCompiled(module, filename, wrapper) {
  return runWrapper(module, filename, wrapper, makeRequireFunction(module, null));
}

function runWrapper(module, filename, wrapper, require) {
  const exports = module.exports;
  return Reflect.apply(wrapper, exports,
    [exports, require, module, filename, path.dirname(filename)]);
}

// While a preloaded start-up state is built there is no main module yet,
// and a module's require.main would stay empty in every start from the
// state: there it reads the process's main module when asked, which is the
// one a load in that start would have found.
function runForPreloadedState(module, filename, text) {
  const wrapper = compileWrapper(filename, text);
  const require = makeRequireFunction(module, null);
  Object.defineProperty(require, 'main', {
    configurable: true,
    enumerable: true,
    get() { return process.mainModule; },
    set(value) { Object.defineProperty(require, 'main', { value, writable: true, enumerable: true, configurable: true }); },
  });
  return runWrapper(module, filename, wrapper, require);
}
