'use strict';
// Compiles every cached script of an image the way the module hooks do:
// the module-wrapped stored text with the stored cache as cachedData; and
// every cached ES module as the runtime's ES module loader compiles it,
// which needs the runtime's --experimental-vm-modules.
// Prints {"accepted": n, "rejected": [paths]}; the engine's own "Rur:" lines
// about refused caches go to standard error.
//   RUR_EXECPATH=RUR_INVOKE_NODEJS IMAGE [--experimental-vm-modules] check_caches.js IMAGE
const fs = require('fs');
const vm = require('vm');
const url = require('url');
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

// The engine marks the cache of an ES module in its header's text length.
const madeForModule = (cache) => cache.length >= 12 && (cache.readUInt32LE(8) & 0x40000000) !== 0;

function acceptedAsModule(filename, text, cachedData) {
  if (typeof vm.SourceTextModule !== 'function') {
    throw new Error(`${filename}: an ES module's cache, checked only with --experimental-vm-modules`);
  }
  try {
    new vm.SourceTextModule(new TextDecoder().decode(text), {
      identifier: url.pathToFileURL(filename).href, cachedData,
    });
    return true;
  } catch (error) {
    if (error.code === 'ERR_VM_MODULE_CACHED_DATA_REJECTED') return false;
    throw error;
  }
}

function acceptedAsScript(filename, text, cachedData) {
  const script = new vm.Script(Module.wrap(text.toString('utf8')), {
    filename, lineOffset: 0, displayErrors: true, cachedData,
  });
  return script.cachedDataRejected === false;
}

const index = openIndex(p.index);
const pathOf = keyDecoder(p.dict, p.docompress);
const result = { accepted: 0, rejected: [] };
index.keys().forEach((key, place) => {
  const entity = index.entityAt(place);
  if (!entity[0]) return;
  const filename = pathOf(key);
  const cachedData = stripe(entity[0]);
  const accepted = madeForModule(cachedData)
    ? acceptedAsModule(filename, stripe(entity[1]), cachedData)
    : acceptedAsScript(filename, stripe(entity[1]), cachedData);
  if (accepted) result.accepted += 1;
  else result.rejected.push(filename);
});
process.stdout.write(JSON.stringify(result) + '\n');
