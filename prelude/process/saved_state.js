// Building a preloaded start-up state, and starting from one.  The image
// maker runs this executable with RUR_EXECPATH=RUR_BUILD_STATE under the
// runtime's --build-snapshot: the start-up script sets itself up as for any
// start, the builder script hands over the modules to preload, and the
// runtime saves the engine's state.  A start from that state runs the
// deserialize main function below in place of the start-up script.  A late
// section.
//
// Takes from its caller: Module, compileWrapper, forgetLateSections,
//   forgetProcessFacts, fs, internalBinding, precompiledScripts,
//   loadBuiltin, preloadedGlobals, preloadedModules, refreshProcessFacts,
//   resumeMainStep, startupSnapshot

'use strict';

const { addDeserializeCallback, addSerializeCallback, setDeserializeMainFunction } = startupSnapshot;
const { setFlagsFromString } = internalBinding('v8');

// The builder script's one call: each module in the order given, loaded as
// nobody's module (a start gives each its requirer when it is first
// required), and the globals each module's own code adds.  Loading one
// must bring in no module that is not on the list.
let globalsOf = {};
const STANDARD_STREAM_MODULES = ['stream', 'net', 'tty', 'internal/fs/sync_write_stream'];
process.rur.preloadModules = function preloadModules(files, globals = {}, compiled = []) {
  // The start-up script was compiled whole (the image maker builds the
  // state with --no-lazy: a start runs much of it); of the preloaded
  // modules, only what their loading runs.
  setFlagsFromString('--lazy');
  const listed = new Set(files);
  for (const file of files) {
    if (Module._cache[file] === undefined) Module._load(file, null, false);
    for (const loaded of Object.keys(Module._cache)) {
      if (!listed.has(loaded)) throw new Error(`preloading ${file} loaded ${loaded}, which is not to be preloaded`);
    }
  }
  globalsOf = globals;
  // What the standard streams are made of, whatever they lead to (a file,
  // a pipe, a terminal): nearly every start writes to one.  Their loading
  // makes no stream.
  for (const id of STANDARD_STREAM_MODULES) loadBuiltin(id);
  // The modules it may not preload, compiled but not run: all their
  // functions, since each start runs them.
  setFlagsFromString('--no-lazy');
  try {
    for (const file of compiled) {
      try {
        const text = fs.readFileSync(file, 'utf8');
        precompiledScripts.set(file, [text, compileWrapper(file, text)]);
      } catch {
        // One that does not compile is compiled, and fails, where it is loaded.
      }
    }
  } finally {
    setFlagsFromString('--lazy');
  }
};

// What a start must not see: the loaded modules in the cache (they enter it
// when required), the resolutions made while loading them, this process's
// late sections, the builder's call.
addSerializeCallback(() => {
  delete process.rur.preloadModules;
  for (const file of Object.keys(Module._cache)) {
    preloadedModules.set(file, Module._cache[file]);
    delete Module._cache[file];
  }
  for (const [file, keys] of Object.entries(globalsOf)) {
    if (!preloadedModules.has(file)) continue;
    const taken = [];
    for (const key of keys) {
      const descriptor = Object.getOwnPropertyDescriptor(globalThis, key);
      if (descriptor === undefined || !descriptor.configurable) continue;
      taken.push([key, descriptor]);
      delete globalThis[key];
    }
    preloadedGlobals.set(file, taken);
  }
  for (const key of Object.keys(Module._pathCache)) delete Module._pathCache[key];
  forgetLateSections();
  // The builder's process id and its draft's path and stat would make every
  // state different; a start sets its own.
  Object.defineProperty(process, 'pid', { value: 0 });
  Object.defineProperty(process, 'argv0', { value: '' });
  process.argv = [];
  process.execPath = '';
  Module.globalPaths = [];
  // The runtime keeps the numbers of its last stat call (of the builder's
  // files) in these arrays.
  const { statValues, bigintStatValues, statFsValues, bigintStatFsValues } = internalBinding('fs');
  for (const values of [statValues, bigintStatValues, statFsValues, bigintStatFsValues]) {
    if (values) values.fill(typeof values[0] === 'bigint' ? 0n : 0);
  }
  forgetProcessFacts();
});

addDeserializeCallback(refreshProcessFacts);

setDeserializeMainFunction(() => {
  resumeMainStep();
  // As the runtime's main-module step does before any user code runs.
  RegExp.prototype.exec.call(/^/, '');
  Module.runMain();
});
