// The modules a preloaded start-up state holds (process/saved_state.js
// loads them while the state is built).  They stay out of the module cache
// until a script first loads one.  The loader has then made a new module,
// put it in the cache and under its requirer, and is about to run the file:
// the preloaded module takes the new one's place there, with its exports,
// and so do the modules it required that no script has loaded since, under
// it, depth first in the order it required them.  So the cache's keys, the
// loader's own caches, module.parent and children read as they would
// without a preloaded state.  Modules it could not preload, it holds
// compiled.
//
// Takes from process/first.js: Module
// Takes from modules/code_caches.js: runCompiled
// Gives: enterPreloaded, precompiledScripts, preloadedGlobals, preloadedModules,
//   runPrecompiled

const preloadedModules = new Map();
// The properties of the global object a preloaded module's own code added
// while it loaded: kept out of the state, they come back when it enters
// the cache (filename -> [[key, descriptor], ...]).
const preloadedGlobals = new Map();

// The modules the state does not hold but has compiled: their wrapper
// functions, each with the text it was compiled from (filename -> [text,
// wrapper]).  A load of the same text runs the wrapper instead of
// compiling it.
const precompiledScripts = new Map();

// Whether `module`'s load of `content` ran a precompiled wrapper.
function runPrecompiled(module, filename, content) {
  const compiled = precompiledScripts.get(filename);
  if (compiled === undefined || compiled[0] !== content) return false;
  runCompiled(module, filename, compiled[1]);
  return true;
}

function putBackGlobals(filename) {
  const globals = preloadedGlobals.get(filename);
  if (globals === undefined) return;
  preloadedGlobals.delete(filename);
  for (const [key, descriptor] of globals) Object.defineProperty(globalThis, key, descriptor);
}

// Whether `loading`, the module the loader made for `filename`, was
// replaced by the preloaded one.
function enterPreloaded(loading, filename) {
  const module = preloadedModules.get(filename);
  if (module === undefined) return false;
  preloadedModules.delete(filename);
  const parent = loading.parent;
  module.parent = parent;
  Module._cache[filename] = module;
  if (parent) {
    const at = parent.children.indexOf(loading);
    if (at >= 0) parent.children[at] = module;
  }
  loading.exports = module.exports;
  for (const child of module.children) enterRequired(child, module);
  putBackGlobals(filename);
  return true;
}

function enterRequired(module, parent) {
  if (!preloadedModules.has(module.filename)) return;
  preloadedModules.delete(module.filename);
  if (Module._cache[module.filename] !== undefined) return;
  module.parent = parent;
  Module._cache[module.filename] = module;
  for (const child of module.children) enterRequired(child, module);
  putBackGlobals(module.filename);
}
