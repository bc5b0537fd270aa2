// Watching snapshot paths: nothing in the snapshot ever changes, so a
// watcher of a snapshot path is made as the runtime makes one (a missing
// path is refused) and never reports anything.  Like the runtime's, it
// keeps the process alive while persistent and referenced, until closed
// (fs.watch), unwatched (fs.watchFile) or aborted (the promise form).
//
// The watchers themselves are a late section (overlay/silent_watchers.js).
//
// Takes from process/first.js: ancestor, fs, insideSnapshot, lateSection,
//   path, pathLikeText, whenBuiltinLoaded
// Takes from overlay/errors.js: systemError
// Takes from snapshot/mountpoints.js: insideMountpoint, translate,
//   translateNth
// Takes from snapshot/lookup.js: missingCode, snapshotKind
// Takes from overlay/dispatch.js: callAncestor, installOperation,
//   shapedFunction
// Gives: nothing

function silentWatchers() {
  return lateSection('overlay/silent_watchers.js', () => ({
    require, path, snapshotKind, missingCode, pathLikeText, systemError,
  }));
}

ancestor.watch = fs.watch;
installOperation('watch', function () {
  const path_ = arguments[0];
  if (!insideSnapshot(path_)) return callAncestor('watch', arguments);
  if (insideMountpoint(path_) !== null) return callAncestor('watch', translateNth(arguments, 0, path_));
  return silentWatchers().watchSnapshotPath(path_, arguments[1], arguments[2]);
});

for (const [name, fromSnapshot] of [['watchFile', 'watchFileOfSnapshot'],
  ['unwatchFile', 'unwatchFileOfSnapshot']]) {
  ancestor[name] = fs[name];
  installOperation(name, function () {
    const path_ = arguments[0];
    if (!insideSnapshot(path_)) return callAncestor(name, arguments);
    if (insideMountpoint(path_) !== null) return callAncestor(name, translateNth(arguments, 0, path_));
    return silentWatchers()[fromSnapshot](path_, arguments[1], arguments[2]);
  });
}

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  const own = promises.watch;
  promises.watch = shapedFunction(own.name, own.length, (path_, options) => {
    if (!insideSnapshot(path_)) return own(path_, options);
    if (insideMountpoint(path_) !== null) return own(translate(path_), options);
    return silentWatchers().watchSnapshotPathUntilAborted(path_, options);
  });
});
