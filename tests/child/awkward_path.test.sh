#!/usr/bin/env bash
# The executable at a path with a blank, a quote and a "$": commands for a
# shell that name the runtime must still start this executable, so its path
# goes into them quoted for the shell.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

dir="$tmp/with space"
mkdir -p "$dir"
exe="$dir/lar'\$vix"
cp "$LARVIX_BUILD/larvix" "$exe"
report="$here/fixtures/report.js"

cat > "$tmp/case.js" <<'JS'
'use strict';
const cp = require('child_process');
const [report, how] = process.argv.slice(2);
const starts = {
  exec: () => cp.execSync(`node ${report} 'a b'`),
  quoted: () => cp.execSync(`"node" ${report} 'a b'`),
  json: () => cp.execSync(`${JSON.stringify('node')} ${report} 'a b'`),
  shell: () => cp.spawnSync('node', [report, "'a b'"], { shell: true }).stdout,
  dashc: () => cp.spawnSync('sh', ['-c', `node ${report} 'a b'`]).stdout,
  direct: () => cp.spawnSync('node', [report, 'a b']).stdout,
};
const info = JSON.parse(starts[how]());
process.stdout.write(`${info.packaged} ${info.execPath === process.execPath} ${info.args.join('|')}`);
JS

# Anything on standard error but a release's deprecation warning (later
# ones warn about arguments handed to a shell) is part of the outcome.
for how in exec quoted json shell dashc direct; do
  out="$(RUR_EXECPATH="$exe" "$exe" "$tmp/case.js" "$report" "$how" 2> "$tmp/err")"
  err="$(grep -v -e 'DeprecationWarning' -e '--trace-deprecation \.\.\.' "$tmp/err")"
  expect_eq "$how: the child is this executable, packaged, with its arguments" "true true a b" "$out$err"
done
finish
