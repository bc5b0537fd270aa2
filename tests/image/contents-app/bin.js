#!/usr/bin/env node
// contents-app: says what of its folder it finds, as files and as modules.
const fs = require('fs');
const path = require('path');
const here = (...parts) => path.join(__dirname, ...parts);
const x = require('./lib/x');
console.log('greeting', x.greet());
let optional;
try { optional = require('./lib/opt').name; } catch (error) { optional = error.code; }
console.log('optional module', optional);
console.log('extra exists', fs.existsSync(here('lib', 'extra.txt')));
try {
  console.log('extra reads', fs.readFileSync(here('lib', 'extra.txt'), 'utf8').trim());
} catch (error) {
  console.log('extra reads', error.code, path.relative(__dirname, error.path));
}
console.log('lib lists', fs.readdirSync(here('lib')).join(','));
let dev;
try { dev = require('dev-dep'); } catch (error) { dev = error.code; }
console.log('dev dependency', dev);
console.log('run dependency', require('run-dep'));
try { require('./lib/' + 'never'); } catch (error) { console.log('computed', error.code); }
try { require('./lib/gone'); } catch (error) { console.log('gone', error.code); }
if (process.argv[2] === 'stack') {
  try {
    require('./lib/thrower').fail();
  } catch (error) {
    const lines = error.stack.split('\n');
    console.log([lines[0], ...lines.filter((line) => line.includes(__dirname))].join('\n'));
  }
}
if (process.argv[2] === 'source') console.log(String(x.greet));
