'use strict';
// Runs inside the runtime being packaged, started in its plain mode by the
// image maker, which talks to it over two descriptors: requests arrive as
// JSON lines on descriptor 3, each answer goes back as one JSON line on
// descriptor 4.  Using the runtime itself means module names resolve exactly
// as the packaged program will resolve them, and the code caches come from
// the very engine (and engine flags) that will accept them.  Every object
// of a request has exactly the fields named here; one missing or unknown is
// refused with {"failure": message}, as is any other error.
//
//   {"op":"resolve","items":[{"from","request","asImport"}, ...]}
//     -> {"results":[{"file","pathCached"} | {"builtin"} | {"error"}, ...]}
//        from: a script, or a folder with a final "/"; asImport: resolved
//        as an import from it, not a require; pathCached: the runtime's
//        path cache now holds the answer; error: the error's code
//   {"op":"caches","input","output",
//    "items":[{"filename","offset","length","wrap"}, ...]}
//     -> {"lengths":[n | null, ...],"broken":[{"filename","message"}, ...]}
//        with the caches written back to back to output; null for a text
//        that does not compile, which the runtime reports as it loads it
//   {"op":"check","input","caches",
//    "items":[{"filename","offset","length","cacheOffset","cacheLength","wrap"}, ...]}
//     -> {"rejected":[filename, ...]}: the caches this engine refuses when
//        they are used as the module hooks use them (run in a fresh helper,
//        so nothing of the making process can hide a refusal)
//   {"op":"warm","input","entry","args","output","functionsOutput",
//    "items":[{"filename","offset","length","diskFile"}, ...]}
//     -> {"lengths":[n | null, ...],"functions":[{"madeBy","length"}, ...]}
//        once the run has ended: runs the program from the disk tree as the
//        executable would with those arguments, every listed script
//        compiled from its stored text, and makes each one's cache from what
//        the run compiled (null: not loaded); the large functions the run
//        made from text with the Function constructor go to functionsOutput
//        as the runtime's records of their caches, each with the script
//        whose code made it; the last request a helper serves (started with
//        --expose-internals, for the runtime's store of those functions)
//   {"op":"moduleCaches","input","output","items":[{"filename","offset","length"}, ...]}
//     -> {"lengths":[n | null, ...]}: the caches of ES modules, compiled
//        as the runtime's ES module loader compiles a file of that name,
//        written back to back to output; null for a text that does not
//        compile as a module (--expose-internals, for the engine's module
//        compiler)
//   {"op":"checkModules","input","caches",
//    "items":[{"filename","offset","length","cacheOffset","cacheLength"}, ...]}
//     -> {"rejected":[filename, ...]}: as "check", for the caches of ES
//        modules (--expose-internals)
const fs = require('fs');
const Module = require('module');
const path = require('path');
const url = require('url');
const v8 = require('v8');
const vm = require('vm');

const REQUESTS = 3;
const ANSWERS = 4;

function* requestLines() {
  const chunk = Buffer.alloc(1 << 16);
  let pending = '';
  for (;;) {
    let n;
    try {
      n = fs.readSync(REQUESTS, chunk, 0, chunk.length, null);
    } catch (e) {
      if (e.code === 'EAGAIN') continue;
      throw e;
    }
    if (n === 0) return;
    pending += chunk.toString('latin1', 0, n);
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      yield Buffer.from(pending.slice(0, newline), 'latin1').toString('utf8');
      pending = pending.slice(newline + 1);
    }
  }
}

function answer(value) {
  fs.writeSync(ANSWERS, JSON.stringify(value) + '\n');
}

// The fields of each request and of each of its items, in any order.
const FIELDS = {
  resolve: { request: ['op', 'items'], item: ['from', 'request', 'asImport'] },
  caches: { request: ['op', 'input', 'items', 'output'], item: ['filename', 'offset', 'length', 'wrap'] },
  check: {
    request: ['op', 'input', 'caches', 'items'],
    item: ['filename', 'offset', 'length', 'cacheOffset', 'cacheLength', 'wrap'],
  },
  warm: {
    request: ['op', 'input', 'items', 'entry', 'args', 'output', 'functionsOutput'],
    item: ['filename', 'offset', 'length', 'diskFile'],
  },
  moduleCaches: { request: ['op', 'input', 'items', 'output'], item: ['filename', 'offset', 'length'] },
  checkModules: {
    request: ['op', 'input', 'caches', 'items'],
    item: ['filename', 'offset', 'length', 'cacheOffset', 'cacheLength'],
  },
};

// The runtime's own ES module resolution, asked for any importing file:
// import.meta.resolve in a small module of the helper's folder, with a
// resolve hook that puts the importing file's URL in place of that
// module's own for the one call.  So exports and imports maps take the
// import conditions, file names are exact and URLs decode as they do for
// the packaged program.
let importingURL = null;
let resolveFromHelperModule = null;
function resolveAsImport(from, request) {
  if (resolveFromHelperModule === null) {
    Module.registerHooks({
      resolve(specifier, context, nextResolve) {
        if (importingURL === null) return nextResolve(specifier, context);
        const parentURL = importingURL;
        importingURL = null;
        return nextResolve(specifier, { ...context, parentURL });
      },
    });
    const resolver = path.join(__dirname, 'plain-runtime-import-resolver.mjs');
    fs.writeFileSync(resolver, 'export default (specifier) => import.meta.resolve(specifier);\n');
    resolveFromHelperModule = require(resolver).default;
  }
  importingURL = url.pathToFileURL(from).href;
  let resolved;
  try {
    resolved = resolveFromHelperModule(request);
  } finally {
    importingURL = null;
  }
  if (resolved.startsWith('node:')) return { builtin: resolved };
  if (resolved.startsWith('data:')) return { builtin: 'data:' };
  if (!resolved.startsWith('file:')) return { error: 'ERR_UNSUPPORTED_ESM_URL_SCHEME' };
  const file = url.fileURLToPath(resolved);
  // The resolution names a file without looking at it; loading it is what
  // fails when it is missing or a folder.
  let stats;
  try {
    stats = fs.statSync(file);
  } catch (_) {
    return { error: 'ERR_MODULE_NOT_FOUND' };
  }
  return stats.isFile() ? { file, pathCached: false } : { error: 'ERR_UNSUPPORTED_DIR_IMPORT' };
}

// The module a require of `from` comes from, made as createRequire makes it
// (a folder, given with its final "/", stands for a file in it).
function requiringModule(from) {
  const filename = from.endsWith('/') ? path.join(from, 'noop.js') : from;
  const parent = new Module(filename);
  parent.filename = filename;
  parent.paths = Module._nodeModulePaths(parent.path);
  return parent;
}

// Whether the runtime's path cache now holds the answer under the key that
// its own resolution of the request from that module uses.
function pathCacheHolds(request, parent, resolved) {
  const paths = Module._resolveLookupPaths(request, parent);
  if (!paths) return false;
  return Module._pathCache[request + '\x00' + paths.join('\x00')] === resolved;
}

function resolveOne(from, request, asImport) {
  if (asImport) {
    try {
      return resolveAsImport(from, request);
    } catch (e) {
      return { error: e.code || String(e.message) };
    }
  }
  try {
    const parent = requiringModule(from);
    const resolved = Module._resolveFilename(request, parent, false);
    if (Module.isBuiltin(resolved)) {
      return { builtin: resolved };
    }
    return { file: resolved, pathCached: pathCacheHolds(request, parent, resolved) };
  } catch (e) {
    return { error: e.code || String(e.message) };
  }
}

// What a code cache holds depends a little on the state of the young
// generation when the script is compiled (the timing of background
// collection decides it otherwise), so each compile starts from an empty
// one: the same inputs then always give the same caches.  The collector is
// borrowed by switching its flag on just long enough to fetch it; once the
// flag is back at its default the engine's flag hash, which every cache
// carries, is what it was.
function borrowCollector() {
  let gc = globalThis.gc;
  if (typeof gc !== 'function') {
    v8.setFlagsFromString('--expose-gc');
    gc = vm.runInNewContext('gc');
    v8.setFlagsFromString('--no-expose-gc');
  }
  return gc;
}
const collectGarbage = borrowCollector();

// The engine works out its flag hash when first asked and forgets it when a
// flag changes, as it just did.  Asked now, it is the hash of the flags in
// force at run time, which every cache must carry to be accepted.  (The
// eager compile of a cache changes no flag: it is the engine's own eager
// option, and predictable mode, which the hash leaves out.)
function settleFlagHash() {
  new vm.Script('"flag hash"', { produceCachedData: true });
}
settleFlagHash();

// The text as it is compiled at run time: a module's text inside the
// module wrapper, the start-up script as it is (wrap false).
function compiledText(text, wrap) {
  return wrap ? Module.wrap(text) : text;
}

// A cache of the text, compiled eagerly (sourceless and produceCachedData
// together switch lazy compilation off), so that every function is in it,
// not only the top-level code.
function makeCache(text, filename, wrap) {
  collectGarbage({ type: 'minor' });
  const script = new vm.Script(compiledText(text, wrap), {
    filename,
    produceCachedData: true,
    sourceless: true,
  });
  if (!script.cachedDataProduced || !script.cachedData) {
    throw new Error(`${filename}: the engine produced no code cache`);
  }
  return script.cachedData;
}

function makeCaches(request) {
  return writeCaches(request,
    (texts, { filename, offset, length, wrap }) =>
      makeCache(texts.toString('utf8', offset, offset + length), filename, wrap),
    (item) => item.wrap);
}

// The cache of each of `items` (texts at their places in the input file),
// written back to back to the output file, with their lengths.  A text that
// does not compile gets none (a length of null) where `mayFail(item)` says
// so, and its message in `broken`; anywhere else it ends the request.
function writeCaches({ input, items, output }, make, mayFail) {
  collectGarbage();
  const texts = fs.readFileSync(input);
  const out = fs.openSync(output, 'w');
  const lengths = [];
  const broken = [];
  try {
    for (const item of items) {
      let cache;
      try {
        cache = make(texts, item);
      } catch (e) {
        if (e instanceof SyntaxError && mayFail(item)) {
          broken.push({ filename: item.filename, message: e.message });
          lengths.push(null);
          continue;
        }
        throw new Error(`${item.filename}: ${e.message}`);
      }
      fs.writeSync(out, cache);
      lengths.push(cache.length);
    }
  } finally {
    fs.closeSync(out);
  }
  return { lengths, broken };
}

function checkCaches({ input, caches, items }) {
  const texts = fs.readFileSync(input);
  const cacheBytes = fs.readFileSync(caches);
  const rejected = [];
  for (const { filename, offset, length, cacheOffset, cacheLength, wrap } of items) {
    const text = texts.toString('utf8', offset, offset + length);
    const script = new vm.Script(compiledText(text, wrap), {
      filename,
      cachedData: cacheBytes.subarray(cacheOffset, cacheOffset + cacheLength),
    });
    if (script.cachedDataRejected !== false) rejected.push(filename);
  }
  return { rejected };
}

// The engine's module compiler, as the runtime's ES module loader uses it.
let moduleWrapClass = null;
function ModuleWrapOfThisRuntime() {
  if (moduleWrapClass === null) {
    moduleWrapClass = require('internal/test/binding').internalBinding('module_wrap').ModuleWrap;
  }
  return moduleWrapClass;
}

// A module's text as the ES module loader hands it to the compiler: decoded
// by a TextDecoder, which drops a byte order mark.
function moduleText(texts, offset, length) {
  return new TextDecoder().decode(texts.subarray(offset, offset + length));
}

// A module is compiled with lazy compilation switched off, so that the
// cache holds every function, not only the top-level code (a module's cache
// can only be made before it is linked, so no run could fill it).  The
// flag is back at its default before the cache is written, and the flag
// hash it carries is worked out again from the flags then in force.
function makeModuleCache(ModuleWrap, text, filename) {
  collectGarbage({ type: 'minor' });
  let wrap;
  v8.setFlagsFromString('--no-lazy');
  try {
    wrap = new ModuleWrap(url.pathToFileURL(filename).href, undefined, text, 0, 0);
  } finally {
    v8.setFlagsFromString('--lazy');
  }
  const cache = wrap.createCachedData();
  if (cache.length === 0) throw new Error(`${filename}: the engine produced no code cache`);
  return cache;
}

function makeModuleCaches(request) {
  const ModuleWrap = ModuleWrapOfThisRuntime();
  const { lengths } = writeCaches(request,
    (texts, { filename, offset, length }) =>
      makeModuleCache(ModuleWrap, moduleText(texts, offset, length), filename),
    () => true);
  return { lengths };
}

function checkModuleCaches({ input, caches, items }) {
  const ModuleWrap = ModuleWrapOfThisRuntime();
  const texts = fs.readFileSync(input);
  const cacheBytes = fs.readFileSync(caches);
  const rejected = [];
  for (const { filename, offset, length, cacheOffset, cacheLength } of items) {
    try {
      new ModuleWrap(url.pathToFileURL(filename).href, undefined, moduleText(texts, offset, length), 0, 0,
                     cacheBytes.subarray(cacheOffset, cacheOffset + cacheLength));
    } catch (e) {
      if (e.code !== 'ERR_VM_MODULE_CACHED_DATA_REJECTED') throw new Error(`${filename}: ${e.message}`);
      rejected.push(filename);
    }
  }
  return { rejected };
}

// The require of a module compiled here, as the runtime's loader gives it.
function requireOf(module) {
  function require(id) {
    return module.require(id);
  }
  require.resolve = (request, options) => Module._resolveFilename(request, module, false, options);
  require.resolve.paths = (request) => Module._resolveLookupPaths(request, module);
  require.main = process.mainModule;
  require.extensions = Module._extensions;
  require.cache = Module._cache;
  return require;
}

// A cache made after a real run holds the functions that run compiled and
// no others: loading it costs less than an eager cache of every function,
// and the text kept beside it compiles the rest when they are first called,
// as from disk.  The helper's standard streams are /dev/null (the maker
// starts it so), and the run's exit status does not matter (a lint tool
// ends with 1 when it finds something).  What the program throws is left
// uncaught, as in a real run: its own uncaughtException handlers see it
// (uglify-js, whose output is not a terminal or a pipe here, ends through
// process.exit by throwing and exiting from such a handler), and without
// one the error ends the run, whose exit event answers all the same.
// Returns the run, to be started outside any try.
function prepareWarmUp({ input, items, entry, args, output, functionsOutput }) {
  const functionStore = functionStoreOfThisRuntime();
  functionStore.record();
  const texts = fs.readFileSync(input);
  const byDiskFile = new Map();
  items.forEach(({ diskFile }, i) => {
    try {
      byDiskFile.set(fs.realpathSync(diskFile), i);
    } catch (_) {
      // not on disk (a generated file): stays without a run's cache
    }
  });
  const scripts = new Array(items.length).fill(null);
  const ownCompile = Module.prototype._compile;
  Module.prototype._compile = function compileFromStoredText(content, filename, format) {
    const i = byDiskFile.get(filename);
    if (i === undefined || format === 'module' || scripts[i] !== null) {
      return Reflect.apply(ownCompile, this, arguments);
    }
    const { filename: name, offset, length } = items[i];
    const script = new vm.Script(Module.wrap(texts.toString('utf8', offset, offset + length)), {
      filename: name,
      importModuleDynamically: vm.constants.USE_MAIN_CONTEXT_DEFAULT_LOADER,
    });
    scripts[i] = script;
    const wrapper = script.runInThisContext({ displayErrors: true });
    return Reflect.apply(wrapper, this.exports,
      [this.exports, requireOf(this), this, filename, path.dirname(filename)]);
  };
  process.on('exit', () => {
    const out = fs.openSync(output, 'w');
    const lengths = [];
    collectGarbage();
    try {
      for (const script of scripts) {
        if (script === null) {
          lengths.push(null);
          continue;
        }
        collectGarbage({ type: 'minor' });
        const cache = script.createCachedData();
        fs.writeSync(out, cache);
        lengths.push(cache.length);
      }
    } finally {
      fs.closeSync(out);
    }
    answer({ lengths, functions: writeFunctionCaches(functionStore, functionsOutput) });
  });
  return function run() {
    process.argv = [process.execPath, entry, ...args];
    Module.runMain();
  };
}

// The runtime's store of large functions made from text; a runtime built
// without it records none.
function functionStoreOfThisRuntime() {
  const { internalBinding } = require('internal/test/binding');
  try {
    return internalBinding('dynamic_function_cache');
  } catch (_) {
    return { record() {}, takeRecorded() { return []; } };
  }
}

// The records of the functions recorded so far, back to back.
function writeFunctionCaches(functionStore, file) {
  const made = functionStore.takeRecorded();
  const out = fs.openSync(file, 'w');
  const functions = [];
  try {
    for (let i = 0; i < made.length; i += 2) {
      fs.writeSync(out, made[i + 1]);
      functions.push({ madeBy: made[i], length: made[i + 1].length });
    }
  } finally {
    fs.closeSync(out);
  }
  return functions;
}

function serve(request) {
  if (request.op === 'resolve') {
    return { results: request.items.map(({ from, request: name, asImport }) => resolveOne(from, name, asImport)) };
  }
  if (request.op === 'caches') return makeCaches(request);
  if (request.op === 'moduleCaches') return makeModuleCaches(request);
  if (request.op === 'checkModules') return checkModuleCaches(request);
  return checkCaches(request);
}

for (const line of requestLines()) {
  let reply;
  let warmUp = null;
  try {
    const request = JSON.parse(line);
    // Checked here, in code compiled with the script: every function the
    // helper compiles before it makes a cache moves the function numbers the
    // engine writes into the caches (which the engine renumbers on loading),
    // and the same inputs must give the same bytes.
    const op = request !== null && typeof request === 'object' ? request.op : undefined;
    if (!Object.hasOwn(FIELDS, op)) throw new Error(`unknown request ${JSON.stringify(op)}`);
    if (!Array.isArray(request.items)) throw new Error(`the ${op} request's items are not a list`);
    for (let i = -1; i < request.items.length; i++) {
      const object = i < 0 ? request : request.items[i];
      const names = i < 0 ? FIELDS[op].request : FIELDS[op].item;
      const what = i < 0 ? `the ${op} request` : `item ${i} of the ${op} request`;
      if (object === null || typeof object !== 'object' || Array.isArray(object)) {
        throw new Error(`${what} is not an object`);
      }
      for (const key of Object.keys(object)) {
        if (!names.includes(key)) throw new Error(`${what} has an unknown field "${key}"`);
      }
      for (const name of names) {
        if (!Object.hasOwn(object, name)) throw new Error(`${what} has no field "${name}"`);
      }
    }
    if (op === 'warm') {
      warmUp = prepareWarmUp(request);
    } else {
      reply = serve(request);
    }
  } catch (e) {
    reply = { failure: e.message };
  }
  if (warmUp !== null) {
    warmUp();
    break;
  }
  answer(reply);
}
