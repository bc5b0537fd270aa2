// The hash table that ends the executable, as image/format.h lays it out
// (the image maker's integrity.cc writes it): whether a stripe's bytes
// still are those the image maker hashed.  overlay/manifests.js asks,
// only when a stored file the maker wrote no longer parses, so no start
// pays for it.  A late section.
//
// Takes from its caller: fs, createHash, readPayloadSync, EXECPATH_FD,
//   VIRTUAL_FILESYSTEM, NO_STRIPE

'use strict';

const HASH_FOOTER_SIZE = 32;
const HASH_TABLE_MAGIC = 'LXHASH01';
const STRIPE_HASH_SIZE = 8;

// The footer: region count (u32), 0 (u32), stripe count (u64), the table's
// own hash (u64), the magic; the stripe hashes stand right before it, one
// per stripe in payload order.  Null when the file ends in no hash table.
function stripeCount(size) {
  const footer = Buffer.alloc(HASH_FOOTER_SIZE);
  if (size < HASH_FOOTER_SIZE ||
      fs.readSync(EXECPATH_FD, footer, 0, HASH_FOOTER_SIZE, size - HASH_FOOTER_SIZE) !== HASH_FOOTER_SIZE ||
      footer.toString('latin1', 24) !== HASH_TABLE_MAGIC) {
    return null;
  }
  return Number(footer.readBigUInt64LE(8));
}

// A stripe's place in payload order: the index lists the stripes in it.
function placeOf(offset, length) {
  const numbers = VIRTUAL_FILESYSTEM[1];
  let place = 0;
  for (let i = 0; i < numbers.length; i += 2) {
    if (numbers[i] === offset && numbers[i + 1] === length) return place;
    if (numbers[i] !== NO_STRIPE) place += 1;
  }
  return -1;
}

// The first 8 bytes of the SHA-256 digest of the stripe as stored, against
// its hash in the table.
function stripeDamaged([offset, length]) {
  if (length === 0) return false;
  const size = fs.fstatSync(EXECPATH_FD).size;
  const stripes = stripeCount(size);
  if (stripes === null) return false;
  const place = placeOf(offset, length);
  if (place < 0 || place >= stripes) return true;
  const stored = Buffer.alloc(STRIPE_HASH_SIZE);
  fs.readSync(EXECPATH_FD, stored, 0, STRIPE_HASH_SIZE,
    size - HASH_FOOTER_SIZE - (stripes - place) * STRIPE_HASH_SIZE);
  const bytes = Buffer.alloc(length);
  readPayloadSync(bytes, 0, length, offset);
  return !createHash('sha256').update(bytes).digest().subarray(0, STRIPE_HASH_SIZE).equals(stored);
}

return { stripeDamaged };
