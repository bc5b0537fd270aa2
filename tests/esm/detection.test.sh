#!/usr/bin/env bash
# The scanner's verdict on module-only syntax, which decides the format of a
# file of no declared type, against the runtime's own check over every
# script of real trees: the tool tree, the ES module fixture app, and the
# marked and svgo trees (mostly ES modules). Both must name the same files.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
[[ -d "$LARVIX_ROOT/app/node_modules" ]] || { echo "FAIL: app/node_modules is missing (bash app/install.sh)" >&2; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

install_locked_app "$here/marked-app" "$tmp/marked" || { fail "npm ci of the marked app"; finish; }
install_locked_app "$LARVIX_ROOT/tests/apps/svgo" "$tmp/svgo" || { fail "npm ci of the svgo app"; finish; }
find "$LARVIX_ROOT/app/node_modules" "$here/app" "$tmp/marked/node_modules" "$tmp/svgo/node_modules" \
  -type f \( -name '*.js' -o -name '*.mjs' -o -name '*.cjs' \) | sort > "$tmp/files.txt"
# The fixture's scripts that do not compile at all have no verdict to
# compare: the runtime's check stops at their first error.
grep -v '/src/broken/' "$tmp/files.txt" > "$tmp/compared.txt"

RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" --no-deprecation "$here/lib/module_syntax.js" \
  < "$tmp/compared.txt" > "$tmp/runtime.txt" || fail "the runtime's check failed"
xargs -d '\n' "$IMAGE_TOOL" --scan < "$tmp/compared.txt" | grep -P '\tmodule syntax$' \
  > "$tmp/scanner.txt" || true

files=$(wc -l < "$tmp/compared.txt")
modules=$(wc -l < "$tmp/runtime.txt")
(( files > 1500 && modules > 300 )) || fail "too little to compare: $files files, $modules with module syntax"
diff "$tmp/runtime.txt" "$tmp/scanner.txt" > "$tmp/diff.txt"
expect_eq "scanner and runtime agree on module syntax ($modules of $files scripts)" "" \
  "$(head -20 "$tmp/diff.txt")"
finish
