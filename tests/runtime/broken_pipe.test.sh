#!/usr/bin/env bash
# Standard output closed early: a packaged process ends quietly by SIGPIPE
# like any Unix tool, unless its script handles the stream's errors itself.
source "$(dirname "$0")/../lib.sh"
EXE="$(realpath "${LARVIX_EXE:-$LARVIX_BUILD/larvix}")"
need_file "$EXE"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/spew.js" <<'JS'
if (process.argv[2] === 'handled') {
  process.stdout.on('error', (err) => { process.stderr.write(`handled ${err.code}\n`); process.exit(3); });
}
const line = 'x'.repeat(1 << 16) + '\n';
for (let i = 0; i < 200; i++) process.stdout.write(line);
JS
run() {
  RUR_EXECPATH="$EXE" timeout 60 "$EXE" "$tmp/spew.js" "$@" 2> "$tmp/err" | head -c 10 > "$tmp/out"
  echo "${PIPESTATUS[0]}"
}
expect_eq "unhandled: ends by SIGPIPE" "141" "$(run)"
expect_eq "unhandled: the first bytes arrived" "xxxxxxxxxx" "$(cat "$tmp/out")"
expect_eq "unhandled: no error trace" "" "$(cat "$tmp/err")"
expect_eq "handled: the script's handler decides" "3" "$(run handled)"
expect_eq "handled: its own message" "handled EPIPE" "$(cat "$tmp/err")"
finish
