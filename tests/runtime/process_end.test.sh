#!/usr/bin/env bash
# How a process ends when its event loop runs dry: exit handlers and the
# exit code they set, output still on its way through a pipe or to a file,
# a worker's last message, an uncaught error, an unreferenced timer. The
# runtime ends such a process without tearing its heap down unless the
# engine was given options of its own; both ways must end it as the official
# node of the same release does, in both variants and in a packaged process.
source "$(dirname "$0")/../lib.sh"
need_runtime_variants
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/exit-handlers.js" <<'JS'
let extra = true;
process.on('beforeExit', (code) => {
  console.log('beforeExit', code);
  if (extra) { extra = false; setTimeout(() => console.log('one more turn'), 1); }
});
process.on('exit', (code) => { console.log('exit', code); process.exitCode = 9; });
process.exitCode = 4;
JS
cat > "$tmp/big-pipe.js" <<'JS'
const chunk = Buffer.alloc(65536, 'x');
for (let i = 0; i < 128; i++) process.stdout.write(chunk);
process.stderr.write('done\n');
JS
cat > "$tmp/file-stream.js" <<'JS'
const out = require('fs').createWriteStream(process.argv[2]);
for (let i = 0; i < 100000; i++) out.write(`line ${i}\n`);
out.end(() => console.log('closed'));
JS
cat > "$tmp/worker.js" <<'JS'
const { Worker } = require('worker_threads');
const w = new Worker("require('worker_threads').parentPort.postMessage('from worker'); console.log('worker log')", { eval: true });
w.on('message', (m) => console.log(m));
w.on('exit', (c) => console.log('worker exit', c));
JS
cat > "$tmp/uncaught.js" <<'JS'
setTimeout(() => { throw new Error('late failure'); }, 1);
JS
cat > "$tmp/unref-timer.js" <<'JS'
setTimeout(() => console.log('never'), 1e6).unref();
console.log('started');
JS

# run VARIANT SCRIPT [ARGS]: the script's standard output, then its status.
run() {
  run_script_on "$@" 2>/dev/null
  echo "status $?"
}

# Each case: a description and the command whose output is compared.
check_case() {
  local engine="$1" what="$2"; shift 2
  local want got variant
  want="$("$@" official)"
  for variant in "${RUNTIME_VARIANTS[@]}"; do
    got="$("$@" "$variant")"
    expect_eq "$variant, $engine: $what" "$want" "$got"
  done
}
exit_handlers() { run "$1" "$tmp/exit-handlers.js"; }
big_pipe() { run "$1" "$tmp/big-pipe.js" | wc -c; }
file_stream() {
  rm -f "$tmp/out.txt"
  run "$1" "$tmp/file-stream.js" "$tmp/out.txt"
  wc -c < "$tmp/out.txt"
}
worker() { run "$1" "$tmp/worker.js" | sort; }
uncaught() { run "$1" "$tmp/uncaught.js"; }
unref_timer() { run "$1" "$tmp/unref-timer.js"; }

# The bytes must have arrived, not only have been counted by both sides.
expect_eq "the reference writes 8 MiB through the pipe" "8388617" "$(big_pipe official | tr -d ' ')"

for engine in "no engine options" "an engine option"; do
  if [[ "$engine" == "an engine option" ]]; then export NODE_OPTIONS=--stack-trace-limit=20; fi
  check_case "$engine" "exit handlers run and the code they set is the status" exit_handlers
  check_case "$engine" "everything written to a pipe arrives" big_pipe
  check_case "$engine" "a file stream ended at the last turn is complete" file_stream
  check_case "$engine" "a worker's last message and exit arrive" worker
  check_case "$engine" "an uncaught error at the last turn fails the process" uncaught
  check_case "$engine" "an unreferenced timer does not keep the process" unref_timer
  unset NODE_OPTIONS
done

# With an engine option the heap is torn down as before, so the engine's log
# is closed properly: its profiler's last line is only written then.
for rt in "$LARVIX_BUILD/larvix-runtime" "$LARVIX_BUILD/larvix-runtime-dyn"; do
  rm -f "$tmp"/*.log
  (cd "$tmp" && RUR_EXECPATH=RUR_INVOKE_NODEJS "$rt" --prof -e 'let s = 0; for (let i = 0; i < 3e6; i++) s += i;')
  expect_match "$(basename "$rt") --prof: the engine's log is closed at the end" $'profiler,end' \
    "$(cat "$tmp"/isolate-*.log 2>/dev/null | tail -c 20000)"
done
finish
