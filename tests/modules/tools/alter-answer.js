'use strict';
// Makes a variant of an uncompressed packaged image in which one stored
// answer of a script names another file of the same path length, so a test
// can tell an answer taken from the table from one the runtime resolved.
//
//   alter-answer.js IMAGE SCRIPT FILE OTHER_FILE OUTPUT
const fs = require('fs');
const { entityOf, preludeValues } = require('../../image/lib/snapshot_index');

const STORE_RESOLVED = 4;

const [image, script, file, other, output] = process.argv.slice(2);
if (!output || file.length !== other.length) {
  console.error('usage: alter-answer.js IMAGE SCRIPT FILE OTHER_FILE OUTPUT (FILE and OTHER_FILE of one length)');
  process.exit(2);
}
const bytes = fs.readFileSync(image);
const text = bytes.toString('latin1');
if (Number(preludeValues(text).mode.line) !== 0) throw new Error(`${image}: not an uncompressed image`);
const payloadPosition = Number(/var PAYLOAD_POSITION = '(\d+) *'/.exec(text)[1]);
const answers = entityOf(bytes, script)[STORE_RESOLVED];
if (!answers) throw new Error(`${script} has no stored answers`);
const start = payloadPosition + answers[0];
const stripe = bytes.toString('latin1', start, start + answers[1]);
const at = stripe.indexOf(JSON.stringify(file));
if (at < 0) throw new Error(`${script}: no stored answer names ${file}`);
bytes.write(JSON.stringify(other), start + at, 'latin1');
const temporary = `${output}.tmp-${process.pid}`;
fs.writeFileSync(temporary, bytes, { mode: 0o755 });
fs.renameSync(temporary, output);
