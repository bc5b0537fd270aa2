'use strict';

// Main script of a measured run: at the process's end (its 'exit' event,
// which every tool's end passes through, process.exit() included) it writes
// what the kernel has mapped for the process to the file named by
// LARVIX_MEMORY_PROBE_OUT, then the run ends as it would have.  Before that
// it runs the tool script named by LARVIX_MEMORY_PROBE_MAIN (none: an empty
// start) as the main module, with the probe's own arguments after it, so a
// tool sees the process.argv it would see started directly.
//
// Written (JSON): /proc/self/status's memory lines, smaps_rollup, the
// runtime's own account of its heap (process.memoryUsage()), the
// executable's mappings from /proc/self/maps, and for every page of those
// mappings the pagemap entry and, for a present page, the kernel's flags of
// its frame (/proc/kpageflags; root only) so that the reader can tell which
// file pages are mapped and in what folios they came.  A disk script, so
// that it reads the same way in every runtime and nothing of it is packaged.

const fs = require('fs');

const out = process.env.LARVIX_MEMORY_PROBE_OUT;
const main = process.env.LARVIX_MEMORY_PROBE_MAIN || '';
delete process.env.LARVIX_MEMORY_PROBE_OUT;
delete process.env.LARVIX_MEMORY_PROBE_MAIN;
const PAGE = 4096;

function readText(file) {
  try { return fs.readFileSync(file, 'latin1'); } catch { return ''; }
}

function readAt(fd, bytes, position) {
  const buffer = Buffer.alloc(bytes);
  let done = 0;
  while (done < bytes) {
    const n = fs.readSync(fd, buffer, done, bytes - done, position + done);
    if (n === 0) break;
    done += n;
  }
  return buffer.subarray(0, done);
}

function executableMappings(exe) {
  return readText('/proc/self/maps').split('\n').filter(Boolean).map((line) => {
    const [range, perms, offset, , , ...rest] = line.split(/\s+/);
    const [start, end] = range.split('-').map((h) => parseInt(h, 16));
    return { start, end, perms, offset: parseInt(offset, 16), path: rest.join(' ') };
  }).filter((m) => m.path === exe);
}

// The pagemap entries of a mapping, as read (8 bytes a page).
function pagemapOf(mapping, pagemap) {
  const count = (mapping.end - mapping.start) / PAGE;
  return readAt(pagemap, count * 8, (mapping.start / PAGE) * 8);
}

// One entry per page: [present, pfn, flags] (flags as a hex string).
function pages(raw, kpageflags) {
  const list = [];
  for (let i = 0; i < raw.length / 8; i++) {
    const entry = raw.readBigUInt64LE(i * 8);
    const present = (entry >> 63n) & 1n;
    const pfn = Number(entry & ((1n << 55n) - 1n));
    let flags = '';
    if (present && pfn && kpageflags >= 0) {
      const f = readAt(kpageflags, 8, pfn * 8);
      if (f.length === 8) flags = f.readBigUInt64LE(0).toString(16);
    }
    list.push([Number(present), pfn, flags]);
  }
  return list;
}

// The executable's file pages in one smaps reading: the resident pages of
// its mappings that are not anonymous (a written page of its data is).
function executableFileKiB(smaps, exe) {
  let total = 0;
  let current = false;
  for (const line of smaps.split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) { current = head[1] === exe; continue; }
    if (!current) continue;
    const field = line.match(/^(Rss|Anonymous):\s+(\d+) kB/);
    if (field) total += (field[1] === 'Rss' ? 1 : -1) * Number(field[2]);
  }
  return total;
}

function dump() {
  // The process's own figures and the page tables first, before the dump
  // allocates or runs much of anything.
  const status = readText('/proc/self/status').split('\n')
    .filter((l) => /^(Vm|Rss)/.test(l)).join('\n');
  const exe = fs.readlinkSync('/proc/self/exe');
  const pagemap = fs.openSync('/proc/self/pagemap', 'r');
  const mapped = executableMappings(exe).map((m) => [m, pagemapOf(m, pagemap)]);
  const smaps = readText('/proc/self/smaps');
  const rollup = readText('/proc/self/smaps_rollup');
  const heap = process.memoryUsage();
  let kpageflags = -1;
  try { kpageflags = fs.openSync('/proc/kpageflags', 'r'); } catch {}
  const mappings = mapped.map(([m, raw]) => ({ ...m, pages: pages(raw, kpageflags) }));
  const kib = (key) => Number((status.match(new RegExp(`${key}:\\s+(\\d+)`)) || [0, -1])[1]);
  const summary = {
    peakKiB: kib('VmHWM'), fileKiB: kib('RssFile'), anonKiB: kib('RssAnon'), executableKiB: executableFileKiB(smaps, exe),
  };
  fs.writeFileSync(out, JSON.stringify({
    exe, summary, heap, status, rollup, mappings,
  }));
}

if (out) process.on('exit', dump);
if (main) {
  process.argv.splice(1, 1, main);
  require('module').runMain(main);
}
