#!/usr/bin/env bash
# Code-cache acceptance and sourceless scripts, in the plain runtime.  Each
# case runs in its own process so the engine's messages on standard error
# can be matched to it.
source "$(dirname "$0")/../lib.sh"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/case.js" <<'JS'
const vm = require('vm');
const SOURCE = '(function answer() { return 6 * 7; })';
// Header: magic, version hash, source hash, flag hash, (in the engine of
// 24.x also the read-only snapshot's checksum,) payload length, checksum,
// 4 bytes each, padded to a multiple of 8; then the payload.
const HEADER = Number(process.versions.v8.split('.')[0]) > 10 ? 32 : 24;
const VERSION_HASH = 4;
const fs = require('fs');
const [what, mode, dir] = process.argv.slice(2);
// Caches are made in a process of their own: a second compile of the same
// text in one process would be answered by the engine's in-memory cache and
// never look at the cache it is given.
if (what === 'make') {
  fs.writeFileSync(`${dir}/normal`, new vm.Script(SOURCE, { produceCachedData: true }).cachedData);
  fs.writeFileSync(`${dir}/eager`,
                   new vm.Script(SOURCE, { produceCachedData: true, sourceless: true }).cachedData);
  process.exit(0);
}
const good = fs.readFileSync(`${dir}/normal`);
const damage = {
  none: (b) => b,
  version: (b) => { b.writeUInt32LE((b.readUInt32LE(VERSION_HASH) ^ 1) >>> 0, VERSION_HASH); return b; },
  cut: (b) => b.subarray(0, b.length - 16),
  payload: (b) => { b[HEADER + 10] ^= 0xff; return b; },
  magic: (b) => { b[0] ^= 0xff; return b; },
  short: (b) => b.subarray(0, 10),
};
const cache = damage[what](Buffer.from(good));
const result = {};
if (mode === 'source') {
  const s = new vm.Script(SOURCE, { cachedData: cache });
  result.rejected = s.cachedDataRejected;
  result.value = s.runInThisContext()();
} else if (mode === 'other-length') {
  const s = new vm.Script(SOURCE + '\n\n// another length', { cachedData: cache });
  result.rejected = s.cachedDataRejected;
  result.value = s.runInThisContext()();
} else {
  // Made without lazy compilation, then run with no source at all.
  const eager = fs.readFileSync(`${dir}/eager`);
  const used = what === 'none' ? eager : damage[what](Buffer.from(eager));
  const flag = mode === 'sourceless-1' ? 1 : mode === 'sourceless-str' ? 'yes' : true;
  const s = new vm.Script(undefined, { cachedData: used, sourceless: flag });
  result.rejected = s.cachedDataRejected;
  const fn = s.runInThisContext();
  result.type = typeof fn;
  if (typeof fn === 'function') { result.value = fn(); result.text = fn.toString(); }
}
process.stdout.write(JSON.stringify(result));
JS

run_case() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" "$tmp/case.js" "$1" "$2" "$tmp" 2> "$tmp/err"; }
run_case make - || fail "making the caches failed: $(cat "$tmp/err")"

#        damage   mode          stdout                                  stderr
while IFS='|' read -r what mode want_out want_err; do
  out="$(run_case "$what" "$mode")"
  err="$(cat "$tmp/err")"
  expect_eq "$what/$mode: result" "$want_out" "$out"
  expect_eq "$what/$mode: standard error" "$want_err" "$err"
done <<'TABLE'
none|source|{"rejected":false,"value":42}|
version|source|{"rejected":true,"value":42}|Rur: VERSION_MISMATCH
cut|source|{"rejected":true,"value":42}|Rur: LENGTH_MISMATCH
payload|source|{"rejected":true,"value":42}|Rur: CHECKSUM_MISMATCH
magic|source|{"rejected":true,"value":42}|
short|source|{"rejected":true,"value":42}|
none|other-length|{"rejected":false,"value":42}|
none|sourceless|{"rejected":false,"type":"function","value":42,"text":"function answer() { [native code] }"}|
version|sourceless|{"rejected":true,"type":"undefined"}|Rur: VERSION_MISMATCH
TABLE

# Only the boolean true counts: with 1 or a string the placeholder text stays
# attached as the script's source, so the function is not one without source.
for mode in sourceless-1 sourceless-str; do
  out="$(run_case none "$mode")"
  expect_match "$mode: cache accepted, function runs" '^\{"rejected":false,"type":"function","value":42,' "$out"
  [[ $out != *"[native code]"* ]]; expect_eq "$mode is not sourceless" 0 $?
done
finish
