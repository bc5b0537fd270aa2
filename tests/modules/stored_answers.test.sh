#!/usr/bin/env bash
# Stored answers of literal requires (fixtures/answers-app, packaged by the
# real image maker): the packaged entry script and the official runtime on
# the same files on disk see the same answers while a fresh copy of a
# module is loaded, a search path is put in front and taken away, the caller
# passes search paths, and an extension is registered and dropped.  A
# doctored answer shows that the table is what answers, and that each of
# those changes sends the request to the usual resolution.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
official="$(bash "$LARVIX_ROOT/tests/reference/official-node.sh")"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

app="$tmp/app"
cp -r "$here/fixtures/answers-app" "$app"
mv "$app/packages" "$app/node_modules"
mkdir -p "$tmp/bin"
on_disk="$(cd "$tmp" && "$official" "$app/src/bin.js" 2>&1)"
expect_match "the official runtime ran the cases" '^\[\["thing","<app>/src/lib/thing/index.js"\]' "$on_disk"

for mode in none brotli; do
  exe="$tmp/bin/answers-$mode"
  package_app "the answers fixture ($mode)" "$RT" "$app" "$exe" --compress "$mode"
  expect_match "$mode: the entry script has stored answers" $'\tkinds 0,1,3,4\t' \
    "$("$IMAGE_TOOL" --inspect "$exe" | grep "^entry /snapshot/larvix/src/bin.js"$'\t')"
  expect_eq "$mode: the packaged answers are the official runtime's on disk" \
    "$on_disk" "$(cd "$tmp" && "$exe" 2>&1)"
done

shadow=/snapshot/larvix/node_modules/shadow
RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/bin/answers-none" "$here/tools/alter-answer.js" \
  "$tmp/bin/answers-none" /snapshot/larvix/src/bin.js "$shadow/index.js" "$shadow/other.js" "$tmp/bin/doctored"
expect_eq "a doctored answer is taken while nothing changed, and only then" \
  '[["shadow","<app>/node_modules/shadow/other.js"],["shadow, search paths changed","<app>/node_modules/shadow/index.js"],["shadow, search paths back","<app>/node_modules/shadow/other.js"],["shadow, caller paths","<app>/node_modules/shadow/index.js"]]' \
  "$(ANSWERS_PROBE=1 "$tmp/bin/doctored" 2>&1)"
for flag in --preserve-symlinks --conditions=custom; do
  expect_eq "a doctored answer is not taken with $flag" \
    '[["shadow","<app>/node_modules/shadow/index.js"],["shadow, search paths changed","<app>/node_modules/shadow/index.js"],["shadow, search paths back","<app>/node_modules/shadow/index.js"],["shadow, caller paths","<app>/node_modules/shadow/index.js"]]' \
    "$(ANSWERS_PROBE=1 NODE_OPTIONS="$flag" "$tmp/bin/doctored" 2>&1)"
done
finish
