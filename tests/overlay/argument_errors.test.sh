#!/usr/bin/env bash
# Calls on snapshot paths with faulty arguments (types, ranges, flags, modes,
# encodings, callbacks) and on paths that cannot exist fail as the runtime's
# own calls fail: every call of the table argument_errors/calls.js has the
# class, code and message that the official node gives for the same call on
# a read-only bind mount of the same app tree.  A missing snapshot path keeps
# the executable's own message, which names what an executable stores.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
EXE="$LARVIX_BUILD/larvix"
STOCK="${LARVIX_STOCK_NODE:-$(command -v node)}"
need_file "$EXE"
[[ -x "$STOCK" ]] || { echo "FAIL: no reference node" >&2; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/mnt/snapshot/larvix"

unshare -m bash -c '
  mount --make-rprivate / &&
  mount --bind "$1" "$2" && mount -o remount,ro,bind "$2" &&
  "$3" "$4" "$5"' _ "$LARVIX_ROOT/app" "$tmp/mnt/snapshot/larvix" "$STOCK" \
  "$here/argument_errors/calls.js" "$tmp/mnt" > "$tmp/official.out" 2> "$tmp/official.err" ||
  { cat "$tmp/official.err" >&2; fail "the official node's run of the call table"; finish; }
LARVIX_BUILD="$LARVIX_BUILD" bash "$LARVIX_ROOT/tests/run-in-larvix.sh" \
  "$here/argument_errors/calls.js" "" > "$tmp/packaged.out" 2> "$tmp/packaged.err" ||
  { cat "$tmp/packaged.err" >&2; fail "the packaged run of the call table"; }

# The table is one of errors: nearly every call fails, and with a code.
total="$(wc -l < "$tmp/official.out")"
coded="$(grep -c '"code":"' "$tmp/official.out")"
CHECKS=$((CHECKS + 1))
if [[ "$total" -ge 170 && "$coded" -ge $((total * 9 / 10)) ]]; then
  pass "the official node fails $coded of the $total calls with a code"
else
  fail "the official node's table: $total calls, $coded failures with a code"
fi
expect_eq "neither run wrote to stderr" "" "$(cat "$tmp/official.err" "$tmp/packaged.err")"
expect_eq "both runs answered every call" "$total" "$(wc -l < "$tmp/packaged.out")"

expect_same_lines "$tmp/official.out" "$tmp/packaged.out"

# The executable's own message for a path it does not store.
cat > "$tmp/missing.js" <<'JS'
try {
  require('fs').readFileSync('/snapshot/larvix/missing.txt');
} catch (error) {
  console.log([error.name, error.code, error.errno, error.path, error.message].join('|'));
}
JS
expect_eq "a missing snapshot path: code, errno, path and a message naming what is stored" \
  "Error|ENOENT|-2|/snapshot/larvix/missing.txt|File '/**/larvix/missing.txt' was not included into executable at compilation stage. An executable holds the files npm would publish of its app, and its dependencies; larvix-image --include stores others." \
  "$(LARVIX_BUILD="$LARVIX_BUILD" bash "$LARVIX_ROOT/tests/run-in-larvix.sh" "$tmp/missing.js" 2>&1)"
finish
