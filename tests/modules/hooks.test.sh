#!/usr/bin/env bash
# Module hooks on a packaged fixture app (fixtures/hooks-app), made by the
# real image maker: scripts from code caches with and without their text,
# the require hint, the second resolution attempt, mountpoints, workers and
# the main script. hooks.cases.js runs inside each image as its entrypoint.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

cp -r "$here/fixtures/hooks-app" "$tmp/app"
mkdir -p "$tmp/app/node_modules"
mkdir -p "$tmp/bin"
package_app "the hooks fixture" "$RT" "$tmp/app" "$tmp/bin/hooks" --compress none
# A file the snapshot lacks, beside the executable: found only by the
# resolver's second attempt.
printf 'not really an addon\n' > "$tmp/bin/beside.node"

plain() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/bin/hooks" "$@"; }
alter() { plain "$here/tools/alter-entity.js" "$tmp/bin/hooks" "/snapshot/larvix/src/$1" "$2" "$tmp/bin/$3"; }
alter sourceless.js sourceless sourceless
alter sourceless.js sourceless-damaged sourceless-damaged
alter probe.js damaged damaged

run_cases() { # IMAGE KIND
  local exe="$tmp/bin/$1"
  if FIXTURE_KIND="$2" RUR_EXECPATH="$exe" "$exe" "$here/hooks.cases.js" > "$tmp/cases.out" 2>&1; then
    CHECKS=$((CHECKS + 1)); pass "hook cases in the $2 image"
  else
    cat "$tmp/cases.out" >&2; CHECKS=$((CHECKS + 1)); fail "hook cases in the $2 image"
  fi
  expect_eq "hook cases in the $2 image: the engine refused no cache" "" "$(grep 'Rur:' "$tmp/cases.out")"
}
run_cases hooks normal
run_cases sourceless sourceless

# The image maker's caches, made with lazy compilation off, are accepted by
# the engine of a packaged start as it runs (its flags, not the image
# maker's): each one compiled with its stored text, as the hooks do.
cached="$("$IMAGE_TOOL" --inspect "$tmp/bin/hooks" | grep -c $'^entry .*\tkinds 0,')"
RUR_EXECPATH="$tmp/bin/hooks" "$tmp/bin/hooks" "$LARVIX_ROOT/tests/image/lib/check_caches.js" \
  "$tmp/bin/hooks" > "$tmp/caches.json" 2> "$tmp/caches.err"
expect_eq "every code cache is accepted at a packaged start" \
  "{\"accepted\":$cached,\"rejected\":[]} " "$(cat "$tmp/caches.json") $(cat "$tmp/caches.err")"

# A user start runs the default entrypoint as the main module, with every
# argument passed on.
out="$("$tmp/bin/hooks" --version -e 'a b')"
expect_eq "user start runs the entry script as main" \
  '{"isMain":true,"filename":"/snapshot/larvix/src/bin.js","args":["--version","-e","a b"]}' "$out"

# A sourceless script whose cache the engine refuses has nothing to run:
# status 4, after the engine's one line about the refusal.
cat > "$tmp/load-sourceless.js" <<'JS'
require('/snapshot/larvix/src/sourceless.js');
console.log('loaded');
JS
for exe in sourceless sourceless-damaged; do
  RUR_EXECPATH="$tmp/bin/$exe" "$tmp/bin/$exe" "$tmp/load-sourceless.js" > "$tmp/out" 2> "$tmp/err"
  status=$?
  case $exe in
    sourceless)
      expect_eq "intact sourceless cache: status" 0 "$status"
      expect_eq "intact sourceless cache: output" loaded "$(cat "$tmp/out")"
      expect_eq "intact sourceless cache: no message" "" "$(cat "$tmp/err")" ;;
    sourceless-damaged)
      expect_eq "refused sourceless cache: status 4" 4 "$status"
      expect_eq "refused sourceless cache: nothing ran" "" "$(cat "$tmp/out")"
      expect_eq "refused sourceless cache: the engine's line" "Rur: CHECKSUM_MISMATCH" "$(cat "$tmp/err")" ;;
  esac
done

# A script with its text whose cache is refused still runs, from its text.
cat > "$tmp/load-probe.js" <<'JS'
console.log(require('/snapshot/larvix/src/probe.js').filename);
JS
RUR_EXECPATH="$tmp/bin/damaged" "$tmp/bin/damaged" "$tmp/load-probe.js" > "$tmp/out" 2> "$tmp/err"
expect_eq "refused cache with text: runs from the text" /snapshot/larvix/src/probe.js "$(cat "$tmp/out")"
expect_eq "refused cache with text: the engine's line" "Rur: CHECKSUM_MISMATCH" "$(cat "$tmp/err")"
finish
