'use strict';
// Shared helpers of the launcher and tool suites. They run under the
// machine's stock node and start the real executable (build/larvix, or the
// one LARVIX_EXE names) as a user would, and the same tool scripts under the
// stock node for comparison.

const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const assert = require('node:assert');

const ROOT = process.env.LARVIX_ROOT || path.resolve(__dirname, '../../..');
const BUILD = process.env.LARVIX_BUILD || path.join(ROOT, 'build');
const APP_DIR = path.join(ROOT, 'app');
const BIN_DIR = path.join(APP_DIR, 'node_modules/.bin');
const STOCK_NODE = process.env.LARVIX_STOCK_NODE || process.execPath;

// The launcher's stand-in tool, carried by the executable that
// tests/launcher/with-fixture-tool.sh packages: its name from the tools'
// folder, and its path in the snapshot.
const FIXTURE_TOOL = '../../launcher-fixtures/tool.js';
const FIXTURE_SCRIPT = '/snapshot/larvix/launcher-fixtures/tool.js';

// A run that takes longer than this has hung (the launcher holding back
// output, say); kill it so the test reports instead of waiting forever.
const RUN_LIMIT_MS = 180 * 1000;

function larvixExe() {
  const exe = process.env.LARVIX_EXE || path.join(BUILD, 'larvix');
  if (!fs.existsSync(exe)) {
    throw new Error(`${exe} does not exist: build it with make (or point LARVIX_EXE at an executable)`);
  }
  return fs.realpathSync(exe);
}


// Reads "key value" lines, skipping blank lines and # comments.
function readTable(file) {
  return fs.readFileSync(file, 'utf8').split('\n')
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .map((line) => {
      const at = line.indexOf(' ');
      return [line.slice(0, at), line.slice(at + 1)];
    });
}

// Starts a program and collects everything; resolves when it has ended.
// options: cwd, env, input (Buffer or string written to stdin, which is
// /dev/null otherwise), keepStdinOpen (a pipe the caller writes to),
// stdoutToFile (stdout is a regular file, as with "> out"), onSpawn(child).
function run(program, args, options = {}) {
  const outFile = options.stdoutToFile
    ? path.join(fs.mkdtempSync(path.join(require('os').tmpdir(), 'larvix-out-')), 'stdout') : null;
  const outFd = outFile ? fs.openSync(outFile, 'w') : null;
  return new Promise((resolve, reject) => {
    // A process group of its own, so that a hung run is ended together with
    // any tool it started, and nothing outlives the test.
    const child = spawn(program, args, {
      detached: true,
      cwd: options.cwd,
      env: options.env || process.env,
      stdio: [options.input === undefined && !options.keepStdinOpen ? 'ignore' : 'pipe',
        outFd === null ? 'pipe' : outFd, 'pipe'],
    });
    const stdout = [];
    const stderr = [];
    const killGroup = () => { try { process.kill(-child.pid, 'SIGKILL'); } catch (_) { /* already gone */ } };
    const limit = setTimeout(killGroup, options.limitMs || RUN_LIMIT_MS);
    if (child.stdout) child.stdout.on('data', (chunk) => stdout.push(chunk));
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    child.on('error', (err) => { clearTimeout(limit); reject(err); });
    child.on('close', (status, signal) => {
      clearTimeout(limit);
      killGroup();
      let out = Buffer.concat(stdout);
      if (outFile) {
        fs.closeSync(outFd);
        out = fs.readFileSync(outFile);
        fs.rmSync(path.dirname(outFile), { recursive: true, force: true });
      }
      resolve({ status, signal, stdout: out, stderr: Buffer.concat(stderr) });
    });
    if (child.stdin) child.stdin.on('error', () => {}); // a tool may exit before reading it all
    if (options.input !== undefined) child.stdin.end(options.input);
    if (options.onSpawn) options.onSpawn(child);
  });
}

function fixtureExe() {
  const exe = process.env.LARVIX_FIXTURE_EXE;
  if (!exe || !fs.existsSync(exe)) {
    throw new Error('LARVIX_FIXTURE_EXE names no executable: run the suite through tests/launcher/with-fixture-tool.sh');
  }
  return fs.realpathSync(exe);
}

function runLarvix(tool, args, options) {
  return run(larvixExe(), tool === undefined ? [] : [tool, ...args], options);
}

// The same tool script under the stock node, found as the launcher finds it,
// with the util type checks that later releases removed and our runtime keeps.
const LEGACY_UTIL = path.join(ROOT, 'tests/reference/legacy-util.js');
function runStock(tool, args, options) {
  return run(STOCK_NODE, ['--require', LEGACY_UTIL, path.join(BIN_DIR, tool), ...args], options);
}

function describeRun(result) {
  const text = (buf) => {
    const s = buf.toString('utf8');
    return s.length > 600 ? s.slice(0, 600) + `... (${buf.length} bytes)` : s;
  };
  return `status ${result.status}, signal ${result.signal}\n--- stdout\n${text(result.stdout)}\n--- stderr\n${text(result.stderr)}`;
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a[i] === b[i]) i++;
  const lineStart = a.lastIndexOf(0x0a, i - 1) + 1;
  const line = a.subarray(0, i).toString('latin1').split('\n').length;
  return `first difference at byte ${i} (line ${line}): ` +
    `${JSON.stringify(a.subarray(lineStart, i + 60).toString('utf8'))} vs ` +
    `${JSON.stringify(b.subarray(lineStart, i + 60).toString('utf8'))}; lengths ${a.length} and ${b.length}`;
}

// A runtime's warnings name the process ("(node:1234) [DEP0176] ...") and
// the program it was started as ("(Use `node --trace-deprecation ...`");
// neither is the tool's output.
function withoutPids(buf) {
  return Buffer.from(buf.toString('latin1')
    .replace(/^\(node:\d+\) /gm, '(node:PID) ')
    .replace(/^\(Use `[^`\s]+ --trace-/gm, '(Use `PROGRAM --trace-'), 'latin1');
}

function sortedLines(buf) {
  return Buffer.from(buf.toString('utf8').split('\n').sort().join('\n'));
}

// Same status, same signal, same bytes on both streams.
function assertSameRun(actual, expected, { sortLines = false, label = '' } = {}) {
  const what = label ? `${label}: ` : '';
  assert.strictEqual(actual.status, expected.status,
    `${what}exit status differs\n== larvix: ${describeRun(actual)}\n== stock: ${describeRun(expected)}`);
  assert.strictEqual(actual.signal, expected.signal, `${what}signal differs`);
  for (const stream of ['stdout', 'stderr']) {
    const a = sortLines ? sortedLines(withoutPids(actual[stream])) : withoutPids(actual[stream]);
    const b = sortLines ? sortedLines(withoutPids(expected[stream])) : withoutPids(expected[stream]);
    if (!a.equals(b)) assert.fail(`${what}${stream} differs: ${firstDifference(a, b)}`);
  }
}

module.exports = {
  ROOT, BUILD, APP_DIR, BIN_DIR, STOCK_NODE, FIXTURE_TOOL, FIXTURE_SCRIPT,
  larvixExe, fixtureExe, readTable, run, runLarvix, runStock, assertSameRun, describeRun,
};
