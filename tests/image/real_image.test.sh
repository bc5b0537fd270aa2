#!/usr/bin/env bash
# The real executable, build/larvix, made from the real runtime, the real
# tool tree in app/ and the real start-up script: layout invariants, the
# contents against the disk, the dependency walk, the counts of the shipped
# snapshot, cache acceptance, reproducible output and the compressed modes.
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

EXE="$BUILD/larvix"
APP="$ROOT/app"
[[ -x "$EXE" ]] || { echo "FAIL: $EXE is missing (run make first)" >&2; exit 1; }
[[ -d "$APP/node_modules" ]] || { echo "FAIL: $APP/node_modules is missing (bash app/install.sh)" >&2; exit 1; }

# The same command line as the Makefile's, with another output (its
# PRELOAD: a brotli image keeps fewer states).
build() {  # build OUTPUT MODE
  local preload=(--preload lessc --preload uglifyjs)
  [[ "$2" == brotli ]] || preload+=(--preload lesslint)
  "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$ROOT/prelude" \
    --compress "$2" --function-caches "uglifyjs --version" \
    "${preload[@]}" --output "$1" > "$1.log" 2>&1 ||
    { cat "$1.log" >&2; return 1; }
}

check_layout() {  # check_layout IMAGE SUMMARY
  plain_runtime "$LIB/check_image.js" "$1" --runtime "$RUNTIME" --app "$APP" > "$2"
}

S="$WORK/summary.json"
# build/larvix may predate a rebuilt runtime; the layout is checked on an
# image made now from the same inputs, which must also equal build/larvix
# whenever build/larvix was made from this runtime.
build "$WORK/larvix" none || checked_fail "the build failed"
if check_layout "$WORK/larvix" "$S"; then
  checked_pass "layout invariants and contents against the disk"
else
  checked_fail "layout check"
fi
# build/larvix itself, as the Makefile made it, holds to the same invariants.
if check_layout "$EXE" "$WORK/summary-exe.json"; then
  checked_pass "build/larvix: layout invariants and contents against the disk"
else
  checked_fail "build/larvix: layout check"
fi
# When build/larvix was made after every input it comes from, it must be
# that same image.
newer_inputs="$(find "$RUNTIME" "$ROOT/prelude" "$APP/package.json" "$APP/src" "$IMAGE_TOOL" -newer "$EXE" 2>/dev/null | head -1)"
if [[ -z "$newer_inputs" ]]; then
  cmp -s "$EXE" "$WORK/larvix" && checked_pass "build/larvix is the image its inputs give" \
    || checked_fail "build/larvix differs from an image made now from the same inputs"
fi

field() { json_field "$S" "$1"; }

# Counts against the shipped snapshot's.  Differences, all from today's
# installer and runtime rather than from the maker:
# - npm 7 and later write node_modules/.package-lock.json, a hidden lockfile
#   that is part of the installed tree: one more file (and entry, content-only
#   file, mode-33188 record, two more stripes: 6,912 against 6,910).
# - npm 7 and later no longer add their bookkeeping fields ("_from",
#   "_resolved", ...) to installed manifests, and the launcher's own three
#   files are this project's, so content bytes differ (checked against the
#   disk file by file instead: every stored file equals its disk bytes but
#   for the rewrites named below).
# - Code caches are the engine's own format, and this runtime's engine is
#   not the one the shipped executable carried: their byte total differs.
expect() {  # expect NAME EXPRESSION VALUE
  local got
  got="$(field "$2")"
  [[ "$got" == "$3" ]] && checked_pass "$1 = $3" || checked_fail "$1: $got, expected $3"
}
expect entries 's.entries' 3153                 # 3,152 + .package-lock.json
expect files 's.files' 2633                     # 2,632 + .package-lock.json
expect "files with a code cache" 's.cached' 630
expect "content-only files" 's.contentOnly' 2003  # 2,002 + .package-lock.json
expect folders 's.folders' 496
expect links 's.links' 24
expect stripes 's.stripes - s.answered - Object.keys(s.functionCaches).length' 6912    # 6,910 + the lockfile's two
# uglify-js makes one large function from its sources (the Makefile's run).
expect "scripts with function caches" 'Object.keys(s.functionCaches).join()' /snapshot/larvix/node_modules/uglify-js/tools/node.js
expect "scripts with stored answers" 's.answered' 431
expect "empty files" 's.zeroLength' 13
expect "stat modes" 'JSON.stringify(s.modes)' '{"16877":496,"33188":2540,"33261":117}'  # 2,539 + lockfile
expect "node_modules entries on disk" 's.diskChecked.nodeModulesOnDisk' 3146
expect DEFAULT_ENTRYPOINT 's.entrypoint' /snapshot/larvix/src/bin.js
expect "first entity" 's.firstKey' /snapshot/larvix/src/bin.js
expect DOCOMPRESS 's.docompress' 0
expect "DICT size" 's.dictSize' 0
expect "root listing" 'JSON.stringify(s.rootListing)' '["larvix"]'
expect "app listing" 'JSON.stringify(s.appListing)' '["package.json","src","node_modules"]'
expect ".bin listing" 's.binListing.join(" ")' \
  "errno esparse esvalidate image-size js-yaml lessc lesslint mime mkdirp needle semver sshpk-conv sshpk-sign sshpk-verify uglifycss uglifyjs uuid"
# graceful-fs's text carries the 206-byte source prefix; its stat keeps the
# size on disk.  No other stored file differs from its size on disk.
expect "stored against stat size" 'JSON.stringify(s.sizeDiffers)' \
  '{"/snapshot/larvix/node_modules/graceful-fs/graceful-fs.js":[12370,12164]}'
# Listings and stat records are checked against the disk entry by entry, so
# their byte totals follow from the tree: 51,374 and 375,396 here against
# 51,354 and 375,356 (the lockfile's name and record, other manifest sizes).
# Content bytes are the files' bytes on disk plus the one 206-byte prefix.
expect "content bytes" 's.bytesByKind[1] - s.diskChecked.diskContentBytes' 206

# The walk: 629 .js scripts and copy-anything's .cjs main; never a .bin
# target, a lesslint rule file (loaded by computed names), an edp-core
# library file loaded by computed names (lib/*.js), or the punycode package
# (a built-in name).
expect "cached non-.js scripts" 'JSON.stringify(s.cachedScripts.filter((p) => !p.endsWith(".js")))' \
  '["/snapshot/larvix/node_modules/copy-anything/dist/index.cjs"]'
targets="$(find "$APP/node_modules" -path '*/.bin/*' -type l -exec realpath {} + | sed "s|^$(realpath "$APP")|/snapshot/larvix|" | sort)"
cached="$(field 's.cachedScripts.join("\n")' | sort)"
[[ -z "$(comm -12 <(echo "$targets") <(echo "$cached"))" ]] && checked_pass "no .bin target is cached" \
  || checked_fail "cached .bin targets: $(comm -12 <(echo "$targets") <(echo "$cached"))"
[[ "$(echo "$targets" | wc -l)" == 24 ]] || checked_fail "expected 24 link targets"
for pattern in '/lesslint/lib/rule/' '/edp-core/lib/[^/]*$' '/node_modules/punycode/'; do
  hits="$(echo "$cached" | grep -E -- "$pattern" || true)"
  [[ -z "$hits" ]] && checked_pass "nothing cached matches $pattern" || checked_fail "cached but should not be: $hits"
done
for must in /snapshot/larvix/src/bin.js /snapshot/larvix/src/index.js \
    /snapshot/larvix/node_modules/less/lib/less-node/index.js \
    /snapshot/larvix/node_modules/lesslint/node_modules/less/lib/less/index.js \
    /snapshot/larvix/node_modules/uglify-js/tools/node.js \
    /snapshot/larvix/node_modules/uglifycss/uglifycss-lib.js \
    /snapshot/larvix/node_modules/graceful-fs/graceful-fs.js \
    /snapshot/larvix/node_modules/js-yaml/node_modules/esprima/dist/esprima.js \
    /snapshot/larvix/node_modules/edp-core/index.js; do
  grep -qxF "$must" <<< "$cached" || checked_fail "not cached: $must"
done

# The inspector agrees.
"$IMAGE_TOOL" --inspect "$WORK/larvix" > "$WORK/inspect.txt" || checked_fail "--inspect failed"
[[ "$(grep -cP '^entry .*\tkinds 0,1,3(,4)?(,5)?\t' "$WORK/inspect.txt")" == 630 ]] || checked_fail "inspect: cached entries"
grep -qP '^entry /snapshot/larvix/node_modules/\.bin/lessc\tkinds 3\tlengths \d+\tlink /snapshot/larvix/node_modules/less/bin/lessc$' \
  "$WORK/inspect.txt" || checked_fail "inspect: the lessc link"

# Every cache is accepted by the runtime inside the image (no "Rur:" line),
# and the check can tell: a cache with one byte changed is refused.
RUR_EXECPATH=RUR_INVOKE_NODEJS "$WORK/larvix" "$LIB/check_caches.js" "$WORK/larvix" \
  > "$WORK/caches.json" 2> "$WORK/caches.err" || checked_fail "the cache check did not run: $(cat "$WORK/caches.err")"
[[ "$(json_field "$WORK/caches.json" '[s.accepted, s.rejected.length]')" == '[630,0]' ]] \
  && ! grep -q 'Rur:' "$WORK/caches.err" && checked_pass "all 630 caches accepted" \
  || checked_fail "caches: $(cat "$WORK/caches.json") $(head -3 "$WORK/caches.err")"
payload_at="$(sed -n "s/^field PAYLOAD_POSITION at byte [0-9]*: '[0-9 ]*' reads \([0-9]*\)$/\1/p" "$WORK/inspect.txt")"
cp "$WORK/larvix" "$WORK/damaged"
# The first stripe is the entrypoint's cache; byte 200 lies in its payload.
printf '\x5a' | dd of="$WORK/damaged" bs=1 seek=$((payload_at + 200)) conv=notrunc status=none
RUR_EXECPATH=RUR_INVOKE_NODEJS "$WORK/damaged" "$LIB/check_caches.js" "$WORK/damaged" \
  > "$WORK/damaged.json" 2> "$WORK/damaged.err" || true
grep -q 'Rur: CHECKSUM_MISMATCH' "$WORK/damaged.err" \
  && [[ "$(json_field "$WORK/damaged.json" 's.rejected.join()')" == /snapshot/larvix/src/bin.js ]] \
  && checked_pass "a damaged cache is refused" || checked_fail "damaged cache: $(cat "$WORK/damaged.json") $(cat "$WORK/damaged.err")"

# Builds from the same inputs are byte-identical, also when they run at the
# same time (the engine's background work then has other timings).
build "$WORK/again-1" none & build "$WORK/again-2" none & build "$WORK/again-3" none & wait
for i in 1 2 3; do
  cmp -s "$WORK/larvix" "$WORK/again-$i" || checked_fail "build $i from the same inputs differs"
done
checked_pass "reproducible"

# Compressed images pass the same invariants after decompression, and run.
sample_css="$("$WORK/larvix" lessc "$ROOT/tests/fixtures/sample.less" 2>&1)"
for mode in gzip brotli; do
  build "$WORK/larvix-$mode" "$mode" || { checked_fail "$mode build"; continue; }
  if check_layout "$WORK/larvix-$mode" "$WORK/summary-$mode.json"; then
    same="$(json_field "$WORK/summary-$mode.json" "JSON.stringify([s.entries, s.cached, s.bytesByKind.slice(1)])")"
    [[ "$same" == "$(field "JSON.stringify([s.entries, s.cached, s.bytesByKind.slice(1)])")" ]] \
      || checked_fail "$mode: decompressed contents differ: $same"
    [[ "$(json_field "$WORK/summary-$mode.json" 's.dictSize > 0 && s.docompress')" =~ ^[12]$ ]] || checked_fail "$mode: no dictionary"
    checked_pass "$mode layout invariants"
  else
    checked_fail "$mode layout check"
  fi
  [[ "$("$WORK/larvix-$mode" lessc "$ROOT/tests/fixtures/sample.less" 2>&1)" == "$sample_css" ]] \
    && checked_pass "$mode image compiles the sample like the plain one" || checked_fail "$mode image: lessc output differs"
done
ls -l "$WORK"/larvix "$WORK"/larvix-gzip "$WORK"/larvix-brotli | awk '{print "size", $5, $9}'
finish
