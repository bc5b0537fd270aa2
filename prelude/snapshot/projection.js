// On-disk projection of native addons: a ".node" file that the snapshot
// lacks may lie beside the executable, or in one of the folders above it
// at the place that mirrors its snapshot path.  The search is a late
// section (snapshot/disk_projection.js), compiled at the first such file.
//
// Takes from process/first.js: ancestor, insideSnapshot,
//   lateSection, path, pathLikeText, removeUplevels, runState
// Gives: findNativeAddonSyncFreeFromRequire, findNativeAddonSyncUnderRequire

function diskProjection() {
  return lateSection('snapshot/disk_projection.js', () => ({
    path, ancestor, removeUplevels, EXECPATH: runState.execPath, DEFAULT_ENTRYPOINT,
  }));
}

function findNativeAddonSyncFreeFromRequire(path_) {
  if (!insideSnapshot(path_)) throw new Error('UNEXPECTED-10 ' + path_);
  const file = pathLikeText(path_);
  if (file.slice(-5) !== '.node') return null;
  return diskProjection().projectedAddon(file);
}

// Stat and the loader's probe find projected addons only during the module
// resolver's second attempt.
function findNativeAddonSyncUnderRequire(path_) {
  if (!runState.projecting) return null;
  return findNativeAddonSyncFreeFromRequire(path_);
}

