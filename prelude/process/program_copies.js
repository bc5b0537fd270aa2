// Programs of the snapshot that packaged code starts (process/
// child_process_calls.js asks here): the kernel runs only disk files, so
// such a program runs from a disk copy with its stored mode, kept as native
// addons' copies are (overlay/shared_copies.js), with the libraries it
// needs from the snapshot beside it.  A script written for the runtime
// (its first line asks for node) is no program of its own: this
// executable runs it, from the snapshot.  A late section.
//
// Takes from its caller: fs, path, sharedCopies

'use strict';

// The copies this process has made or found, by the path as it was
// written: later starts only check that the copy still stands.
const copies = new Map();

// Whether the first line is "#!/usr/bin/env node", "#!/usr/bin/node" or
// the like, with nothing else on it: with options for the runtime there,
// the start is the system's to make.
function runsOnTheRuntime(content) {
  if (content.length < 2 || content[0] !== 0x23 || content[1] !== 0x21) return false;
  const end = content.indexOf(0x0a);
  const words = content.toString('latin1', 2, end === -1 ? content.length : end)
    .trim().split(/[ \t]+/);
  const interpreter = path.basename(words[0]);
  return (interpreter === 'node' && words.length === 1) ||
    (interpreter === 'env' && words.length === 2 && words[1] === 'node');
}

function snapshotFile(name) {
  let file;
  try {
    file = fs.realpathSync(name);
  } catch (_) {
    return null;
  }
  const stats = fs.statSync(file, { throwIfNoEntry: false });
  return stats !== undefined && stats.isFile() ? file : null;
}

function remembered(name, file) {
  const stats = fs.lstatSync(file);
  copies.set(name, { file, size: stats.size, mode: stats.mode & 0o777 });
  return { copy: file };
}

// How the snapshot path `name` starts as a program: { copy } names the
// disk copy to start, { script } the snapshot script this executable runs
// (unless `plainAsked`: a plain runtime has no snapshot to read), and null
// means it names no snapshot file, which the runtime then fails to start
// as it would a missing disk file.
function programStart(name, plainAsked) {
  const known = copies.get(name);
  if (known !== undefined && sharedCopies().fileInPlace(known.file, known.size, known.mode)) {
    return { copy: known.file };
  }
  const file = snapshotFile(name);
  if (file === null) return null;
  const recalled = sharedCopies().recallCopy(file);
  if (recalled !== null) return remembered(name, recalled.file);
  const content = fs.readFileSync(file);
  const script = runsOnTheRuntime(content);
  if (script && !plainAsked) return { script: file };
  const copy = sharedCopies().diskCopy(file, false, content);
  if (script) return { copy: copy.file };
  sharedCopies().rememberCopy(file, copy);
  return remembered(name, copy.file);
}

return { programStart };
