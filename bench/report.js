'use strict';
// Turns the raw results of bench/run (hyperfine's JSON exports, peak memory
// and file sizes as TSV) into one table on standard output and a markdown
// file. Runs under the stock runtime, which the benchmark needs anyway.
const fs = require('fs');
const os = require('os');
const { execFileSync } = require('child_process');

const GOALS = {
  work: { ratio: 0.9, label: '≤ 0.90' },
  start: { ratio: 1.2, label: '≤ 1.20' },
  lint: null,
};
const TOOL_MEMORY_RATIO_GOAL = 1.05;
const LAUNCHER_MIB_GOAL = 45;
const SIZE_MIB_GOALS = { 'build/larvix': 75, 'build/larvix-brotli': 55 };
const MIB = 1024 * 1024;

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--')) throw new Error(`report: unexpected argument '${argv[i]}'`);
    opts[argv[i].slice(2)] = argv[i + 1] === undefined ? '' : argv[i + 1];
  }
  return opts;
}

function readTsv(file) {
  if (!file || !fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.split('\t'));
}

function loadWorkloads(file) {
  return readTsv(file).map(([name, kind, verdict, json]) => {
    const results = JSON.parse(fs.readFileSync(json, 'utf8')).results;
    const byVariant = {};
    for (const r of results) {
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

function timeRows(workloads, withBrotli) {
  return workloads.map((w) => {
    const t = w.times;
    const goal = GOALS[w.kind];
    const ratio = t.larvix && t.stock ? t.larvix.mean / t.stock.mean : null;
    const row = [
      w.name + (w.verdict === 'same' ? '' : ' (output differs!)'),
      fmtMs(t.larvix), fmtMs(t.stock), fmtMs(t.plain),
    ];
    if (withBrotli) row.push(fmtMs(t['larvix-brotli']));
    row.push(fmtRatio(t.larvix, t.stock), fmtCpuRatio(t.larvix, t.stock), fmtRatio(t.plain, t.stock));
    if (withBrotli) row.push(fmtRatio(t['larvix-brotli'], t.larvix));
    row.push(goal ? goal.label : '—', verdictMark(goal && ratio != null ? ratio <= goal.ratio : null));
    return row;
  });
}

function memoryRows(workloads, memory) {
  return workloads.map((w) => {
    const m = memory[w.name] || {};
    const ratio = m['larvix-tool'] && m.stock ? m['larvix-tool'] / m.stock : null;
    return [
      w.name, fmtMiB(m.stock), fmtMiB(m.plain), fmtMiB(m['larvix-tool']),
      ratio == null ? '—' : ratio.toFixed(2), verdictMark(ratio == null ? null : ratio <= TOOL_MEMORY_RATIO_GOAL),
      fmtMiB(m.launcher), verdictMark(m.launcher == null ? null : m.launcher / 1024 <= LAUNCHER_MIB_GOAL),
      fmtMiB(m['larvix-all']),
    ];
  });
}

function sizeRows(sizes) {
  return sizes.map(([file, bytes]) => {
    const mib = Number(bytes) / MIB;
    const goal = SIZE_MIB_GOALS[file];
    return [file, Number(bytes).toLocaleString('en-US'), mib.toFixed(1),
      goal ? `≤ ${goal}` : '—', verdictMark(goal ? mib <= goal : null)];
  });
}

function markdownTable(header, rows) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(header), line(header.map(() => '---')), ...rows.map(line)].join('\n');
}

function plainTable(header, rows) {
  const all = [header, ...rows];
  const widths = header.map((_, i) => Math.max(...all.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd();
  return [line(header), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.map(line)].join('\n');
}

function machineFacts() {
  const cpu = os.cpus()[0];
  let runtime = 'unknown';
  try {
    runtime = execFileSync('node', ['--version'], { encoding: 'utf8' }).trim();
  } catch (_) { /* reported as unknown */ }
  return {
    cpu: `${cpu ? cpu.model.trim() : 'unknown CPU'}, ${os.cpus().length} threads`,
    stock: `stock node ${runtime}`,
    load: os.loadavg().map((l) => l.toFixed(1)).join(' '),
  };
}

function main() {
  const opts = parseArgs(process.argv.slice(2));
  const workloads = loadWorkloads(opts.workloads);
  const memory = loadMemory(opts.memory);
  const sizes = readTsv(opts.sizes);
  const withBrotli = workloads.some((w) => w.times['larvix-brotli']);
  const facts = machineFacts();

  const timeHeader = ['workload', 'larvix ms', 'stock ms', 'plain ms'];
  if (withBrotli) timeHeader.push('brotli ms');
  timeHeader.push('larvix/stock', 'CPU larvix/stock', 'plain/stock');
  if (withBrotli) timeHeader.push('brotli/larvix');
  timeHeader.push('goal', 'met');
  const memHeader = ['workload', 'stock MiB', 'plain MiB', 'larvix tool MiB', 'tool/stock', '≤ 1.05',
    'launcher MiB', `≤ ${LAUNCHER_MIB_GOAL}`, 'larvix max MiB'];
  const sizeHeader = ['file', 'bytes', 'MiB', 'goal MiB', 'met'];

  const tRows = timeRows(workloads, withBrotli);
  const mRows = memoryRows(workloads, memory);
  const sRows = sizeRows(sizes);
  const anyMemory = Object.keys(memory).length > 0;

  const runsNote = `hyperfine, ${opts.warmup} warm-up runs, ${opts.runs} timed runs, mean ± σ; ` +
    'the variants of a workload take turns, two runs each per pass, in another order every pass';
  console.log(`\n${facts.cpu}; ${facts.stock}; load average at the end ${facts.load}`);
  console.log(`${runsNote}${opts.environment ? `; ${opts.environment}` : ''}\n`);
  console.log(plainTable(timeHeader, tRows));
  if (anyMemory) console.log(`\nPeak resident memory\n${plainTable(memHeader, mRows)}`);
  console.log(`\nSizes\n${plainTable(sizeHeader, sRows)}`);

  const md = [
    '# Benchmark results',
    '',
    `Made by \`bash bench/run\` on ${new Date().toISOString().slice(0, 10)}: ${facts.cpu}; ${facts.stock}; ` +
      `load average at the end ${facts.load}.`,
    `${runsNote}.`,
    opts.environment ? `Environment: ${opts.environment}.` : '',
    '',
    'Variants: **larvix** = `build/larvix TOOL ARGS` (launcher plus the tool\'s child process); ' +
      '**stock** = `node app/node_modules/.bin/TOOL ARGS`; **plain** = our runtime in plain mode ' +
      '(`RUR_EXECPATH=RUR_INVOKE_NODEJS build/larvix-runtime app/node_modules/.bin/TOOL ARGS`)' +
      (withBrotli ? '; **brotli** = `build/larvix-brotli TOOL ARGS`, the same tree with a brotli payload.' : '.'),
    '',
    '## Time',
    '',
    markdownTable(timeHeader, tRows),
    '',
  ];
  if (anyMemory) {
    md.push('## Peak resident memory', '',
      'The tool\'s process: the tool started directly (the stock and plain runtimes on the disk tree; for larvix ' +
        'the child the launcher would start). Launcher: its own high-water mark, without its child. ' +
        'larvix max: GNU time on the whole `build/larvix` run (the larger of launcher and child). Median of 3. ' +
        'Before each run the executable\'s pages are dropped from the page cache, so every variant maps a ' +
        'freshly read file (how many cached pages one fault maps depends on the file\'s history in the cache, ' +
        'and the same file measured up to 15 MiB apart without this).', '',
      markdownTable(memHeader, mRows), '');
  }
  md.push('## Sizes', '', markdownTable(sizeHeader, sRows), '');
  if (opts['brotli-build-seconds']) md.push(`The brotli image took ${opts['brotli-build-seconds']} s to make.`, '');
  fs.writeFileSync(opts.markdown, md.join('\n'));
}

main();
