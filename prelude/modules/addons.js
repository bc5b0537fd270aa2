// ---------------------------------------------------------------------------
// Native addons. The system's loader can open only disk files, so an addon of
// the snapshot is copied out first, into a folder under the temporary
// directory named by the SHA-256 digest of its bytes; inside a node_modules
// tree its whole package goes with it, so that files it reaches by relative
// paths lie beside it. The copies outlive the process and later processes
// load them again without copying. They are used only from folders that
// belong to this user and that no other user can write to.
// ---------------------------------------------------------------------------
// The copying is a late section (modules/addon_copies.js), compiled at the
// first snapshot addon a process loads.
//
// Takes from process/first.js: ancestor, createHash, fs, insideSnapshot,
//   lateSection, path, tmpdir
// Takes from snapshot/mountpoints.js: cloneArgs, insideMountpoint
// Takes from overlay/extraction.js: privateTemporaryFolder
// Gives: nothing
function addonCopies() {
  return lateSection('modules/addon_copies.js', () => ({
    fs, path, createHash, tmpdir, privateTemporaryFolder,
  }));
}

ancestor.dlopen = process.dlopen;
process.dlopen = function dlopen() {
  const args = cloneArgs(arguments);
  if (typeof args[1] === 'string') {
    const modulePath = args[1];
    if (insideSnapshot(modulePath)) {
      args[1] = insideMountpoint(modulePath) ||
        addonCopies().diskCopyOf(modulePath);
    }
  }
  return Reflect.apply(ancestor.dlopen, process, args);
};
