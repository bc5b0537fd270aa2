'use strict';
// Where one stripe of an image lies in the file, as "OFFSET LENGTH":
//   RUR_EXECPATH=RUR_INVOKE_NODEJS larvix-runtime stripe_place.js IMAGE SNAPSHOT_PATH KIND
const fs = require('fs');
const { entityOf } = require('./snapshot_index');

const [image, snapshotPath, kind] = process.argv.slice(2);
const bytes = fs.readFileSync(image);
const field = / PAYLOAD_POSITION = '(\d+) *'/.exec(bytes.toString('latin1'));
if (!field) throw new Error(`${image}: no stamped PAYLOAD_POSITION`);
const stripe = entityOf(bytes, snapshotPath)[Number(kind)];
if (!stripe) throw new Error(`${snapshotPath} has no stripe of kind ${kind}`);
process.stdout.write(`${Number(field[1]) + stripe[0]} ${stripe[1]}\n`);
