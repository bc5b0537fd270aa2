// The module loader's file probes.  The versions installed here make module
// resolution see the snapshot; for any other path they ask the runtime's
// native binding, never the overlaid fs functions.  The loaders look the
// probes up on the fs binding at every call; the binding's own functions
// are kept for disk paths.
//
// Takes from process/first.js: STORE_BLOB, STORE_CONTENT, STORE_LISTING,
//   ancestor, insideSnapshot, internalBinding, path
// Takes from overlay/errors.js: ERROR_NUMBERS, overlayError, validateString
// Takes from snapshot/mountpoints.js: insideMountpoint, translate
// Takes from snapshot/lookup.js: findVirtualFileSystemEntry
// Takes from snapshot/projection.js: findNativeAddonSyncUnderRequire
// Gives: fsBinding

const fsBinding = internalBinding('fs');
ancestor.internalModuleStat = fsBinding.internalModuleStat;

// The binding aborts the whole process on anything but a string; a script
// calling the probe wrongly gets the runtime's argument error instead.
function assertProbePath(f) {
  if (typeof f !== 'string') validateString(f, 'path');
}

const ENOENT_ANSWER = -ERROR_NUMBERS.ENOENT;

function internalModuleStat(f) {
  assertProbePath(f);
  if (!insideSnapshot(f)) return ancestor.internalModuleStat.call(fsBinding, f);
  if (insideMountpoint(f) !== null) {
    return ancestor.internalModuleStat.call(fsBinding, translate(f));
  }
  const entity = findVirtualFileSystemEntry(f);
  if (!entity) return findNativeAddonForInternalModuleStat(f);
  if (entity[STORE_BLOB] !== undefined) return 0;
  if (entity[STORE_CONTENT] !== undefined) return 0;
  if (entity[STORE_LISTING] !== undefined) return 1;
  return ENOENT_ANSWER;
}

// During the resolver's second attempt a native addon lying near the
// executable counts as a file of the snapshot.
function findNativeAddonForInternalModuleStat(p) {
  const found = findNativeAddonSyncUnderRequire(p);
  if (!found) return ENOENT_ANSWER;
  return ancestor.internalModuleStat.call(fsBinding, found);
}

// The import resolver's search for a package's main file, which the binding
// makes natively: the index of the first candidate that is a file, as the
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

fsBinding.internalModuleStat = internalModuleStat;
ancestor.legacyMainResolve = fsBinding.legacyMainResolve;
fsBinding.legacyMainResolve = legacyMainResolve;
