// Package manifests read natively.  The runtime's module binding reads and
// parses every package.json itself, for the CommonJS loader, the main-module
// step and import alike, and would find no snapshot manifest on the disk.  Its five readers are replaced here by
// versions that answer snapshot paths from the snapshot, in the binding's
// own answer shape and with its walk up the folders, and hand every other
// path to the binding's own function.  The runtime's readers look these up
// on the binding at every call.
//
//
// An answer is [name, main, type, imports, exports, file]: name and main as
// strings or undefined, type "commonjs", "module" or "none", imports and
// exports as their JSON text (a string target as the plain string), or
// undefined.
//
// Takes from process/first.js: STORE_CONTENT, ancestor, insideSnapshot,
//   internalBinding, path
// Takes from overlay/errors.js: endAsDamagedExecutable, overlayError
// Takes from snapshot/mountpoints.js: insideMountpoint, translate
// Takes from snapshot/lookup.js: findVirtualFileSystemEntry
// Takes from snapshot/payload.js: payloadFileSync, stripeDamaged
// Gives: nothing
{
  const modulesBinding = internalBinding('modules');
  const READERS = [
    'readPackageJSON', 'getNearestParentPackageJSON', 'getNearestParentPackageJSONType',
    'getPackageScopeConfig', 'getPackageType',
  ];
  const { fileURLToPath } = require('url');

  // Manifests of the snapshot itself never change; those of mountpoints
  // and of the disk are read at every call, as the binding reads them
  // (it keeps its own cache for the disk).
  const snapshotManifests = new Map();

  function invalidManifest(file, context) {
    const importing = context !== undefined && context.base !== undefined ?
      ` while importing "${context.specifier}" from ${fileURLToPath(context.base)}` : '';
    return overlayError('ERR_INVALID_PACKAGE_CONFIG', [file, importing]);
  }

  // exports and imports: objects and arrays as JSON text, a string as it
  // is, anything else as if absent.
  function targetField(value) {
    if (typeof value === 'string') return value;
    if (value !== null && typeof value === 'object') return JSON.stringify(value);
    return undefined;
  }

  // A stored manifest that no longer parses as it did when the executable
  // was made is a damaged executable, not a file the user can fix as the
  // runtime's ERR_INVALID_PACKAGE_CONFIG for a disk manifest asks: the
  // start ends with one line that says so (`larvix-image --verify` names
  // every damaged file).  One stored as it was shipped fails as on disk.
  function endIfDamaged(file, stripe) {
    if (stripeDamaged(stripe)) endAsDamagedExecutable(`the stored ${file} cannot be parsed`);
  }

  function manifestAnswerOf(text, file, context, stripe) {
    let data;
    try {
      data = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
    } catch (_) {
      endIfDamaged(file, stripe);
      throw invalidManifest(file, context);
    }
    if (data === null || typeof data !== 'object' || Array.isArray(data)) {
      throw invalidManifest(file, context);
    }
    const has = (key) => Object.prototype.hasOwnProperty.call(data, key);
    if (has('name') && typeof data.name !== 'string') throw invalidManifest(file, context);
    if (has('type') && typeof data.type !== 'string') throw invalidManifest(file, context);
    return [
      has('name') ? data.name : undefined,
      typeof data.main === 'string' ? data.main : undefined,
      data.type === 'commonjs' || data.type === 'module' ? data.type : 'none',
      targetField(data.imports),
      targetField(data.exports),
      file,
    ];
  }

  // A mountpoint's manifest is the disk file's answer under its snapshot
  // name, so the targets it names resolve under the mountpoint.
  function readSnapshotManifest(file, context) {
    if (insideMountpoint(file) !== null) {
      const answer = Reflect.apply(ancestor.readPackageJSON, modulesBinding, [translate(file)]);
      if (answer !== undefined) answer[5] = file;
      return answer;
    }
    if (snapshotManifests.has(file)) return snapshotManifests.get(file);
    const entity = findVirtualFileSystemEntry(file);
    let answer;
    if (entity && entity[STORE_CONTENT] !== undefined) {
      answer = manifestAnswerOf(payloadFileSync(entity[STORE_CONTENT]).toString('utf8'),
        file, context, entity[STORE_CONTENT]);
    }
    snapshotManifests.set(file, answer);
    return answer;
  }

  function readManifest(file, context) {
    if (insideSnapshot(file)) {
      const answer = readSnapshotManifest(file, context);
      return answer === undefined ? undefined : answer.slice();
    }
    return Reflect.apply(ancestor.readPackageJSON, modulesBinding, [file]);
  }

  // The nearest manifest above a module: from the module's folder (the path
  // itself when it ends in a separator) upwards, never into the root and
  // never above a node_modules folder.
  function nearestManifest(checkPath) {
    let folder = checkPath.endsWith('/') ? checkPath.slice(0, -1) : path.dirname(checkPath);
    while (path.dirname(folder) !== folder) {
      if (path.basename(folder) === 'node_modules') return undefined;
      const answer = readManifest(folder + '/package.json');
      if (answer !== undefined) return answer;
      folder = path.dirname(folder);
    }
    return undefined;
  }

  // The manifest whose scope holds a module, found by URL as the binding
  // does: upwards from the module's folder, stopping at the root or at a
  // node_modules folder, which holds no scope of its own.  When there is
  // none, the path where the walk stopped.
  function scopeManifest(resolved) {
    let url = new URL('./package.json', resolved);
    const context = { specifier: resolved };
    for (;;) {
      if (url.pathname.endsWith('/node_modules/package.json')) break;
      const answer = readManifest(fileURLToPath(url), context);
      if (answer !== undefined) return answer;
      const lastPathname = url.pathname;
      url = new URL('../package.json', url);
      if (url.pathname === lastPathname) break;
    }
    return fileURLToPath(url);
  }

  // Only a file URL of a snapshot path is answered here; anything else,
  // malformed URLs included, goes to the binding with its own errors.
  function snapshotURL(resolved) {
    let file;
    try {
      file = fileURLToPath(resolved);
    } catch (_) {
      return false;
    }
    return insideSnapshot(file);
  }

  const readers = {
    readPackageJSON(jsonPath, isESM, base, specifier) {
      if (!insideSnapshot(jsonPath)) {
        return Reflect.apply(ancestor.readPackageJSON, this, arguments);
      }
      const context = isESM ? { base, specifier } : undefined;
      return readManifest(jsonPath, context);
    },
    getNearestParentPackageJSON(checkPath) {
      if (!insideSnapshot(checkPath)) {
        return Reflect.apply(ancestor.getNearestParentPackageJSON, this, arguments);
      }
      return nearestManifest(checkPath);
    },
    getNearestParentPackageJSONType(checkPath) {
      if (!insideSnapshot(checkPath)) {
        return Reflect.apply(ancestor.getNearestParentPackageJSONType, this, arguments);
      }
      const answer = nearestManifest(checkPath);
      return answer === undefined ? undefined : answer[2];
    },
    getPackageScopeConfig(resolved) {
      if (!snapshotURL(resolved)) {
        return Reflect.apply(ancestor.getPackageScopeConfig, this, arguments);
      }
      return scopeManifest(resolved);
    },
    getPackageType(resolved) {
      if (!snapshotURL(resolved)) {
        return Reflect.apply(ancestor.getPackageType, this, arguments);
      }
      const answer = scopeManifest(resolved);
      return typeof answer === 'string' ? undefined : answer[2];
    },
  };

  for (const name of READERS) {
    ancestor[name] = modulesBinding[name];
    modulesBinding[name] = readers[name];
  }
}
