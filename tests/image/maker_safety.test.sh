#!/usr/bin/env bash
# The image maker never replaces what it reads nor stores a folder cycle,
# and an interrupted build leaves nothing behind: the refusals are one line
# naming the argument or link at fault.
source "$(dirname "$0")/../lib.sh"
need_file "$IMAGE_TOOL"
RUNTIME="$LARVIX_BUILD/larvix-runtime"
need_file "$RUNTIME"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/larvix-maker-safety.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# A one-command app whose start can be made slow for the interrupt cases.
APP="$WORK/app"
mkdir -p "$APP/src" "$APP/node_modules/dep"
printf '{"name":"tiny","version":"1.0.0","bin":{"tiny":"src/bin.js"}}\n' > "$APP/package.json"
printf 'if (process.argv[2] === "slow") setTimeout(() => {}, 20000);\nconsole.log("tiny ran");\n' > "$APP/src/bin.js"
printf 'module.exports = 1;\n' > "$APP/node_modules/dep/index.js"

make_image() {  # make_image OUTPUT [OPTION...]: status, with stdout+stderr in $WORK/log
  local output="$1"; shift
  "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$LARVIX_ROOT/prelude" \
    --output "$output" "$@" > "$WORK/log" 2>&1
}

# expect_refused NAME REGEX: the last build failed with one line matching REGEX.
expect_refused() {
  local status=$1 name="$2" regex="$3"
  expect_eq "$name: status" 1 "$status"
  expect_eq "$name: one line" 1 "$(wc -l < "$WORK/log")"
  expect_match "$name: message" "$regex" "$(cat "$WORK/log")"
}

# ------------------------------------------------- outputs that are inputs
cp "$RUNTIME" "$WORK/runtime-copy"
runtime_sum="$(sha256sum < "$RUNTIME")"
ln -s "$LARVIX_BUILD" "$WORK/build-link"
ln -s "$APP" "$WORK/app-link"
ln "$APP/src/bin.js" "$WORK/bin-hard-link"
ln -s "$RUNTIME" "$WORK/runtime-link"
# name | --output | what the message says
cases=(
  "runtime|$RUNTIME|is the runtime image the executable is made from"
  "runtime through a folder link|$WORK/build-link/larvix-runtime|is the runtime image the executable is made from"
  "runtime through .. |$LARVIX_BUILD/../$(basename "$LARVIX_BUILD")/larvix-runtime|is the runtime image"
  "link to the runtime|$WORK/runtime-link|is the runtime image"
  "manifest|$APP/package.json|is the application's manifest"
  "manifest through .. |$APP/src/../package.json|is the application's manifest"
  "bin script|$APP/src/bin.js|is the script a start runs"
  "hard link of the bin script|$WORK/bin-hard-link|is the script a start runs"
  "prelude section|$LARVIX_ROOT/prelude/overlay/manifests.js|is a section of the start-up script"
  "prelude common module|$LARVIX_ROOT/prelude/common.js|is the start-up script's common module"
  "stored file|$APP/node_modules/dep/index.js|lies inside the application folder"
  "new file inside the app folder|$APP/src/tiny|lies inside the application folder"
  "inside the app folder through a link|$WORK/app-link/tiny|lies inside the application folder"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name output message <<< "$entry"
  make_image "$output"; status=$?
  expect_refused $status "output = $name" "^larvix-image: --output $output: $message"
done
expect_eq "the runtime is untouched" "$runtime_sum" "$(sha256sum < "$RUNTIME")"
expect_eq "the bin script is untouched" 'console.log("tiny ran");' "$(tail -n 1 "$APP/src/bin.js")"
[[ ! -e "$APP/src/tiny" && -z "$(find "$APP" -name '.*tmp*')" ]] &&
  checked_pass "nothing was written into the app folder" || checked_fail "the app folder holds an output or a temporary"
# A copy of the runtime is no input: the output may replace it.
make_image "$WORK/runtime-copy"; expect_eq "a copy of the runtime may be replaced" 0 $?
expect_eq "the replaced copy runs" "tiny ran" "$("$WORK/runtime-copy" 2>&1)"

# ----------------------------------------------------------- link cycles
# name | link inside node_modules | its target | the link the message names
cycles=(
  "link to its own folder|dep/self|.|dep/self"
  "link to an ancestor|dep/up|..|dep/up"
  "two links into each other|dep/to-other|../other|other/to-dep"
)
mkdir -p "$APP/node_modules/other"
for entry in "${cycles[@]}"; do
  IFS='|' read -r name link target named <<< "$entry"
  ln -s "$target" "$APP/node_modules/$link"
  [[ "$name" == "two links into each other" ]] && ln -s ../dep "$APP/node_modules/other/to-dep"
  make_image "$WORK/cycle"; status=$?
  expect_refused $status "cycle: $name" \
    "^larvix-image: $APP/node_modules/$named: the symbolic link .*(cycle|into itself)"
  rm -f "$APP/node_modules/$link" "$APP/node_modules/other/to-dep"
  [[ ! -e "$WORK/cycle" ]] && checked_pass "cycle: $name: no output" || checked_fail "cycle: $name: an output was written"
done
# Links that lead elsewhere in the tree are no cycle.
ln -s ../dep "$APP/node_modules/other/dep-link"
make_image "$WORK/no-cycle"; expect_eq "a link to a sibling folder is stored" 0 $?
rm -f "$APP/node_modules/other/dep-link"

# ------------------------------------------------------------ interrupts
# The build is interrupted while its helper runs the app's warm-up (which
# waits 20 s): its work folder, the temporary output and the helper go.
for signal in INT TERM HUP; do
  tmp="$WORK/tmp-$signal"; mkdir -p "$tmp"
  # Job control, so that the background build takes SIGINT as a terminal's
  # foreground job would.
  set -m
  TMPDIR="$tmp" "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$LARVIX_ROOT/prelude" \
    --output "$WORK/interrupted" --warm-up "tiny slow" > "$WORK/log" 2>&1 &
  maker=$!
  set +m
  for _ in $(seq 300); do
    compgen -G "$tmp/larvix-image-*/warm-sources.bin" > /dev/null && break
    sleep 0.1
  done
  compgen -G "$tmp/larvix-image-*/warm-sources.bin" > /dev/null &&
    checked_pass "SIG$signal: the build reached its warm-up" || checked_fail "SIG$signal: the build never reached its warm-up"
  helper="$(pgrep -P "$maker" | head -n 1)"
  kill -"$signal" "$maker"
  wait "$maker"; status=$?
  expect_eq "SIG$signal: ended by the signal" $((128 + $(kill -l "$signal"))) "$status"
  expect_eq "SIG$signal: no work folder left" "" "$(ls -A "$tmp")"
  [[ ! -e "$WORK/interrupted" && -z "$(compgen -G "$WORK/.interrupted.tmp-*")" ]] &&
    checked_pass "SIG$signal: no output and no temporary" || checked_fail "SIG$signal: an output or temporary was left"
  [[ -n "$helper" ]] && ! kill -0 "$helper" 2> /dev/null &&
    checked_pass "SIG$signal: the helper is gone" || checked_fail "SIG$signal: the helper ($helper) still runs"
done
# A failed build removes its work folder too.
tmp="$WORK/tmp-fail"; mkdir -p "$tmp"
TMPDIR="$tmp" "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$APP" --prelude "$WORK/no-prelude" \
  --output "$WORK/failed" > "$WORK/log" 2>&1
expect_eq "a failed build: status" 1 $?
expect_eq "a failed build: no work folder left" "" "$(ls -A "$tmp")"
finish
