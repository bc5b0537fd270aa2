'use strict';
// The launcher as a user meets it: `larvix TOOL ARG...` must behave as TOOL
// itself (status, signal, the bytes of both streams as they are written,
// standard input) and report a missing tool name with the list of tools.
// Run by the machine's node through launcher.test.sh; the executable is
// build/larvix unless LARVIX_EXE names another, and the cases of the
// stand-in tool run on the executable that carries it (LARVIX_FIXTURE_EXE).

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../tools/lib/harness');
const { pattern } = require('./fixtures/pattern');

const TOOL = h.FIXTURE_TOOL;
const TOOL_NAMES = h.readTable(path.join(__dirname, 'data/bin-links.txt'))
  .map(([link]) => link).filter((link) => link.startsWith('.bin/')).map((link) => link.slice(5));
const MiB = 1024 * 1024;

function fixture(...args) {
  return h.run(h.fixtureExe(), [TOOL, ...args], { cwd: os.tmpdir() });
}

// Runs the executable with the stand-in tool and calls onReady(all output so
// far, child) as its standard output arrives; standard input stays open for
// the test to write.
function runUntil(args, onReady) {
  return h.run(h.fixtureExe(), args, {
    cwd: os.tmpdir(),
    keepStdinOpen: true,
    limitMs: 60 * 1000,
    onSpawn: (child) => {
      let seen = '';
      child.stdout.on('data', (chunk) => {
        seen += chunk.toString('latin1');
        onReady(seen, child);
      });
    },
  });
}

test('no tool name: the warning, a usage line and the 17 tools on stdout, status 2', async (t) => {
  for (const argv of [[], ['']]) {
    await t.test(`argv ${JSON.stringify(argv)}`, async () => {
      const r = await h.run(h.larvixExe(), argv, { cwd: os.tmpdir() });
      const lines = r.stdout.toString().split('\n');
      assert.strictEqual(r.status, 2, h.describeRun(r));
      assert.strictEqual(lines[0], 'exec warning: Missing binary!');
      assert.match(lines[1], /^Usage: larvix TOOL/);
      const listed = lines.slice(2).map((line) => line.trim()).filter((line) => TOOL_NAMES.includes(line));
      assert.deepStrictEqual(listed, TOOL_NAMES);
      assert.strictEqual(r.stderr.length, 0);
    });
  }
});

test('the exit status is the tool\'s', async (t) => {
  for (const status of [0, 1, 2, 3, 42, 255]) {
    await t.test(`status ${status}`, async () => {
      const r = await fixture('exit-with', String(status));
      assert.strictEqual(r.status, status, h.describeRun(r));
      assert.strictEqual(r.signal, null);
    });
  }
});

test('a tool ended by a signal ends the launcher by the same signal', async (t) => {
  // SIGPIPE is one the runtime ignores by default; the launcher must still
  // end by it, not exit normally.
  for (const signal of ['SIGTERM', 'SIGKILL', 'SIGINT', 'SIGHUP', 'SIGUSR2', 'SIGALRM', 'SIGPIPE']) {
    await t.test(signal, async () => {
      const r = await fixture('die-by', signal);
      assert.strictEqual(r.signal, signal, h.describeRun(r));
      assert.strictEqual(r.status, null);
    });
  }
});

test('a signal sent to the launcher reaches the tool, and the launcher ends as the tool did', async (t) => {
  const cases = [
    { signal: 'SIGTERM', trap: true, status: 100 + 15 },
    { signal: 'SIGINT', trap: true, status: 100 + 2 },
    { signal: 'SIGHUP', trap: true, status: 100 + 1 },
    { signal: 'SIGTERM', trap: false },
    { signal: 'SIGINT', trap: false },
  ];
  for (const c of cases) {
    await t.test(`${c.signal}, tool ${c.trap ? 'catches it' : 'does not catch it'}`, async () => {
      let sent = false;
      const r = await runUntil([TOOL, 'wait', c.trap ? 'trap' : 'no-trap'], (seen, child) => {
        if (!sent && seen.includes('ready\n')) { sent = true; child.kill(c.signal); }
      });
      if (c.trap) {
        assert.strictEqual(r.status, c.status, h.describeRun(r));
        assert.strictEqual(r.stdout.toString(), `ready\ncaught ${c.signal}\n`);
      } else {
        assert.strictEqual(r.signal, c.signal, h.describeRun(r));
        assert.strictEqual(r.stdout.toString(), 'ready\n');
      }
    });
  }
});

test('output of any size arrives whole, byte for byte, with nothing added', async (t) => {
  const cases = [
    { where: 'stdout', size: 3 * MiB },
    { where: 'stderr', size: 3 * MiB },
    { where: 'both', size: MiB + 1 },
    { where: 'stdout', size: MiB },
    { where: 'stdout', size: 0 },
  ];
  for (const c of cases) {
    await t.test(`${c.size} bytes on ${c.where}`, async () => {
      const r = await fixture('write-pattern', c.where, String(c.size));
      const want = pattern(c.size);
      assert.strictEqual(r.status, 0, h.describeRun(r));
      const empty = Buffer.alloc(0);
      assert.ok(r.stdout.equals(c.where === 'stderr' ? empty : want), `stdout: ${r.stdout.length} bytes, want ${c.where === 'stderr' ? 0 : c.size}`);
      assert.ok(r.stderr.equals(c.where === 'stdout' ? empty : want), `stderr: ${r.stderr.length} bytes, want ${c.where === 'stdout' ? 0 : c.size}`);
    });
  }
});

test('bytes that are not UTF-8 stay as they are, on both streams', async (t) => {
  const cases = ['ff', 'fffe80', 'c328a0a1', 'e282f0288cbc', '00ff0d0aed9fbfeda080', 'c3'];
  for (const hex of cases) {
    await t.test(hex, async () => {
      const r = await fixture('write-hex', hex);
      assert.strictEqual(r.status, 0, h.describeRun(r));
      assert.strictEqual(r.stdout.toString('hex'), hex);
      assert.strictEqual(r.stderr.toString('hex'), hex);
    });
  }
});

test('the tool reads the launcher\'s standard input', async (t) => {
  const cases = [
    { label: 'text', input: Buffer.from('one line\nand another\n') },
    { label: '2 MiB of odd bytes', input: pattern(2 * MiB) },
    { label: 'nothing', input: Buffer.alloc(0) },
  ];
  for (const c of cases) {
    await t.test(c.label, async () => {
      const r = await h.run(h.fixtureExe(), [TOOL, 'echo-stdin'], { cwd: os.tmpdir(), input: c.input });
      assert.strictEqual(r.status, 0, h.describeRun(r));
      assert.ok(r.stdout.equals(c.input), `stdout has ${r.stdout.length} bytes, want ${c.input.length}`);
    });
  }
});

test('output reaches the user while the tool still runs', { timeout: 60 * 1000 }, async () => {
  let answered = false;
  const r = await runUntil([TOOL, 'step'], (seen, child) => {
    if (!answered && seen.includes('first\n')) { answered = true; child.stdin.end('go\n'); }
  });
  assert.strictEqual(r.stdout.toString(), 'first\nsecond\n', h.describeRun(r));
  assert.strictEqual(r.status, 0);
});

test('stdout and stderr are both kept when the tool writes to both', async () => {
  const r = await fixture('both-streams');
  assert.strictEqual(r.status, 0, h.describeRun(r));
  assert.strictEqual(r.stdout.toString(), 'out 1\nout 2\n');
  assert.strictEqual(r.stderr.toString(), 'err 1\nerr 2\n');
});

test('every word after the tool name reaches the tool as one unchanged argument', async () => {
  const words = [
    'two words', 'it\'s "quoted"', 'a;b', '$HOME', '*', '$(id)', '`id`', '',
    '  padded  ', 'line\nbreak', 'back\\slash', 'ünïcødé ✓', '-e', '--version',
    '--inspect', '--', 'RUR_DUMMY_ENTRYPOINT', '%s %d',
  ];
  const r = await fixture('print-argv', ...words);
  assert.strictEqual(r.status, 0, h.describeRun(r));
  assert.deepStrictEqual(JSON.parse(r.stdout.toString()), words);
});

test('a name that leads to no tool: one line on stderr, status 127', async (t) => {
  for (const name of ['no-such-tool', '-e', '--inspect', '../no-such-package/bin/x', '../less', '.', '..']) {
    await t.test(name, async () => {
      const r = await h.run(h.larvixExe(), [name, '--version'], { cwd: os.tmpdir() });
      assert.strictEqual(r.status, 127, h.describeRun(r));
      assert.strictEqual(r.stdout.length, 0, h.describeRun(r));
      assert.strictEqual(r.stderr.toString(), `larvix: no tool named '${name}' (larvix --list shows them)\n`);
    });
  }
});

test('a tool name with a path is joined onto the tools\' folder', async (t) => {
  for (const name of ['lessc', '../less/bin/lessc', '/lessc', './lessc', './/lessc', '../.bin/lessc']) {
    await t.test(name, async () => {
      const r = await h.run(h.larvixExe(), [name, '--version'], { cwd: os.tmpdir() });
      assert.strictEqual(r.status, 0, h.describeRun(r));
      assert.strictEqual(r.stdout.toString(), 'lessc 4.1.2 (Less Compiler) [JavaScript]\n');
      assert.strictEqual(r.stderr.length, 0);
    });
  }
});

test('a tool name with a path that leads out of the carried tree names no tool', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-outside-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'x.js');
  const mark = path.join(dir, 'ran');
  fs.writeFileSync(script, `require('fs').writeFileSync(${JSON.stringify(mark)}, ''); console.log('disk script ran');\n`);
  const names = [
    '../../../..' + script,
    '../'.repeat(12) + script.slice(1),
    script,
    '../less/../../../../../..' + script,
  ];
  for (const name of names) {
    await t.test(name, async () => {
      fs.rmSync(mark, { force: true });
      const r = await h.run(h.larvixExe(), [name], { cwd: dir });
      assert.strictEqual(r.status, 127, h.describeRun(r));
      assert.strictEqual(r.stdout.length, 0, h.describeRun(r));
      assert.strictEqual(r.stderr.toString(), `larvix: no tool named '${name}' (larvix --list shows them)\n`);
      assert.strictEqual(fs.existsSync(mark), false, 'the disk script ran');
    });
  }
});

test('the exported exec without an argument list warns and starts nothing', async () => {
  const r = await fixture('exec-without-arguments');
  assert.strictEqual(r.status, 0, h.describeRun(r));
  assert.strictEqual(r.stdout.toString(), 'exec warning: Missing command arguments!\n');
  assert.strictEqual(r.stderr.length, 0);
});

test('the tool runs in the launcher\'s current folder', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-cwd-'));
  try {
    fs.writeFileSync(path.join(dir, 'in.less'), '@w: 2px; .a { border: @w * 2 solid red; }\n');
    const r = await h.run(h.larvixExe(), ['lessc', 'in.less', 'out.css'], { cwd: dir });
    assert.strictEqual(r.status, 0, h.describeRun(r));
    assert.strictEqual(fs.readFileSync(path.join(dir, 'out.css'), 'utf8'), '.a {\n  border: 4px solid red;\n}\n');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a tool\'s stdin can come from a pipe: uglifyjs reads the script it compresses', async () => {
  const source = 'function add(first, second) { return first + second; }\nconsole.log(add(1, 2));\n';
  const r = await h.runLarvix('uglifyjs', ['-c', '-m'], { cwd: os.tmpdir(), input: source });
  const stock = await h.runStock('uglifyjs', ['-c', '-m'], { cwd: os.tmpdir(), input: source });
  h.assertSameRun(r, stock);
  assert.strictEqual(r.stdout.toString(), 'function add(d,n){return d+n}console.log(add(1,2));\n');
});
