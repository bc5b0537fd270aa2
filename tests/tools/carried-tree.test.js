'use strict';
// Runs inside a packaged process (tests/run-in-larvix.sh): the tool tree as
// the snapshot carries it. The 17 names of .bin, the 24 links read as their
// targets, and each package getting its own copy of a package carried at two
// versions.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

// Only for checking this file under a stock runtime against app/; inside the
// executable the tree is always the snapshot's.
const APP = process.env.LARVIX_TEST_APP_ROOT || '/snapshot/larvix';
const MODULES = path.join(APP, 'node_modules');

const TOOLS = [
  'errno', 'esparse', 'esvalidate', 'image-size', 'js-yaml', 'lessc',
  'lesslint', 'mime', 'mkdirp', 'needle', 'semver', 'sshpk-conv',
  'sshpk-sign', 'sshpk-verify', 'uglifycss', 'uglifyjs', 'uuid',
];

const LINKS = [
  ['.bin/errno', 'errno/cli.js'],
  ['.bin/esparse', 'esprima/bin/esparse.js'],
  ['.bin/esvalidate', 'esprima/bin/esvalidate.js'],
  ['.bin/image-size', 'image-size/bin/image-size.js'],
  ['.bin/js-yaml', 'js-yaml/bin/js-yaml.js'],
  ['.bin/lessc', 'less/bin/lessc'],
  ['.bin/lesslint', 'lesslint/bin/lesslint-cli'],
  ['.bin/mime', 'mime/cli.js'],
  ['.bin/mkdirp', 'mkdirp/bin/cmd.js'],
  ['.bin/needle', 'needle/bin/needle'],
  ['.bin/semver', 'semver/bin/semver'],
  ['.bin/sshpk-conv', 'sshpk/bin/sshpk-conv'],
  ['.bin/sshpk-sign', 'sshpk/bin/sshpk-sign'],
  ['.bin/sshpk-verify', 'sshpk/bin/sshpk-verify'],
  ['.bin/uglifycss', 'uglifycss/uglifycss'],
  ['.bin/uglifyjs', 'uglify-js/bin/uglifyjs'],
  ['.bin/uuid', 'uuid/bin/uuid'],
  ['edp-core/node_modules/.bin/has-ansi', 'edp-core/node_modules/has-ansi/cli.js'],
  ['edp-core/node_modules/.bin/semver', 'edp-core/node_modules/semver/bin/semver'],
  ['edp-core/node_modules/.bin/strip-ansi', 'edp-core/node_modules/strip-ansi/cli.js'],
  ['edp-core/node_modules/.bin/supports-color', 'edp-core/node_modules/supports-color/cli.js'],
  ['js-yaml/node_modules/.bin/esparse', 'js-yaml/node_modules/esprima/bin/esparse.js'],
  ['js-yaml/node_modules/.bin/esvalidate', 'js-yaml/node_modules/esprima/bin/esvalidate.js'],
  ['lesslint/node_modules/.bin/lessc', 'lesslint/node_modules/less/bin/lessc'],
];

test('the launcher\'s .bin folder lists the 17 tools in order', () => {
  assert.deepStrictEqual(fs.readdirSync(path.join(MODULES, '.bin')), TOOLS);
});

test('each of the 24 links reads as its target and resolves to it', () => {
  for (const [link, target] of LINKS) {
    const linkPath = path.join(MODULES, link);
    const targetPath = path.join(MODULES, target);
    assert.ok(fs.readFileSync(linkPath).equals(fs.readFileSync(targetPath)), `${link} does not read as ${target}`);
    assert.strictEqual(fs.realpathSync(linkPath), targetPath);
    assert.ok(fs.statSync(linkPath).isFile(), `${link} is not a file`);
  }
});

test('lesslint\'s hex-color rule loads the nested less 2.7.3, lessc\'s package is 4.1.2', () => {
  const nestedLess = path.join(MODULES, 'lesslint/node_modules/less/index.js');
  const topLess = path.join(MODULES, 'less/index.js');
  require(path.join(MODULES, 'lesslint/lib/rule/hex-color.js'));
  assert.ok(require.cache[nestedLess], 'the rule did not load lesslint/node_modules/less');
  assert.ok(!require.cache[topLess], 'the rule loaded the top-level less');
  assert.deepStrictEqual(require.cache[nestedLess].exports.version, [2, 7, 3]);
  assert.deepStrictEqual(require(path.join(MODULES, 'less')).version, [4, 1, 2]);
});

test('a package gets the nearest copy of a package carried twice', () => {
  const cases = [
    { from: 'edp-core/index.js', request: 'semver/package.json', version: '4.3.6' },
    { from: 'make-dir/index.js', request: 'semver/package.json', version: '5.7.1' },
    { from: 'js-yaml/lib/js-yaml/type/js/function.js', request: 'esprima/package.json', version: '4.0.1' },
    { from: 'lesslint/lib/checker.js', request: 'source-map/package.json', version: '0.5.7' },
    { from: 'postcss/lib/map-generator.js', request: 'source-map/package.json', version: '0.5.7' },
    { from: 'uglify-js/tools/node.js', request: 'source-map/package.json', version: '0.6.1' },
    { from: 'sshpk/lib/index.js', request: 'assert-plus/package.json', version: '1.0.0' },
    { from: 'http-signature/lib/index.js', request: 'assert-plus/package.json', version: '0.2.0' },
  ];
  for (const c of cases) {
    const version = createRequire(path.join(MODULES, c.from))(c.request).version;
    assert.strictEqual(version, c.version, `${c.request} from ${c.from}`);
  }
});
