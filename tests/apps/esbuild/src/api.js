#!/usr/bin/env node
'use strict';
// esbuild's JavaScript API, as a build script uses it: each call starts
// esbuild's platform binary (the synchronous ones once per call, the
// asynchronous ones as a service).  One case per run:
//   transform FILE LOADER   transformSync of the file, the code printed
//   build ENTRY OUTFILE     build with bundling, the metafile's outputs printed
//   both ENTRY OUTFILE      a transformSync, then a build in the same process
const fs = require('fs');
const esbuild = require('esbuild');

function transform(file, loader) {
  const result = esbuild.transformSync(fs.readFileSync(file, 'utf8'), {
    loader, minify: true, target: 'es2017', sourcefile: file,
  });
  process.stdout.write(result.code);
  for (const warning of result.warnings) console.error(`warning: ${warning.text}`);
}

async function build(entry, outfile) {
  const result = await esbuild.build({
    entryPoints: [entry], bundle: true, outfile, minify: true, sourcemap: true,
    metafile: true, logLevel: 'silent', format: 'iife', globalName: 'app',
  });
  for (const [file, output] of Object.entries(result.metafile.outputs)) {
    console.log(`${file}: ${Object.keys(output.inputs).sort().join(' ')}`);
  }
}

async function main() {
  const [what, ...args] = process.argv.slice(2);
  try {
    if (what === 'transform') transform(...args);
    else if (what === 'build') await build(...args);
    else if (what === 'both') {
      transform(args[0], 'ts');
      await build(...args);
    } else throw new Error(`unknown case ${what}`);
  } catch (error) {
    const messages = error.errors ? error.errors.map((e) => e.text).join('; ') : error.message;
    console.error(`failed: ${messages}`);
    process.exitCode = 1;
  }
}

main();
