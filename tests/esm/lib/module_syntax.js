'use strict';
// Reads file names (one a line) on standard input and prints the ones the
// runtime itself takes for ES modules when their type is not declared: the
// check its loaders make on a file of no declared type (it compiles the text
// as CommonJS and looks at the error), with the file's own name and URL.
const fs = require('fs');
const { pathToFileURL } = require('url');
const { containsModuleSyntax } = process.binding('contextify');

for (const file of fs.readFileSync(0, 'utf8').split('\n').filter(Boolean)) {
  const text = fs.readFileSync(file, 'utf8');
  if (containsModuleSyntax(text, file, pathToFileURL(file).href, undefined)) {
    console.log(`${file}\tmodule syntax`);
  }
}
