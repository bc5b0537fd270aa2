'use strict';
// The command line of the multi-call executable: its own options, tools run
// by the name the executable was started under (link, hard link, copy), the
// installer of those links, a tool that looks at how it was started, and an
// interrupt in the middle of real work. Run by the machine's node through
// command_line.test.sh against build/larvix (or LARVIX_EXE), and against the
// executable that carries the stand-in tool (LARVIX_FIXTURE_EXE) for the
// tool's own case.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const h = require('../tools/lib/harness');

const DATA = path.join(__dirname, 'data');
const TOOL = h.FIXTURE_TOOL;
const LINKS = h.readTable(path.join(DATA, 'bin-links.txt'));
const TOOL_NAMES = LINKS.map(([link]) => link).filter((link) => link.startsWith('.bin/')).map((link) => link.slice(5));
const VERSIONS = new Map(h.readTable(path.join(DATA, 'package-folders.txt')));
const LESSC_VERSION = 'lessc 4.1.2 (Less Compiler) [JavaScript]\n';

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function larvix(args, options = {}) {
  return h.run(h.larvixExe(), args, { cwd: os.tmpdir(), ...options });
}

// The package each tool's link leads to: "../less/bin/lessc" -> less 4.1.2.
function expectedPackage(tool) {
  const [, target] = LINKS.find(([link]) => link === `.bin/${tool}`);
  const name = target.split('/')[1];
  return `${name} ${VERSIONS.get(name)}`;
}

async function runtimeVersion() {
  const r = await larvix(['-p', 'process.version'], { env: { ...process.env, RUR_EXECPATH: 'RUR_INVOKE_NODEJS' } });
  assert.strictEqual(r.status, 0, h.describeRun(r));
  return r.stdout.toString().trim();
}

test('the launcher\'s own options', async (t) => {
  const version = await runtimeVersion();
  const usage = (stdout) => {
    const lines = stdout.split('\n');
    assert.match(lines[0], /^Usage: larvix TOOL \[ARGUMENT\.\.\.\]$/);
    const tools = lines.slice(lines.indexOf('Tools:') + 1).filter(Boolean).map((line) => line.trim());
    assert.deepStrictEqual(tools, TOOL_NAMES);
  };
  const cases = [
    { args: ['--help'], status: 0, stdout: usage },
    { args: ['-h'], status: 0, stdout: usage },
    { args: ['--help', 'lessc'], status: 0, stdout: usage },
    { args: ['--list'], status: 0, stdout: (out) => assert.strictEqual(out, TOOL_NAMES.join('\n') + '\n') },
    {
      args: ['--version'],
      status: 0,
      stdout: (out) => assert.strictEqual(out, `larvix 1.0.0 (runtime: Node.js ${version})\n` +
        TOOL_NAMES.map((tool) => `  ${tool}: ${expectedPackage(tool)}\n`).join('')),
    },
    {
      // Only the first word can be an option: later ones are the tool's.
      args: ['lessc', '--version'], status: 0, stdout: (out) => assert.strictEqual(out, LESSC_VERSION),
    },
    {
      args: ['--install'], status: 2, stdout: '',
      stderr: 'larvix: --install needs a folder (larvix --install DIR)\n',
    },
    {
      args: [], status: 2,
      stdout: (out) => { assert.match(out, /^exec warning: Missing binary!\n/); usage(out.slice(out.indexOf('\n') + 1)); },
    },
    {
      args: ['lesscc'], status: 127, stdout: '',
      stderr: 'larvix: no tool named \'lesscc\' (larvix --list shows them)\n',
    },
    { args: ['../less/bin/lessc', '--version'], status: 0, stdout: LESSC_VERSION },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.args), async () => {
      const r = await larvix(c.args);
      assert.strictEqual(r.status, c.status, h.describeRun(r));
      if (typeof c.stdout === 'function') c.stdout(r.stdout.toString());
      else assert.strictEqual(r.stdout.toString(), c.stdout);
      assert.strictEqual(r.stderr.toString(), c.stderr || '');
    });
  }
});

test('started under a tool\'s name, the executable is that tool', async (t) => {
  const dir = scratch(t);
  const exe = h.larvixExe();
  fs.symlinkSync(exe, path.join(dir, 'lessc'));
  fs.symlinkSync(exe, path.join(dir, 'mytools'));
  fs.copyFileSync(exe, path.join(dir, 'uglifyjs'));
  fs.chmodSync(path.join(dir, 'uglifyjs'), 0o755);
  fs.linkSync(path.join(dir, 'uglifyjs'), path.join(dir, 'uglifycss'));
  fs.writeFileSync(path.join(dir, 'in.css'), 'a  {  color : red ; }\n');
  const cases = [
    // A link named lessc: every word is lessc's, its own options included.
    { name: 'lessc', args: ['--version'], stdout: LESSC_VERSION },
    { name: 'lessc', args: ['--help'], same: ['lessc', '--help'] },
    { name: 'lessc', args: ['--list'], same: ['lessc', '--list'] },
    // A copy, and a hard link to that copy.
    { name: 'uglifyjs', args: ['-V'], stdout: 'uglify-js 3.15.2\n' },
    { name: 'uglifycss', args: ['in.css'], stdout: 'a{color:red}\n' },
    // A link whose name is no tool behaves as the executable's own name.
    { name: 'mytools', args: ['lessc', '--version'], stdout: LESSC_VERSION },
    { name: 'mytools', args: ['--list'], stdout: TOOL_NAMES.join('\n') + '\n' },
  ];
  for (const c of cases) {
    await t.test(`${c.name} ${c.args.join(' ')}`, async () => {
      const r = await h.run(path.join(dir, c.name), c.args, { cwd: dir });
      if (c.same) {
        const direct = await larvix(c.same, { cwd: dir });
        h.assertSameRun(r, direct);
        assert.ok(r.stdout.length + r.stderr.length > 0, h.describeRun(r));
        assert.doesNotMatch(r.stdout.toString(), /^Usage: larvix/);
      } else {
        assert.strictEqual(r.status, 0, h.describeRun(r));
        assert.strictEqual(r.stdout.toString(), c.stdout);
        assert.strictEqual(r.stderr.length, 0, h.describeRun(r));
      }
    });
  }
  await t.test('the name comes from how it was started, not from the file it resolves to', async () => {
    // The same file started under the name "lessc" through PATH.
    const r = await h.run('/bin/sh', ['-c', 'lessc --version'], { cwd: dir, env: { ...process.env, PATH: `${dir}:${process.env.PATH}` } });
    assert.strictEqual(r.stdout.toString(), LESSC_VERSION, h.describeRun(r));
    const mine = await h.run(path.join(dir, 'mytools'), [], { cwd: dir });
    assert.strictEqual(mine.status, 2, h.describeRun(mine));
  });
});

test('--install DIR links every tool to the executable, and never replaces anything else', async (t) => {
  const dir = scratch(t);
  const bin = path.join(dir, 'new', 'bin');
  const exe = h.larvixExe();

  await t.test('a new folder gets one link per tool', async () => {
    const r = await larvix(['--install', bin]);
    assert.strictEqual(r.status, 0, h.describeRun(r));
    assert.strictEqual(r.stdout.length + r.stderr.length, 0, h.describeRun(r));
    assert.deepStrictEqual(fs.readdirSync(bin).sort(), TOOL_NAMES);
    for (const tool of TOOL_NAMES) assert.strictEqual(fs.readlinkSync(path.join(bin, tool)), exe);
    const lessc = await h.run(path.join(bin, 'lessc'), ['--version']);
    assert.strictEqual(lessc.stdout.toString(), LESSC_VERSION, h.describeRun(lessc));
  });

  await t.test('installing again keeps the links and reports nothing', async () => {
    const r = await larvix(['--install', bin]);
    assert.strictEqual(r.status, 0, h.describeRun(r));
    assert.strictEqual(r.stderr.length, 0);
    assert.deepStrictEqual(fs.readdirSync(bin).sort(), TOOL_NAMES);
  });

  await t.test('a file, a foreign link and a dangling link in the way are skipped and reported', async () => {
    const mixed = path.join(dir, 'mixed');
    fs.mkdirSync(mixed);
    fs.writeFileSync(path.join(mixed, 'lessc'), 'my own lessc\n');
    fs.symlinkSync('/bin/true', path.join(mixed, 'uglifyjs'));
    fs.symlinkSync(path.join(dir, 'gone'), path.join(mixed, 'semver'));
    fs.mkdirSync(path.join(mixed, 'uuid'));
    const r = await larvix(['--install', mixed]);
    assert.strictEqual(r.status, 1, h.describeRun(r));
    const skipped = r.stderr.toString().split('\n').filter(Boolean).sort();
    assert.deepStrictEqual(skipped, ['lessc', 'semver', 'uglifyjs', 'uuid'].map((tool) =>
      `larvix: skipped ${path.join(mixed, tool)}: it exists and is not a link to this executable`));
    assert.strictEqual(fs.readFileSync(path.join(mixed, 'lessc'), 'utf8'), 'my own lessc\n');
    assert.strictEqual(fs.readlinkSync(path.join(mixed, 'uglifyjs')), '/bin/true');
    assert.strictEqual(fs.readlinkSync(path.join(mixed, 'semver')), path.join(dir, 'gone'));
    assert.ok(fs.statSync(path.join(mixed, 'uuid')).isDirectory());
    for (const tool of TOOL_NAMES.filter((name) => !['lessc', 'semver', 'uglifyjs', 'uuid'].includes(name))) {
      assert.strictEqual(fs.readlinkSync(path.join(mixed, tool)), exe, tool);
    }
    assert.deepStrictEqual(fs.readdirSync(mixed).filter((name) => name.startsWith('.')), [], 'temporary links left behind');
  });

  await t.test('a folder that cannot be made: one line, status 1', async () => {
    const file = path.join(dir, 'a-file');
    fs.writeFileSync(file, '');
    const r = await larvix(['--install', path.join(file, 'bin')]);
    assert.strictEqual(r.status, 1, h.describeRun(r));
    assert.match(r.stderr.toString(), new RegExp(`^larvix: cannot make the folder ${path.join(file, 'bin')}: .*\\n$`));
  });
});

// A direct, marked child run of the tool script: what the launcher used to
// start, and what a tool run through the launcher must not be able to tell
// apart from.
function runMarkedChild(script, args) {
  const exe = h.fixtureExe();
  return h.run(exe, [script, ...args], { cwd: os.tmpdir(), env: { ...process.env, RUR_EXECPATH: exe } });
}

test('a tool run by the launcher sees what a directly started tool sees', async (t) => {
  const script = h.FIXTURE_SCRIPT;
  for (const args of [['inspect'], ['inspect', 'with words', '--and', '-flags', '']]) {
    await t.test(args.join(' '), async () => {
      const viaLauncher = await h.run(h.fixtureExe(), [TOOL, ...args], { cwd: os.tmpdir() });
      const direct = await runMarkedChild(script, args);
      h.assertSameRun(viaLauncher, direct);
      const seen = JSON.parse(viaLauncher.stdout.toString());
      assert.deepStrictEqual(seen.argv, [h.fixtureExe(), script, ...args]);
      assert.strictEqual(seen.isMain, true);
      assert.strictEqual(seen.mainModule, true);
      assert.strictEqual(seen.filename, script);
      assert.strictEqual(seen.mainFilename, script);
      assert.deepStrictEqual(seen.launcherModules, []);
      assert.strictEqual(seen.exitCode, null);
    });
  }
});

// Real work long enough to be interrupted: lodash three times over.
function bigScript(dir) {
  const lodash = path.join(h.BUILD, 'tool-inputs/node_modules/lodash/lodash.js');
  const file = path.join(dir, 'big.js');
  const text = fs.readFileSync(lodash, 'utf8');
  fs.writeFileSync(file, [1, 2, 3].map((n) => `(function part${n}(){${text}\n})();`).join('\n'));
  return file;
}

// CPU seconds a process has used so far, from /proc (0 once it is gone).
function cpuSeconds(pid) {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch (_) {
    return 0;
  }
}

test('an interrupt during real work ends the run with status 130 and leaves no process', async (t) => {
  const dir = scratch(t);
  const file = bigScript(dir);
  let pid;
  const r = await h.run(h.larvixExe(), ['uglifyjs', file, '-c', '-m', '-o', path.join(dir, 'out.js')], {
    cwd: dir,
    onSpawn: (child) => {
      pid = child.pid;
      const poll = setInterval(() => {
        if (cpuSeconds(child.pid) >= 0.5) { clearInterval(poll); process.kill(child.pid, 'SIGINT'); }
      }, 20);
      child.on('exit', () => clearInterval(poll));
    },
  });
  assert.strictEqual(r.signal, 'SIGINT', h.describeRun(r));
  assert.strictEqual(128 + os.constants.signals[r.signal], 130);
  assert.strictEqual(fs.existsSync(path.join(dir, 'out.js')), false, 'the run finished before the interrupt');
  assert.throws(() => process.kill(-pid, 0), { code: 'ESRCH' }, 'a process of the run is still there');
});
