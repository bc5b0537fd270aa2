'use strict';
// Module hooks, seen from a script on disk that is the entrypoint of a
// packaged process of the hooks fixture (tests/modules/fixtures/hooks-app).
// Run by hooks.test.sh; FIXTURE_KIND says which image variant runs it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const Module = require('module');
const { Worker } = require('worker_threads');

const SRC = '/snapshot/larvix/src';
const HINT_START = "1) If you want to compile the package/file into executable";
// How the two compile paths show the module's wrapper function: the code
// cache path compiles the runtime's Module.wrap text, the runtime's own
// compile step builds a function from the bare content.
const CACHE_WRAPPER = 'function (exports, require, module, __filename, __dirname) { ';
const SOURCELESS_WRAPPER = 'function () { [native code] }';

function requireError(fn) {
  try {
    fn();
  } catch (error) {
    return error;
  }
  assert.fail('expected the require to fail');
}

function hintCount(message) {
  return message.split(HINT_START).length - 1;
}

test('a script with code cache and text runs from its cache', () => {
  const probe = require(`${SRC}/probe.js`);
  assert.strictEqual(probe.filename, `${SRC}/probe.js`);
  assert.strictEqual(probe.dirname, SRC);
  assert.strictEqual(probe.thisIsExports, true);
  assert.ok(probe.wrapper.startsWith(CACHE_WRAPPER + '// Reports'), probe.wrapper);
});

test('a script with text only is compiled by the runtime', () => {
  const name = 'computed';
  const probe = require(`${SRC}/${name}`);
  assert.strictEqual(probe.filename, `${SRC}/computed.js`);
  assert.strictEqual(probe.dirname, SRC);
  assert.strictEqual(probe.thisIsExports, true);
  assert.ok(!probe.wrapper.startsWith(CACHE_WRAPPER), probe.wrapper);
  assert.match(probe.wrapper, /\/\/ Reports how it was compiled/);
});

test('a script stored as code cache alone', { skip: process.env.FIXTURE_KIND !== 'sourceless' }, () => {
  const probe = require(`${SRC}/sourceless.js`);
  assert.strictEqual(probe.filename, `${SRC}/sourceless.js`);
  assert.strictEqual(probe.dirname, SRC);
  assert.strictEqual(probe.thisIsExports, true);
  assert.strictEqual(probe.wrapper, SOURCELESS_WRAPPER);
  assert.strictEqual(fs.readFileSync(`${SRC}/sourceless.js`, 'utf8'),
    'source-code-not-available');
});

// A second compile of a script under the same name meets the engine's
// in-memory script cache, which a script without source must not confuse.
test('a cached script loads again under its name after leaving require.cache', async (t) => {
  const scripts = [
    ['with its text', `${SRC}/probe.js`, CACHE_WRAPPER + '// Reports'],
    ['without its text', `${SRC}/sourceless.js`, SOURCELESS_WRAPPER],
  ];
  for (const [name, file, wrapperStart] of scripts) {
    const skip = name === 'without its text' && process.env.FIXTURE_KIND !== 'sourceless';
    await t.test(name, { skip }, () => {
      const first = require(file);
      for (let round = 0; round < 3; round += 1) {
        delete require.cache[file];
        const again = require(file);
        assert.notStrictEqual(again, first, 'the script ran again');
        assert.deepStrictEqual(again, first);
        assert.ok(again.wrapper.startsWith(wrapperStart), again.wrapper);
      }
    });
  }
});

test('the require hint', async (t) => {
  const cases = [
    // name, request made from here, hint expected, code
    ['relative, three levels deep', `${SRC}/deep-a.js`, 1, 'MODULE_NOT_FOUND'],
    ['absolute inner request, relative outer one', `${SRC}/nested.js`, 1, 'MODULE_NOT_FOUND'],
    ['absolute inner request, absolute outer one', `${SRC}/abs-require.js`, 0, 'MODULE_NOT_FOUND'],
    ['disk ENOENT thrown by a snapshot module', `${SRC}/disk-thrower.js`, 0, 'ENOENT'],
    ['overlay ENOENT thrown by a snapshot module', `${SRC}/thrower.js`, 0, 'ENOENT'],
    ['absolute snapshot request', '/snapshot/larvix/missing', 0, 'MODULE_NOT_FOUND'],
    ['absolute disk request', '/opt/larvix-test/missing', 0, 'MODULE_NOT_FOUND'],
    ['relative request from a disk script', './no-such-module-here', 1, 'MODULE_NOT_FOUND'],
    ['bare package name', 'no-such-package-larvix', 1, 'MODULE_NOT_FOUND'],
  ];
  for (const [name, request, hints, code] of cases) {
    await t.test(name, () => {
      const error = requireError(() => require(request));
      assert.strictEqual(error.code, code);
      assert.strictEqual(hintCount(error.message), hints, error.message);
      if (hints) assert.ok(error.message.endsWith('process.execPath.'), error.message);
    });
  }
});

test('the disk ENOENT gets the hint where the request is relative', () => {
  // Loaded through a relative request from a module of the snapshot.
  const resolver = require(`${SRC}/resolver.js`);
  assert.strictEqual(resolver('./disk-thrower'), `${SRC}/disk-thrower.js`);
  const parent = require.cache[`${SRC}/resolver.js`];
  const error = requireError(() => parent.require('./disk-thrower'));
  assert.strictEqual(error.code, 'ENOENT');
  assert.strictEqual(hintCount(error.message), 1);
  const overlay = requireError(() => parent.require('./thrower'));
  assert.strictEqual(overlay.rur, true);
  assert.strictEqual(hintCount(overlay.message), 0);
});

test('a failed second resolution restores the path cache and the projection switch', () => {
  const keptCache = Module._pathCache;
  const error = requireError(() => require(`${SRC}/deep-a.js`));
  assert.strictEqual(error.code, 'MODULE_NOT_FOUND');
  assert.strictEqual(Module._pathCache, keptCache);
  // With the switch left on, stat would find the addon lying beside the
  // executable under any missing snapshot path of that name.
  assert.throws(() => fs.statSync(`${SRC}/beside.node`), { code: 'ENOENT' });
});

test('a missing .node request resolves to the file beside the executable', () => {
  const resolver = require(`${SRC}/resolver.js`);
  const beside = path.join(path.dirname(process.execPath), 'beside.node');
  assert.strictEqual(resolver('./beside.node'), beside);
  // Nothing of the second attempt stays: the switch is off again.
  assert.throws(() => fs.statSync(`${SRC}/beside.node`), { code: 'ENOENT' });
  assert.throws(() => resolver('./elsewhere.node'), { code: 'MODULE_NOT_FOUND' });
});

test('a script under a mountpoint compiles from disk and keeps its snapshot name', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-mount-'));
  try {
    fs.writeFileSync(path.join(dir, 'plugin.js'),
      'module.exports = { from: "disk", filename: __filename, dirname: __dirname };\n');
    process.rur.mount('/snapshot/larvix/plugins', dir);
    const plugin = require('/snapshot/larvix/plugins/plugin.js');
    assert.deepStrictEqual(plugin, {
      from: 'disk',
      filename: '/snapshot/larvix/plugins/plugin.js',
      dirname: '/snapshot/larvix/plugins',
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

function runWorker(file, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(file, { workerData });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`worker ended with ${code} before answering`)));
  });
}

test('a worker runs its own script, from the snapshot or from disk', async () => {
  const fromSnapshot = await runWorker(`${SRC}/worker.js`, 'snap');
  assert.deepStrictEqual(fromSnapshot, { filename: `${SRC}/worker.js`, workerData: 'snap' });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'larvix-worker-'));
  try {
    const file = path.join(dir, 'disk-worker.js');
    fs.writeFileSync(file, [
      "const { parentPort, workerData } = require('worker_threads');",
      'parentPort.postMessage({ filename: __filename, workerData, ' +
        'sees: require("/snapshot/larvix/src/probe.js").filename });',
    ].join('\n'));
    const fromDisk = await runWorker(file, 'disk');
    assert.deepStrictEqual(fromDisk, { filename: file, workerData: 'disk', sees: `${SRC}/probe.js` });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('this script is the main module', () => {
  assert.strictEqual(require.main, module);
  assert.strictEqual(process.argv[1], __filename);
});
