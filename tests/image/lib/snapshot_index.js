'use strict';
// The image tests read an image's index and dictionary through the
// start-up script's own reader (prelude/snapshot/index.js), loaded here on
// its own, so that a test and a packaged start cannot read them apart.
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const READER = path.join(__dirname, '..', '..', '..', 'prelude', 'snapshot', 'index.js');
const reader = vm.runInThisContext(
  `(function () {\n${fs.readFileSync(READER, 'utf8')}\n` +
  'return { openIndex, openDictionary, STORE_KIND_COUNT, NO_STRIPE }; })', { filename: READER })();

// The path of an index key: through the dictionary when the image is
// compressed; an unknown code gives undefined.
function keyDecoder(dictionaryText, docompress) {
  if (!docompress) return (key) => key;
  const { segments } = reader.openDictionary(dictionaryText);
  return (key) => {
    const parts = key.split('/').map((code) => segments.get(code));
    return parts.includes(undefined) ? undefined : parts.join('/');
  };
}

// The index key of a snapshot path (the reverse of keyDecoder).
function keyEncoder(dictionaryText, docompress) {
  if (!docompress) return (file) => file;
  const { codes } = reader.openDictionary(dictionaryText);
  return (file) => file.split('/').map((segment) => {
    if (!codes.has(segment)) throw new Error(`the dictionary lacks "${segment}"`);
    return codes.get(segment);
  }).join('/');
}

// Where, in the text of an index value, the two numbers of an entity's
// stripe of one kind are written: [start, end) of "offset,length".
function stripeNumbersAt(indexText, place, kind) {
  if (!indexText.startsWith('["')) throw new Error('the index does not start with its keys');
  let keysEnd = 2;
  while (indexText[keysEnd] !== '"') keysEnd += indexText[keysEnd] === '\\' ? 2 : 1;
  let at = keysEnd + 3;
  for (let skip = (place * reader.STORE_KIND_COUNT + kind) * 2; skip > 0; skip -= 1) {
    at = indexText.indexOf(',', at) + 1;
  }
  const comma = indexText.indexOf(',', at);
  const end = Math.min(...[indexText.indexOf(',', comma + 1), indexText.indexOf(']', comma)]
    .filter((i) => i >= 0));
  return [at, end];
}

// The hash table that ends an image (the image maker's integrity.cc), as a
// latin1 text: its length from its footer, or 0 when there is none.
function hashTableSize(text) {
  if (!text.endsWith('LXHASH01')) return 0;
  const footer = Buffer.from(text.slice(-32), 'latin1');
  return footer.readUInt32LE(0) * 32 + Number(footer.readBigUInt64LE(8)) * 8 + 32;
}

// The last lines of a packaged image, behind which only its hash table lies: its prelude ends with the index, the
// default entrypoint, the links, the dictionary and the compression mode,
// one per line with a "," line between them, then ");" and "})".  Each
// value comes with the position of its first byte in the text.
// The prelude ends where its stamped fields say; preloaded start-up states
// and the hash table may follow it.
function preludeEnd(text) {
  const at = / PRELUDE_POSITION = '(\d+) *'/.exec(text);
  const size = / PRELUDE_SIZE = '(\d+) *'/.exec(text);
  return at && size ? Number(at[1]) + Number(size[1]) : text.length - hashTableSize(text);
}

function preludeValues(text) {
  const lines = [];
  let end = preludeEnd(text);
  for (let i = 0; i < 11; i += 1) {
    const start = text.lastIndexOf('\n', end - 1);
    lines.unshift({ start: start + 1, line: text.slice(start + 1, end) });
    end = start;
  }
  const [index, , entrypoint, , symlinks, , dict, , mode] = lines;
  return { index, entrypoint, symlinks, dict, mode };
}

// Rewrites, in the bytes of an image, one entity's stripe of one kind as
// absent ("-1,-1", padded with blanks to the same width, so every stamped
// position holds) and gives the entity as it was.
function dropStripe(bytes, snapshotPath, kind) {
  const { index, dict, mode } = preludeValues(bytes.toString('latin1'));
  const key = keyEncoder(JSON.parse(dict.line), Number(mode.line))(snapshotPath);
  const table = reader.openIndex(JSON.parse(index.line));
  const place = table.keys().indexOf(key);
  if (place < 0) throw new Error(`no index entry for ${snapshotPath}`);
  const entity = { ...table.entityAt(place) };
  if (!entity[kind]) throw new Error(`${snapshotPath} has no stripe of kind ${kind}`);
  const [start, end] = stripeNumbersAt(index.line, place, kind);
  const absent = `${reader.NO_STRIPE},${reader.NO_STRIPE}`;
  if (end - start < absent.length) throw new Error(`${snapshotPath}: its stripe numbers are too short to rewrite`);
  bytes.write(absent.padEnd(end - start, ' '), index.start + start, 'latin1');
  return entity;
}

// The entity of a snapshot path in an image's bytes.
function entityOf(bytes, snapshotPath) {
  const { index, dict, mode } = preludeValues(bytes.toString('latin1'));
  const key = keyEncoder(JSON.parse(dict.line), Number(mode.line))(snapshotPath);
  const entity = reader.openIndex(JSON.parse(index.line)).find(key);
  if (!entity) throw new Error(`no index entry for ${snapshotPath}`);
  return entity;
}

module.exports = {
  ...reader, keyDecoder, keyEncoder, stripeNumbersAt, hashTableSize, preludeEnd, preludeValues, dropStripe,
  entityOf,
};
