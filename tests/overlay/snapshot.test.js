'use strict';
// The overlay on the real snapshot of build/larvix: metadata, listings and
// real paths of the tool tree, the module loader's probes and the promise
// API.  Runs as the entrypoint of a packaged process (tests/run-in-larvix.sh).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const util = require('util');

const APP = '/snapshot/larvix';
const BIN = APP + '/node_modules/.bin';
const LESSC = BIN + '/lessc';
const LESSC_TARGET = APP + '/node_modules/less/bin/lessc';
const APP_ON_DISK = path.join(process.env.LARVIX_ROOT, 'app');
const TOOLS = ['errno', 'esparse', 'esvalidate', 'image-size', 'js-yaml', 'lessc', 'lesslint',
  'mime', 'mkdirp', 'needle', 'semver', 'sshpk-conv', 'sshpk-sign', 'sshpk-verify',
  'uglifycss', 'uglifyjs', 'uuid'];

function notIncludedMessage(kind, file) {
  return `${kind} '${file.replace(/^\/snapshot/, '/**')}' was not included into executable ` +
    'at compilation stage. An executable holds the files npm would publish of its app, and ' +
    'its dependencies; larvix-image --include stores others.';
}

test('listings of the snapshot', async (t) => {
  const cases = [
    ['/snapshot', ['larvix']],
    [APP, ['package.json', 'src', 'node_modules']],
    [APP + '/src', ['bin.js', 'index.js']],
  ];
  for (const [folder, names] of cases) {
    await t.test(folder, async () => {
      assert.deepStrictEqual(fs.readdirSync(folder), names);
      assert.deepStrictEqual(await util.promisify(fs.readdir)(folder), names);
      assert.deepStrictEqual(await fs.promises.readdir(folder), names);
    });
  }
  await t.test('the tools folder holds the 17 tool names', () => {
    assert.deepStrictEqual(fs.readdirSync(BIN).sort(), TOOLS);
  });
  await t.test('the root lists the disk and "snapshot" last', () => {
    const listing = fs.readdirSync('/');
    assert.strictEqual(listing[listing.length - 1], 'snapshot');
    for (const name of fs.readdirSync('/etc/..')) assert.ok(listing.includes(name), name);
  });
  await t.test('a link to a file is no folder', () => {
    assert.throws(() => fs.readdirSync(LESSC), { code: 'ENOTDIR', path: LESSC });
  });
  await t.test('a missing folder', () => {
    assert.throws(() => fs.readdirSync(APP + '/none'),
      { code: 'ENOENT', rur: true, message: notIncludedMessage('Directory', APP + '/none') });
  });
});

test('a .bin link stats and resolves as its target', () => {
  for (const method of ['statSync', 'lstatSync']) {
    const stats = fs[method](LESSC);
    assert.strictEqual(stats.isFile(), true);
    assert.strictEqual(stats.isSymbolicLink(), false);
    assert.strictEqual(stats.mode, 0o100755);
    assert.strictEqual(stats.size, fs.statSync(path.join(APP_ON_DISK, 'node_modules/less/bin/lessc')).size);
  }
  assert.strictEqual(fs.realpathSync(LESSC), LESSC_TARGET);
  assert.strictEqual(fs.realpathSync(APP + '/src/../package.json/'), APP + '/package.json');
  assert.strictEqual(fs.realpathSync(BIN), BIN);
  const folder = fs.statSync('/snapshot');
  assert.deepStrictEqual([folder.isDirectory(), folder.isFile(), folder.size, folder.mode],
    [true, false, 0, 0o40755]);
});

test('answers stay the same when a path is asked again, also past many other paths', () => {
  const ask = () => TOOLS.map((tool) => [fs.realpathSync(`${BIN}/${tool}`),
    fs.existsSync(`${BIN}/${tool}/../none`), fs.statSync(`${BIN}/${tool}`).size]);
  const first = ask();
  for (let i = 0; i < 10000; i += 1) {
    assert.strictEqual(fs.existsSync(`${APP}/none-${i}`), false);
  }
  assert.deepStrictEqual(ask(), first);
  assert.strictEqual(fs.realpathSync(LESSC), LESSC_TARGET);
  assert.strictEqual(fs.realpathSync(`${LESSC}/`), LESSC_TARGET);
});

test('stat reports the size on disk, reads the stored content', () => {
  // The image maker stores graceful-fs's main script with a prefix.
  const file = APP + '/node_modules/graceful-fs/graceful-fs.js';
  const onDisk = fs.readFileSync(path.join(APP_ON_DISK, 'node_modules/graceful-fs/graceful-fs.js'));
  assert.strictEqual(fs.statSync(file).size, onDisk.length);
  assert.ok(fs.readFileSync(file).length > onDisk.length);
});

test('whole-file reads of the manifest', async () => {
  const manifest = fs.readFileSync(path.join(APP_ON_DISK, 'package.json'));
  assert.ok(fs.readFileSync(APP + '/package.json').equals(manifest));
  assert.strictEqual(fs.readFileSync(APP + '/package.json', 'utf8'), manifest.toString());
  assert.strictEqual(await util.promisify(fs.readFile)(APP + '/package.json', 'utf8'), manifest.toString());
  assert.throws(() => fs.readFileSync(APP + '/src'), (error) => error.code === 'EISDIR' &&
    !('path' in error));
  assert.throws(() => fs.readFileSync(APP + '/extra.txt'),
    { rur: true, message: notIncludedMessage('File', APP + '/extra.txt') });
  assert.throws(() => fs.openSync(APP + '/extra.txt'),
    { rur: true, errno: -2, message: notIncludedMessage('File or directory', APP + '/extra.txt') });
});

// The module loaders' stat probe, which the start-up script answers on the
// fs binding.
const { internalModuleStat } = process.binding('fs');

test('module-loader probes', async (t) => {
  const cases = [
    [APP + '/src/bin.js', 0], [APP + '/src', 1], [APP + '/src/none.js', -2], [LESSC, 0],
  ];
  for (const [file, answer] of cases) {
    await t.test(file, () => assert.strictEqual(internalModuleStat(file), answer));
  }
  await t.test('require of a package folder loads its main', () => {
    const uglify = require(APP + '/node_modules/uglify-js');
    assert.strictEqual(typeof uglify.minify, 'function');
    assert.strictEqual(require.resolve(APP + '/node_modules/uglify-js'),
      APP + '/node_modules/uglify-js/tools/node.js');
  });
});

test('promise forms read the payload and write nothing to disk', async () => {
  const tmpFolders = () => fs.readdirSync(require('os').tmpdir()).filter((name) => name.startsWith('rur-'));
  const before = tmpFolders();
  const manifest = fs.readFileSync(APP + '/package.json');
  assert.strictEqual(await fs.promises.readFile(APP + '/package.json', 'utf8'), manifest.toString());
  const handle = await fs.promises.open(APP + '/package.json');
  const { bytesRead, buffer } = await handle.read(Buffer.alloc(manifest.length + 10), 0, manifest.length + 10, 0);
  assert.ok(buffer.subarray(0, bytesRead).equals(manifest));
  await assert.rejects(handle.write('x'), { code: 'EBADF', syscall: 'write' });
  await handle.close();
  assert.strictEqual((await fs.promises.stat(APP + '/package.json')).size, manifest.length);
  assert.deepStrictEqual(tmpFolders(), before);
});
