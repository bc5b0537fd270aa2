'use strict';
// Runs a command, sends it a signal once its standard output holds a
// marker, and prints that output followed by how the command ended:
// "signal NAME" or "status N" (a shell's status cannot tell the two apart).
//
//   node interrupted.js SIGNAL MARKER COMMAND [ARG...]
const { spawn } = require('child_process');

const [signal, marker, program, ...args] = process.argv.slice(2);
const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
let output = '';
let sent = false;
child.stdout.on('data', (data) => {
  output += data;
  if (!sent && output.includes(marker)) {
    sent = true;
    child.kill(signal);
  }
});
// A command that never shows the marker is ended all the same.
const limit = setTimeout(() => child.kill('SIGKILL'), 60000);
child.on('close', (code, ended) => {
  clearTimeout(limit);
  process.stdout.write(output + (ended ? 'signal ' + ended : 'status ' + code) + '\n');
});
