#!/usr/bin/env bash
# The executable the image maker writes costs its runs no more resident
# memory, while its pages are still in the page cache from the write, than
# the same bytes written page by page: a run maps whole page-cache folios, and
# the folios of a file come from the sizes of the writes that made it.
source "$(dirname "$0")/../lib.sh"
need_file "$IMAGE_TOOL"
RUNTIME="$LARVIX_BUILD/larvix-runtime"
need_file "$RUNTIME"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/larvix-page-cache.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

APP="$WORK/app"
mkdir -p "$APP/src"
printf '{"name":"tiny","version":"1.0.0","bin":{"tiny":"src/bin.js"}}\n' > "$APP/package.json"
printf 'console.log("tiny ran");\n' > "$APP/src/bin.js"

peak_kib() {  # peak_kib EXE: GNU time's peak of one run, which must print "tiny ran"
  local out
  out="$(/usr/bin/time -f '%M' -o "$WORK/time" "$1" 2>&1)"
  [[ "$out" == "tiny ran" ]] || { echo "run of $1 printed [$out]" >&2; echo 0; return; }
  tail -n 1 "$WORK/time"
}

for mode in none brotli; do
  made="$WORK/made-$mode/tiny" paged="$WORK/paged-$mode/tiny"
  mkdir -p "$(dirname "$made")" "$(dirname "$paged")"
  "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$LARVIX_ROOT/prelude" \
    --compress "$mode" --output "$made" > "$WORK/log" 2>&1
  expect_eq "$mode: the image is made" 0 $?
  dd if="$made" of="$paged" bs=4096 status=none && chmod 755 "$paged"
  made_peak="$(peak_kib "$made")"
  paged_peak="$(peak_kib "$paged")"
  # Another build's pages can move a run's peak by a few hundred KiB.
  (( made_peak > 0 && paged_peak > 0 && made_peak <= paged_peak + 2048 )) &&
    checked_pass "$mode: a run right after the build peaks at ${made_peak} KiB, the page-written copy's at ${paged_peak}" ||
    checked_fail "$mode: a run right after the build peaks at ${made_peak} KiB, the page-written copy's at ${paged_peak}"
done
finish
