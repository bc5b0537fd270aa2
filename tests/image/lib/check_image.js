'use strict';
// Reads an executable made by larvix-image with code of its own (not the
// maker's; the index is read through the start-up script's reader) and
// checks the layout invariants; prints a JSON summary of what it holds.  Runs in the plain runtime:
//   RUR_EXECPATH=RUR_INVOKE_NODEJS larvix-runtime check_image.js IMAGE
//       [--runtime RUNTIME] [--app APP_DIR]
// With --runtime, the runtime region must be that runtime but for the
// stamped bytes; with --app, every entry must match the app folder on disk
// (listings, stat records, contents, links) and every file and folder of
// node_modules must be in the index.
// Any broken invariant ends it with a one-line message and exit status 1.
const fs = require('fs');
const vm = require('vm');
const zlib = require('zlib');
const { openIndex, keyDecoder, STORE_KIND_COUNT } = require('./snapshot_index');

const FIELDS = [['PAYLOAD_POSITION', 22], ['PAYLOAD_SIZE', 18],
  ['PRELUDE_POSITION', 22], ['PRELUDE_SIZE', 18],
  ['PRELUDE_CACHE_POSITION', 28], ['PRELUDE_CACHE_SIZE', 24]];
const CACHE_AREA_HEAD = Buffer.from('\0LARVIX PRELUDE CODE CACHE AREA', 'latin1');
const HEAD = '(function(process, require, console, EXECPATH_FD, PAYLOAD_POSITION, ' +
  'PAYLOAD_SIZE) { return (function (REQUIRE_COMMON, VIRTUAL_FILESYSTEM, ' +
  'DEFAULT_ENTRYPOINT, SYMLINKS, DICT, DOCOMPRESS) { \n        ';
const TAIL = '\n);\n})';
const STAT_KEYS = ['mode', 'size', 'isFileValue', 'isDirectoryValue', 'isSocketValue',
  'isSymbolicLinkValue'];

function fail(message) {
  process.stderr.write(`check_image: ${message}\n`);
  process.exit(1);
}
function check(ok, message) { if (!ok) fail(message); }

function readFields(image) {
  const values = {};
  for (const [name, width] of FIELDS) {
    const lead = Buffer.from(` ${name} = '`, 'latin1');
    let count = 0;
    for (let at = image.indexOf(lead); at >= 0; at = image.indexOf(lead, at + 1)) {
      const start = at + lead.length;
      if (image[start + width] !== 0x27) continue;
      const text = image.toString('latin1', start, start + width);
      check(/^\d+ *$/.test(text), `${name} field reads '${text}', not digits and blanks`);
      values[name] = { offset: start, text, value: Number(text.trim()) };
      count += 1;
    }
    check(count === 1, `${name} field found ${count} times`);
    check(values[name].value < 2 ** 31, `${name} is not below 2^31`);
  }
  return values;
}

function splitPrelude(text) {
  check(text.startsWith(HEAD), 'the prelude does not begin with the frame head');
  check(text.endsWith(TAIL), 'the prelude does not end with the frame tail');
  // Compiles as one script (the five values are script literals).
  new vm.Script(text, { filename: 'rur/prelude/bootstrap.js' });
  const parts = text.slice(0, -TAIL.length).split('\n,\n');
  const [docompress, dict, symlinks, entrypoint] = parts.splice(-4).reverse();
  const rest = parts.join('\n,\n');
  const commonTail = rest.lastIndexOf('\n},\n');
  check(commonTail > 0, 'no common module tail in the prelude');
  const index = rest.slice(commonTail + 4);
  check(!index.includes('\n'), 'the index is not one line');
  return {
    index: JSON.parse(index), indexText: index, entrypoint: JSON.parse(entrypoint),
    symlinks: JSON.parse(symlinks), dict: JSON.parse(dict), docompress: Number(docompress),
    bodyAndCommon: rest.slice(HEAD.length, commonTail),
  };
}

function main() {
  const args = process.argv.slice(2);
  const imagePath = args[0];
  const runtimeAt = args.indexOf('--runtime');
  const image = fs.readFileSync(imagePath);
  const fields = readFields(image);
  const payloadAt = fields.PAYLOAD_POSITION.value;
  const payloadSize = fields.PAYLOAD_SIZE.value;
  const preludeAt = fields.PRELUDE_POSITION.value;
  const preludeSize = fields.PRELUDE_SIZE.value;
  check(payloadAt + payloadSize === preludeAt, 'PAYLOAD_POSITION + PAYLOAD_SIZE != PRELUDE_POSITION');
  // The hash table behind the prelude ends the file: 32-byte region
  // records, 8-byte stripe hashes, then its 32-byte footer (region count,
  // stripe count, its own hash, magic).
  const footerAt = image.length - 32;
  check(footerAt >= 0 && image.toString('latin1', footerAt + 24) === 'LXHASH01',
    'the file does not end with the hash table\'s footer');
  const hashedRegions = image.readUInt32LE(footerAt);
  const hashedStripes = Number(image.readBigUInt64LE(footerAt + 8));
  // Preloaded start-up states, when there are any, lie between the prelude
  // and the table, which records them as a region of kind 4.
  const tableAt = footerAt - hashedStripes * 8 - hashedRegions * 32;
  let statesSize = 0;
  for (let i = 0; i < hashedRegions; i += 1) {
    const record = tableAt + i * 32;
    if (image.readUInt32LE(record) !== 4) continue;
    check(Number(image.readBigUInt64LE(record + 8)) === preludeAt + preludeSize,
      'the preloaded states do not start where the prelude ends');
    statesSize = Number(image.readBigUInt64LE(record + 16));
  }
  check(preludeAt + preludeSize + statesSize + hashedRegions * 32 + hashedStripes * 8 + 32 === image.length,
    'PRELUDE_POSITION + PRELUDE_SIZE + the preloaded states + the hash table != file length');

  // The prelude's code cache lies in the runtime's area, followed by the
  // very text of the prelude it was made from.
  const cacheAt = fields.PRELUDE_CACHE_POSITION.value;
  const cacheSize = fields.PRELUDE_CACHE_SIZE.value;
  if (cacheSize > 0) {
    check(cacheAt + cacheSize + preludeSize <= payloadAt, 'the prelude cache lies past the runtime');
    check(image.subarray(cacheAt + cacheSize, cacheAt + cacheSize + preludeSize)
      .equals(image.subarray(preludeAt, preludeAt + preludeSize)),
    'the text behind the prelude cache is not the prelude');
  }

  if (runtimeAt >= 0) {
    // The runtime region is the runtime as built, but for the six fields,
    // the baked option area and the prelude cache area.
    const runtime = fs.readFileSync(args[runtimeAt + 1]);
    check(runtime.length === payloadAt, 'PAYLOAD_POSITION is not the runtime image length');
    const area = runtime.indexOf(CACHE_AREA_HEAD);
    check(area >= 0 && (cacheSize === 0 || area === cacheAt),
      'the prelude cache is not at the runtime\'s area');
    let differing = 0;
    for (let i = 0; i < runtime.length; i += 1) {
      if (runtime[i] !== image[i] && (i < area || i >= area + cacheSize + preludeSize)) {
        differing += 1;
      }
    }
    check(differing <= 80 + 52 + 512, `${differing} bytes of the runtime region differ from the runtime`);
  }

  const p = splitPrelude(image.toString('utf8', preludeAt, preludeAt + preludeSize));
  const inflate = p.docompress === 1 ? zlib.gunzipSync
    : p.docompress === 2 ? zlib.brotliDecompressSync : (b) => b;
  check(typeof p.dict === 'string', 'DICT is not one string');
  const segments = p.dict === '' ? [] : p.dict.split('\0');
  check(new Set(segments).size === segments.length, 'a segment is in the dictionary twice');
  const decodeKey = keyDecoder(p.dict, p.docompress);
  const decode = (key) => {
    const path = decodeKey(key);
    check(path !== undefined, `index key ${key} has an unknown code`);
    return path;
  };
  if (p.docompress === 0) check(segments.length === 0, 'DICT is not empty without compression');

  // Stripes tile the payload in index order, kinds ascending per entity.
  const index = openIndex(p.index);
  check(Array.isArray(p.index[1]) && p.index[1].length === index.keys().length * 2 * STORE_KIND_COUNT,
    'the index does not hold two stripe numbers per store kind for each key');
  const entities = new Map();
  let next = 0;
  index.keys().forEach((key, place) => {
    const path = decode(key);
    check(!entities.has(path), `${path} is in the index twice`);
    const entity = index.entityAt(place);
    const kinds = Object.keys(entity).map(Number);
    check(kinds.every((k, i) => i === 0 || k > kinds[i - 1]), `${path}: kinds out of order`);
    const stripes = {};
    for (const kind of kinds) {
      const [offset, length] = entity[kind];
      check(offset === next, `${path} kind ${kind}: stripe at ${offset}, expected ${next}`);
      next = offset + length;
      stripes[kind] = { stored: length,
        bytes: inflate(image.subarray(payloadAt + offset, payloadAt + offset + length)) };
    }
    entities.set(path, { kinds, stripes });
  });
  check(next === payloadSize, `the stripes end at ${next}, the payload at ${payloadSize}`);
  const stripeCount = [...entities.values()].reduce((n, e) => n + e.kinds.length, 0);
  check(stripeCount === hashedStripes,
    `the index has ${stripeCount} stripes, the hash table ${hashedStripes}`);

  const links = new Map(Object.entries(p.symlinks).map(([l, t]) => [decode(l), decode(t)]));
  const follow = (path) => {
    const seen = new Set();
    while (links.has(path)) {
      check(!seen.has(path), `link cycle through ${path}`);
      seen.add(path);
      path = links.get(path);
    }
    return path;
  };

  const summary = { entries: entities.size, files: 0, folders: 0, links: links.size,
    cached: 0, contentOnly: 0, bytesByKind: [0, 0, 0, 0, 0, 0], storedBytesByKind: [0, 0, 0, 0, 0, 0],
    answered: 0, answers: 0, answersOf: {}, functionCaches: {},
    modes: {}, zeroLength: 0, stripes: 0, cachedScripts: [], docompress: p.docompress,
    entrypoint: p.entrypoint, dictSize: segments.length, firstKey: decode(index.keys()[0]) };
  for (const [path, { kinds, stripes }] of entities) {
    for (const kind of kinds) {
      summary.stripes += 1;
      summary.bytesByKind[kind] += stripes[kind].bytes.length;
      summary.storedBytesByKind[kind] += stripes[kind].stored;
    }
    check(kinds.includes(3), `${path} has no stat record`);
    const statText = stripes[3].bytes.toString();
    const stat = JSON.parse(statText);
    check(JSON.stringify(Object.keys(stat)) === JSON.stringify(STAT_KEYS), `${path}: stat keys ${statText}`);
    summary.modes[stat.mode] = (summary.modes[stat.mode] || 0) + 1;
    if (path !== '/snapshot') {
      const slash = path.lastIndexOf('/');
      const parent = entities.get(path.slice(0, slash));
      check(parent && parent.stripes[2], `${path}: its parent is no folder of the index`);
      check(JSON.parse(parent.stripes[2].bytes).includes(path.slice(slash + 1)),
        `${path} is not in its parent's listing`);
    }
    if (links.has(path)) {
      check(kinds.length === 1, `link ${path} holds more than a stat record`);
      const target = entities.get(follow(path));
      check(target, `link ${path} leads to ${follow(path)}, which is not in the index`);
      check(target.stripes[3].bytes.equals(stripes[3].bytes), `link ${path}: stat differs from its target's`);
      continue;
    }
    if (kinds.includes(2)) {
      summary.folders += 1;
      check(stat.isDirectoryValue && stat.size === 0, `folder ${path}: stat ${statText}`);
      const text = stripes[2].bytes.toString();
      check(!/\s/.test(text), `${path}: the listing has blanks`);
      for (const name of JSON.parse(text)) {
        check(entities.has(`${path}/${name}`), `${path} lists ${name}, which has no key`);
      }
      continue;
    }
    check(kinds.includes(1), `${path}: neither folder, link nor file with content`);
    summary.files += 1;
    check(stat.isFileValue, `file ${path}: stat ${statText}`);
    if (kinds.includes(4)) {
      check(kinds.includes(0), `${path}: stored answers without a code cache`);
      const answers = JSON.parse(stripes[4].bytes);
      check(Array.isArray(answers) && answers.length % 3 === 0, `${path}: stored answers are no triples`);
      for (let i = 0; i < answers.length; i += 3) {
        const [request, file, kept] = answers.slice(i, i + 3);
        check(typeof request === 'string' && (kept === 0 || kept === 1),
          `${path}: stored answer ${JSON.stringify(answers.slice(i, i + 3))}`);
        const target = entities.get(file);
        check(target && target.kinds.includes(1), `${path}: ${request} is answered by ${file}, no file of the index`);
      }
      summary.answered += 1;
      summary.answers += answers.length / 3;
      summary.answersOf[path] = answers;
    }
    if (kinds.includes(5)) {
      // Records of 8 bytes of hash, 4 of length, 4 zero, the cache, zeros
      // up to a multiple of 8, tiling the stripe.
      check(kinds.includes(0), `${path}: function caches without a code cache`);
      const run = stripes[5].bytes;
      const lengths = [];
      let at = 0;
      while (at < run.length && at + 16 <= run.length) {
        const length = run.readUInt32LE(at + 8);
        check(length > 0 && run.readUInt32LE(at + 12) === 0, `${path}: function cache record at ${at}`);
        lengths.push(length);
        at += 16 + Math.ceil(length / 8) * 8;
      }
      check(at === run.length && lengths.length > 0, `${path}: function cache records do not tile the stripe`);
      summary.functionCaches[path] = lengths;
    }
    if (kinds.includes(0)) {
      summary.cached += 1;
      summary.cachedScripts.push(path);
    } else {
      summary.contentOnly += 1;
    }
    if (stat.size === 0) {
      summary.zeroLength += 1;
      check(stripes[1].bytes.length === 0, `${path}: size 0 but ${stripes[1].bytes.length} bytes stored`);
      if (p.docompress === 0) check(stripes[1].stored === 0, `${path}: empty file with a non-empty stripe`);
    } else if (stripes[1].bytes.length !== stat.size) {
      (summary.sizeDiffers = summary.sizeDiffers || {})[path] = [stripes[1].bytes.length, stat.size];
    }
  }
  const appAt = args.indexOf('--app');
  if (appAt >= 0) {
    summary.diskChecked = compareWithDisk(args[appAt + 1], entities, links, new Set(summary.cachedScripts));
  }
  const bin = entities.get('/snapshot/larvix/node_modules/.bin');
  if (bin) summary.binListing = JSON.parse(bin.stripes[2].bytes);
  summary.appListing = JSON.parse(entities.get('/snapshot/larvix').stripes[2].bytes);
  summary.rootListing = JSON.parse(entities.get('/snapshot').stripes[2].bytes);
  process.stdout.write(JSON.stringify(summary) + '\n');
}

// The stored text of a cached script: without a byte-order mark, and with a
// hashbang line turned into a comment of the same length.
function storedScriptText(bytes) {
  let text = bytes;
  if (text[0] === 0xef && text[1] === 0xbb && text[2] === 0xbf) text = text.subarray(3);
  if (text[0] === 0x23 && text[1] === 0x21) text = Buffer.concat([Buffer.from('//'), text.subarray(2)]);
  return text;
}

const GRACEFUL_FS = '/node_modules/graceful-fs/graceful-fs.js';
const APP_TOP = ['package.json', 'src', 'node_modules'];

function compareWithDisk(appDir, entities, links, cached) {
  const root = fs.realpathSync(appDir);
  const diskOf = (p) => (p === '/snapshot' ? root : root + p.slice('/snapshot/larvix'.length));
  let prefixed = 0;
  let diskContentBytes = 0;
  for (const [p, { stripes }] of entities) {
    const disk = diskOf(p);
    const stat = JSON.parse(stripes[3].bytes);
    if (links.has(p)) {
      check(fs.lstatSync(disk).isSymbolicLink(), `${p} is a link entry but no link on disk`);
      const target = require('path').resolve(require('path').dirname(disk), fs.readlinkSync(disk));
      check(diskOf(links.get(p)) === target, `${p} links to ${links.get(p)}, on disk to ${target}`);
      continue;
    }
    const st = fs.statSync(disk);
    if (stripes[2]) {
      const expected = p === '/snapshot' ? ['larvix']
        : p === '/snapshot/larvix' ? APP_TOP.filter((n) => fs.existsSync(`${root}/${n}`))
          : fs.readdirSync(disk).sort();
      check(JSON.stringify(JSON.parse(stripes[2].bytes)) === JSON.stringify(expected), `${p}: listing differs from the disk`);
      check(stat.mode === st.mode, `${p}: mode ${stat.mode}, on disk ${st.mode}`);
      continue;
    }
    check(stat.mode === st.mode && stat.size === st.size, `${p}: stat ${JSON.stringify(stat)}, on disk ${st.mode} ${st.size}`);
    const onDisk = fs.readFileSync(disk);
    diskContentBytes += onDisk.length;
    let expected = cached.has(p) ? storedScriptText(onDisk) : onDisk;
    const stored = stripes[1].bytes;
    if (p.endsWith(GRACEFUL_FS)) {
      prefixed += 1;
      check(stored.length > expected.length && stored.subarray(stored.length - expected.length).equals(expected),
        `${p}: the stored text is not a prefix followed by the file`);
      expected = stored;
    }
    check(stored.equals(expected), `${p}: stored content differs from the disk file`);
  }
  // Everything under node_modules is in the index.
  let onDisk = 0;
  const walk = (dir) => {
    for (const name of fs.readdirSync(dir)) {
      const full = `${dir}/${name}`;
      onDisk += 1;
      const snap = `/snapshot/larvix${full.slice(root.length)}`;
      check(entities.has(snap), `${full} is not in the index`);
      if (fs.lstatSync(full).isDirectory()) walk(full);
    }
  };
  if (fs.existsSync(`${root}/node_modules`)) walk(`${root}/node_modules`);
  return { entries: entities.size, nodeModulesOnDisk: onDisk, prefixed, diskContentBytes };
}

if (require.main === module) main();
else module.exports = { readFields, splitPrelude };
