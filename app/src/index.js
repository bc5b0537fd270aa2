'use strict';

// Runs one carried tool in a child copy of this executable and makes the
// launcher's outcome the tool's own: same bytes on the same streams, as the
// tool writes them, the same standard input, and the same exit status.

const childProcess = require('child_process');
const os = require('os');
const path = require('path');

const TOOLS_DIR = path.join(__dirname, '../node_modules/.bin');

// The names in node_modules/.bin, in the folder's order; shown when no tool
// is named.
const TOOL_NAMES = [
  'errno', 'esparse', 'esvalidate', 'image-size', 'js-yaml', 'lessc',
  'lesslint', 'mime', 'mkdirp', 'needle', 'semver', 'sshpk-conv',
  'sshpk-sign', 'sshpk-verify', 'uglifycss', 'uglifyjs', 'uuid',
];

// Signals that end the tool when they end the launcher: an interrupt at the
// terminal, a termination request, a closed terminal.
const FORWARDED_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP'];

const STATUS_USAGE = 2;
const STATUS_START_FAILED = 1;

function usageText() {
  return 'Usage: larvix TOOL [ARGUMENT...]\n' +
    'Tools:\n' + TOOL_NAMES.map((name) => '  ' + name + '\n').join('');
}

function toolPath(bin) {
  // path.join folds "." and ".." and a leading separator, so a name with a
  // path still starts from the tools' folder (../less/bin/lessc works).
  return path.join(TOOLS_DIR, bin);
}

function exec(bin, args) {
  if (bin === undefined || bin === null || bin === '') {
    process.stdout.write('exec warning: Missing binary!\n' + usageText());
    process.exitCode = STATUS_USAGE;
    return;
  }
  if (!Array.isArray(args)) {
    process.stdout.write('exec warning: Missing command arguments!\n');
    return;
  }
  runTool(toolPath(String(bin)), args);
}

function runTool(script, args) {
  // No shell: every argument reaches the tool as one word. The child is this
  // runtime itself with the tool script first; inside the executable the
  // child-process layer marks it so that it runs that script. 'inherit'
  // hands the tool our own descriptors, so nothing is buffered or decoded
  // here and the tool sees the same terminal (or pipe or file) we were given.
  let child;
  try {
    child = childProcess.spawn(process.execPath, [script, ...args], {
      stdio: 'inherit',
    });
  } catch (err) {
    reportStartFailure(err);
    return;
  }
  const stopForwarding = forwardSignals(child);
  let settled = false;

  child.on('error', (err) => {
    // Only a failed start ends the run here; a started tool always ends
    // with 'exit' (an 'error' then comes from a failed kill, and the tool's
    // own end is still to be reported).
    if (settled || child.pid !== undefined) return;
    settled = true;
    stopForwarding();
    reportStartFailure(err);
  });

  child.on('exit', (code, signal) => {
    if (settled) return;
    settled = true;
    stopForwarding();
    if (signal) {
      endBySignal(signal);
    } else {
      process.exitCode = code;
    }
  });
}

function reportStartFailure(err) {
  process.stderr.write('exec error: ' + err.message + '\n');
  process.exitCode = STATUS_START_FAILED;
}

function forwardSignals(child) {
  const handlers = FORWARDED_SIGNALS.map((signal) => {
    // The tool decides what the signal means; the launcher waits for the
    // tool's end and reports that. (kill fails harmlessly when the tool
    // has already gone.)
    const handler = () => { try { child.kill(signal); } catch (_) { /* gone */ } };
    process.on(signal, handler);
    return [signal, handler];
  });
  return () => {
    for (const [signal, handler] of handlers) process.removeListener(signal, handler);
  };
}

function endBySignal(signal) {
  restoreDefaultAction(signal);
  try {
    process.kill(process.pid, signal);
  } catch (_) {
    // An unknown signal name: fall through to the numeric status.
  }
  // Still alive: the signal's default action does not end a process here
  // (the runtime ignores SIGPIPE, for one). Report it as a shell would.
  const number = os.constants.signals[signal];
  process.exit(number ? 128 + number : 1);
}

function restoreDefaultAction(signal) {
  // Removing the last listener of a signal gives it back its default
  // action, which for signals the runtime ignores at start (SIGPIPE) is the
  // only way to make them fatal again. SIGKILL and SIGSTOP take no listener
  // and are always fatal or stopping anyway.
  if (signal === 'SIGKILL' || signal === 'SIGSTOP') return;
  const noop = () => {};
  try {
    process.on(signal, noop);
    process.removeListener(signal, noop);
  } catch (_) {
    // Not a signal this platform lets us handle; process.kill decides.
  }
}

module.exports = { exec, TOOL_NAMES, TOOLS_DIR };
