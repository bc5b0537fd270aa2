#!/usr/bin/env node
// Runs one case, named by the first argument; every case prints what it
// sees, so the packaged run can be compared line by line with a run of the
// same files on disk.
import { hello } from 'esm-app';

const cases = {
  'entry-meta': async () => {
    console.log('main', import.meta.main, import.meta.filename, process.argv[1]);
    console.log('self', hello());
  },
  'self-import': () => import('./cases/self-import.js'),
  'self-require': () => import('./cases/self-require.js'),
  'exports-conditions': () => import('./cases/exports-conditions.js'),
  'exports-patterns': () => import('./cases/exports-patterns.js'),
  'exports-sugar': () => import('./cases/exports-sugar.js'),
  'imports-map': () => import('./cases/imports-map.js'),
  'module-sync': () => import('./cases/module-sync.js'),
  'mjs-and-cjs': () => import('./cases/mjs-and-cjs.js'),
  'import-cjs': () => import('./cases/import-cjs.js'),
  'dynamic-path': () => import('./cases/dynamic-path.js'),
  'dynamic-url': () => import('./cases/dynamic-url.js'),
  'dynamic-from-cjs': () => import('./cases/dynamic-from-cjs.cjs'),
  'dual-from-cjs': () => import('./cases/dual-from-cjs.cjs'),
  'dynamic-query': () => import('./cases/dynamic-query.js'),
  'top-level-await': () => import('./cases/top-level-await.js'),
  'import-meta': () => import('./cases/import-meta.js'),
  'json': () => import('./cases/json.js'),
  'require-esm': () => import('./cases/require-esm.cjs'),
  'detect': () => import('./cases/detect.js'),
  'detect-warning': () => import('./cases/detect-warning.js'),
  'worker': () => import('./cases/worker.js'),
  'register': () => import('./cases/register.js'),
  'register-hooks': () => import('./cases/register-hooks.js'),
  'syntax-error': () => import('./cases/syntax-error.js'),
  'syntax-error-uncaught': () => import('./cases/syntax-error-uncaught.js'),
  'resolve-errors': () => import('./cases/resolve-errors.js'),
  'builtins-fs': () => import('./cases/builtins-fs.js'),
  'cycle': () => import('./cases/cycle.js'),
  'reexport': () => import('./cases/reexport.js'),
  'stack': () => import('./cases/stack.js'),
  'stacks': () => import('./cases/stacks.js'),
  'compile-cache': () => import('./cases/compile-cache.js'),
  'throw-in-entry': () => {
    throw new Error('thrown while the entrypoint module runs');
  },
};

const name = process.argv[2];
if (!Object.hasOwn(cases, name)) {
  console.error(`esm-app: unknown case ${name}`);
  process.exit(2);
}
await cases[name]();
