#!/usr/bin/env bash
# A preloaded start, on fixture apps packaged by the real image maker:
# - what a script sees of its modules (the cache's keys, parents, children,
#   require.main, a function's text, an error's stack through a preloaded
#   module, a global one adds) is what the official node shows on the disk;
# - the fixture whose modules each observe or change one thing at load,
#   started with other values than at image time, answers as the official
#   node does, and the summary names each module left out with its reason;
# - a damaged state (a changed byte, a cut image, another runtime's table)
#   is refused with one line, and the start runs without it.
source "$(dirname "$0")/../lib.sh"
fixture_suite

package() {  # package APP OUTPUT [OPTION...]: the maker's summary in OUTPUT.log
  local app="$1" out="$2"; shift 2
  "$IMAGE_TOOL" --runtime "$RT" --app "$app" --prelude "$LARVIX_ROOT/prelude" \
    --output "$out" "$@" > "$out.log" 2>&1 || { cat "$out.log" >&2; fail "the image maker failed on $app"; finish; }
}

# ------------------------------------------------ what a script can see
cp -r "$here/fixtures/observed" "$tmp/observed"
package "$tmp/observed" "$tmp/observed-exe" --preload observed
# lib/impure.js reads a variable: the state holds it for starts without it.
expect_match "observed: the summary" \
  'a preloaded start for every start: 6 modules preloaded, [0-9]+ bytes of state; taken where OBSERVED_VALUE is unset; 1 modules left out:' \
  "$(cat "$tmp/observed-exe.log")"
expect_eq "observed: the start is a preloaded one" true "$("$tmp/observed-exe" state)"
expect_eq "observed: not with the variable set" false "$(OBSERVED_VALUE=run "$tmp/observed-exe" state)"
expect_eq "observed: nor set empty" false "$(OBSERVED_VALUE= "$tmp/observed-exe" state)"
expect_eq "observed: the official node's start is not" false "$("$REF" "$tmp/observed/bin.js" state)"
# The state keeps caches, made for a start from it, of the runtime modules
# the command's run loaded and the state does not hold: zlib compiles with
# its cache, which the engine takes; readline, which that run did not load,
# from its text.
compiled="$(NODE_DEBUG_NATIVE=CODE_CACHE "$tmp/observed-exe" builtin 2>&1)"
expect_match "observed: a runtime module the command's run loaded has a cache" \
  'Code cache of zlib \(BufferNotOwned\) is accepted' "$compiled"
expect_eq "observed: no runtime module's cache is refused" "" "$(grep 'is rejected' <<< "$compiled")"
expect_match "observed: one the run did not load has none" \
  'Compiling readline without code cache' "$compiled"
expect_eq "observed: and they run" "function function" "$(tail -1 <<< "$compiled")"
official="$(OBSERVED_VALUE=run "$REF" "$tmp/observed/bin.js" 2>&1)"
expect_eq "observed: the packaged start sees what the official node sees" \
  "$official" "$(OBSERVED_VALUE=run "$tmp/observed-exe" 2>&1)"
expect_match "observed: the official answer lists the modules in load order" \
  '^<app>/bin.js .*'$'\n''<app>/lib/a.js parent=. children=<app>/lib/b.js,<app>/lib/data.json' "$official"
# Unasked, a state is made only where it pays: these modules are too small.
package "$tmp/observed" "$tmp/observed-default"
expect_match "observed, unasked: no state" \
  'no preloaded start: its 6 preloadable modules hold [0-9]+ bytes of script, too few to pay for a state' \
  "$(cat "$tmp/observed-default.log")"
expect_eq "observed, unasked: the start is a plain one" false "$("$tmp/observed-default" state)"
without="$("$tmp/observed-exe" 2>&1)"
expect_eq "observed: without the variable too" "$("$REF" "$tmp/observed/bin.js" 2>&1)" "$without"

# ------------------------------------------------ observed and changed at load
cp -r "$here/fixtures/app" "$tmp/app"
PRELOAD_FIXTURE_NAME=image package "$tmp/app" "$tmp/app-exe" --preload preload-fixture
summary="$(cat "$tmp/app-exe.log")"
# The summary names each module left out with the first reason the
# analysis found (fixtures/verdicts.txt), and no preloaded one.
while IFS='|' read -r module verdict; do
  case "$verdict" in
    preloadable*)
      if grep -q "  /snapshot/larvix/$module:" <<< "$summary"; then
        checked_fail "$module was left out: $(grep "/snapshot/larvix/$module:" <<< "$summary")"
      else
        checked_pass "$module is preloaded"
      fi ;;
    *)
      grep -qxF "  /snapshot/larvix/$module: ${verdict//ROOT//snapshot/larvix}" <<< "$summary" &&
        checked_pass "summary: $module" || checked_fail "summary: no line \"$module: $verdict\"" ;;
  esac
done < <(grep -v '^#' "$here/fixtures/verdicts.txt")
expect_match "summary: the variable the environment modules read" \
  'bytes of state; taken where PRELOAD_FIXTURE_NAME is unset, PRELOAD_FIXTURE_PROBE is unset;' "$summary"
# Lines whose values change from run to run (the time, a random number)
# are left out of the comparison; every other line must be the official's.
steady() { grep -v -e '^time:' -e '^random:' -e '^clockUser:' -e '^timer:' -e '^promise:'; }
mkdir -p "$tmp/elsewhere"
echo "outside the snapshot, changed" > "$tmp/elsewhere/note"
for run in "PRELOAD_FIXTURE_NAME=run" "PRELOAD_FIXTURE_NAME=" "PRELOAD_FIXTURE_PROBE=1" "PRELOAD_FIXTURE_LATER=later"; do
  want="$(cd "$tmp/elsewhere" && env "$run" "$REF" "$tmp/app/bin.js" 2>&1 | steady)"
  got="$(cd "$tmp/elsewhere" && env "$run" "$tmp/app-exe" 2>&1 | steady)"
  expect_eq "fixture with $run in another folder: the official node's answer" "$want" "$got"
done

# ------------------------------------------------ damaged states
want="$("$REF" "$tmp/observed/bin.js" 2>&1)"
inspect="$("$IMAGE_TOOL" --inspect "$tmp/observed-exe")"
read -r state_at state_end < <(sed -n 's/^preloaded state 0: bytes \([0-9]*\)\.\.\([0-9]*\) .*/\1 \2/p' <<< "$inspect")
table_at="$(sed -n 's/^preloaded state table at byte \([0-9]*\)$/\1/p' <<< "$inspect")"
flip() {  # flip FILE POSITION
  local byte
  byte="$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')"
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# name | how the copy is damaged | the line
# Each case has a copy of its own: a process that has closed its output may
# still be ending, and its file cannot be written meanwhile.
n=0
while IFS='|' read -r name how line; do
  n=$((n + 1)); damaged="$tmp/damaged-$n"
  cp "$tmp/observed-exe" "$damaged"
  eval "$how"
  out="$("$damaged" 2> "$damaged.err")"
  expect_eq "$name: the start runs without the state" "$want" "$out"
  expect_eq "$name: one line" 1 "$(wc -l < "$damaged.err")"
  expect_match "$name: the line" "^damaged-$n: the preloaded start-up state in $damaged $line; starting without it\$" \
    "$(cat "$damaged.err")"
done <<EOF_TABLE
a changed byte|flip "\$damaged" $(( (state_at + state_end) / 2 ))|is damaged \\(its checksum differs\\)
a cut image|truncate -s $(( state_at + 4096 )) "\$damaged"|is cut short \\(the file ends at byte $(( state_at + 4096 )), the state at byte $state_end\\)
another runtime's table|flip "\$damaged" $(( table_at + 9 ))|was made by another runtime build
EOF_TABLE
# A start with NODE_OPTIONS, or a marked one, keeps the built-in state.
expect_eq "NODE_OPTIONS: the built-in state" false "$(NODE_OPTIONS=--no-deprecation "$tmp/observed-exe" state)"
finish
