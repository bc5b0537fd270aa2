// ---------------------------------------------------------------------------
// Native addons. The system's loader can open only disk files, so an addon of
// the snapshot is copied out first, into a folder under the temporary
// directory named by the SHA-256 digest of its bytes (and of the libraries
// it needs from the snapshot, which go with it); inside a node_modules
// tree its whole package goes with it, so that files it reaches by relative
// paths lie beside it. The copies outlive the process and later processes
// load them again without copying. They are used only from folders that
// belong to this user and that no other user can write to.
// ---------------------------------------------------------------------------
// The copying is a late section (modules/addon_copies.js), compiled at the
// first snapshot addon a process loads.
//
// Takes from process/first.js: ancestor, insideSnapshot, lateSection, path
// Takes from snapshot/mountpoints.js: cloneArgs, insideMountpoint
// Takes from overlay/extraction.js: sharedCopies
// Gives: nothing
function addonCopies() {
  return lateSection('modules/addon_copies.js', () => ({ path, sharedCopies }));
}

ancestor.dlopen = process.dlopen;
process.dlopen = function dlopen() {
  const args = cloneArgs(arguments);
  const modulePath = args[1];
  if (typeof modulePath !== 'string' || !insideSnapshot(modulePath)) {
    return Reflect.apply(ancestor.dlopen, process, args);
  }
  const mounted = insideMountpoint(modulePath);
  if (mounted) {
    args[1] = mounted;
    return Reflect.apply(ancestor.dlopen, process, args);
  }
  const copy = addonCopies().diskCopyOf(modulePath);
  args[1] = copy.file;
  try {
    return Reflect.apply(ancestor.dlopen, process, args);
  } catch (error) {
    throw addonCopies().loadFailure(modulePath, copy, error);
  }
};
