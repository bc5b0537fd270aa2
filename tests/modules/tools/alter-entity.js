'use strict';
// Makes a variant of a packaged image in which one script of the snapshot
// is changed, so the module hooks' code-cache paths can be tried on a real
// image:
//
//   alter-entity.js IMAGE SNAPSHOT_PATH MODE OUTPUT
//
//   sourceless          the script is stored as its code cache alone
//   sourceless-damaged  the same, and the cache is damaged
//   damaged             the cache is damaged, the text stays
//
// The entity's content stripe is written as absent in the index, with the
// numbers' width kept, so the image keeps its size and every stamped
// position holds.  A damaged cache has one payload byte flipped past the
// engine's header.
const fs = require('fs');
const { dropStripe, entityOf } = require('../../image/lib/snapshot_index');

const STORE_BLOB = 0;
const STORE_CONTENT = 1;

const [image, snapshotPath, mode, output] = process.argv.slice(2);
const MODES = ['sourceless', 'sourceless-damaged', 'damaged'];
if (!output || !MODES.includes(mode)) {
  console.error(`usage: alter-entity.js IMAGE SNAPSHOT_PATH ${MODES.join('|')} OUTPUT`);
  process.exit(2);
}
// The engine's cache header: 24 bytes in 18.x's, 32 in 24.x's (run in the
// image's own plain runtime, this is the engine that made its caches).
const CODE_CACHE_HEADER = Number(process.versions.v8.split('.')[0]) > 10 ? 32 : 24;

const bytes = fs.readFileSync(image);
const text = bytes.toString('latin1');
const position = /var PAYLOAD_POSITION = '(\d+) *'/.exec(text);
if (!position) throw new Error(`${image}: no stamped payload position`);
const payloadPosition = Number(position[1]);

const entity = mode.startsWith('sourceless')
  ? dropStripe(bytes, snapshotPath, STORE_CONTENT) : entityOf(bytes, snapshotPath);
if (!entity[STORE_BLOB] || !entity[STORE_CONTENT]) {
  throw new Error(`${snapshotPath}: needs a code cache and content`);
}
if (mode.endsWith('damaged')) {
  const [offset, length] = entity[STORE_BLOB];
  if (length <= CODE_CACHE_HEADER + 10) throw new Error(`${snapshotPath}: code cache too short`);
  bytes[payloadPosition + offset + CODE_CACHE_HEADER + 10] ^= 0xff;
}
const temporary = `${output}.tmp-${process.pid}`;
fs.writeFileSync(temporary, bytes, { mode: 0o755 });
fs.renameSync(temporary, output);
