#!/usr/bin/env bash
# Code caches of large functions made from text (--function-caches), on the
# real tool tree: uglify-js compiles its own sources with the Function
# constructor at every start.  The image stores that function's cache with
# the script that makes it; a packaged start takes the function from it; the
# tool's answers are the official node's; an image made without the option
# compiles the function from its text; the same inputs give the same bytes.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
source "$ROOT/tests/lib.sh"

APP="$ROOT/app"
[[ -d "$APP/node_modules" ]] || { echo "FAIL: $APP/node_modules is missing (bash app/install.sh)" >&2; exit 1; }
OFFICIAL="$(official_node)" || exit 1
TOOLS_NODE=/snapshot/larvix/node_modules/uglify-js/tools/node.js

# Without a preloaded start: a start from one compiles from text, the cached
# functions' texts too.
build() {  # build OUTPUT MAKER-OPTION...: engine's deserialization notes on
  local out="$1"; shift
  (cd "$ROOT" && "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$ROOT/prelude" \
    --bake --profile-deserialization --no-preload "$@" --output "$out") > "$out.log" 2>&1 || { cat "$out.log" >&2; return 1; }
}
HIT='[Dynamic function of [0-9]+ characters taken from its cache]'
notes() { grep -c '^\[Dynamic function of' || true; }

build "$WORK/cached" --function-caches "uglifyjs --version" || fail "image with a function-cache run"
build "$WORK/plain" || fail "image without one"
grep -q '^larvix-image: 1 large functions made from text by the Function constructor have code caches' \
  "$WORK/cached.log" && checked_pass "the summary counts the function's cache" || checked_fail "summary: $(cat "$WORK/cached.log")"
# Whole, into a file: grep -q stops reading at its first match, and under
# pipefail the listing's broken pipe would fail the check.
"$IMAGE_TOOL" --inspect "$WORK/cached" > "$WORK/cached.inspect"
grep -qP "^entry $TOOLS_NODE\tkinds 0,1,3,4,5\t" "$WORK/cached.inspect" \
  && checked_pass "the cache is stored with the script that makes the function" || checked_fail "no function caches stripe on $TOOLS_NODE"

build "$WORK/again" --function-caches "uglifyjs --version" || fail "second image with a function-cache run"
cmp -s "$WORK/cached" "$WORK/again" && checked_pass "the same inputs give the same bytes" || checked_fail "two builds differ"

cat > "$WORK/in.js" <<'JS'
function add(first, second) { var unused = 1; return first + second; }
console.log(add(1, 2), [1, 2, 3].map(function (x) { return x * 2; }));
JS
printf 'function broken( {\n' > "$WORK/broken.js"
# The answer of a run: its status and its first lines, with the app's
# folder named as the snapshot names it.  A parse error's first frame is in
# the made function, so it shows where that function was made and the
# position inside it; the frames below it are the launcher's and differ.
answer_of() {  # answer_of OUTPUT STATUS
  printf 'status %s\n' "$2"; grep -v '^\[' <<< "$1" | sed "s#$APP#/snapshot/larvix#g" | head -5
}
# args | what the run does
while IFS='|' read -r args what; do
  out="$(cd "$WORK" && "$OFFICIAL" "$APP/node_modules/uglify-js/bin/uglifyjs" $args 2>&1)" && status=0 || status=$?
  want="$(answer_of "$out" "$status")"
  for image in cached plain; do
    out="$(cd "$WORK" && "$WORK/$image" uglifyjs $args 2>&1)" && status=0 || status=$?
    expected_notes=0; [[ "$image" == cached ]] && expected_notes=1
    [[ "$(notes <<< "$out")" == "$expected_notes" ]] \
      && checked_pass "$image: $what: the function is taken from its cache $expected_notes time(s)" \
      || checked_fail "$image: $what: $(grep '^\[Dynamic' <<< "$out")"
    expect_eq "$image: $what: the official node's answer" "$want" "$(answer_of "$out" "$status")"
  done
done <<'TABLE'
--version|the version
in.js -c -m|compress and mangle
broken.js|a parse error
TABLE

finish
