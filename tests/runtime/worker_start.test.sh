#!/usr/bin/env bash
# A worker of a packaged process sees the arguments a stock runtime gives
# it (its own script, then its argv option), for a script on disk and for
# one that names the snapshot's launcher as its default entrypoint.  The
# bootstrap script that every worker runs is compiled from its text there:
# the main thread's start makes no code cache of it for them.
source "$(dirname "$0")/../lib.sh"
EXE="$(realpath "${LARVIX_EXE:-$LARVIX_BUILD/larvix}")"
need_file "$EXE"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/worker.js" <<'JS'
const { Worker, isMainThread, workerData } = require('worker_threads');
if (isMainThread) {
  new Worker(__filename, { argv: ['a', 'b c'], workerData: 'w' });
} else {
  process.stdout.write(JSON.stringify([workerData, process.argv.slice(1)]) + '\n');
}
JS
expected="[\"w\",[\"$tmp/worker.js\",\"a\",\"b c\"]]"
expect_eq "worker argv in a packaged process" "$expected" "$(RUR_EXECPATH="$EXE" "$EXE" "$tmp/worker.js" 2>&1)"
expect_eq "worker argv in the plain runtime" "$expected" \
  "$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$LARVIX_BUILD/larvix-runtime" "$tmp/worker.js" 2>&1)"
serialized="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$LARVIX_BUILD/larvix-runtime" --profile-deserialization \
  "$tmp/worker.js" 2>&1 | grep -c '^\[Serializing ')"
expect_eq "code caches serialized by a start with a worker" "0" "$serialized"
finish
