'use strict';

// Runs at the start of every environment's execution (the main thread's and
// each worker's): prepares the environment, then finds the prelude that the
// image maker appended to this executable and runs it.  The four numbers
// below are stamped in place by the image maker, each field keeping its
// width; unstamped they read as 0 and the executable is a plain runtime.

var PAYLOAD_POSITION = '// PAYLOAD_POSITION //' | 0;
var PAYLOAD_SIZE = '// PAYLOAD_SIZE //' | 0;
var PRELUDE_POSITION = '// PRELUDE_POSITION //' | 0;
var PRELUDE_SIZE = '// PRELUDE_SIZE //' | 0;
// Where the image maker put the engine's code cache of the prelude, in an
// area of this runtime image; 0 and 0 when there is none.
var PRELUDE_CACHE_POSITION = '// PRELUDE_CACHE_POSITION //' | 0;
var PRELUDE_CACHE_SIZE = '// PRELUDE_CACHE_SIZE //' | 0;

const {
  prepareMainThreadExecution,
  prepareWorkerThreadExecution,
} = require('internal/process/pre_execution');
const { isMainThread } = internalBinding('worker');
const { Buffer } = require('buffer');
const fs = require('fs');
const vm = require('vm');
const globalConsole = require('internal/console/global');

const DUMMY_ENTRYPOINT = 'RUR_DUMMY_ENTRYPOINT';

function prepareEnvironment() {
  if (isMainThread) {
    prepareMainThreadExecution(true);
  } else {
    prepareWorkerThreadExecution();
  }
}

function expandScriptPath() {
  const script = process.argv[1];
  if (script && script[0] !== '-') {
    process.argv[1] = require('path').resolve(script);
  }
}

function readPrelude(fd) {
  if (PRELUDE_POSITION === 0) {
    // No prelude: drop the host's marker so the runtime sees the user's
    // arguments as its own, and expand the script path as the preparation
    // step would have (the main-module step loads process.argv[1] as given,
    // so a relative path would be taken for a package name).
    if (process.argv[1] === DUMMY_ENTRYPOINT) {
      process.argv.splice(1, 1);
      expandScriptPath();
    }
    return { undoPatch: true };
  }
  const text = Buffer.alloc(PRELUDE_SIZE);
  const bytesRead = fs.readSync(fd, text, 0, PRELUDE_SIZE, PRELUDE_POSITION);
  if (bytesRead !== PRELUDE_SIZE) {
    globalConsole.error('Rur: Error reading from file.');
    process.exit(1);
  }
  let prelude;
  try {
    prelude = new vm.Script(text.toString('utf8'), {
      filename: 'rur/prelude/bootstrap.js',
      cachedData: readPreludeCache(fd, text),
    }).runInThisContext();
  } catch (err) {
    // Only a damaged image gets here: its start-up script does not compile.
    startupFailure(`Damaged start-up script in ${process.execPath}: ${err}`);
  }
  return prelude(process, require, globalConsole, fd,
                 PAYLOAD_POSITION, PAYLOAD_SIZE);
}

// The cache saves compiling the prelude and its index from their text.  The
// image maker stores a copy of the text it made the cache from right behind
// the cache, and the cache is used only for exactly that text: the engine
// checks little more than the text's length, and a cache taken for another
// text would run that other text.  The engine checks the rest (its version
// and flags, a damaged cache) and compiles the text itself when it refuses
// the cache, so a cache that cannot be read whole is simply not used.
function readPreludeCache(fd, text) {
  if (PRELUDE_CACHE_SIZE <= 0) return undefined;
  const stored = Buffer.allocUnsafe(PRELUDE_CACHE_SIZE + text.length);
  let bytesRead = 0;
  try {
    bytesRead = fs.readSync(fd, stored, 0, stored.length, PRELUDE_CACHE_POSITION);
  } catch {
    return undefined;
  }
  if (bytesRead !== stored.length) return undefined;
  if (!text.equals(stored.subarray(PRELUDE_CACHE_SIZE))) return undefined;
  return stored.subarray(0, PRELUDE_CACHE_SIZE);
}

// The module loaders ask two bindings about files at every call: the fs
// binding whether a path is a file or a folder and which main file a package
// folder has, the modules binding (which reads package.json files itself)
// for the manifests.  A layer over the file system answers them by replacing
// those functions on the binding objects; after a step-aside they are the
// bindings' own again, as saved here before the prelude runs.
const LOADER_PROBES = [
  [internalBinding('fs'), ['internalModuleStat', 'legacyMainResolve']],
  [internalBinding('modules'), [
    'readPackageJSON',
    'getNearestParentPackageJSON',
    'getNearestParentPackageJSONType',
    'getPackageScopeConfig',
    'getPackageType',
  ]],
];

function saveLoaderProbes() {
  return LOADER_PROBES.map(([binding, names]) => names.map((name) => binding[name]));
}

function restoreLoaderProbes(saved) {
  LOADER_PROBES.forEach(([binding, names], i) => {
    names.forEach((name, j) => { binding[name] = saved[i][j]; });
  });
}

// One line on standard error instead of a stack trace: what went wrong is
// the executable file itself, not a script.
function startupFailure(message) {
  globalConsole.error(`Rur: ${message}`);
  process.exit(1);
}

function openExecutable() {
  try {
    return fs.openSync(process.execPath, 'r');
  } catch (err) {
    // The file must be readable, not only executable, by whoever runs it.
    startupFailure(`Cannot read the executable: ${err.message}`);
  }
}

prepareEnvironment();
const loaderProbes = saveLoaderProbes();
const fd = openExecutable();
const result = readPrelude(fd);
if (result !== null && typeof result === 'object' && result.undoPatch) {
  restoreLoaderProbes(loaderProbes);
  fs.closeSync(fd);
}
