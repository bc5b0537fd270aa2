'use strict';

// Reads what bench/memory-probe.js wrote at a process's end and says which
// of the executable's file pages the process had mapped, by ELF section and
// by the larger groups of data the sections hold, and in what page-cache
// folios those pages came (one fault maps a whole folio, so a folio made
// large by a read of the file maps more than the page touched).
//
//   node bench/memory-map.js [--unstripped ELF]... [--tsv] PROBE.json...
//
// The sections are read from the executable the probe names (its runtime
// region is an ordinary ELF file); the groups come from its symbols, or
// from those of an unstripped copy with the same sections given as
// --unstripped (the runtime's build keeps one).  With several probes, one
// column each.

const fs = require('fs');
const { execFileSync } = require('child_process');

const PAGE = 4096;
const MiB = 1024 * 1024;

function elfSections(file) {
  const fd = fs.openSync(file, 'r');
  const header = Buffer.alloc(64);
  fs.readSync(fd, header, 0, 64, 0);
  if (header.readUInt32BE(0) !== 0x7f454c46 || header[4] !== 2) throw new Error(`${file}: not a 64-bit ELF file`);
  const shoff = Number(header.readBigUInt64LE(0x28));
  const shentsize = header.readUInt16LE(0x3a);
  const shnum = header.readUInt16LE(0x3c);
  const shstrndx = header.readUInt16LE(0x3e);
  const table = Buffer.alloc(shentsize * shnum);
  fs.readSync(fd, table, 0, table.length, shoff);
  const raw = [];
  for (let i = 0; i < shnum; i++) {
    const e = table.subarray(i * shentsize);
    raw.push({
      nameOffset: e.readUInt32LE(0), type: e.readUInt32LE(4), flags: Number(e.readBigUInt64LE(8)),
      addr: Number(e.readBigUInt64LE(16)), offset: Number(e.readBigUInt64LE(24)), size: Number(e.readBigUInt64LE(32)),
    });
  }
  const names = Buffer.alloc(raw[shstrndx].size);
  fs.readSync(fd, names, 0, names.length, raw[shstrndx].offset);
  fs.closeSync(fd);
  const SHF_ALLOC = 2;
  const SHT_NOBITS = 8;
  return raw.filter((s) => (s.flags & SHF_ALLOC) && s.type !== SHT_NOBITS && s.size > 0).map((s) => ({
    name: names.toString('latin1', s.nameOffset, names.indexOf(0, s.nameOffset)),
    addr: s.addr, offset: s.offset, size: s.size,
  }));
}

// Groups of the data: ranges of the file (file offsets) with a name.
function sameSections(a, b) {
  const key = (list) => list.filter((s) => s.name === '.text' || s.name === '.rodata')
    .map((s) => `${s.name}:${s.addr}:${s.size}`).join(' ');
  return key(a) === key(b);
}

function symbolGroups(exe, sections, unstripped) {
  const source = [...unstripped, exe].find((file) => sameSections(elfSections(file), sections));
  let listing = '';
  try { listing = execFileSync('nm', ['-S', source], { encoding: 'latin1', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'ignore'] }); } catch {}
  const symbols = listing.split('\n').map((l) => l.trim().split(/\s+/))
    .filter((p) => p.length === 4).map(([a, s, t, n]) => ({ addr: parseInt(a, 16), size: parseInt(s, 16), type: t, name: n }));
  const toOffset = (addr) => {
    const s = sections.find((x) => addr >= x.addr && addr < x.addr + x.size);
    return s ? addr - s.addr + s.offset : -1;
  };
  const range = (name, filter) => {
    const picked = symbols.filter(filter);
    if (!picked.length) return null;
    const start = Math.min(...picked.map((s) => s.addr));
    const end = Math.max(...picked.map((s) => s.addr + s.size));
    return { name, start: toOffset(start), end: toOffset(start) + (end - start) };
  };
  // The runtime's start-up snapshot (the engine's heap and the built-in
  // modules' code caches) has no symbol: it is the unnamed data from the end
  // of the prelude cache area to the next symbol.
  const snapshot = () => {
    const area = symbols.find((s) => s.name === 'larvix_prelude_cache_area');
    if (!area) return null;
    const end = area.addr + area.size;
    const next = Math.min(...symbols.filter((s) => s.addr >= end && /^[rR]$/.test(s.type)).map((s) => s.addr));
    return Number.isFinite(next) ? { name: 'start-up snapshot and built-in code caches', start: toOffset(end), end: toOffset(end) + (next - end) } : null;
  };
  return [
    snapshot(),
    range('V8 built-ins (embedded blob code)', (s) => /^Builtins_/.test(s.name)),
    range('V8 embedded blob data', (s) => s.name === 'v8_Default_embedded_blob_data_' ||
      (s.name === '_ZN2v88internalL9blob_dataE')),
    range('ICU data', (s) => /^icu(sm)?dt\d+_dat$/.test(s.name)),
    range('prelude cache area', (s) => s.name === 'larvix_prelude_cache_area'),
    range('baked option area', (s) => s.name === 'larvix_baked_option_area'),
  ].filter(Boolean);
}

// The runtime's own JavaScript sources are long NUL-terminated texts among
// the read-only strings; every text of 1 KiB or more with ten lines or more
// counts.  Returned as a set of page numbers (file offset / PAGE) with the
// share of each page they fill.
function sourceTextPages(file, sections) {
  const rodata = sections.find((s) => s.name === '.rodata');
  if (!rodata) return new Map();
  const fd = fs.openSync(file, 'r');
  const buffer = Buffer.alloc(rodata.size);
  fs.readSync(fd, buffer, 0, rodata.size, rodata.offset);
  fs.closeSync(fd);
  const text = buffer.toString('latin1');
  const share = new Map();
  for (const m of text.matchAll(/[^\0]{1024,}/g)) {
    let lines = 0;
    for (let i = 0; i < m[0].length && lines < 10; i++) if (m[0].charCodeAt(i) === 10) lines++;
    if (lines < 10) continue;
    let start = rodata.offset + m.index;
    const end = start + m[0].length;
    while (start < end) {
      const page = Math.floor(start / PAGE);
      const next = Math.min(end, (page + 1) * PAGE);
      share.set(page, (share.get(page) || 0) + (next - start) / PAGE);
      start = next;
    }
  }
  return share;
}

// The file pages a probe found mapped: file page number -> folio size in
// pages (1 for a page of its own), counted once even when mapped twice.
function mappedPages(probe) {
  const pages = new Map();
  for (const m of probe.mappings) {
    const folio = folioSizes(m.pages);
    m.pages.forEach(([present], i) => {
      if (!present) return;
      pages.set(m.offset / PAGE + i, folio[i]);
    });
  }
  return pages;
}

// kpageflags: bit 15 head of a compound page, bit 16 a tail.
function folioSizes(pages) {
  const sizes = new Array(pages.length).fill(1);
  let runStart = -1;
  const close = (end) => { if (runStart >= 0) for (let k = runStart; k < end; k++) sizes[k] = end - runStart; runStart = -1; };
  pages.forEach(([present, , flags], i) => {
    const f = present && flags ? BigInt('0x' + flags) : 0n;
    const head = (f >> 15n) & 1n;
    const tail = (f >> 16n) & 1n;
    if (head) { close(i); runStart = i; } else if (!tail) close(i);
  });
  close(pages.length);
  return sizes;
}

function main(argv) {
  const unstripped = [];
  let tsv = false;
  const files = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--unstripped') unstripped.push(argv[++i]);
    else if (argv[i] === '--tsv') tsv = true;
    else files.push(argv[i]);
  }
  if (!files.length) throw new Error('usage: memory-map.js [--unstripped ELF]... [--tsv] PROBE.json...');
  const perExecutable = new Map();
  const columns = files.map((file) => {
    const probe = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (!perExecutable.has(probe.exe)) {
      const sections = elfSections(probe.exe);
      perExecutable.set(probe.exe, {
        sections, groups: symbolGroups(probe.exe, sections, unstripped), sources: sourceTextPages(probe.exe, sections),
      });
    }
    return { file, probe, ...perExecutable.get(probe.exe), pages: mappedPages(probe) };
  });
  const rows = [];
  const mib = (n) => (n * PAGE / MiB).toFixed(1);
  const names = [...new Set(columns.flatMap((c) => c.sections.map((s) => s.name)))];
  for (const name of names) {
    rows.push([name, ...columns.map((c) => {
      const s = c.sections.find((x) => x.name === name);
      if (!s) return '—';
      let n = 0;
      for (let p = Math.floor(s.offset / PAGE); p * PAGE < s.offset + s.size; p++) if (c.pages.has(p)) n++;
      return n ? mib(n) : '0';
    })]);
  }
  const groupNames = [...new Set(columns.flatMap((c) => c.groups.map((g) => g.name)))];
  for (const name of groupNames) {
    rows.push([`  ${name}`, ...columns.map((c) => {
      const g = c.groups.find((x) => x.name === name);
      if (!g) return '—';
      let n = 0;
      for (let p = Math.floor(g.start / PAGE); p * PAGE < g.end; p++) if (c.pages.has(p)) n++;
      return `${mib(n)} of ${((g.end - g.start) / MiB).toFixed(1)}`;
    })]);
  }
  rows.push(['  built-in JavaScript sources', ...columns.map((c) => {
    let n = 0;
    let all = 0;
    for (const [page, share] of c.sources) { all += share; if (c.pages.has(page)) n += share; }
    return `${mib(n)} of ${mib(all)}`;
  })]);
  rows.push(['mapped from the executable', ...columns.map((c) => mib(c.pages.size))]);
  rows.push(['  of it in folios of 64 KiB or more', ...columns.map((c) => mib([...c.pages.values()].filter((s) => s >= 16).length))]);
  rows.push(['  of it in folios of 2 MiB', ...columns.map((c) => mib([...c.pages.values()].filter((s) => s >= 512).length))]);
  for (const key of ['heapTotal', 'external']) {
    rows.push([`engine ${key}`, ...columns.map((c) => (c.probe.heap ? (c.probe.heap[key] / MiB).toFixed(1) : '—'))]);
  }
  for (const key of ['VmHWM', 'RssAnon', 'RssFile']) {
    rows.push([key, ...columns.map((c) => {
      const m = c.probe.status.match(new RegExp(`${key}:\\s+(\\d+)`));
      return m ? (Number(m[1]) / 1024).toFixed(1) : '—';
    })]);
  }
  const header = ['MiB', ...columns.map((c) => c.file.replace(/.*\//, '').replace(/\.json$/, ''))];
  if (tsv) {
    for (const r of [header, ...rows]) console.log(r.join('\t'));
  } else {
    console.log(`| ${header.join(' | ')} |`);
    console.log(`| ${header.map(() => '---').join(' | ')} |`);
    for (const r of rows) console.log(`| ${r.join(' | ')} |`);
  }
}

main(process.argv.slice(2));
