// This process's private temporary folder, TMPDIR/rur-XXXXXX: disk copies
// that only this process may use (an addon whose shared folder is not this
// user's alone) go there.  It is made at the first need and removed on
// every way the process ends that lets code run: the end of the work, an
// explicit exit, an uncaught error, and the signals that end a process from
// outside.  A signal is handled only while nothing else listens for it: a
// program's own handler decides what the signal means, and if it ends the
// process the exit removes the folder.
//
// The copies that outlive the process (native addons, programs that
// packaged code starts) are a late section, overlay/shared_copies.js, with
// the reading of their ELF libraries in another, overlay/elf_libraries.js.
//
// Takes from process/first.js: createHash, fs, insideSnapshot, isMainThread,
//   lateSection, path, runState, tmpdir
// Gives: privateTemporaryFolder, removePrivateTemporaryFolder, sharedCopies

let privateFolder = '';
const removeRecursively = fs.rmSync;
const ENDING_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

function privateTemporaryFolder() {
  if (privateFolder === '') {
    privateFolder = fs.mkdtempSync(path.join(tmpdir(), 'rur-'));
    removeWhenTheProcessEnds();
  }
  return privateFolder;
}

function removePrivateTemporaryFolder() {
  if (privateFolder === '') return;
  const folder = privateFolder;
  privateFolder = '';
  try {
    removeRecursively(folder, { recursive: true, force: true });
  } catch (_) {
    // What cannot be removed at the end stays; the exit goes on.
  }
}

let removalArranged = false;
function removeWhenTheProcessEnds() {
  if (removalArranged) return;
  removalArranged = true;
  process.on('exit', removePrivateTemporaryFolder);
  if (isMainThread) ENDING_SIGNALS.forEach(listenWhileNobodyElseDoes);
}

// The listener for a signal is there exactly while no other is: a program
// that listens itself (and many re-raise the signal once they see no other
// listener, expecting the default action) never sees this one, and once its
// last listener is gone this one takes over again, in time for a signal
// the program raises as it leaves.  Taken away one tick after another
// listener comes, since the runtime stops watching a signal the moment it
// has no listener and would not start again for the newcomer.
function listenWhileNobodyElseDoes(signal) {
  let ending = false;
  const onSignal = () => {
    ending = true;
    removePrivateTemporaryFolder();
    endBySignal(signal, onSignal);
  };
  const listen = () => {
    if (!ending && process.listenerCount(signal) === 0) process.on(signal, onSignal);
  };
  const standAside = () => {
    if (process.listenerCount(signal) > 1) process.removeListener(signal, onSignal);
  };
  process.on('newListener', (event, listener) => {
    if (event === signal && listener !== onSignal) process.nextTick(standAside);
  });
  process.on('removeListener', (event) => {
    if (event === signal) listen();
  });
  listen();
}

// Without a listener the signal has its default action again, so the
// process ends by the signal itself and its parent sees that status.
function endBySignal(signal, listener) {
  process.removeListener(signal, listener);
  process.kill(process.pid, signal);
  // Still here (the signal is blocked): the status a shell would show.
  process.exit(128 + require('os').constants.signals[signal]);
}

function sharedCopies() {
  return lateSection('overlay/shared_copies.js', () => ({
    EXECSTAT: runState.execStat, fs, path, createHash, tmpdir, privateTemporaryFolder, elfLibraries,
  }));
}

function elfLibraries() {
  return lateSection('overlay/elf_libraries.js', () => ({ fs, path, insideSnapshot }));
}
