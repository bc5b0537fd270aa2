// The module loader's file probes.  The versions installed here make module
// resolution see the snapshot; for any other path they ask the runtime's
// native binding, never the overlaid fs functions.  Depending on the
// release, the loader looks the stat probe up on the fs module (through the
// runtime's own change) or on the fs binding itself, at every call, so it
// is installed in both places; the binding's own function is kept for
// disk paths.

const fsBinding = internalBinding('fs');
ancestor.internalModuleStat = fsBinding.internalModuleStat;
const makeLong = path.toNamespacedPath;
const LONG_PATH_PREFIX = '\\\\?\\';
const MANIFEST_PAIRS = NODE_VERSION_MAJOR >= 15 ||
  (NODE_VERSION_MAJOR === 14 && NODE_VERSION_MINOR >= 5) ||
  (NODE_VERSION_MAJOR === 12 && NODE_VERSION_MINOR >= 19);
const readManifestFromDisk = fsBinding.internalModuleReadFile || fsBinding.internalModuleReadJSON;

function revertMakingLong(f) {
  return typeof f === 'string' && f.startsWith(LONG_PATH_PREFIX) ? f.slice(4) : f;
}

// The binding aborts the whole process on anything but a string; a script
// calling the probe wrongly gets the runtime's argument error instead.
function assertProbePath(f) {
  if (typeof f !== 'string') validateString(f, 'path');
}

const ENOENT_ANSWER = -ERROR_NUMBERS.ENOENT;

function internalModuleStat(f) {
  assertProbePath(f);
  const p = revertMakingLong(f);
  if (!insideSnapshot(p)) return ancestor.internalModuleStat.call(fsBinding, f);
  if (insideMountpoint(p) !== null) {
    return ancestor.internalModuleStat.call(fsBinding, makeLong(translate(p)));
  }
  const entity = findVirtualFileSystemEntry(p);
  if (!entity) return findNativeAddonForInternalModuleStat(p);
  if (entity[STORE_BLOB] !== undefined) return 0;
  if (entity[STORE_CONTENT] !== undefined) return 0;
  if (entity[STORE_LINKS] !== undefined) return 1;
  return ENOENT_ANSWER;
}

// During the resolver's second attempt a native addon lying near the
// executable counts as a file of the snapshot.
function findNativeAddonForInternalModuleStat(p) {
  const found = findNativeAddonSyncUnderRequire(p);
  if (!found) return ENOENT_ANSWER;
  return ancestor.internalModuleStat.call(fsBinding, makeLong(found));
}

function manifestAnswer(text, containsKeys) {
  return MANIFEST_PAIRS ? [text, containsKeys] : text;
}

function internalModuleReadJSON(f) {
  assertProbePath(f);
  const p = revertMakingLong(f);
  if (!insideSnapshot(p)) return readManifestFromDisk.call(fsBinding, f);
  if (insideMountpoint(p) !== null) {
    return readManifestFromDisk.call(fsBinding, makeLong(translate(p)));
  }
  const entity = findVirtualFileSystemEntry(p);
  if (!entity || entity[STORE_CONTENT] === undefined) return manifestAnswer(undefined, false);
  return manifestAnswer(payloadFileSync(entity[STORE_CONTENT]).toString('utf8'), true);
}

// The import resolver's search for a package's main file, in releases that
// make it natively: the index of the first candidate that is a file, as the
// binding answers it, found with the stat probe above.
const MAIN_CANDIDATES = ['', '.js', '.json', '.node', '/index.js', '/index.json', '/index.node'];
const INDEX_CANDIDATES = ['.js', '.json', '.node'];

function legacyMainResolve(packagePath, main, base) {
  if (typeof packagePath !== 'string' || !insideSnapshot(packagePath)) {
    return Reflect.apply(ancestor.legacyMainResolve, this, arguments);
  }
  const isFile = (file) => internalModuleStat(file) === 0;
  let tried = '';
  if (typeof main === 'string') {
    tried = path.resolve(packagePath, main);
    const found = MAIN_CANDIDATES.findIndex((tail) => isFile(tried + tail));
    if (found >= 0) return found;
  }
  const index = path.resolve(packagePath, './index');
  const found = INDEX_CANDIDATES.findIndex((tail) => isFile(index + tail));
  if (found >= 0) return MAIN_CANDIDATES.length + found;
  if (typeof base !== 'string') throw overlayError('ERR_MAIN_BASE_TYPE');
  throw overlayError('ERR_MODULE_NOT_FOUND',
    [tried || index + '.js', require('url').fileURLToPath(base)]);
}

fs.internalModuleStat = internalModuleStat;
fsBinding.internalModuleStat = internalModuleStat;
if (typeof fsBinding.legacyMainResolve === 'function') {
  ancestor.legacyMainResolve = fsBinding.legacyMainResolve;
  fsBinding.legacyMainResolve = legacyMainResolve;
}
// Releases that read package manifests natively have no manifest probe;
// their manifests are answered by the next section.
if (typeof readManifestFromDisk === 'function') {
  fs.internalModuleReadJSON = internalModuleReadJSON;
  fs.internalModuleReadFile = internalModuleReadJSON;
}
