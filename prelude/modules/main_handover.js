// The main-module step: the script this environment runs as its main
// module, and the hand-over from one main script to the next.
//
// Takes from process/first.js: Module, ancestor, inPreloadedState,
//   chooseEntrypoint, forgetLateSections, forgetProcessFacts, fs, internalBinding,
//   isMainThread, lateSection, path, refreshProcessFacts, runState
// Takes from modules/code_caches.js: compileWrapper
// Takes from modules/preloaded_modules.js: precompiledScripts, preloadedGlobals,
//   preloadedModules
// Gives: nothing

ancestor.runMain = Module.runMain;

// The main script of this environment. On the main thread that is the
// entrypoint chosen at start; a worker thread runs the script its creator
// named, never the entrypoint. (This runtime's worker start puts its own
// main-module step back before it runs the worker's script; that step
// loads the script through these hooks just the same.)
function mainScriptOf(requested) {
  if (!isMainThread && typeof requested === 'string' && requested !== '') {
    return requested;
  }
  return runState.entrypoint;
}

// A main script may hand the process over to another script: calling
// Module.runMain(path) while it runs as the main module names the script
// that follows it, and once the first has returned the second becomes
// this environment's entrypoint and loads as the main module, exactly as
// if it had been named at start (the launcher runs a tool this way, in
// its own process, with no frames of its own left under the tool's).
// Called later, or again, runMain runs its script at once, as the
// runtime's own does.
let mainScriptRunning = false;
let mainStepDone = false;
let followingMain = null;

function loadMain(script) {
  mainScriptRunning = true;
  try {
    Module._load(script, null, true);
  } finally {
    mainScriptRunning = false;
  }
}

function mainScriptOrArgv(requested) {
  return typeof requested === 'string' && requested !== '' ? requested : process.argv[1];
}

// A child started with "-", or with no script at all, reads its script
// from standard input, as the runtime does for "-".
function runScriptFromStdin() {
  const { evalScript, readStdin } = require('internal/process/execution');
  readStdin((code) => {
    process._eval = code;
    evalScript('[stdin]', code, false, false);
  });
}

// A method definition keeps the runtime's own function name in stack traces.
const mainStep = {
  runMain(main) {
    if (mainScriptRunning) {
      followingMain = main;
      return;
    }
    const script = mainStepDone ? mainScriptOrArgv(main) : mainScriptOf(main);
    mainStepDone = true;
    if (script === undefined || script === '-') {
      runScriptFromStdin();
      return;
    }
    loadMain(path.resolve(script));
    while (followingMain !== null) {
      runState.entrypoint = path.resolve(mainScriptOrArgv(followingMain));
      followingMain = null;
      loadMain(runState.entrypoint);
    }
  },
};

Module.runMain = mainStep.runMain;

// A start from a preloaded state chooses its main script as any start
// does; the runtime's preparation of the new process has put its own
// main-module step back.
function resumeMainStep() {
  runState.entrypoint = chooseEntrypoint();
  Module.runMain = mainStep.runMain;
}

if (inPreloadedState) {
  lateSection('process/saved_state.js', () => ({
    Module, compileWrapper, forgetLateSections, forgetProcessFacts, fs, internalBinding,
    precompiledScripts, preloadedGlobals,
    preloadedModules, refreshProcessFacts, resumeMainStep,
    startupSnapshot: require('internal/v8/startup_snapshot').namespace, loadBuiltin: require,
  }));
}
