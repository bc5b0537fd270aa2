// Copies with a snapshot side: a snapshot file copied to the disk with its
// stored mode, copies into the snapshot refused as on a read-only file
// system.  The runtime's folder copy (cpSync) runs partly in native code
// that cannot see the snapshot, so copies with a snapshot side are made
// here, step by step as the runtime's own copy makes them.  The callback
// and promise forms of cp are the runtime's: they are built on the promise
// API, whose snapshot answers come from the overlay.
//
// The copies themselves are a late section (overlay/copy_steps.js).
//
// Takes from process/first.js: ancestor, fs, insideSnapshot, internalBinding,
//   lateSection, path, whenBuiltinLoaded
// Takes from overlay/errors.js: nativeCopyError, overlayError, systemError
// Takes from snapshot/lookup.js: FOLDER, faultOnTheWay, missingCode,
//   snapshotKind
// Takes from overlay/dispatch.js: callAncestor, installOperation
// Takes from overlay/metadata.js: statFromSnapshot
// Takes from overlay/read_only.js: diskEntryExists, diskFaultOnTheWay,
//   mountedArguments, namesSnapshotPath, overlayPromiseForms,
//   overlayWritingCall
// Gives: nothing

function copySteps() {
  return lateSection('overlay/copy_steps.js', () => ({
    require, fs, path, ancestor, internalBinding, insideSnapshot, snapshotKind,
    faultOnTheWay, missingCode, diskFaultOnTheWay, diskEntryExists,
    statFromSnapshot, systemError, nativeCopyError, overlayError, FOLDER,
  }));
}

overlayWritingCall('copyFile', [0, 1], (args) => copySteps().copyFileAnswer(args));

ancestor.cpSync = fs.cpSync;
installOperation('cpSync', function (source, target, options) {
  if (!namesSnapshotPath(arguments, [0, 1])) return callAncestor('cpSync', arguments);
  const mounted = mountedArguments(arguments, [0, 1]);
  if (!mounted.snapshotLeft) return callAncestor('cpSync', mounted.args);
  const { validateCpOptions, getValidatedPath } = require('internal/fs/utils');
  const checked = validateCpOptions(options);
  return copySteps().cpSyncWithSnapshot(getValidatedPath(mounted.args[0], 'src'),
    getValidatedPath(mounted.args[1], 'dest'), checked);
});

whenBuiltinLoaded('internal/fs/promises', ({ exports: promises }) => {
  overlayPromiseForms(promises, [['copyFile', [0, 1]]]);
});
