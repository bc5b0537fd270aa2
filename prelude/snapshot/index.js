// The index and the dictionary as the image maker writes them (see
// image/format.h).  The index is [KEYS, STRIPES]: every entity's key in one
// string, joined by NUL, and per entity an offset and a length for each
// store kind, -1 twice where it has no stripe of that kind.  Two literals
// cost little to load at every start; the table of keys is made at the
// first lookup and an entity's object when it is first asked for.  This
// section uses nothing of the others, so the image tests read images
// through it too.
//
// Gives: NO_STRIPE, openDictionary, openIndex

const STORE_KIND_COUNT = 6;
const NO_STRIPE = -1;
const KEY_SEPARATOR = '\0';

function splitJoined(text) {
  return text === '' ? [] : text.split(KEY_SEPARATOR);
}

// find(key) is the entity of a key, or undefined: an object that maps each
// store kind the entity has to its [offset, length], the same object at
// every call.  Keys and stripes that do not pair up (a damaged key
// separator would give every later key the stripes of the next entity) are
// handed to whenDamaged before any lookup answers.
function openIndex(value, whenDamaged = (what) => { throw new Error(what); }) {
  const joinedKeys = value[0];
  const stripes = value[1];
  let keys = null;
  let places = null;
  let entities = null;

  function keyList() {
    if (keys === null) keys = splitJoined(joinedKeys);
    return keys;
  }

  function makeTable() {
    const all = keyList();
    if (all.length * STORE_KIND_COUNT * 2 !== stripes.length) {
      whenDamaged(`the index names ${all.length} entities but holds stripes for ` +
        `${stripes.length / (STORE_KIND_COUNT * 2)}`);
    }
    places = new Map();
    for (let place = 0; place < all.length; place += 1) places.set(all[place], place);
    entities = new Array(all.length);
  }

  function placeOf(key) {
    if (places === null) makeTable();
    return places.get(key);
  }

  function entityAt(place) {
    if (entities === null) makeTable();
    let entity = entities[place];
    if (entity === undefined) {
      entity = {};
      const first = place * STORE_KIND_COUNT * 2;
      for (let kind = 0; kind < STORE_KIND_COUNT; kind += 1) {
        const offset = stripes[first + 2 * kind];
        if (offset !== NO_STRIPE) entity[kind] = [offset, stripes[first + 2 * kind + 1]];
      }
      entities[place] = entity;
    }
    return entity;
  }

  function find(key) {
    const place = placeOf(key);
    return place === undefined ? undefined : entityAt(place);
  }

  return { find, keys: keyList, entityAt };
}

// The dictionary of a compressed image: the path segments in code order,
// joined by NUL; a segment's code is its place written in base 36.  Both
// directions as maps, made when asked for.
function openDictionary(text) {
  const segments = splitJoined(text);
  const codes = new Map();
  const segmentsByCode = new Map();
  for (let place = 0; place < segments.length; place += 1) {
    const code = place.toString(36);
    codes.set(segments[place], code);
    segmentsByCode.set(code, segments[place]);
  }
  return { codes, segments: segmentsByCode };
}
