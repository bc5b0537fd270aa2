'use strict';
// Resolves and loads a table of requests against the manifest fixture
// (tests/modules/fixtures/manifest-app) found at ROOT: the snapshot's
// /snapshot/larvix in a packaged process, or the fixture's folder on disk
// in the plain runtime.  Prints one line per request, "name: outcome", with
// ROOT written as <app>; both runs must print the same lines.
//
//   manifest-report.js ROOT
const path = require('path');

const root = process.argv[2];
const modules = path.join(root, 'node_modules');
const inside = require(path.join(root, 'src/from-inside.js'));
const importFromText = require(path.join(root, 'src/importer.js'));
// V8 10.2 (18.x) drops a script's import settings when it builds the script
// from a code cache, so import() from a cached script fails there whatever
// the start-up script does.
const CACHED_SCRIPTS_IMPORT = Number(process.versions.v8.split('.')[0]) > 10;

// Warnings (a release may warn about module syntax under "type":
// "commonjs") are reported with the rest, not printed.
const warnings = [];
process.removeAllListeners('warning');
process.on('warning', (warning) => warnings.push(`${warning.name}: ${warning.message}`));

function shown(value) {
  return JSON.stringify(value).split(root).join('<app>');
}

// A module namespace as its own keys and values, sorted.  Later releases
// also name a CommonJS module's exports "module.exports" in its namespace;
// that name is shown only where it is not the default export.
function namespace(ns) {
  if (ns === null || typeof ns !== 'object') return ns;
  const keys = Object.keys(ns).filter((key) => key !== 'module.exports' || ns[key] !== ns.default);
  return Object.fromEntries(keys.sort().map((key) => [key, ns[key]]));
}

// Messages differ on purpose (the packaged process adds a hint to failed
// requires), so an error shows as its code, or its class when it has none,
// and whether it names the manifest at fault.
function failure(error) {
  const manifest = path.join(modules, 'broken-manifest', 'package.json');
  return { error: error.code || error.name, namesManifest: String(error.message).includes(manifest) };
}

const requires = [
  ['require of a package with main', () => inside.require('main-only')],
  ['require.resolve of a package with main', () => inside.resolve('main-only')],
  ['require of a package folder by path', () => require(path.join(modules, 'main-only'))],
  ['require of exports "." (require condition)', () => inside.require('with-exports')],
  ['require.resolve of exports "."', () => inside.resolve('with-exports')],
  ['require of an exported subpath', () => inside.require('with-exports/feature')],
  ['require of a subpath with conditions', () => inside.require('with-exports/conditional')],
  ['require through a subpath pattern', () => inside.require('with-exports/lib/custom')],
  ['require of a subpath excluded by null', () => inside.require('with-exports/lib/hidden')],
  ['require of a file that exports leave out', () => inside.require('with-exports/main-field.js')],
  ['require of the exported manifest', () => inside.require('with-exports/package.json').name],
  ['require of exports given as one string', () => inside.require('sugar-exports')],
  ['imports "#..." from inside the package', () => require(path.join(modules, 'with-exports/lib/uses-imports.js'))],
  ['a package requiring itself by name', () => require(path.join(modules, 'with-exports/lib/self.js'))],
  ['imports "#..." where no manifest has imports', () => inside.require('#internal')],
  ['a script under type commonjs', () => inside.require('typed-commonjs/plain.js')],
  ['module syntax under type commonjs', () => inside.require('typed-commonjs/module-syntax.js')],
  ['a package with a broken manifest', () => inside.require('broken-manifest')],
  ['a module by its type, required', () => namespace(inside.require('typed-module'))],
];

function workerAnswer(file) {
  const { Worker } = require('worker_threads');
  return new Promise((resolve, reject) => {
    const worker = new Worker(file);
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the worker ended with ${code} before answering`)));
  });
}

const imports = [
  ['import() of exports "." (import condition)', () => importFromText('with-exports')],
  ['import() of an exported CommonJS subpath', () => importFromText('with-exports/feature')],
  ['import() of a package of type module', () => importFromText('typed-module')],
  ['import() of a package with main only', () => importFromText('main-only')],
  ['import() of a subpath excluded by null', () => importFromText('with-exports/lib/hidden')],
  ['import() of a CommonJS script by path', () => import(path.join(modules, 'typed-commonjs/plain.js'))],
  ['import() of an .mjs file by path', () => import(path.join(modules, 'with-exports/entry.mjs'))],
  ['import() of a module by its type, by path', () => import(path.join(modules, 'typed-module/index.js'))],
  ['a worker whose script is a module by its type', () => workerAnswer(path.join(modules, 'typed-module/worker.js'))],
];
if (CACHED_SCRIPTS_IMPORT) {
  imports.push(['import() from a script run from its code cache', () => inside.import('with-exports')]);
}

(async () => {
  for (const [name, attempt] of requires) {
    let outcome;
    try {
      outcome = attempt();
    } catch (error) {
      outcome = failure(error);
    }
    console.log(`${name}: ${shown(outcome)}`);
  }
  for (const [name, attempt] of imports) {
    let outcome;
    try {
      outcome = namespace(await attempt());
    } catch (error) {
      outcome = failure(error);
    }
    console.log(`${name}: ${shown(outcome)}`);
  }
  console.log(`warnings: ${shown(warnings)}`);
})();
