'use strict';
// The installed tool tree (app/node_modules, from app/package-lock.json)
// against the tree the executable must carry: every package folder at its
// version and nested place, and every .bin link with its exact target.
// Run by the machine's node through tree.test.sh.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { APP_DIR, readTable } = require('../tools/lib/harness');

const MODULES = path.join(APP_DIR, 'node_modules');
const EXPECTED_FOLDERS = new Map(readTable(path.join(__dirname, 'data/package-folders.txt')));
const EXPECTED_LINKS = new Map(readTable(path.join(__dirname, 'data/bin-links.txt')));

// Package folders are the children of node_modules folders that hold a
// manifest (a scope folder's children count, the scope folder does not).
function installedPackageFolders(modulesDir, prefix = '', found = new Map()) {
  for (const entry of fs.readdirSync(modulesDir, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name === '.bin') continue;
    if (entry.name.startsWith('@')) {
      installedPackageFolders(path.join(modulesDir, entry.name), prefix + entry.name + '/', found);
      continue;
    }
    const dir = path.join(modulesDir, entry.name);
    const manifest = path.join(dir, 'package.json');
    if (!fs.existsSync(manifest)) continue;
    const rel = prefix + entry.name;
    found.set(rel, JSON.parse(fs.readFileSync(manifest, 'utf8')).version);
    const nested = path.join(dir, 'node_modules');
    if (fs.existsSync(nested)) installedPackageFolders(nested, rel + '/node_modules/', found);
  }
  return found;
}

function symbolicLinks(dir, rel = '', found = new Map()) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    const name = rel + entry.name;
    if (entry.isSymbolicLink()) found.set(name, fs.readlinkSync(full));
    else if (entry.isDirectory()) symbolicLinks(full, name + '/', found);
  }
  return found;
}

function mapDifferences(actual, expected) {
  const lines = [];
  for (const [key, want] of expected) {
    if (!actual.has(key)) lines.push(`missing ${key} (want ${want})`);
    else if (actual.get(key) !== want) lines.push(`${key}: ${actual.get(key)}, want ${want}`);
  }
  for (const [key, got] of actual) if (!expected.has(key)) lines.push(`extra ${key} (${got})`);
  return lines;
}

test('the expected lists are the full tree: 128 folders (16 nested), 24 links', () => {
  assert.strictEqual(EXPECTED_FOLDERS.size, 128);
  assert.strictEqual([...EXPECTED_FOLDERS.keys()].filter((k) => k.includes('/node_modules/')).length, 16);
  assert.strictEqual(EXPECTED_LINKS.size, 24);
});

test('app/node_modules is installed', () => {
  assert.ok(fs.existsSync(MODULES), `${MODULES} is missing: run "bash app/install.sh" (make does)`);
});

test('the lockfile pins every package folder at its version and place', () => {
  const lock = JSON.parse(fs.readFileSync(path.join(APP_DIR, 'package-lock.json'), 'utf8'));
  const locked = new Map(Object.entries(lock.packages)
    .filter(([key]) => key !== '')
    .map(([key, entry]) => [key.replace(/^node_modules\//, ''), entry.version]));
  assert.deepStrictEqual(mapDifferences(locked, EXPECTED_FOLDERS), []);
});

test('every installed package folder is expected, at its version', () => {
  assert.deepStrictEqual(mapDifferences(installedPackageFolders(MODULES), EXPECTED_FOLDERS), []);
});

test('json-stable-stringify stays at 1.0.1 under ajv, without the packages 1.3.0 pulls in', () => {
  const installed = installedPackageFolders(MODULES);
  assert.strictEqual(installed.get('json-stable-stringify'), '1.0.1');
  assert.strictEqual(installed.get('jsonify'), '0.0.0');
  for (const pulledBy130 of ['call-bound', 'isarray', 'object-keys']) {
    assert.ok(!installed.has(pulledBy130), `${pulledBy130} is installed`);
  }
});

test('the symbolic links of the tree are exactly the 24 .bin links, relative', () => {
  assert.deepStrictEqual(mapDifferences(symbolicLinks(MODULES), EXPECTED_LINKS), []);
});

test('every link leads to a regular file inside the tree', () => {
  for (const [link, target] of EXPECTED_LINKS) {
    const resolved = path.resolve(path.dirname(path.join(MODULES, link)), target);
    assert.ok(resolved.startsWith(MODULES + path.sep), `${link} leaves the tree`);
    assert.ok(fs.statSync(path.join(MODULES, link)).isFile(), `${link} does not lead to a file`);
  }
});

test('the top-level .bin lists the 17 tools, and the launcher names the same', () => {
  const listing = fs.readdirSync(path.join(MODULES, '.bin')).sort();
  const expected = [...EXPECTED_LINKS.keys()]
    .filter((link) => link.startsWith('.bin/')).map((link) => link.slice(5));
  assert.strictEqual(listing.length, 17);
  assert.deepStrictEqual(listing, expected);
  assert.deepStrictEqual(require(path.join(APP_DIR, 'src/index.js')).toolNames(), listing);
});

test('the application manifest declares the four tool packages and no module type', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(APP_DIR, 'package.json'), 'utf8'));
  assert.strictEqual(manifest.name, 'larvix');
  assert.strictEqual(manifest.version, '1.0.0');
  assert.strictEqual(manifest.main, 'src/index.js');
  assert.strictEqual(manifest.bin, 'src/bin.js');
  assert.strictEqual(manifest.type, undefined);
  assert.deepStrictEqual(manifest.dependencies, {
    less: '^4.1.2', lesslint: '^1.0.3', 'uglify-js': '^3.15.2', uglifycss: '0.0.29',
  });
});
