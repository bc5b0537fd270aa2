#!/usr/bin/env bash
# The image maker's runtime helper reads its requests by name: each request
# and each item must have exactly its fields, and one renamed, missing,
# added or given by position is refused with a one-line failure naming it,
# while the helper goes on serving the next request.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

HELPER="$ROOT/image/plain_runtime_helper.js"
FROM="$WORK/from.js"
: > "$FROM"
mkdir -p "$WORK/node_modules/dep"
echo 'module.exports = 1;' > "$WORK/node_modules/dep/index.js"

# request line | the answer expected
cases=(
  "{\"op\":\"resolve\",\"items\":[{\"asImport\":false,\"request\":\"fs\",\"from\":\"$FROM\"},{\"from\":\"$FROM\",\"request\":\"dep\",\"asImport\":false}]}|{\"results\":[{\"builtin\":\"fs\"},{\"file\":\"$WORK/node_modules/dep/index.js\",\"pathCached\":true}]}"
  "{\"op\":\"resolve\",\"items\":[{\"form\":\"$FROM\",\"request\":\"fs\",\"asImport\":false}]}|{\"failure\":\"item 0 of the resolve request has an unknown field \\\"form\\\"\"}"
  "{\"op\":\"resolve\",\"items\":[[\"$FROM\",\"fs\",false]]}|{\"failure\":\"item 0 of the resolve request is not an object\"}"
  "{\"op\":\"resolve\",\"items\":[{\"from\":\"$FROM\",\"request\":\"fs\"}]}|{\"failure\":\"item 0 of the resolve request has no field \\\"asImport\\\"\"}"
  "{\"op\":\"caches\",\"input\":\"$WORK/in\",\"items\":[]}|{\"failure\":\"the caches request has no field \\\"output\\\"\"}"
  "{\"op\":\"check\",\"input\":\"a\",\"caches\":\"b\",\"items\":[],\"verbose\":true}|{\"failure\":\"the check request has an unknown field \\\"verbose\\\"\"}"
  "{\"op\":\"caches\",\"input\":\"a\",\"items\":{},\"output\":\"b\"}|{\"failure\":\"the caches request's items are not a list\"}"
  "{\"op\":\"compile\",\"items\":[]}|{\"failure\":\"unknown request \\\"compile\\\"\"}"
  "[\"resolve\"]|{\"failure\":\"unknown request undefined\"}"
)
: > "$WORK/requests"
for c in "${cases[@]}"; do printf '%s\n' "${c%%|*}" >> "$WORK/requests"; done
plain_runtime "$HELPER" 3< "$WORK/requests" 4> "$WORK/answers" > "$WORK/helper.out" 2>&1 \
  || fail "the helper exited with $?: $(cat "$WORK/helper.out")"
mapfile -t answers < "$WORK/answers"
(( ${#answers[@]} == ${#cases[@]} )) || fail "${#answers[@]} answers to ${#cases[@]} requests"
for i in "${!cases[@]}"; do
  expected="${cases[$i]#*|}"
  if [[ "${answers[$i]:-}" == "$expected" ]]; then
    checked_pass "request $i: ${expected:0:70}"
  else
    checked_fail "request $i: answered
${answers[$i]:-(nothing)}
expected
$expected"
  fi
done
finish
