'use strict';
// Where an image's prelude ends, by its stamped fields:
//   RUR_EXECPATH=RUR_INVOKE_NODEJS larvix-runtime prelude_end.js IMAGE
const fs = require('fs');
const { preludeEnd } = require('./snapshot_index');

process.stdout.write(`${preludeEnd(fs.readFileSync(process.argv[2]).toString('latin1'))}\n`);
