'use strict';
// The common module's rules as tables.  Runs in the plain runtime
// (node:test).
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
function load() {
  const fill = vm.runInThisContext(`(function (process, require) { return function (exports) {\n${text}\n}; })`);
  const exports = {};
  fill(process, require)(exports);
  return exports;
}

const posix = load();

function table(name, fn, rows) {
  test(name, () => {
    for (const [input, expected] of rows) {
      assert.deepStrictEqual(fn(input), expected, `${name}(${JSON.stringify(input)})`);
    }
  });
}

test('constants', () => {
  assert.deepStrictEqual(
    [posix.STORE_BLOB, posix.STORE_CONTENT, posix.STORE_LISTING, posix.STORE_STAT,
      posix.STORE_RESOLVED, posix.STORE_FUNCTIONS], [0, 1, 2, 3, 4, 5]);
});

test('the module also loads as a plain CommonJS module', () => {
  const mod = require(COMMON);
  assert.strictEqual(mod.insideSnapshot('/snapshot/x'), true);
});

test('the text ends on a line comment', () => {
  const last = text.replace(/\n+$/, '').split('\n').pop();
  assert.match(last, /^\s*\/\//);
});

table('insideSnapshot', posix.insideSnapshot, [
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

table('namesFolder', posix.namesFolder, [
  ['/snapshot/a/', true], ['/snapshot/a/.', true], ['/snapshot/a', false], ['/snapshot/a.', false],
  ['/snapshot/a/..', false], ['/snapshot/.a', false], ['/', true],
]);

table('normalizePath', posix.normalizePath, [
  ['/snapshot/larvix/', '/snapshot/larvix'],
  ['/snapshot//larvix/./src/../package.json', '/snapshot/larvix/package.json'],
  ['/', '/'], ['', '.'], ['/snapshot/a\\', '/snapshot/a\\'], ['/snapshot/a/\\/', '/snapshot/a/\\'],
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

table('stripSnapshot', posix.stripSnapshot, [
  ['/snapshot', '/**/'], ['/snapshot/', '/**/'], ['/snapshot/a/b.js', '/**/a/b.js'],
  ['/snapshot//a/../b', '/**/b'], ['/tmp//x', '/tmp//x'], ['/snapshotx', '/snapshotx'],
]);

table('removeUplevels', posix.removeUplevels, [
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
