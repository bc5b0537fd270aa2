#!/usr/bin/env bash
# The runtime's store of code caches for large functions made from text by
# the Function constructor, in both variants: a run records such a function
# and takes its cache; a later process that is given the cache takes the
# function from it (with the same results and the same stack traces as a
# compile from text), and compiles from the text whenever the cache does not
# fit: another text of the same length, damaged bytes, a cut record, other
# engine flags; a worker thread finds what the main thread stored.
source "$(dirname "$0")/../lib.sh"
need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$LARVIX_BUILD/larvix-runtime-dyn"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# record FILE | use FILE [altered] | worker FILE | plain [altered]
cat > "$tmp/fn.js" <<'JS'
const fs = require('fs');
const store = require('internal/test/binding').internalBinding('dynamic_function_cache');
const [mode, file, variant] = process.argv.slice(2);
// About 50 KiB: big enough for the store.  The altered text has the same
// length and answers 43 instead of 42, so a cache wrongly taken shows.
const filler = Array.from({ length: 1500 }, (_, i) => `function f${i}(a) { return a + ${i}; }`).join('\n');
const body = (altered) => `${filler}
exports.answer = function () { return f41(${altered ? 2 : 1}); };
exports.fail = function () {
  throw new Error('made');
};`;
function run(altered) {
  const exports = {};
  new Function('exports', body(altered))(exports);
  let frames;
  try { exports.fail(); } catch (e) { frames = e.stack.split('\n').slice(0, 3).join('\n'); }
  return `answer ${exports.answer()}\n${frames}`;
}
if (mode === 'record') {
  store.record();
  console.log(run(false));
  const made = store.takeRecorded();
  fs.writeFileSync(file, made[1]);
  console.log(`recorded ${made.length / 2} made by ${made[0]}`);
} else if (mode === 'use') {
  console.log(`taken ${store.add(fs.readFileSync(file))}`);
  console.log(run(variant === 'altered'));
} else if (mode === 'worker') {
  store.add(fs.readFileSync(file));
  const { Worker } = require('worker_threads');
  new Worker(`const { parentPort } = require('worker_threads');
    const exports = {};
    new Function('exports', ${JSON.stringify(body(false))})(exports);
    console.log('worker answer ' + exports.answer());`, { eval: true });
} else {
  console.log(run(variant === 'altered'));
}
JS

# Ways to spoil a record (8 bytes of hash, 4 of length, 4 zero, the cache).
damage_byte() {  # inverts the record's middle byte
  local at byte
  at=$(( $(stat -c %s "$1") / 2 )); byte=$(od -An -tu1 -j "$at" -N1 "$1")
  printf "\\$(printf %03o $(( 255 - byte )))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
cut_short() { truncate -s -64 "$1"; }
length_past_end() { printf '\xff\xff\xff\x00' | dd of="$1" bs=1 seek=8 conv=notrunc status=none; }

HIT='[Dynamic function of [0-9]+ characters taken from its cache]'
for variant in static dynamic; do
  rt="$LARVIX_BUILD/larvix-runtime"; [[ "$variant" == dynamic ]] && rt="$LARVIX_BUILD/larvix-runtime-dyn"
  run() { (cd "$tmp" && RUR_EXECPATH=RUR_INVOKE_NODEJS "$rt" --expose-internals --no-warnings \
    --profile-deserialization "$@" 2>&1 | grep -v '^\[Deserializing \|^\[Serializing ') }
  from_text="$(run fn.js plain)"
  expect_match "$variant: the function compiled from its text answers" '^answer 42' "$from_text"

  recorded="$(run fn.js record "$tmp/rec.bin")"
  expect_match "$variant: a run records the function and names the script that made it" \
    "recorded 1 made by $tmp/fn.js" "$recorded"
  [[ -s "$tmp/rec.bin" ]] || checked_fail "$variant: no record was written"

  used="$(run fn.js use "$tmp/rec.bin")"
  expect_match "$variant: a later process takes the function from its cache" "$HIT" "$used"
  expect_eq "$variant: ... with the answer and the stack trace of a compile from text" \
    "taken 1"$'\n'"$from_text" "$(grep -v '^\[' <<< "$used")"

  altered="$(run fn.js use "$tmp/rec.bin" altered)"
  ! [[ "$altered" =~ $HIT ]] && [[ "$altered" == *"answer 43"* ]] \
    && checked_pass "$variant: another text of the same length is compiled from the text" \
    || checked_fail "$variant: altered text: $altered"

  # name | how the record is spoiled | what add() takes
  while IFS='|' read -r name spoil taken; do
    cp "$tmp/rec.bin" "$tmp/bad.bin"
    $spoil "$tmp/bad.bin"
    got="$(run fn.js use "$tmp/bad.bin")"
    ! [[ "$got" =~ $HIT ]] && [[ "$got" == "taken $taken"*"answer 42"* ]] \
      && checked_pass "$variant: $name: compiled from its text" || checked_fail "$variant: $name: $got"
  done <<'TABLE'
a damaged byte inside the cache|damage_byte|1
a record cut short|cut_short|0
a length past the end|length_past_end|0
TABLE

  flags="$(run --stack-size=900 fn.js use "$tmp/rec.bin")"
  [[ "$flags" == *"failed check: flags mismatch"* && "$flags" == *"answer 42"* ]] && ! [[ "$flags" =~ $HIT ]] \
    && checked_pass "$variant: a cache made under other engine flags is refused" || checked_fail "$variant: other flags: $flags"

  worker="$(run fn.js worker "$tmp/rec.bin")"
  [[ "$worker" =~ $HIT && "$worker" == *"worker answer 42"* ]] \
    && checked_pass "$variant: a worker thread finds what the main thread stored" || checked_fail "$variant: worker: $worker"
done

finish
