#!/usr/bin/env node
// Modules and files with spaces, non-ASCII letters and "%" in their names,
// and a table of path forms given to the file operations.  Every line names
// the app's folder ROOT, so the same text comes out of the app on disk and
// of its packaged executable.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import spaced from './my mod.js';
import accented from './naïve café.js';

const ROOT = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const PARENT = path.dirname(ROOT);
const SRC = ROOT + '/src';
const DATA = SRC + '/data file.json';

const hide = (text) => String(text).split(ROOT).join('ROOT');
const say = (...parts) => console.log(parts.map(hide).join(' '));

function described(error) {
  const pathType = error.path === undefined ? '' : ` path:${typeof error.path}`;
  return `${error.constructor.name} ${error.code}${pathType}`;
}

async function imports() {
  say('static', spaced);
  say('static', accented);
  const tries = [
    './100%25 sure.js', './literal%2520escape.js', './dir with space/nested ü.mjs',
    './dir%20with%20space/nested%20%C3%BC.mjs', './100% sure.js', './missing file.js',
  ];
  for (const specifier of tries) {
    try {
      const namespace = await import(specifier);
      say('import', specifier, JSON.stringify(namespace.default ?? namespace.where));
    } catch (error) {
      say('import', specifier, described(error));
    }
  }
  const nested = await import('./dir with space/nested ü.mjs');
  say('import.meta.url', nested.url);
  const json = await import('./data file.json', { with: { type: 'json' } });
  say('json module', json.default.greeting);
  say('import.meta.resolve', import.meta.resolve('./naïve café.js'));
  say('createRequire', createRequire(import.meta.url)('./cjs ü.cjs'));
  const worker = new Worker(new URL('./worker ü.mjs', import.meta.url));
  say('worker', await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  }));
}

// The forms of a path, each naming the app's files in another way.
const FORMS = {
  'plain': () => DATA,
  'url': () => new URL('./data file.json', import.meta.url),
  'url non-ASCII': () => new URL('./ü.txt', import.meta.url),
  'url percent': () => new URL('./100%25.txt', import.meta.url),
  'url localhost': () => new URL('file://localhost' + SRC + '/data%20file.json'),
  'url-like object': () => ({
    href: 'file://' + SRC + '/data%20file.json', protocol: 'file:', hostname: '',
    pathname: SRC + '/data%20file.json',
  }),
  'url http': () => new URL('http://example.invalid' + SRC + '/data%20file.json'),
  'url host': () => new URL('file://host' + SRC + '/data%20file.json'),
  'url encoded slash': () => new URL('file://' + SRC + '%2Fdata%20file.json'),
  'url NUL': () => new URL('file://' + SRC + '/data%00file.json'),
  'NUL': () => SRC + '/data\0file.json',
  'buffer': () => Buffer.from(SRC + '/ü.txt'),
  'buffer NUL': () => Buffer.from(SRC + '/\0ü.txt'),
  'uint8array': () => new TextEncoder().encode(SRC + '/ü.txt'),
  'number': () => 42,
  'file slash': () => DATA + '/',
  'file slash dot': () => DATA + '/.',
  'file as folder': () => DATA + '/x',
  'url file slash': () => new URL('./data%20file.json/', import.meta.url),
  'folder slash': () => SRC + '/',
  'folder slash dot': () => SRC + '/.',
  'doubled slashes': () => '/' + ROOT.split('/').join('//') + '//src//data file.json',
  'dot segments': () => '/.' + ROOT.split('/').join('/./') + '/./src/./data file.json',
  'out and back': () => PARENT + '/../' + path.basename(PARENT) + '/' + path.basename(ROOT) +
    '/src/../src/data file.json',
  'above the root': () => PARENT + '/../etc/hosts',
  'missing': () => SRC + '/missing file.json',
};

const stats = (s) => (s.isFile() ? `file ${s.size}` : s.isDirectory() ? 'folder' : 'other');
const content = (bytes) => JSON.stringify(bytes.toString('utf8').slice(0, 20));
const callback = (fn) => new Promise((resolve, reject) => {
  fn((error, value) => (error ? reject(error) : resolve(value)));
});

const OPERATIONS = {
  readFileSync: (p) => content(fs.readFileSync(p)),
  statSync: (p) => stats(fs.statSync(p)),
  lstatSync: (p) => stats(fs.lstatSync(p)),
  'statSync no throw': (p) => String(fs.statSync(p, { throwIfNoEntry: false }) && 'stats'),
  accessSync: (p) => String(fs.accessSync(p)),
  existsSync: (p) => String(fs.existsSync(p)),
  openSync: (p) => {
    const fd = fs.openSync(p, 'r');
    fs.closeSync(fd);
    return 'opened';
  },
  readdirSync: (p) => fs.readdirSync(p).sort().join(','),
  realpathSync: (p) => fs.realpathSync(p),
  readFile: async (p) => content(await callback((cb) => fs.readFile(p, cb))),
  stat: async (p) => stats(await callback((cb) => fs.stat(p, cb))),
  access: async (p) => String(await callback((cb) => fs.access(p, cb))),
  'promises.readFile': async (p) => content(await fs.promises.readFile(p)),
  'promises.stat': async (p) => stats(await fs.promises.stat(p)),
};

async function table() {
  for (const [form, make] of Object.entries(FORMS)) {
    for (const [name, operation] of Object.entries(OPERATIONS)) {
      let answer;
      try {
        answer = 'ok ' + await operation(make());
      } catch (error) {
        answer = described(error);
      }
      say(form, '|', name, '|', answer);
    }
  }
}

const which = process.argv[2];
if (which === 'imports') await imports();
else if (which === 'table') await table();
else {
  console.error(`unknown case ${which}`);
  process.exitCode = 2;
}
