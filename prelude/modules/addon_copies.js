// Native addons' disk copies (modules/addons.js hands snapshot addons
// here): an addon of the snapshot is copied out with its whole package,
// inside a node_modules tree, and with the libraries it needs from the
// snapshot (overlay/shared_copies.js makes the copy).  A late section.
//
// Takes from its caller: path, sharedCopies

'use strict';

// A failure to make the disk copy (a temporary directory that is missing
// or read-only, a full disk) is this layer's own: it carries the mark that
// keeps the module hooks' hint about missing modules off its message.
function markedAsOwn(error) {
  if (error !== null && typeof error === 'object' && !error.rur) {
    Object.defineProperty(error, 'rur', {
      value: true, writable: true, configurable: true, enumerable: false,
    });
  }
  return error;
}

// The copy to load in place of the snapshot addon `modulePath`: one that
// an earlier process of this executable made, or a new one.
function diskCopyOf(modulePath) {
  const file = path.normalize(modulePath);
  try {
    const recalled = sharedCopies().recallCopy(file);
    if (recalled !== null) return recalled;
    const copy = sharedCopies().diskCopy(file, true);
    sharedCopies().rememberCopy(file, copy);
    return copy;
  } catch (error) {
    throw markedAsOwn(error);
  }
}

const CANNOT_OPEN = /^(.*?): cannot open shared object file/;

// The loader's error for a library that it found nowhere, said of the
// snapshot addon when neither the snapshot nor the system has it; any
// other error stays the loader's own.
function loadFailure(modulePath, copy, error) {
  const match = error !== null && typeof error === 'object' &&
    typeof error.message === 'string' ? CANNOT_OPEN.exec(error.message) : null;
  const missing = match === null ? undefined
    : copy.missing.find((need) => need.name === path.basename(match[1]));
  if (missing === undefined) return error;
  const whose = missing.neededBy === path.normalize(modulePath) ? 'it' : missing.neededBy;
  const searched = missing.looked.length === 0 ? 'which names no folder of it to search'
    : 'searched in ' + missing.looked.join(', ');
  const failure = new Error(`Cannot load ${modulePath}: the library ${missing.name} that ${whose} ` +
    `needs is neither in the snapshot (${searched}) nor on this system`);
  failure.code = error.code;
  return markedAsOwn(failure);
}

return { diskCopyOf, loadFailure };
