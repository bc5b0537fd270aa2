'use strict';
// Compiles every cached script of an image the way the module hooks do:
// the module-wrapped stored text with the stored cache as cachedData.
// Prints {"accepted": n, "rejected": [paths]}; the engine's own "Rur:" lines
// about refused caches go to standard error.
//   RUR_EXECPATH=RUR_INVOKE_NODEJS IMAGE check_caches.js IMAGE
const fs = require('fs');
const vm = require('vm');
const zlib = require('zlib');
const Module = require('module');
const { readFields, splitPrelude } = require('./check_image.js');
const { openIndex, keyDecoder } = require('./snapshot_index');

const image = fs.readFileSync(process.argv[2]);
const fields = readFields(image);
const payloadAt = fields.PAYLOAD_POSITION.value;
const preludeAt = fields.PRELUDE_POSITION.value;
const p = splitPrelude(image.toString('utf8', preludeAt, preludeAt + fields.PRELUDE_SIZE.value));
const inflate = p.docompress === 1 ? zlib.gunzipSync : p.docompress === 2 ? zlib.brotliDecompressSync : (b) => b;
const stripe = ([offset, length]) => inflate(image.subarray(payloadAt + offset, payloadAt + offset + length));

const index = openIndex(p.index);
const pathOf = keyDecoder(p.dict, p.docompress);
const result = { accepted: 0, rejected: [] };
index.keys().forEach((key, place) => {
  const entity = index.entityAt(place);
  if (!entity[0]) return;
  const filename = pathOf(key);
  const script = new vm.Script(Module.wrap(stripe(entity[1]).toString('utf8')), {
    filename, lineOffset: 0, displayErrors: true, cachedData: stripe(entity[0]),
  });
  if (script.cachedDataRejected === false) result.accepted += 1;
  else result.rejected.push(filename);
});
process.stdout.write(JSON.stringify(result) + '\n');
