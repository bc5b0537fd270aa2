'use strict';
// The tables of bench/run, as TSV files for report.js: times with the
// launcher's cost and the ratios against their goals, peak memory, sizes.
//   node bench/run-tables.js WORK_DIR   (reads workloads.tsv, memory.tsv and
//   sizes.tsv there, writes time-table.tsv, memory-table.tsv, size-table.tsv)
const fs = require('fs');
const path = require('path');

const GOALS = {
  work: { ratio: 0.9, label: '≤ 0.90' },
  start: { ratio: 1.2, label: '≤ 1.20' },
  lint: null,
};
// Against the official node 24.21.0 on the same tree from disk: real work
// costs no more, a start-up at most what the best peer on the same engine
// reaches, and the run's peak memory at most 5 % more.
const OFFICIAL_GOALS = {
  work: { ratio: 1.0, label: '≤ 1.00' },
  start: { ratio: 0.6, label: '≤ 0.60' },
  lint: null,
};
const OFFICIAL_MEMORY_RATIO_GOAL = 1.05;
const TOOL_MEMORY_RATIO_GOAL = 1.05;
// The launcher runs the tool in its own process: a run may cost no more
// than the packaged tool started directly, plus this.
const LAUNCHER_COST_MS_GOAL = 3;
const SIZE_MIB_GOALS = { 'build/larvix': 85, 'build/larvix-brotli': 70 };
const MIB = 1024 * 1024;

const work = process.argv[2];

function readTsv(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
}

function loadWorkloads(file) {
  return readTsv(file).map(([name, kind, verdict, json]) => {
    const byVariant = {};
    for (const r of JSON.parse(fs.readFileSync(json, 'utf8')).results) {
      byVariant[r.command] = {
        mean: r.mean * 1000,
        stddev: (r.stddev || 0) * 1000,
        cpu: ((r.user || 0) + (r.system || 0)) * 1000,
      };
    }
    return { name, kind, verdict, times: byVariant };
  });
}

function loadMemory(file) {
  const memory = {};
  for (const [name, variant, kib] of readTsv(file)) {
    (memory[name] = memory[name] || {})[variant] = /^\d+$/.test(kib) ? Number(kib) : null;
  }
  return memory;
}

const fmtMs = (t) => (t ? `${t.mean.toFixed(0)} ± ${t.stddev.toFixed(0)}` : '—');
const fmtRatio = (a, b) => (a && b ? (a.mean / b.mean).toFixed(2) : '—');
// CPU time (user + system, all processes) is less disturbed by a busy
// machine than wall time, so it is shown beside the wall-time ratio.
const fmtCpuRatio = (a, b) => (a && b && b.cpu ? (a.cpu / b.cpu).toFixed(2) : '—');
const fmtMiB = (kib) => (kib == null ? 'n/a' : (kib / 1024).toFixed(1));
const verdictMark = (ok) => (ok === null ? '—' : ok ? 'yes' : '**no**');

function timeTable(workloads) {
  const withBrotli = workloads.some((w) => w.times['larvix-brotli']);
  const withBefore = workloads.some((w) => w.times.before);
  const withOfficial = workloads.some((w) => w.times.official);
  const header = ['workload', 'larvix ms', 'tool alone ms', 'plain ms', 'stock ms'];
  if (withOfficial) header.push('official 24 ms');
  if (withBrotli) header.push('brotli ms');
  if (withBefore) header.push('before ms');
  header.push('larvix − tool ms', `≤ ${LAUNCHER_COST_MS_GOAL}`, 'larvix/plain', 'larvix/stock', 'CPU larvix/stock');
  if (withOfficial) header.push('larvix/official', 'plain/official');
  if (withBrotli) header.push('brotli/larvix');
  if (withBefore) header.push('larvix/before');
  header.push('goal larvix/stock', 'met');
  if (withOfficial) header.push('goal larvix/official', 'met');
  const rows = workloads.map((w) => {
    const t = w.times;
    const goal = GOALS[w.kind];
    const ratio = t.larvix && t.stock ? t.larvix.mean / t.stock.mean : null;
    const launcherCost = t.larvix && t['larvix-tool'] ? t.larvix.mean - t['larvix-tool'].mean : null;
    const row = [
      w.name + (w.verdict === 'same' ? '' : ' (output differs!)'),
      fmtMs(t.larvix), fmtMs(t['larvix-tool']), fmtMs(t.plain), fmtMs(t.stock),
    ];
    if (withOfficial) row.push(fmtMs(t.official));
    if (withBrotli) row.push(fmtMs(t['larvix-brotli']));
    if (withBefore) row.push(fmtMs(t.before));
    row.push(launcherCost == null ? '—' : launcherCost.toFixed(1),
      verdictMark(launcherCost == null ? null : launcherCost <= LAUNCHER_COST_MS_GOAL));
    row.push(fmtRatio(t.larvix, t.plain), fmtRatio(t.larvix, t.stock), fmtCpuRatio(t.larvix, t.stock));
    if (withOfficial) row.push(fmtRatio(t.larvix, t.official), fmtRatio(t.plain, t.official));
    if (withBrotli) row.push(fmtRatio(t['larvix-brotli'], t.larvix));
    if (withBefore) row.push(fmtRatio(t.larvix, t.before));
    row.push(goal ? goal.label : '—', verdictMark(goal && ratio != null ? ratio <= goal.ratio : null));
    if (withOfficial) {
      const officialGoal = OFFICIAL_GOALS[w.kind];
      const officialRatio = t.larvix && t.official ? t.larvix.mean / t.official.mean : null;
      row.push(officialGoal ? officialGoal.label : '—',
        verdictMark(officialGoal && officialRatio != null ? officialRatio <= officialGoal.ratio : null));
    }
    return row;
  });
  return [header, ...rows];
}

function memoryTable(workloads, memory) {
  const withBefore = workloads.some((w) => w.times.before);
  const header = ['workload', 'stock MiB', 'official 24 MiB', 'plain MiB', 'tool alone MiB', 'larvix MiB', 'larvix/tool',
    'tool/stock', `≤ ${TOOL_MEMORY_RATIO_GOAL}`, 'larvix/official', `≤ ${OFFICIAL_MEMORY_RATIO_GOAL}`];
  if (withBefore) header.push('before MiB');
  const rows = workloads.map((w) => {
    const m = memory[w.name] || {};
    const ratio = m['larvix-tool'] && m.stock ? m['larvix-tool'] / m.stock : null;
    const runToTool = m.larvix && m['larvix-tool'] ? m.larvix / m['larvix-tool'] : null;
    const toOfficial = m.larvix && m.official ? m.larvix / m.official : null;
    const row = [
      w.name, fmtMiB(m.stock), fmtMiB(m.official), fmtMiB(m.plain), fmtMiB(m['larvix-tool']), fmtMiB(m.larvix),
      runToTool == null ? '—' : runToTool.toFixed(2),
      ratio == null ? '—' : ratio.toFixed(2), verdictMark(ratio == null ? null : ratio <= TOOL_MEMORY_RATIO_GOAL),
      toOfficial == null ? '—' : toOfficial.toFixed(2),
      verdictMark(toOfficial == null ? null : toOfficial <= OFFICIAL_MEMORY_RATIO_GOAL),
    ];
    if (withBefore) row.push(fmtMiB(m.before));
    return row;
  });
  return [header, ...rows];
}

function sizeTable(sizes) {
  const rows = sizes.map(([file, bytes]) => {
    const mib = Number(bytes) / MIB;
    const goal = SIZE_MIB_GOALS[file];
    return [file, Number(bytes).toLocaleString('en-US'), mib.toFixed(1),
      goal ? `≤ ${goal}` : '—', verdictMark(goal ? mib <= goal : null)];
  });
  return [['file', 'bytes', 'MiB', 'goal MiB', 'met'], ...rows];
}

const writeTsv = (name, table) =>
  fs.writeFileSync(path.join(work, name), table.map((r) => r.join('\t')).join('\n') + '\n');

const workloads = loadWorkloads(path.join(work, 'workloads.tsv'));
const memory = loadMemory(path.join(work, 'memory.tsv'));
writeTsv('time-table.tsv', timeTable(workloads));
if (Object.keys(memory).length > 0) writeTsv('memory-table.tsv', memoryTable(workloads, memory));
writeTsv('size-table.tsv', sizeTable(readTsv(path.join(work, 'sizes.tsv'))));
