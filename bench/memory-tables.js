'use strict';
// The tables of bench/memory, as TSV files for report.js.
//   node bench/memory-tables.js SAMPLES.tsv WORK_DIR STATES
// SAMPLES.tsv: state, workload, variant, then KiB: GNU time's peak, the
// executable's pages in the page cache after that run, and from the probe's
// run its peak, the executable's mapped file pages, other file pages and
// anonymous memory.  Writes peak-STATE.tsv, split-STATE.tsv and
// read-dropped.tsv (medians) and split-note.txt.
const fs = require('fs');
const path = require('path');

const GOAL = 1.05;
const VARIANTS = ['larvix', 'plain', 'official'];
const [samplesFile, work, statesText] = process.argv.slice(2);

const cells = new Map();
for (const line of fs.readFileSync(samplesFile, 'utf8').split('\n').filter(Boolean)) {
  const [state, workload, variant, ...values] = line.split('\t');
  const key = `${state}\t${workload}\t${variant}`;
  if (!cells.has(key)) cells.set(key, []);
  cells.get(key).push(values.map(Number));
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[(sorted.length - 1) >> 1];
};
const mib = (kib) => (kib / 1024).toFixed(1);
const column = (state, workload, variant, index) => {
  const samples = cells.get(`${state}\t${workload}\t${variant}`);
  return samples ? median(samples.map((s) => s[index])) : null;
};

const workloads = [...new Set([...cells.keys()].map((k) => k.split('\t')[1]))];
for (const state of statesText.split(',')) {
  const peak = [['workload', 'larvix MiB', 'plain MiB', 'official MiB', 'larvix/plain', 'larvix/official', `≤ ${GOAL}`]];
  const split = [['workload', 'variant', 'peak MiB', 'file pages of the executable MiB', 'other file pages MiB',
    'anonymous MiB']];
  const read = [['workload', ...VARIANTS.map((v) => `${v} MiB`)]];
  for (const workload of workloads) {
    const [l, p, o] = VARIANTS.map((v) => column(state, workload, v, 0));
    const ratio = (a, b) => (a && b ? (a / b).toFixed(2) : '—');
    peak.push([workload, mib(l), mib(p), mib(o), ratio(l, p), ratio(l, o), l / o <= GOAL ? 'yes' : '**no**']);
    for (const variant of VARIANTS) {
      split.push([workload, variant, ...[2, 3, 4, 5].map((i) => mib(column(state, workload, variant, i)))]);
    }
    read.push([workload, ...VARIANTS.map((v) => mib(column(state, workload, v, 1)))]);
  }
  const write = (name, rows) => fs.writeFileSync(path.join(work, `${name}-${state}.tsv`), rows.map((r) => r.join('\t')).join('\n') + '\n');
  write('peak', peak);
  write('split', split);
  if (state === 'dropped') write('read', read);
}

fs.writeFileSync(path.join(work, 'split-note.txt'),
  'The split comes from a second run of every cell in the same state with bench/memory-probe.js as ' +
  'the main script (the tool run under it as the main module), read from /proc/self at the ' +
  "process's end, where these short runs have their peak (nothing was unmapped): the file pages " +
  'mapped from the executable (its read-only and code mappings, through pagemap), the other file pages ' +
  "(the C library and the loader for the official node; the executable's data pages not yet written " +
  'to), and the anonymous memory. The file pages are clean: the kernel shares them with every other ' +
  'process that maps the same file and can drop them at any time; only the anonymous part is the ' +
  "process's own.\n");
