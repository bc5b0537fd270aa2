// Stored answers.  The image maker resolved every literal require of each
// cached CommonJS script with this very runtime; asked again under the
// same conditions, the runtime gives the same file, so the answer is taken
// from that table instead of from the stat probes and manifest reads of a
// resolution.  The conditions: the run's options resolve as the image
// maker's did (no --conditions, addons allowed, require of ES modules on,
// no symlink preserving, no package map); the caller passes no options;
// the requiring module's search paths are the ones the runtime gives its
// folder; no mountpoint sends snapshot paths to the disk; the loader's
// resolution steps are the runtime's own; and the extensions have never
// been other than the runtime's own.  The runtime's path cache is keyed by
// request and search paths but not by extensions, so an answer found with
// other extensions can come back later from that cache: once a resolution
// has seen other extensions (or conditions of a caller), stored answers
// are off for the rest of the process.  An answer that the runtime's
// resolution would have put into its path cache is put there too, so that
// what later resolutions find there is the same.
//
// Takes from process/first.js: Module, STORE_RESOLVED, insideSnapshot, path
// Takes from overlay/errors.js: endAsDamagedExecutable
// Takes from snapshot/mountpoints.js: mountpoints
// Takes from snapshot/lookup.js: findVirtualFileSystemEntry
// Takes from snapshot/payload.js: payloadFileSync
// Gives: storedAnswer
const { getOptionValue } = require('internal/options');
const ownFindPath = Module._findPath;
const ownResolveLookupPaths = Module._resolveLookupPaths;
const ownNodeModulePaths = Module._nodeModulePaths;
const ownExtensions = Object.keys(Module._extensions);
const parseJson = JSON.parse;
let storedAnswersOn = null;
const answerTables = new Map();
const ownSearchPaths = new Map();

function optionsResolveAsWhenMade() {
  return getOptionValue('--conditions').length === 0 &&
    !getOptionValue('--no-addons') &&
    getOptionValue('--require-module') === true &&
    !getOptionValue('--preserve-symlinks') &&
    !getOptionValue('--preserve-symlinks-main') &&
    !getOptionValue('--experimental-package-map');
}

function extensionsAreOwn() {
  const current = Object.keys(Module._extensions);
  if (current.length !== ownExtensions.length) return false;
  for (let i = 0; i < current.length; i += 1) {
    if (current[i] !== ownExtensions[i]) return false;
  }
  return true;
}

// False for good once the extensions or a caller's conditions differed.
function storedAnswersStillOn(options) {
  if (storedAnswersOn === null) storedAnswersOn = optionsResolveAsWhenMade();
  if (!storedAnswersOn) return false;
  if (!extensionsAreOwn() ||
      (options !== null && typeof options === 'object' &&
       options.conditions !== undefined)) {
    storedAnswersOn = false;
  }
  return storedAnswersOn;
}

function loaderIsOwn() {
  return mountpoints.length === 0 && Module._findPath === ownFindPath &&
    Module._resolveLookupPaths === ownResolveLookupPaths &&
    Module._nodeModulePaths === ownNodeModulePaths;
}

function hasOwnSearchPaths(parent, folder) {
  let expected = ownSearchPaths.get(folder);
  if (expected === undefined) {
    expected = ownNodeModulePaths(folder);
    ownSearchPaths.set(folder, expected);
  }
  const paths = parent.paths;
  if (!Array.isArray(paths) || paths.length !== expected.length) return false;
  for (let i = 0; i < paths.length; i += 1) {
    if (paths[i] !== expected[i]) return false;
  }
  return true;
}

// request -> [file, kept in the path cache], or null for a script without
// stored answers.
function answersOf(filename) {
  let table = answerTables.get(filename);
  if (table === undefined) {
    table = null;
    const entity = findVirtualFileSystemEntry(filename);
    if (entity && entity[STORE_RESOLVED] !== undefined) {
      let flat;
      try {
        flat = parseJson(payloadFileSync(entity[STORE_RESOLVED]).toString('utf8'));
      } catch (_) {
        endAsDamagedExecutable(`the stored answers of ${filename} cannot be parsed`);
      }
      table = new Map();
      for (let i = 0; i < flat.length; i += 3) {
        table.set(flat[i], [flat[i + 1], flat[i + 2] === 1]);
      }
    }
    answerTables.set(filename, table);
  }
  return table;
}

// require.resolve passes an empty object when its caller gave none.
function callerGaveOptions(options) {
  if (options === undefined || options === null) return false;
  return typeof options !== 'object' || options.paths !== undefined ||
    options.conditions !== undefined;
}

function storedAnswer(request, parent, isMain, options) {
  if (!storedAnswersStillOn(options)) return undefined;
  if (callerGaveOptions(options) || isMain || typeof request !== 'string' ||
      parent === null || typeof parent !== 'object') {
    return undefined;
  }
  const filename = parent.filename;
  if (typeof filename !== 'string' || !insideSnapshot(filename) || !loaderIsOwn()) {
    return undefined;
  }
  const table = answersOf(filename);
  const answer = table === null ? undefined : table.get(request);
  if (answer === undefined || !hasOwnSearchPaths(parent, path.dirname(filename))) {
    return undefined;
  }
  if (answer[1]) {
    const paths = ownResolveLookupPaths(request, parent);
    if (paths) Module._pathCache[request + '\x00' + paths.join('\x00')] = answer[0];
  }
  return answer[0];
}
