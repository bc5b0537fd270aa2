'use strict';
// The common module's rules, POSIX and Windows, as tables.  Runs in the
// plain runtime (node:test); the Windows variant is the same text loaded
// with a win32 process and the win32 path module, since its rules are pure.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const vm = require('vm');

const COMMON = path.join(process.env.LARVIX_ROOT, 'prelude', 'common.js');
const text = fs.readFileSync(COMMON, 'utf8');

// Loads the module's text as the prelude frame does: the body of a function
// of `exports`, seeing the enclosing `process` and `require`.
function load(platform) {
  const fake = { platform, cwd: process.cwd };
  const pathModule = platform === 'win32' ? path.win32 : path.posix;
  const req = (name) => (name === 'path' ? pathModule : require(name));
  const fill = vm.runInThisContext(`(function (process, require) { return function (exports) {\n${text}\n}; })`);
  const exports = {};
  fill(fake, req)(exports);
  return exports;
}

const posix = load('linux');
const win = load('win32');

function table(name, fn, rows) {
  test(name, () => {
    for (const [input, expected] of rows) {
      assert.deepStrictEqual(fn(input), expected, `${name}(${JSON.stringify(input)})`);
    }
  });
}

test('constants', () => {
  assert.deepStrictEqual(
    [posix.STORE_BLOB, posix.STORE_CONTENT, posix.STORE_LINKS, posix.STORE_STAT,
      posix.ALIAS_AS_RELATIVE, posix.ALIAS_AS_RESOLVABLE], [0, 1, 2, 3, 0, 1]);
});

test('the module also loads as a plain CommonJS module', () => {
  const mod = require(COMMON);
  assert.strictEqual(mod.insideSnapshot('/snapshot/x'), true);
});

test('the text ends on a line comment', () => {
  const last = text.replace(/\n+$/, '').split('\n').pop();
  assert.match(last, /^\s*\/\//);
});

table('insideSnapshot (POSIX)', posix.insideSnapshot, [
  ['/snapshot', true], ['/snapshot/', true], ['/snapshot/larvix/src/bin.js', true],
  ['/snapshot/../etc/hosts', true], ['/snapshotter', false], ['/snapshot2/a', false],
  ['snapshot/a', false], ['', false], [42, false], [undefined, false],
  [null, false], [Buffer.from('/snapshot/a'), true], [Buffer.from('/snapshotx'), false],
  [new Uint8Array(Buffer.from('/snapshot/a')), true],
  // Forms the kernel walks into /snapshot.
  ['//snapshot/a', true], ['//snapshot//larvix//x', true], ['/./snapshot', true],
  ['/etc/../snapshot/x', true], ['/../snapshot', true], ['/tmp/../snapshot/../etc/hosts', true],
  ['/tmp/snapshot', false], ['/tmp/../snapshot2', false], ['//snapshotx', false],
  ['/a/snapshot/../../b', false],
  // Values the runtime refuses are left to it.
  ['/snapshot/a\0b', false], [Buffer.from('/snapshot/\0'), false],
  [new URL('file:///snapshot/a'), true], [new URL('file:///tmp/a'), false],
  [new URL('file://localhost/snapshot/a'), true], [new URL('file:///snapshot/a%20b'), true],
  [{ href: 'file:///snapshot/a', protocol: 'file:', hostname: '', pathname: '/snapshot/a' }, true],
  [new URL('http://host/snapshot/a b'), false], [new URL('file://host/snapshot/a'), false],
  [new URL('file:///snapshot/a%2Fb'), false], [new URL('file:///snapshot/a%00b'), false],
  [new URL('file:///snapshot/100%'), false], [{ pathname: '/snapshot/a' }, false],
]);

table('namesFolder (POSIX)', posix.namesFolder, [
  ['/snapshot/a/', true], ['/snapshot/a/.', true], ['/snapshot/a', false], ['/snapshot/a.', false],
  ['/snapshot/a/..', false], ['/snapshot/.a', false], ['/', true],
]);

table('normalizePath (POSIX)', posix.normalizePath, [
  ['/snapshot/larvix/', '/snapshot/larvix'],
  ['/snapshot//larvix/./src/../package.json', '/snapshot/larvix/package.json'],
  ['/', '/'], ['', '.'], ['/snapshot/a\\', '/snapshot/a'], ['/snapshot/a/\\/', '/snapshot/a'],
  ['C:', 'C:'], ['//', '/'], [Buffer.from('/snapshot//x/'), '/snapshot/x'],
  [new URL('file:///snapshot/a%20b/'), '/snapshot/a b'],
  [new URL('file:///snapshot/na%C3%AFve/100%25'), '/snapshot/naïve/100%'],
  [new Uint8Array(Buffer.from('/snapshot//ü')), '/snapshot/ü'],
]);

test('normalizePath refuses non-path values with the path module\'s error', () => {
  for (const value of [42, undefined, null, {}]) {
    assert.throws(() => posix.normalizePath(value), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => posix.isRootPath(value), { code: 'ERR_INVALID_ARG_TYPE' });
  }
});

table('stripSnapshot (POSIX)', posix.stripSnapshot, [
  ['/snapshot', '/**/'], ['/snapshot/', '/**/'], ['/snapshot/a/b.js', '/**/a/b.js'],
  ['/snapshot//a/../b', '/**/b'], ['/tmp//x', '/tmp//x'], ['/snapshotx', '/snapshotx'],
]);

table('removeUplevels (POSIX)', posix.removeUplevels, [
  ['../../a/b', 'a/b'], ['..', '.'], ['../..', '.'], ['../', ''], ['a/../b', 'a/../b'],
  ['./a', './a'], ['..\\a', '..\\a'],
]);

test('isRootPath', () => {
  assert.strictEqual(posix.isRootPath('/'), true);
  assert.strictEqual(posix.isRootPath('/snapshot'), false);
  assert.strictEqual(posix.isRootPath(Buffer.from('/')), true);
  const here = process.cwd();
  try {
    process.chdir('/');
    assert.strictEqual(posix.isRootPath('.'), true);
    process.chdir(os.tmpdir());
    assert.strictEqual(posix.isRootPath('.'), false);
  } finally {
    process.chdir(here);
  }
});

test('image-maker naming (POSIX): the worked example', () => {
  const files = ['/build/app/src/a.js', '/build/app/node_modules/x/i.js', '/build/lib/b.js'];
  const denominator = posix.retrieveDenominator(files);
  assert.strictEqual(denominator, 6);
  assert.strictEqual(posix.substituteDenominator('/build/app/src/a.js', denominator), '/app/src/a.js');
  assert.strictEqual(posix.snapshotify('/app/src/a.js', '/'), '/snapshot/app/src/a.js');
  assert.strictEqual(posix.retrieveDenominator(['/work/app/src/a.js', '/work/app/package.json']), 9);
  assert.strictEqual(posix.retrieveDenominator(['/a/x.js', '/b/y.js']), 0);
  assert.strictEqual(posix.retrieveDenominator(['a/x.js', 'b/y.js']), 0);
  assert.throws(() => posix.retrieveDenominator([]), { code: 'ERR_ASSERTION' });
});

table('snapshotify', ([file, slash]) => posix.snapshotify(file, slash), [
  [['/', '/'], '/snapshot'], [['/a/b', '/'], '/snapshot/a/b'],
  [['D:\\x\\y', '/'], '/snapshot/x/y'], [['/a/b', '\\'], 'C:\\snapshot\\a\\b'],
  [['D:\\', '\\'], 'C:\\snapshot'], [['D:\\x', '\\'], 'C:\\snapshot\\x'], [['rel/a', '/'], 'rel/a'],
]);

table('file kinds', (file) => [posix.isPackageJson(file), posix.isDotJS(file),
  posix.isDotJSON(file), posix.isDotNODE(file)], [
  ['/a/package.json', [true, false, true, false]], ['/a/b.js', [false, true, false, false]],
  ['/a/addon.node', [false, false, false, true]], ['/a/lessc', [false, false, false, false]],
  ['/a/x.cjs', [false, false, false, false]],
]);

test('toNormalizedRealPath follows links on disk and keeps missing paths normal', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'common-'));
  try {
    fs.writeFileSync(path.join(dir, 'target.js'), '');
    fs.symlinkSync('target.js', path.join(dir, 'link.js'));
    assert.strictEqual(posix.toNormalizedRealPath(`${dir}//link.js/`), fs.realpathSync(path.join(dir, 'target.js')));
    assert.strictEqual(posix.toNormalizedRealPath('/snapshot/none/./x/'), '/snapshot/none/x');
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
});

table('insideSnapshot (Windows)', win.insideSnapshot, [
  ['C:\\snapshot\\a', true], ['D:/snapshot/a', true], ['c:\\snapshot/a', true], ['C:/snapshot\\a', true],
  ['C:\\snapshot', true], ['C:/snapshot', true], ['C:\\snapshotter', false], ['\\snapshot\\a', false],
  ['C:\\other\\snapshot', false], [new URL('file:///C:/snapshot/a'), true], [7, false],
  [new URL('file:///D:/snapshot/a%20b'), true], [new URL('http://host/C:/snapshot/a'), false],
  ['C:\\snapshot\\a\0b', false],
]);

table('namesFolder (Windows)', win.namesFolder, [
  ['C:\\snapshot\\a\\', true], ['C:\\snapshot\\a/', true], ['C:\\snapshot\\a\\.', true],
  ['C:\\snapshot\\a', false], ['C:\\snapshot\\a.', false],
]);

table('normalizePath (Windows)', win.normalizePath, [
  ['c:\\snapshot\\a\\', 'C:\\snapshot\\a'], ['d:/snapshot//a/./b/../c', 'D:\\snapshot\\a\\c'],
  ['D:\\', 'D:\\'], ['C:', 'C:'], ['C:\\snapshot\\a/', 'C:\\snapshot\\a'],
]);

table('stripSnapshot (Windows)', win.stripSnapshot, [
  ['C:\\snapshot', 'C:\\**\\'], ['C:\\snapshot\\rest\\x', 'C:\\**\\rest\\x'],
  ['C:\\tmp\\\\x', 'C:\\tmp\\\\x'],
]);

table('removeUplevels (Windows)', win.removeUplevels, [
  ['..\\..\\a\\b', 'a\\b'], ['..', '.'], ['..\\', ''], ['../a', '../a'],
]);

test('image-maker naming (Windows)', () => {
  const files = ['C:\\build\\app\\src\\a.js', 'C:\\build\\app\\node_modules\\x\\i.js', 'C:\\build\\lib\\b.js'];
  const denominator = win.retrieveDenominator(files);
  assert.strictEqual(denominator, 8);
  assert.strictEqual(win.substituteDenominator('C:\\build\\app\\src\\a.js', denominator), 'C:\\app\\src\\a.js');
  assert.strictEqual(win.retrieveDenominator(['x', 'y']), 2);
});
