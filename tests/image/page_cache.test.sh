#!/usr/bin/env bash
# The image maker leaves nothing of the executable it wrote in the page
# cache: its first run faults in only what it touches, and holds no more of
# the file resident than a run that finds the file's pages as earlier runs
# left them.
source "$(dirname "$0")/../lib.sh"
need_file "$IMAGE_TOOL"
RUNTIME="$LARVIX_BUILD/larvix-runtime"
need_file "$RUNTIME"
command -v fincore > /dev/null || { echo "FAIL: fincore is not installed (util-linux)" >&2; exit 1; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/larvix-page-cache.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

APP="$WORK/app"
mkdir -p "$APP/src"
printf '{"name":"tiny","version":"1.0.0","bin":{"tiny":"src/bin.js"}}\n' > "$APP/package.json"
printf 'console.log("tiny ran");\n' > "$APP/src/bin.js"

resident_bytes() { fincore --bytes --noheadings --output RES "$1" | tr -d ' '; }
peak_kib() {  # peak_kib EXE: GNU time's peak of one run, which must print "tiny ran"
  local out
  out="$(/usr/bin/time -f '%M' -o "$WORK/time" "$1" 2>&1)"
  [[ "$out" == "tiny ran" ]] || { echo "run of $1 printed [$out]" >&2; echo 0; return; }
  tail -n 1 "$WORK/time"
}

exe="$WORK/tiny"
"$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$LARVIX_ROOT/prelude" \
  --output "$exe" > "$WORK/log" 2>&1
expect_eq "the image is made" 0 $?
size="$(stat -c %s "$exe")"
resident="$(resident_bytes "$exe")"
# A page or two may come back through a reader outside this test.
(( resident * 100 < size )) &&
  checked_pass "none of the written file stays cached ($resident of $size bytes)" ||
  checked_fail "$resident of the $size bytes written stay in the page cache"

first="$(peak_kib "$exe")"
dd if="$exe" iflag=nocache count=0 status=none
peak_kib "$exe" > /dev/null
again="$(peak_kib "$exe")"
(( first > 0 && again > 0 && first <= again + 2048 )) &&
  checked_pass "the first run holds no more than later runs (${first} against ${again} KiB)" ||
  checked_fail "the first run after the build peaks at ${first} KiB, later runs at ${again} KiB"
finish
