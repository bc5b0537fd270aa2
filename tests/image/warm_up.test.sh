#!/usr/bin/env bash
# Code caches made after a warm-up run (--warm-up): a script the run loaded
# gets the cache of what the run compiled, smaller than the cache of every
# function; a script it did not load keeps that eager cache; functions the
# run never called compile from the stored text and behave as before; the
# same inputs give the same bytes, also when builds run at the same time; a
# warm-up run that fails still gives an image whose caches are all accepted;
# a program that exits from its own uncaughtException handler ends its run
# as it does in the executable.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

APP="$ROOT/app"
[[ -d "$APP/node_modules" ]] || { echo "FAIL: $APP/node_modules is missing (bash app/install.sh)" >&2; exit 1; }

build() {  # build OUTPUT WARM-UP...
  local out="$1"; shift
  local warm=()
  for run in "$@"; do warm+=(--warm-up "$run"); done
  (cd "$ROOT" && "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$ROOT/prelude" \
    --compress none "${warm[@]}" --output "$out") > "$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
}

cache_length() {  # cache_length IMAGE SNAPSHOT_PATH: the length of its code cache stripe
  "$IMAGE_TOOL" --inspect "$1" | awk -v key="entry $2" -F'\t' '
    $1 == key { split($2, kinds, /[ ,]/); split($3, lengths, /[ ,]/);
                if (kinds[2] == "0") print lengths[2]; }'
}

build "$WORK/eager" || checked_fail "image without warm-up"
build "$WORK/warm" "lessc tests/fixtures/sample.less" || checked_fail "image with a warm-up run"
grep -Eq '^larvix-image: [1-9][0-9]* code caches hold what the warm-up runs compiled' "$WORK/warm.log" \
  && checked_pass "the summary counts the caches made after the run" || checked_fail "summary: $(cat "$WORK/warm.log")"
! grep -q 'warm-up runs compiled' "$WORK/eager.log" || checked_fail "an image without warm-up claims warm caches"

# The three builds share one CPU with a busy loop, so that the engine's
# background compiles and collections in their warm-up runs fall at other
# moments than in the first (when a cache held the compilers' state, about
# one such run in three gave other bytes).
one_cpu="$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')"
(
  taskset -pc "$one_cpu" "$BASHPID" > /dev/null
  for n in 1 2 3; do build "$WORK/again-$n" "lessc tests/fixtures/sample.less" & builds+=($!); done
  while :; do :; done & spinner=$!
  wait "${builds[@]}"; kill "$spinner"
)
cmp -s "$WORK/warm" "$WORK/again-1" && cmp -s "$WORK/warm" "$WORK/again-2" && cmp -s "$WORK/warm" "$WORK/again-3" \
  && checked_pass "reproducible, concurrent builds included" || checked_fail "builds with the same warm-up differ"

LESS=/snapshot/larvix/node_modules/less/lib/less
# name | loaded by the run (smaller) or not (equal)
while IFS='|' read -r script loaded; do
  eager="$(cache_length "$WORK/eager" "$script")"; warm="$(cache_length "$WORK/warm" "$script")"
  [[ -n "$eager" && -n "$warm" ]] || { checked_fail "$script: no code cache ($eager/$warm)"; continue; }
  if [[ "$loaded" == smaller ]]; then
    (( warm < eager )) && checked_pass "$script: the run's cache ($warm bytes) is smaller than eager ($eager)" \
      || checked_fail "$script: warm $warm, eager $eager"
  else
    (( warm == eager )) && checked_pass "$script: not loaded by the run, eager cache kept" \
      || checked_fail "$script: warm $warm, eager $eager"
  fi
done <<TABLE
$LESS/parser/parser.js|smaller
$LESS/tree/ruleset.js|smaller
/snapshot/larvix/src/index.js|smaller
/snapshot/larvix/node_modules/uglify-js/tools/node.js|equal
/snapshot/larvix/node_modules/lesslint/node_modules/less/lib/less/parser/parser.js|equal
TABLE

# Work the run never did: another feature set, an error with its place and
# message, the version text; the two images answer alike.
cat > "$WORK/more.less" <<'LESS'
@import (reference) "lib.less";
@list: 1px, 2px, 3px;
.guard(@a) when (iscolor(@a)) { color: spin(@a, 30); }
.x { .guard(#336699); width: extract(@list, 2) * 3; &:extend(.lib all); }
LESS
printf '.lib { margin: 0 auto; }\n' > "$WORK/lib.less"
printf '.a { color: @undefined-var; }\n' > "$WORK/broken.less"
for args in "$WORK/more.less" "$WORK/broken.less" "--version"; do
  for image in eager warm; do
    status=0
    (cd "$WORK" && "$WORK/$image" lessc $args) > "$WORK/out-$image" 2>&1 || status=$?
    echo "status $status" >> "$WORK/out-$image"
  done
  cmp -s "$WORK/out-eager" "$WORK/out-warm" && checked_pass "lessc $(basename -- "$args"): same output and status" \
    || checked_fail "lessc $args: $(diff "$WORK/out-eager" "$WORK/out-warm" | head -5)"
done

# A run that fails (no such tool, no such input) ends the warm-up, not the
# build; the image maker's own check has accepted every cache.
build "$WORK/failing" "no-such-tool" "lessc $WORK/missing.less" \
  && checked_pass "failing warm-up runs still give an image" || checked_fail "failing warm-up runs"
out="$("$WORK/failing" lessc "$ROOT/tests/fixtures/sample.less" 2>&1)" && [[ "$out" == *"border-radius: 6px"* ]] \
  && checked_pass "that image runs" || checked_fail "image after failing warm-ups: $out"

# A program that ends by throwing from process.exit and exiting from its own
# uncaughtException handler (uglify-js does, when its output is not a
# terminal or a pipe, as in a warm-up run): the run ends as it would in the
# executable, and its caches and its large function are kept.
build "$WORK/uglify" "uglifyjs --version" && checked_pass "a warm-up run of uglifyjs --version gives an image" \
  || checked_fail "warm-up of uglifyjs --version"
UGLIFY_NODE=/snapshot/larvix/node_modules/uglify-js/tools/node.js
(( "$(cache_length "$WORK/uglify" "$UGLIFY_NODE")" < "$(cache_length "$WORK/eager" "$UGLIFY_NODE")" )) \
  && checked_pass "uglifyjs: its scripts get the run's caches" || checked_fail "uglifyjs: no cache of the run"
grep -q '^larvix-image: 1 large functions made from text' "$WORK/uglify.log" \
  && checked_pass "uglifyjs: the function it makes from its sources is cached too" || checked_fail "uglifyjs: $(cat "$WORK/uglify.log")"
[[ "$("$WORK/uglify" uglifyjs --version)" == "uglify-js "* ]] && checked_pass "uglifyjs: that image runs" \
  || checked_fail "uglifyjs --version from the warmed image"

finish
