'use strict';
// Pools hyperfine's JSON exports of several passes over the same commands
// into one export of the same shape: every run of every pass counts once.
// The facts of the run (KEY=VALUE) are kept under "run" for the report.
//   node bench/pool.js OUT.json [--fact KEY=VALUE]... PASS.json...
const fs = require('fs');

const args = process.argv.slice(2);
const out = args.shift();
const run = {};
while (args[0] === '--fact') {
  const [key, ...value] = args[1].split('=');
  run[key] = value.join('=');
  args.splice(0, 2);
}
const byCommand = new Map();
for (const file of args) {
  for (const r of JSON.parse(fs.readFileSync(file, 'utf8')).results) {
    const pooled = byCommand.get(r.command) || { command: r.command, times: [], cpu: [] };
    pooled.times.push(...r.times);
    // hyperfine reports user and system time as means over the pass's runs.
    for (let i = 0; i < r.times.length; i += 1) pooled.cpu.push([r.user, r.system]);
    byCommand.set(r.command, pooled);
  }
}
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const results = [...byCommand.values()].map(({ command, times, cpu }) => {
  const m = mean(times);
  const variance = times.length > 1
    ? times.reduce((a, t) => a + (t - m) ** 2, 0) / (times.length - 1) : 0;
  return {
    command,
    mean: m,
    stddev: Math.sqrt(variance),
    user: mean(cpu.map(([user]) => user)),
    system: mean(cpu.map(([, system]) => system)),
    times,
  };
});
fs.writeFileSync(out, JSON.stringify({ run, results }, null, 1));
