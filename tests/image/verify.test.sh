#!/usr/bin/env bash
# `larvix-image --verify` checks an executable against the hashes stored when
# it was made and names each damaged file; a stored manifest that does not
# parse ends the start with one line naming the executable as damaged.
source "$(dirname "$0")/../lib.sh"
need_file "$IMAGE_TOOL"
RUNTIME="$LARVIX_BUILD/larvix-runtime"
EXE="$LARVIX_BUILD/larvix"
need_file "$RUNTIME"; need_file "$EXE"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/larvix-verify.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
plain() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RUNTIME" "$@"; }

flip_byte() {  # flip_byte FILE POSITION
  local byte
  byte="$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')"
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
stripe_place() { plain "$LARVIX_ROOT/tests/image/lib/stripe_place.js" "$@"; }
verify() { "$IMAGE_TOOL" --verify "$1" > "$WORK/verify.out" 2>&1; }

# A multi-call app of two commands, and a one-command app with a dependency.
MULTI="$WORK/multi"
mkdir -p "$MULTI/src" "$MULTI/node_modules/dep"
printf '{"name":"multi","version":"1.0.0","bin":{"one":"src/one.js","two":"src/two.js"}}\n' > "$MULTI/package.json"
printf 'console.log("one", require("dep"));\n' > "$MULTI/src/one.js"
printf 'console.log("two");\n' > "$MULTI/src/two.js"
printf '{"name":"dep","version":"1.0.0","main":"main.js"}\n' > "$MULTI/node_modules/dep/package.json"
printf 'module.exports = "dep";\n' > "$MULTI/node_modules/dep/main.js"

# ------------------------------------------------------------ intact images
verify "$EXE"; status=$?
expect_eq "build/larvix: status" 0 "$status"
expect_match "build/larvix: intact" "^$EXE: intact: its [0-9]+ stripes, index, prelude, prelude code cache, and runtime image match" "$(cat "$WORK/verify.out")"
for mode in none gzip brotli; do
  "$IMAGE_TOOL" --runtime "$RUNTIME" --app "$MULTI" --prelude "$LARVIX_ROOT/prelude" \
    --output "$WORK/multi-$mode" --compress "$mode" --preload one > "$WORK/log" 2>&1 ||
    { cat "$WORK/log" >&2; fail "the multi-call app did not build ($mode)"; finish; }
  expect_eq "multi-call ($mode) runs" "one dep" "$("$WORK/multi-$mode" one 2>&1)"
  verify "$WORK/multi-$mode"; status=$?
  expect_eq "multi-call ($mode): status" 0 "$status"
  expect_match "multi-call ($mode): intact" ": intact: its [0-9]+ stripes" "$(cat "$WORK/verify.out")"
done

# ---------------------------------------------------------- damaged stripes
# name | image | snapshot path | store kind | what the line names
cases=(
  "content of a dependency's script|multi-none|/snapshot/larvix/node_modules/dep/main.js|1|content"
  "code cache|multi-none|/snapshot/larvix/src/one.js|0|code cache"
  "gzip listing|multi-gzip|/snapshot/larvix/node_modules/dep|2|listing"
  "brotli stat record|multi-brotli|/snapshot/larvix/src/two.js|3|stat record"
  "launcher of the multi-call image|multi-gzip|/snapshot/larvix/.larvix-launcher/tools.json|1|content"
  "build/larvix|larvix|/snapshot/larvix/node_modules/less/lib/less/index.js|1|content"
)
cp "$EXE" "$WORK/larvix"
for entry in "${cases[@]}"; do
  IFS='|' read -r name image path kind what <<< "$entry"
  cp "$WORK/$image" "$WORK/damaged"
  read -r at length < <(stripe_place "$WORK/damaged" "$path" "$kind")
  flip_byte "$WORK/damaged" $((at + length / 2))
  verify "$WORK/damaged"; status=$?
  expect_eq "$name: status" 1 "$status"
  expect_eq "$name: the damage" \
    "$WORK/damaged: damaged: $path: its $what (bytes $at..$((at + length))) does not match its hash" \
    "$(cat "$WORK/verify.out")"
done

# ------------------------------------------------ the other regions
read -r payload_at _ < <(stripe_place "$WORK/multi-none" /snapshot/larvix/.larvix-launcher/bin.js 3)
# The index's last copy in front of the preloaded states (a state keeps the
# text of the start-up script it holds).
prelude_end="$(plain "$LARVIX_ROOT/tests/image/lib/prelude_end.js" "$WORK/multi-none")"
index_at="$(LC_ALL=C grep -aobF '["/snapshot/larvix/.larvix-launcher/bin.js' "$WORK/multi-none" |
  cut -d: -f1 | awk -v end="$prelude_end" '$1 < end' | tail -n 1)"
size="$(stat -c %s "$WORK/multi-none")"
# name | byte to flip | the line
regions=(
  "runtime image|1000|the runtime image \\(bytes 0\\.\\.[0-9]+\\) does not match its hash$"
  "index|$((index_at + 10))|the index \\(bytes [0-9]+\\.\\.[0-9]+\\) does not match its hash; the stripes cannot be named or checked without it$"
  "hash table|$((size - 40))|the hash table at the end of the file does not match its own hash"
  "preloaded states|$((prelude_end + 5000))|the region of preloaded start-up states \\(bytes [0-9]+\\.\\.[0-9]+\\) does not match its hash$"
)
for entry in "${regions[@]}"; do
  IFS='|' read -r name at regex <<< "$entry"
  cp "$WORK/multi-none" "$WORK/damaged"
  flip_byte "$WORK/damaged" "$at"
  verify "$WORK/damaged"; status=$?
  expect_eq "$name: status" 1 "$status"
  expect_eq "$name: one line" 1 "$(wc -l < "$WORK/verify.out")"
  expect_match "$name: the damage" "^$WORK/damaged: damaged: $regex" "$(cat "$WORK/verify.out")"
done
cp "$WORK/multi-none" "$WORK/damaged"; truncate -s $((size - 1)) "$WORK/damaged"
verify "$WORK/damaged"; status=$?
expect_eq "cut short: status" 1 "$status"
expect_match "cut short: one line" "^larvix-image: $WORK/damaged: holds no hash table at its end" "$(cat "$WORK/verify.out")"

# ------------------------------------------------ damaged stored tables
# A stored JSON table that loses its opening brace: the start ends with one
# line, status 1, instead of a stack trace.  (A start from a preloaded state
# finds what it holds already read, so these images have none.)
"$IMAGE_TOOL" --runtime "$RUNTIME" --app "$MULTI" --prelude "$LARVIX_ROOT/prelude" \
  --output "$WORK/multi-plain" --no-preload > "$WORK/log" 2>&1 ||
  { cat "$WORK/log" >&2; fail "the multi-call app did not build without a preloaded start"; finish; }
# name | snapshot path | store kind | what the line names
tables=(
  "a dependency's manifest|/snapshot/larvix/node_modules/dep/package.json|1|the stored PATH"
  "the launcher's command table|/snapshot/larvix/.larvix-launcher/tools.json|1|the stored PATH"
  "a script's stored answers|/snapshot/larvix/src/one.js|4|the stored answers of PATH"
)
for entry in "${tables[@]}"; do
  IFS='|' read -r name path kind what <<< "$entry"
  cp "$WORK/multi-plain" "$WORK/damaged"
  read -r at _ < <(stripe_place "$WORK/damaged" "$path" "$kind")
  printf 'x' | dd of="$WORK/damaged" bs=1 seek="$at" conv=notrunc status=none
  "$WORK/damaged" one > "$WORK/start.out" 2> "$WORK/start.err"; status=$?
  expect_eq "$name damaged: status" 1 "$status"
  expect_eq "$name damaged: nothing on stdout" "" "$(cat "$WORK/start.out")"
  expect_eq "$name damaged: one line" \
    "$WORK/damaged: damaged executable: ${what/PATH/$path} cannot be parsed" "$(cat "$WORK/start.err")"
  verify "$WORK/damaged"
  expect_match "$name damaged: --verify names it" "damaged: $path: its " "$(cat "$WORK/verify.out")"
done
# The same manifest broken on disk is the runtime's ERR_INVALID_PACKAGE_CONFIG.
printf 'x' | dd of="$MULTI/node_modules/dep/package.json" bs=1 seek=0 conv=notrunc status=none
plain "$MULTI/src/one.js" > /dev/null 2> "$WORK/disk.err"
expect_match "a broken manifest on disk: the runtime's error" "ERR_INVALID_PACKAGE_CONFIG" "$(cat "$WORK/disk.err")"
finish
