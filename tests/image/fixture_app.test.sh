#!/usr/bin/env bash
# The image maker on a small fixture app whose contents are known, with a
# probe prelude standing in for the start-up script: the layout, the
# dependency walk, the frame as the runtime sees it, code-cache acceptance,
# all three compression modes, baked options, reproducible output, the
# inspector and the refusals.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

APP="$WORK/app"
PRELUDE="$WORK/prelude"
make_fixture_app "$APP"
make_probe_prelude "$PRELUDE"

build() {  # build OUTPUT MODE [extra args...]
  local out="$1" mode="$2"
  shift 2
  "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$PRELUDE" \
    --compress "$mode" --output "$out" "$@"
}

for mode in none gzip brotli; do
  exe="$WORK/fixture-$mode"
  if ! build "$exe" "$mode" > "$WORK/build-$mode.log" 2>&1; then
    checked_fail "$mode: the build failed: $(cat "$WORK/build-$mode.log")"
    continue
  fi
  if ! plain_runtime "$LIB/check_image.js" "$exe" --runtime "$RUNTIME" > "$WORK/summary-$mode.json"; then
    checked_fail "$mode: layout check failed"
    continue
  fi
  s="$WORK/summary-$mode.json"
  cached="$(json_field "$s" 's.cachedScripts.sort().join("\n")')"
  [[ "$cached" == "$FIXTURE_CACHED" ]] || checked_fail "$mode: cached scripts are
$cached
expected
$FIXTURE_CACHED"
  [[ "$(json_field "$s" 's.firstKey')" == /snapshot/larvix/src/bin.js ]] || checked_fail "$mode: entrypoint is not the first entity"
  [[ "$(json_field "$s" 's.appListing')" == '["package.json","src","node_modules"]' ]] || checked_fail "$mode: app listing $(json_field "$s" 's.appListing')"
  [[ "$(json_field "$s" 's.rootListing')" == '["larvix"]' ]] || checked_fail "$mode: root listing"
  [[ "$(json_field "$s" '[s.files, s.folders, s.links, s.zeroLength]')" == '[27,15,1,1]' ]] \
    || checked_fail "$mode: files, folders, links, empty files: $(json_field "$s" '[s.files, s.folders, s.links, s.zeroLength]')"
  # Only the rewritten graceful-fs text and the BOM-less cached script differ
  # from their size on disk.
  [[ "$(json_field "$s" 's.sizeDiffers')" == '{"/snapshot/larvix/src/index.js":[38,41],"/snapshot/larvix/node_modules/graceful-fs/graceful-fs.js":[235,29]}' ]] \
    || checked_fail "$mode: size differences $(json_field "$s" 's.sizeDiffers')"
  # Each cached script keeps the answers of its literal requires that
  # resolved to a snapshot file (built-in names, computed names and
  # requests of manifests' dependencies have none).
  [[ "$(json_field "$s" 'JSON.stringify(s.answersOf["/snapshot/larvix/src/bin.js"])')" == \
     '["./index","/snapshot/larvix/src/index.js",1,"./in-substitution","/snapshot/larvix/src/in-substitution.js",1,"./resolved-only","/snapshot/larvix/src/resolved-only.js",1]' ]] \
    || checked_fail "$mode: the entry script's stored answers: $(json_field "$s" 'JSON.stringify(s.answersOf["/snapshot/larvix/src/bin.js"])')"
  [[ "$(json_field "$s" '[s.answered, s.answers]')" == '[4,8]' ]] \
    || checked_fail "$mode: scripts with stored answers, answers: $(json_field "$s" '[s.answered, s.answers]')"
  if [[ "$mode" == none ]]; then
    [[ "$(json_field "$s" 's.dictSize')" == 0 ]] || checked_fail "none: DICT is not empty"
  else
    [[ "$(json_field "$s" 's.dictSize')" -gt 10 ]] || checked_fail "$mode: no dictionary"
  fi

  # The runtime compiles the frame, calls it, and the probe finds what the
  # frame carried; every cache is accepted by the engine that runs it.
  if ! "$exe" > "$WORK/probe-$mode.json" 2> "$WORK/probe-$mode.err"; then
    checked_fail "$mode: the image did not run: $(cat "$WORK/probe-$mode.err")"
    continue
  fi
  p="$WORK/probe-$mode.json"
  grep -q 'Rur:' "$WORK/probe-$mode.err" && checked_fail "$mode: the runtime refused a cache: $(cat "$WORK/probe-$mode.err")"
  [[ "$(json_field "$p" '[s.caches.accepted, s.caches.rejected.length]')" == '[9,0]' ]] \
    || checked_fail "$mode: caches accepted/rejected: $(json_field "$p" 's.caches')"
  [[ "$(json_field "$p" 's.DEFAULT_ENTRYPOINT')" == /snapshot/larvix/src/bin.js ]] || checked_fail "$mode: DEFAULT_ENTRYPOINT"
  [[ "$(json_field "$p" 's.DOCOMPRESS')" == "$(case $mode in none) echo 0;; gzip) echo 1;; brotli) echo 2;; esac)" ]] \
    || checked_fail "$mode: DOCOMPRESS $(json_field "$p" 's.DOCOMPRESS')"
  # A cached script's hashbang line is stored as a comment of the same length.
  [[ "$(json_field "$p" 's.entrypointText')" == "//$(tail -c +3 "$APP/src/bin.js")" ]] || checked_fail "$mode: entrypoint text differs"
  [[ "$(json_field "$p" 'JSON.stringify(s.symlinks)')" == '{"/snapshot/larvix/node_modules/.bin/dep-tool":"/snapshot/larvix/node_modules/dep-main/bin/tool.js"}' ]] \
    || checked_fail "$mode: links $(json_field "$p" 'JSON.stringify(s.symlinks)')"
  [[ "$(json_field "$p" 's.keys')" == 43 ]] || checked_fail "$mode: index keys $(json_field "$p" 's.keys')"
  [[ "$(json_field "$p" 's.commonExports.join(" ")')" == "STORE_BLOB STORE_CONTENT STORE_FUNCTIONS STORE_LISTING STORE_RESOLVED STORE_STAT acceptedPathText insideSnapshot isRootPath namesFolder normalizePath pathText removeUplevels stripSnapshot" ]] \
    || checked_fail "$mode: common exports $(json_field "$p" 's.commonExports')"
  # The probe, like the real start-up script, steps aside for the plain runtime.
  [[ "$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$exe" -p '6 * 7')" == 42 ]] || checked_fail "$mode: plain runtime from the image"
  checked_pass "$mode: layout, walk, frame and caches"
done

# The same inputs give the same bytes.
build "$WORK/again-none" none > /dev/null && cmp -s "$WORK/fixture-none" "$WORK/again-none" \
  && checked_pass "two builds are byte-identical" || checked_fail "two builds of the same inputs differ"
build "$WORK/again-brotli" brotli > /dev/null && cmp -s "$WORK/fixture-brotli" "$WORK/again-brotli" \
  || checked_fail "two brotli builds of the same inputs differ"

# Baked options reach the runtime's own options, and the caches made with
# them in force are accepted under them.
if build "$WORK/baked" none --bake=--stack-size=2000 --bake --no-deprecation > /dev/null; then
  "$WORK/baked" > "$WORK/baked.json" 2> "$WORK/baked.err" || checked_fail "baked image did not run: $(cat "$WORK/baked.err")"
  [[ "$(json_field "$WORK/baked.json" 'JSON.stringify(s.execArgv)')" == '["--stack-size=2000","--no-deprecation"]' ]] \
    || checked_fail "baked options: execArgv $(json_field "$WORK/baked.json" 'JSON.stringify(s.execArgv)')"
  [[ "$(json_field "$WORK/baked.json" '[s.caches.accepted, s.caches.rejected.length]')" == '[9,0]' ]] \
    || checked_fail "baked options: caches $(json_field "$WORK/baked.json" 's.caches')"
  # Captured first: grep -q would stop reading early and, with pipefail, the
  # writer's broken pipe would count as a failure.
  grep -qx 'baked options: 2 --stack-size=2000 --no-deprecation' <<< "$("$IMAGE_TOOL" --inspect "$WORK/baked" --runtime "$RUNTIME")" \
    || checked_fail "the inspector does not show the baked options"
  checked_pass "baked options"
else
  checked_fail "the build with baked options failed"
fi

# An app without packages: nothing in the walk makes the runtime load more
# of its own modules, so the engine's flag hash is first needed while the
# first cache is made.  The caches must still carry the run-time hash.
mkdir -p "$WORK/tiny/src"
echo '{"name":"tiny","version":"1.0.0"}' > "$WORK/tiny/package.json"
echo "require('./a');" > "$WORK/tiny/src/bin.js"
echo "module.exports = function a() { return 1; };" > "$WORK/tiny/src/a.js"
if "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$WORK/tiny" --prelude "$PRELUDE" --output "$WORK/tiny-exe" > /dev/null; then
  RUR_EXECPATH=RUR_INVOKE_NODEJS "$WORK/tiny-exe" "$LIB/check_caches.js" "$WORK/tiny-exe" > "$WORK/tiny.json" 2>&1
  [[ "$(cat "$WORK/tiny.json")" == '{"accepted":2,"rejected":[]}' ]] && checked_pass "caches of an app without packages" \
    || checked_fail "app without packages: $(cat "$WORK/tiny.json")"
else
  checked_fail "the build of an app without packages failed"
fi

# The inspector: fields, regions and one line per entry.
"$IMAGE_TOOL" --inspect "$WORK/fixture-gzip" > "$WORK/inspect.txt" || checked_fail "--inspect failed"
size=$(stat -c %s "$WORK/fixture-gzip")
grep -q "^file $WORK/fixture-gzip: $size bytes$" "$WORK/inspect.txt" || checked_fail "inspect: file line"
grep -q "^region prelude: bytes [0-9]*\.\.[0-9]* ([0-9]* bytes)$" "$WORK/inspect.txt" || checked_fail "inspect: prelude region"
grep -q "^region hash table: bytes [0-9]*\.\.$size ([0-9]* bytes), ends the file$" "$WORK/inspect.txt" \
  || checked_fail "inspect: hash table region"
grep -q "^field PRELUDE_SIZE at byte [0-9]*: '[0-9]* *' reads [0-9]*$" "$WORK/inspect.txt" || checked_fail "inspect: field line"
[[ "$(grep -c '^entry ' "$WORK/inspect.txt")" == 43 ]] || checked_fail "inspect: entry lines"
grep -qP '^entry /snapshot/larvix/node_modules/\.bin/dep-tool\tkinds 3\tlengths \d+\tlink /snapshot/larvix/node_modules/dep-main/bin/tool\.js\tkey ' "$WORK/inspect.txt" \
  || checked_fail "inspect: the link's line"
grep -qP '^entry /snapshot/larvix/src/bin\.js\tkinds 0,1,3,4\tlengths \d+,\d+,\d+,\d+' "$WORK/inspect.txt" \
  || checked_fail "inspect: the entrypoint's line"
grep -qx 'DOCOMPRESS 1 (gzip)' "$WORK/inspect.txt" || checked_fail "inspect: DOCOMPRESS"
checked_pass "inspector"

# Refusals: one line naming the file at fault, exit status 1, and nothing
# written (an existing output stays as it was, no temporary is left).
expect_refusal() {  # expect_refusal NAME PATTERN ARGS...
  local name="$1" pattern="$2"
  shift 2
  mkdir -p "$WORK/out-$name"
  echo previous > "$WORK/out-$name/exe"
  local status=0
  "$IMAGE_TOOL" "$@" > /dev/null 2> "$WORK/err-$name" || status=$?
  [[ $status == 1 ]] || checked_fail "$name: exit status $status"
  [[ "$(wc -l < "$WORK/err-$name")" == 1 ]] || checked_fail "$name: not one line: $(cat "$WORK/err-$name")"
  grep -q -- "$pattern" "$WORK/err-$name" || checked_fail "$name: message $(cat "$WORK/err-$name") lacks $pattern"
  [[ "$(cat "$WORK/out-$name/exe")" == previous ]] || checked_fail "$name: the output was overwritten"
  [[ "$(ls -A "$WORK/out-$name")" == exe ]] || checked_fail "$name: left $(ls -A "$WORK/out-$name")"
}
common_args() { echo --runtime "$RUNTIME" --app "$APP" --prelude "$PRELUDE" --output "$WORK/out-$1/exe"; }

mkdir -p "$WORK/broken-prelude"
cp "$PRELUDE/common.js" "$WORK/broken-prelude/"
printf 'probe.js\nmissing/section.js\n' > "$WORK/broken-prelude/sections.txt"
cp "$PRELUDE/probe.js" "$WORK/broken-prelude/"
expect_refusal missing-section "missing/section.js" --runtime "$RUNTIME" --app "$APP" \
  --prelude "$WORK/broken-prelude" --output "$WORK/out-missing-section/exe"
expect_refusal stamped-runtime "$WORK/fixture-none" --runtime "$WORK/fixture-none" --app "$APP" \
  --prelude "$PRELUDE" --output "$WORK/out-stamped-runtime/exe"
# shellcheck disable=SC2046
expect_refusal bad-compress "--compress zip" $(common_args bad-compress) --compress zip
# shellcheck disable=SC2046
expect_refusal no-entrypoint "/snapshot/larvix/src/absent.js" $(common_args no-entrypoint) \
  --entrypoint /snapshot/larvix/src/absent.js
# shellcheck disable=SC2046
expect_refusal too-many-options "at most 63" $(common_args too-many-options) \
  $(for i in $(seq 64); do echo --bake=-x$i; done)
expect_refusal no-app "$WORK/absent-app" --runtime "$RUNTIME" --app "$WORK/absent-app" \
  --prelude "$PRELUDE" --output "$WORK/out-no-app/exe"
ln -s ../dep-main/bin/gone.js "$APP/node_modules/.bin/gone"
# shellcheck disable=SC2046
expect_refusal dangling-link "$APP/node_modules/.bin/gone" $(common_args dangling-link)
rm "$APP/node_modules/.bin/gone"
checked_pass "refusals"

grep -q -- '--bake OPTION' <<< "$("$IMAGE_TOOL" --help)" || checked_fail "--help does not explain --bake"
finish
