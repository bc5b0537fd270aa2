// ---------------------------------------------------------------------------
// Module hooks. Scripts of the snapshot run from their compiled code caches
// (with their text, or without it), their literal requires are answered from
// the answers stored when the image was made while nothing the resolution
// depends on has changed, a resolution that fails is tried once more with
// the on-disk projection of native addons switched on, failed requires of
// relative or bare names get a hint, and the main script is the entrypoint
// chosen at start.
// ---------------------------------------------------------------------------
{
  ancestor.require = Module.prototype.require;
  ancestor._compile = Module.prototype._compile;
  ancestor._resolveFilename = Module._resolveFilename;
  ancestor.runMain = Module.runMain;

  const { makeRequireFunction } = require('internal/modules/helpers');

  const REQUIRE_HINT =
    "1) If you want to compile the package/file into executable, please " +
    "pay attention to compilation warnings and specify a literal in " +
    "'require' call. 2) If you don't want to compile the package/file " +
    "into executable and want to 'require' it from filesystem (likely " +
    "plugin), specify an absolute path in 'require' call using " +
    "process.cwd() or process.execPath.";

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

  // import() in a script run from its cache goes to the runtime's own
  // loader, as it does in a script the runtime compiles.  Releases without
  // this setting (18.x) also drop a cached script's import settings in the
  // engine, so there import() fails in such a script either way.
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

  // Builds the module's wrapper function from its stored code cache. With
  // the text stored too, the engine still takes the cache and keeps the text
  // for the functions' source; without it the script is sourceless, and a
  // cache the engine refuses leaves nothing to run.
  function runFromCodeCache(module, entity, filename) {
    const cachedData = payloadFileSync(entity[STORE_BLOB]);
    const hasSource = Boolean(entity[STORE_CONTENT]);
    const code = hasSource
      ? Module.wrap(payloadFileSync(entity[STORE_CONTENT]).toString('utf8'))
      : undefined;
    const options = {
      filename,
      lineOffset: 0,
      displayErrors: true,
      cachedData,
      sourceless: !hasSource,
      importModuleDynamically: IMPORT_WITH_DEFAULT_LOADER,
    };
    const script = new Script(code, options);
    if (entity[STORE_FUNCTIONS] !== undefined) addFunctionCaches(entity[STORE_FUNCTIONS]);
    const wrapper = script.runInThisContext(options);
    if (!wrapper) process.exit(4);
    const require = makeRequireFunction(module, null);
    const exports = module.exports;
    return Reflect.apply(wrapper, exports,
      [exports, require, module, filename, path.dirname(filename)]);
  }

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

  // Runs the runtime's resolution once more with the projection switched on
  // and a fresh path cache, so that entries found before cannot answer and
  // what this attempt finds is not kept.
  function resolveWithProjection(receiver, args) {
    const keptPathCache = Module._pathCache;
    FLAG_ENABLE_PROJECT = true;
    Module._pathCache = Object.create(null);
    try {
      return Reflect.apply(ancestor._resolveFilename, receiver, args);
    } finally {
      Module._pathCache = keptPathCache;
      FLAG_ENABLE_PROJECT = false;
    }
  }

  function projectedAddonPath(filename) {
    FLAG_ENABLE_PROJECT = true;
    try {
      return findNativeAddonSyncUnderRequire(filename);
    } finally {
      FLAG_ENABLE_PROJECT = false;
    }
  }

  // The main script of this environment. On the main thread that is the
  // entrypoint chosen at start; a worker thread runs the script its creator
  // named, never the entrypoint. (This runtime's worker start puts its own
  // main-module step back before it runs the worker's script; that step
  // loads the script through these hooks just the same.)
  function mainScriptOf(requested) {
    if (!isMainThread && typeof requested === 'string' && requested !== '') {
      return requested;
    }
    return ENTRYPOINT;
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

    // Later releases pass the module's format: an ES module (by its
    // manifest's type) is compiled by the runtime, never as a script.
    _compile(content, filename, format) {
      if (!answeredBySnapshot(filename) || format === 'module') {
        return Reflect.apply(ancestor._compile, this, arguments);
      }
      const entity = findVirtualFileSystemEntry(filename);
      if (!entity) return Reflect.apply(ancestor._compile, this, arguments);
      if (entity[STORE_BLOB]) return runFromCodeCache(this, entity, filename);
      if (entity[STORE_CONTENT]) {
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
        ENTRYPOINT = path.resolve(mainScriptOrArgv(followingMain));
        followingMain = null;
        loadMain(ENTRYPOINT);
      }
    },
  };

  Module.prototype.require = hooks.require;
  Module.prototype._compile = hooks._compile;
  Module._resolveFilename = hooks._resolveFilename;
  Module.runMain = hooks.runMain;
}
