#!/usr/bin/env bash
# The require scanner against a real JavaScript parser (the acorn the
# runtime carries) over every script of the real tool tree: both must find
# the same literal requests, in the same order, in every file the parser
# can read as a script (the rest are ES modules, which no require reaches).
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

APP="$ROOT/app"
[[ -d "$APP/node_modules" ]] || { echo "FAIL: $APP/node_modules is missing (bash app/install.sh)" >&2; exit 1; }

find "$APP/src" "$APP/node_modules" -type f \( -name '*.js' -o -name '*.cjs' \) | sort > "$WORK/scripts.txt"
plain_runtime --expose-internals "$LIB/parser_requires.js" < "$WORK/scripts.txt" > "$WORK/parser.txt" \
  || checked_fail "the parser run failed"
grep -P '\tunparsed$' "$WORK/parser.txt" | cut -f1 > "$WORK/unparsed.txt" || true
grep -vP '\tunparsed$' "$WORK/parser.txt" > "$WORK/parser-calls.txt" || true
grep -vxF -f "$WORK/unparsed.txt" "$WORK/scripts.txt" > "$WORK/parsed.txt"
xargs -d '\n' "$IMAGE_TOOL" --scan < "$WORK/parsed.txt" > "$WORK/scanner-all.txt" || checked_fail "--scan failed"
# The parser reports require calls; --scan also lists imports and verdicts.
grep -P '\trequire(\.resolve)?\t' "$WORK/scanner-all.txt" > "$WORK/scanner-calls.txt" || true

scripts=$(wc -l < "$WORK/parsed.txt")
calls=$(wc -l < "$WORK/parser-calls.txt")
(( scripts > 1000 && calls > 2000 )) || checked_fail "too little to compare: $scripts scripts, $calls calls"
if diff "$WORK/parser-calls.txt" "$WORK/scanner-calls.txt" > "$WORK/diff.txt"; then
  checked_pass "scanner and parser agree on $calls requests in $scripts scripts"
else
  checked_fail "scanner and parser differ:
$(head -20 "$WORK/diff.txt")"
fi
finish
