// The module loader's two file probes.  The runtime's loader looks them up
// on the fs module at every call, so the versions installed here make
// module resolution see the snapshot; for any other path they ask the
// runtime's native binding, never the overlaid fs functions.

const fsBinding = process.binding('fs');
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
// calling the probe wrongly gets a TypeError instead.
function assertProbePath(f) {
  if (typeof f !== 'string') {
    throw new TypeError('The "path" argument must be of type string. Received ' +
      (f === null ? 'null' : typeof f));
  }
}

const ENOENT_ANSWER = -ERROR_NUMBERS.ENOENT;

function internalModuleStat(f) {
  assertProbePath(f);
  const p = revertMakingLong(f);
  if (!insideSnapshot(p)) return fsBinding.internalModuleStat(f);
  if (insideMountpoint(p) !== null) return fsBinding.internalModuleStat(makeLong(translate(p)));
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
  return fsBinding.internalModuleStat(makeLong(found));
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

fs.internalModuleStat = internalModuleStat;
fs.internalModuleReadJSON = internalModuleReadJSON;
fs.internalModuleReadFile = internalModuleReadJSON;
