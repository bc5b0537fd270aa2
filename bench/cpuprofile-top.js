'use strict';
// Sums the self time of a V8 .cpuprofile by function (name, file, line) and
// by file, and prints the heaviest entries: where a run spends its time.
//
//   node bench/cpuprofile-top.js PROFILE.cpuprofile [COUNT]
const fs = require('fs');

function selfTimes(profile) {
  const byNode = new Map();
  const { samples, timeDeltas, nodes } = profile;
  for (let i = 0; i < samples.length; i++) {
    byNode.set(samples[i], (byNode.get(samples[i]) || 0) + (timeDeltas[i] || 0));
  }
  const total = timeDeltas.reduce((a, b) => a + b, 0);
  const byFunction = new Map();
  const byFile = new Map();
  for (const node of nodes) {
    const us = byNode.get(node.id) || 0;
    if (!us) continue;
    const f = node.callFrame;
    const file = f.url || `(${f.functionName || 'program'})`;
    const key = `${f.functionName || '(anonymous)'}  ${file}:${f.lineNumber + 1}`;
    byFunction.set(key, (byFunction.get(key) || 0) + us);
    byFile.set(file, (byFile.get(file) || 0) + us);
  }
  return { total, byFunction, byFile };
}

function printTop(title, map, total, count) {
  console.log(`\n${title}`);
  const rows = [...map.entries()].sort((a, b) => b[1] - a[1]).slice(0, count);
  for (const [key, us] of rows) {
    console.log(`${(us / 1000).toFixed(1).padStart(9)} ms ${((100 * us) / total).toFixed(1).padStart(5)}%  ${key}`);
  }
}

function main() {
  const [file, countText] = process.argv.slice(2);
  if (!file) {
    console.error('usage: node bench/cpuprofile-top.js PROFILE.cpuprofile [COUNT]');
    process.exit(2);
  }
  let profile;
  try {
    profile = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (err) {
    console.error(`cpuprofile-top: cannot read ${file}: ${err.message}`);
    process.exit(1);
  }
  const count = Number(countText) || 20;
  const { total, byFunction, byFile } = selfTimes(profile);
  console.log(`${file}: ${(total / 1000).toFixed(1)} ms sampled`);
  printTop('self time by function', byFunction, total, count);
  printTop('self time by file', byFile, total, count);
}

main();
