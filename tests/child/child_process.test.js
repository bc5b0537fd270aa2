'use strict';
// The child-process layer, from a packaged process of the real executable
// (this file is its entrypoint): which program each kind of call starts,
// with which mark, and what the layer leaves as the runtime has it.

// Started by the entrypoint case below: report and stop.
if (process.argv[2] === '--report-self') {
  process.stdout.write(JSON.stringify({
    script: __filename, packaged: Boolean(process.rur), args: process.argv.slice(3),
  }) + '\n');
  return;
}

const test = require('node:test');
const assert = require('node:assert');
const cp = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const util = require('util');

const EXE = process.execPath;
const REPORT = path.join(__dirname, 'fixtures', 'report.js');
const PLAIN_ENV = { ...process.env, RUR_EXECPATH: 'RUR_INVOKE_NODEJS' };
const LESSC_VERSION = 'lessc 4.1.2 (Less Compiler) [JavaScript]\n';

// The official node that runs are compared with, as the shell suites find it.
function officialNode() {
  if (process.env.LARVIX_STOCK_NODE) return process.env.LARVIX_STOCK_NODE;
  return cp.execFileSync('bash', [path.join(__dirname, '../reference/official-node.sh')])
    .toString().trim();
}

function packagedReport(args) {
  return { script: REPORT, packaged: true, execPath: EXE, args, mark: null };
}

function finished(child) {
  return new Promise((resolve, reject) => {
    let stdout = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.once('error', reject);
    child.once('close', (status) => resolve({ status, stdout }));
  });
}

function fromFork(child) {
  return new Promise((resolve, reject) => {
    child.once('message', resolve);
    child.once('error', reject);
  });
}

test('a child that names the runtime runs this executable with the mark', async (t) => {
  const quoted = `${REPORT} 'a b'`;
  const starts = [
    ['spawn node', async () => (await finished(cp.spawn('node', [REPORT, 'a b']))).stdout],
    ['spawnSync node', () => cp.spawnSync('node', [REPORT, 'a b']).stdout.toString()],
    ['spawnSync node, undefined options', () => cp.spawnSync('node', [REPORT, 'a b'], undefined).stdout.toString()],
    ['execFileSync node, null options', () => cp.execFileSync('node', [REPORT, 'a b'], null).toString()],
    ['spawnSync argv[0]', () => cp.spawnSync(process.argv[0], [REPORT, 'a b']).stdout.toString()],
    ['spawnSync node, shell set', () => cp.spawnSync('node', [quoted], { shell: true }).stdout.toString()],
    ['spawnSync whole command, shell set', () => cp.spawnSync(`node ${quoted}`, { shell: true }).stdout.toString()],
    ['exec node', async () => (await util.promisify(cp.exec)(`node ${quoted}`)).stdout],
    ['exec "node"', async () => (await util.promisify(cp.exec)(`"node" ${quoted}`)).stdout],
    ['exec, null options', () => new Promise((resolve, reject) => {
      cp.exec(`node ${quoted}`, null, (error, stdout) => (error ? reject(error) : resolve(stdout)));
    })],
    ['execSync node', () => cp.execSync(`node ${quoted}`).toString()],
    ['execFile execPath', async () => (await util.promisify(cp.execFile)(EXE, [REPORT, 'a b'])).stdout],
    ['execFile node, null options', () => new Promise((resolve, reject) => {
      cp.execFile('node', [REPORT, 'a b'], null, (error, stdout) => (error ? reject(error) : resolve(stdout)));
    })],
    ['execFileSync execPath', () => cp.execFileSync(EXE, [REPORT, 'a b']).toString()],
    ['sh -c node', () => cp.spawnSync('sh', ['-c', `node ${quoted}`]).stdout.toString()],
    ['sh -c "node"', () => cp.spawnSync('sh', ['-c', `"node" ${quoted}`]).stdout.toString()],
    ['a shell started through execFile with -c', () => cp.execFileSync('sh', ['-c', `node ${quoted}`, 'zero']).toString()],
  ];
  for (const [name, start] of starts) {
    await t.test(name, async () => {
      const stdout = await start();
      assert.deepStrictEqual(JSON.parse(stdout), packagedReport(['a b']));
    });
  }
});

test('fork starts this executable, marked, with its IPC channel', async (t) => {
  const forks = [
    ['default program', () => cp.fork(REPORT, ['a b'])],
    ['program "node"', () => cp.fork(REPORT, ['a b'], { execPath: 'node' })],
    ['options only, no arguments', () => cp.fork(REPORT, { execArgv: [] })],
  ];
  for (const [name, start] of forks) {
    await t.test(name, async () => {
      const info = await fromFork(start());
      const args = name === 'options only, no arguments' ? [] : ['a b'];
      assert.deepStrictEqual(info, packagedReport(args));
    });
  }
});

// process.execve exists from release 23 on; the replaced process is
// started here as a child reading its script from standard input.
test('process.execve of a program that names the runtime runs this executable', {
  skip: typeof process.execve !== 'function' && 'this release has no process.execve',
}, async (t) => {
  const quoted = `${REPORT} 'a b'`;
  const calls = [
    ['node', `process.execve('node', ['node', ${JSON.stringify(REPORT)}, 'a b'])`],
    ['execPath, own environment', `process.execve(process.execPath, [process.execPath, ${JSON.stringify(REPORT)}, 'a b'], { ...process.env })`],
    ['sh -c node', `process.execve('/bin/sh', ['sh', '-c', ${JSON.stringify(`node ${quoted}`)}])`],
  ];
  for (const [name, script] of calls) {
    await t.test(name, () => {
      const result = cp.spawnSync(EXE, ['-'], { input: script });
      assert.strictEqual(result.status, 0, result.stderr.toString());
      assert.deepStrictEqual(JSON.parse(result.stdout), packagedReport(['a b']));
    });
  }
});

// A start of this executable itself with a script (from the snapshot or the
// disk, or "-" for standard input) runs it packaged; one that begins with a
// runtime option is read as the runtime's command line reads it, so it does
// what the official node does.
test('starts of this executable itself, beside the official node', async (t) => {
  const official = officialNode();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-starts-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const disk = path.join(dir, 'disk.js');
  fs.writeFileSync(disk, 'console.log(JSON.stringify([path.basename(__filename), process.argv.slice(2)]));\n'
    .replace('path.', "require('path')."));
  const lesscOnDisk = path.join(__dirname, '../../app/node_modules/less/bin/lessc');
  const lesscInSnapshot = '/snapshot/larvix/node_modules/less/bin/lessc';
  const fromStdin = 'console.log(JSON.stringify([__filename, process.argv.slice(2)]))';
  const run = (program, args, input) => {
    const r = cp.spawnSync(program, args, { cwd: dir, input: input === undefined ? '' : input });
    return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
  };
  const shell = (command) => {
    try {
      return { status: 0, stdout: cp.execSync(command, { cwd: dir, stdio: 'pipe' }).toString(), stderr: '' };
    } catch (error) {
      return { status: error.status, stdout: error.stdout.toString(), stderr: error.stderr.toString() };
    }
  };
  const starts = [
    // name, the packaged start, the official node's
    ['-e', (node) => run(node, ['-e', 'console.log(6 * 7, typeof require, process.argv.length)'])],
    ['-p', (node) => run(node, ['-p', 'process.version'])],
    ['--version', (node) => run(node, ['--version'])],
    ['-v', (node) => run(node, ['-v'])],
    ['--eval with an exit status', (node) => run(node, ['--eval', 'process.exitCode = 3'])],
    ['an option before -e', (node) => run(node, ['--no-deprecation', '-e', 'new Buffer(1); console.log("quiet")'])],
    ['-e through exec', (node) => shell(`${node === EXE ? 'node' : node} -e 'console.log(typeof process.rur)'`)],
    ['--version through sh -c', (node) => run('sh', ['-c', `${node === EXE ? 'node' : node} --version`])],
    ['-p with shell set', (node) => (node === EXE
      ? cp.spawnSync('node', ['-p', '"typeof process.rur"'], { shell: true, cwd: dir })
      : cp.spawnSync(node, ['-p', 'typeof process.rur'], { cwd: dir })).stdout.toString()],
    ['a disk script', (node) => run(node, [disk, 'a b'])],
    ['a disk script by a relative path', (node) => run(node, ['disk.js', 'a b'])],
    ['"-" reads the script from standard input', (node) => run(node, ['-', 'x'], fromStdin)],
    ['no arguments read the script from standard input', (node) => run(node, [], fromStdin)],
    ['a carried script, from the snapshot and from the disk tree',
      (node) => run(node, [node === EXE ? lesscInSnapshot : lesscOnDisk, '--version'])],
  ];
  for (const [name, start] of starts) {
    await t.test(name, () => assert.deepStrictEqual(start(EXE), start(official)));
  }
});

test('starting the entry script by its own path runs that script', () => {
  const result = cp.spawnSync(__filename, ['--report-self', 'x y']);
  assert.strictEqual(result.status, 0, result.stderr.toString());
  assert.deepStrictEqual(JSON.parse(result.stdout), {
    script: __filename, packaged: true, args: ['x y'],
  });
});

test('a script read from standard input: "-" or no script at all', async (t) => {
  for (const args of [['-'], []]) {
    await t.test(JSON.stringify(args), () => {
      const result = cp.spawnSync('node', args, {
        input: 'console.log(typeof process.rur, require("path").basename(__filename), 6 * 7)',
      });
      assert.strictEqual(result.stderr.toString(), '');
      assert.strictEqual(result.stdout.toString(), 'object [stdin] 42\n');
    });
  }
});

test('RUR_INVOKE_NODEJS in the environment gives a plain runtime, down the line', () => {
  const child = cp.spawnSync('node', [REPORT, 'x'], { env: PLAIN_ENV });
  assert.deepStrictEqual(JSON.parse(child.stdout), {
    script: REPORT, packaged: false, execPath: EXE, args: ['x'], mark: 'RUR_INVOKE_NODEJS',
  });
  const grandchild = cp.spawnSync('node', ['-e',
    "process.stdout.write(require('child_process').execFileSync(process.execPath, ['-p', 'typeof process.rur']))",
  ], { env: PLAIN_ENV });
  assert.strictEqual(grandchild.stdout.toString(), 'undefined\n', grandchild.stderr.toString());
});

// Another program (a shell, make, a hook) that starts this executable in a
// way the layer cannot see gives it a fresh start: it runs the carried tool
// named by its first argument, as a user's start does.
test('the mark goes to no other program, so grandchildren start afresh', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-child-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const fresh = LESSC_VERSION;
  const again = path.join(dir, 'again.sh');
  fs.writeFileSync(again, `exec "${EXE}" lessc "$@"\n`);
  fs.writeFileSync(path.join(dir, 'Makefile'), 'all:\n\t@"$(LARVIX)" lessc --version\n');
  const onPath = { ...process.env, PATH: `${path.dirname(EXE)}:${process.env.PATH}` };
  const starts = [
    ['a program that is not this executable sees no mark',
      () => cp.execFileSync('sh', ['-c', 'printf %s "${RUR_EXECPATH-unset}"']), 'unset'],
    ['sh -c with the executable found on the search path',
      () => cp.execFileSync('sh', ['-c', `${path.basename(EXE)} lessc --version`], { env: onPath }), fresh],
    ['sh -c with the executable named through a variable',
      () => cp.execFileSync('sh', ['-c', '"$LARVIX_SELF" lessc --version'],
        { env: { ...process.env, LARVIX_SELF: EXE } }), fresh],
    ['a shell script file', () => cp.execFileSync('sh', [again, '--version']), fresh],
    ['make', () => cp.execFileSync('make', ['-s', '-C', dir, `LARVIX=${EXE}`]), fresh],
    ['exec of a command that starts a shell',
      () => cp.execSync(`sh -c '${path.basename(EXE)} lessc --version'`, { env: onPath }), fresh],
  ];
  for (const [name, start, expected] of starts) {
    await t.test(name, () => assert.strictEqual(start().toString(), expected));
  }
});

test('only the start of a command names the program', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-fake-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'node'), '#!/bin/sh\necho "fake node $*"\n', { mode: 0o755 });
  const env = { ...process.env, PATH: `${dir}:${process.env.PATH}` };
  const commands = [
    // command, what runs
    ['cd . && node hello', 'fake node hello\n'],
    ['X=1 node hello', 'fake node hello\n'],
    ['true; node hello', 'fake node hello\n'],
    ['nodex=1; node hello', 'fake node hello\n'],
  ];
  for (const [command, expected] of commands) {
    await t.test(command, () => {
      assert.strictEqual(cp.execSync(command, { env }).toString(), expected);
      assert.strictEqual(cp.spawnSync('sh', ['-c', command], { env }).stdout.toString(), expected);
    });
  }
  await t.test('the same PATH, the runtime named first', () => {
    const out = cp.execSync(`node ${REPORT} 'a b'`, { env });
    assert.deepStrictEqual(JSON.parse(out), packagedReport(['a b']));
  });
});

test("the caller's objects", async (t) => {
  await t.test('options without env gain a marked copy of the environment', () => {
    const options = { stdio: 'ignore' };
    cp.spawnSync('node', [REPORT], options);
    assert.strictEqual(options.env.RUR_EXECPATH, EXE);
    assert.strictEqual(options.env.PATH, process.env.PATH);
    assert.strictEqual(process.env.RUR_EXECPATH, undefined);
  });
  await t.test("the caller's env object gains the mark", () => {
    const env = { PATH: process.env.PATH };
    cp.spawnSync(EXE, [REPORT], { env });
    assert.strictEqual(env.RUR_EXECPATH, EXE);
  });
  await t.test('options of another program are left alone', () => {
    const options = { stdio: 'ignore' };
    const env = { PATH: process.env.PATH };
    cp.spawnSync('true', [], options);
    cp.spawnSync('true', [], { env });
    assert.deepStrictEqual([options, env], [{ stdio: 'ignore' }, { PATH: process.env.PATH }]);
  });
  await t.test('an env that is no object is read by its own keys, as the runtime reads it', () => {
    const out = cp.execFileSync(EXE, ['-p', 'Object.keys(process.env).sort().join()'], { env: 'x' });
    assert.strictEqual(out.toString(), '0,RUR_EXECPATH\n');
    assert.deepStrictEqual(JSON.parse(cp.execFileSync(EXE, [REPORT], { env: 'x' })), packagedReport([]));
  });
  await t.test('process.env handed over is copied, never marked', () => {
    const options = { env: process.env };
    const out = cp.execFileSync(EXE, [REPORT], options);
    assert.deepStrictEqual(JSON.parse(out), packagedReport([]));
    assert.notStrictEqual(options.env, process.env);
    assert.strictEqual(process.env.RUR_EXECPATH, undefined);
  });
  await t.test("the command after -c is rewritten in the caller's array, the mark for it alone", () => {
    const args = ['-c', `node ${REPORT} x`];
    cp.spawnSync('sh', args);
    assert.strictEqual(args[1], `RUR_EXECPATH=${EXE} ${EXE} ${REPORT} x`);
  });
  await t.test('the argument array of a self-named program is left alone', () => {
    const args = [REPORT, '-c', 'node x'];
    const out = cp.spawnSync('node', args).stdout;
    assert.deepStrictEqual(args, [REPORT, '-c', 'node x']);
    assert.deepStrictEqual(JSON.parse(out), packagedReport(['-c', 'node x']));
  });
});

test('promise forms of exec and execFile', async (t) => {
  await t.test('util.promisify gives the custom forms', () => {
    assert.strictEqual(util.promisify(cp.exec), cp.exec[util.promisify.custom]);
    assert.strictEqual(util.promisify(cp.execFile), cp.execFile[util.promisify.custom]);
    const descriptor = Object.getOwnPropertyDescriptor(cp.exec, util.promisify.custom);
    assert.deepStrictEqual([descriptor.enumerable, descriptor.writable, descriptor.configurable],
      [false, false, false]);
  });
  await t.test('exec resolves with both outputs and carries the child', async () => {
    const promise = util.promisify(cp.exec)(`node ${REPORT} x; echo err >&2`);
    assert.ok(promise.child instanceof cp.ChildProcess);
    const { stdout, stderr } = await promise;
    assert.deepStrictEqual(JSON.parse(stdout), packagedReport(['x']));
    assert.strictEqual(stderr, 'err\n');
  });
  await t.test('a failed command rejects with the outputs on the error', async () => {
    await assert.rejects(util.promisify(cp.exec)('printf out; printf err >&2; exit 3'),
      (error) => error.code === 3 && error.stdout === 'out' && error.stderr === 'err');
    await assert.rejects(util.promisify(cp.execFile)('sh', ['-c', 'printf out; exit 2']),
      (error) => error.code === 2 && error.stdout === 'out' && error.stderr === '');
  });
});

// Calls with arguments the layer does not rewrite reach the runtime as they
// would without it: the outcome here must be the outcome in a plain runtime.
const OUTCOME_SOURCE = `
async function outcome(cp, expression) {
  const shape = (value) => (Buffer.isBuffer(value) ? value.toString()
    : Array.isArray(value) ? value.map(shape) : value === undefined ? '(undefined)' : value);
  try {
    return { value: shape(await new Function('cp', 'return ' + expression)(cp)) };
  } catch (error) {
    return { error: { code: error.code, status: error.status, message: error.message } };
  }
}`;
const outcome = new Function(`${OUTCOME_SOURCE}; return outcome;`)();

test('odd arguments behave as the runtime has them', async (t) => {
  const calls = [
    "cp.spawnSync(42)",
    "cp.spawnSync('')",
    "cp.spawn(null)",
    "cp.spawnSync('sh', 'not a list')",
    "cp.spawnSync('true', [], [])",
    "cp.spawnSync('sh', ['-c', 'exit 5'], null).status",
    "cp.spawnSync('sh', ['-c', 'echo ok'], undefined).stdout",
    "cp.spawnSync('sh', null, { input: 'echo from stdin' }).stdout",
    "cp.spawnSync('sh', ['-c', 'echo ok'], () => {})",
    "cp.execFileSync('sh', ['-c', 'echo ok'], () => {})",
    `new Promise((resolve) => cp.fork(${JSON.stringify(REPORT)}, null, null).on('message', (m) => resolve(m.args)))`,
    `new Promise((resolve) => cp.fork(${JSON.stringify(REPORT)}, ['x'], undefined).on('message', (m) => resolve(m.args)))`,
    "cp.fork('/x.js', () => {})",
    "cp.execFileSync('echo', () => {})",
    "cp.execFileSync('echo', null, () => {})",
    "cp.spawnSync('sh', ['-c', 42]).status",
    "cp.spawnSync('sh', ['-c', 'echo $0', 7]).stdout",
    "cp.execSync(null)",
    "cp.execSync(42)",
    "cp.execSync('echo hi', null)",
    "cp.execFileSync('sh', ['-c', 'exit 3'], null)",
    "cp.execFileSync('echo', null, null)",
    "cp.execFileSync('echo', ['a'], undefined)",
    "cp.execFile(7, () => {})",
    "cp.fork(42)",
    "new Promise((resolve) => cp.exec('echo hi', null, (error, out) => resolve([error, out])))",
    "new Promise((resolve) => cp.exec('echo hi', undefined, (error, out) => resolve([error, out])))",
    "new Promise((resolve) => cp.execFile('echo', ['hi'], null, (error, out) => resolve([error, out])))",
    "new Promise((resolve) => cp.execFile('echo', null, (error, out) => resolve([error, out])))",
  ];
  for (const call of calls) {
    await t.test(call, async () => {
      const here = await outcome(cp, call);
      const plain = cp.spawnSync(EXE, ['-e',
        `${OUTCOME_SOURCE}; outcome(require('child_process'), ${JSON.stringify(call)})` +
        '.then((o) => process.stdout.write(JSON.stringify(o)));',
      ], { env: PLAIN_ENV });
      assert.strictEqual(plain.stderr.toString(), '');
      assert.deepStrictEqual(JSON.parse(JSON.stringify(here)), JSON.parse(plain.stdout));
    });
  }
});
