'use strict';
// The report of every bench script: a title, the facts of the machine and of
// the timed run, then paragraphs and tables in the order given; markdown to
// OUT (replaced only once complete), the same as plain text on stdout.
//
//   node bench/report.js SCRIPT OUT TITLE [--times POOLED.json | --text TEXT | --table HEADING TSV]...
//
// A table is a TSV file whose first line is the header.  A cell "=ms:NAME"
// is the mean ± standard deviation in ms of the command NAME in the last
// --times file (pool.js), "=ratio:A:B" the ratio of two such means; any
// other cell is taken as it is.  How a --times file was timed (passes,
// cores, ...: the facts pool.js keeps) is said before its first table.
const fs = require('fs');
const os = require('os');
const { execFileSync } = require('child_process');

function readPooled(file) {
  const pooled = JSON.parse(fs.readFileSync(file, 'utf8'));
  const byName = new Map(pooled.results.map((r) => [r.command, r]));
  const get = (name) => {
    const r = byName.get(name);
    if (!r) throw new Error(`report: ${file} has no command named '${name}'`);
    return r;
  };
  return { run: pooled.run || {}, get };
}

function cell(text, times) {
  if (!text.startsWith('=')) return text;
  const [kind, ...names] = text.slice(1).split(':');
  if (!times) throw new Error(`report: '${text}' comes before any --times file`);
  if (kind === 'ms') {
    const r = times.get(names.join(':'));
    return `${(r.mean * 1000).toFixed(0)} ± ${(r.stddev * 1000).toFixed(0)}`;
  }
  if (kind === 'ratio') return (times.get(names[0]).mean / times.get(names[1]).mean).toFixed(2);
  throw new Error(`report: unknown cell '${text}'`);
}

function readTable(file, times) {
  const [header, ...rows] = fs.readFileSync(file, 'utf8').split('\n').filter(Boolean)
    .map((line) => line.split('\t').map((c) => cell(c, times)));
  return { header, rows };
}

function markdownTable({ header, rows }) {
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(header), line(header.map(() => '---')), ...rows.map(line)].join('\n');
}

function plainTable({ header, rows }) {
  const all = [header, ...rows];
  const widths = header.map((_, i) => Math.max(...all.map((r) => String(r[i] ?? '').length)));
  const line = (cells) => header.map((_, i) => String(cells[i] ?? '').padEnd(widths[i])).join('  ').trimEnd();
  return [line(header), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.map(line)].join('\n');
}

function machineFacts(script, loadBefore) {
  const cpu = os.cpus()[0];
  let stock = 'unknown';
  try {
    stock = execFileSync('node', ['--version'], { encoding: 'utf8' }).trim();
  } catch (_) { /* reported as unknown */ }
  return `Made by \`bash ${script}\` on ${new Date().toISOString().slice(0, 10)}: ` +
    `${cpu ? cpu.model.trim() : 'unknown CPU'}, ${os.cpus().length} threads; stock node ${stock}; ` +
    `load average ${loadBefore ? `${loadBefore} before the timed runs, ` : ''}` +
    `${os.loadavg().map((l) => l.toFixed(2)).join(' ')} at the end.`;
}

const runFacts = (run) => `Timed in ${run.passes} interleaved passes of ${run.runs} runs of every variant ` +
  `(and ${run.warmup} warm-up before the first pass), each pass in another order; ` +
  `every run pinned to CPUs ${run.cores}; ${run.environment}. Times are means ± σ in ms.`;

function main() {
  const [script, out, title, ...args] = process.argv.slice(2);
  const blocks = [];
  let times = null;
  let loadBefore = null;
  let stated = null;
  for (let i = 0; i < args.length; i += 1) {
    const option = args[i];
    if (option === '--times') {
      times = readPooled(args[(i += 1)]);
      loadBefore = loadBefore || times.run.loadBefore;
      // Each way of timing is said once, before the first table it gives.
      if (times.run.passes && runFacts(times.run) !== stated) {
        stated = runFacts(times.run);
        blocks.push({ text: stated });
      }
    } else if (option === '--text') {
      blocks.push({ text: args[(i += 1)] });
    } else if (option === '--table') {
      const heading = args[(i += 1)];
      blocks.push({ heading, table: readTable(args[(i += 1)], times) });
    } else {
      throw new Error(`report: unexpected argument '${option}'`);
    }
  }
  const head = machineFacts(script, loadBefore);
  const md = [`# ${title}`, '', head, ''];
  const plain = [title, head, ''];
  for (const b of blocks) {
    if (b.text) { md.push(b.text, ''); plain.push(b.text, ''); continue; }
    if (b.heading) { md.push(`## ${b.heading}`, ''); plain.push(b.heading); }
    md.push(markdownTable(b.table), '');
    plain.push(plainTable(b.table), '');
  }
  const tmp = `${out}.tmp.${process.pid}`;
  fs.writeFileSync(tmp, md.join('\n'));
  fs.renameSync(tmp, out);
  console.log(plain.join('\n'));
}

main();
