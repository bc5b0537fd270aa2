#!/usr/bin/env bash
# Paths and URLs of snapshot files: a fixture app (tests/paths/app, an ES
# module package) whose modules and files have spaces, non-ASCII letters and
# "%" in their names, packaged in two compression modes.  Its two cases run
# in the executable with the app folder moved away and must print, line by
# line, what the official node prints running the same files on disk:
# "imports" loads the modules statically, by import(), through
# import.meta.resolve, createRequire and a worker, "table" gives a
# table of path forms (URLs of every kind, bytes, NUL bytes, trailing
# slashes, doubled slashes, dot segments, a walk out of the root) to the
# file operations and prints each result or error class and code.
source "$(dirname "$0")/../lib.sh"
fixture_suite

# On disk the app lies in a folder of its own, as /snapshot/larvix lies in
# /snapshot, so that a walk above the app's parent meets no file on either.
app="$tmp/disk/larvix"
mkdir -p "$tmp/disk" "$tmp/elsewhere"
cp -r "$here/app" "$app"
for mode in none gzip; do
  package_app "the paths app ($mode)" "$RT" "$app" "$tmp/paths-$mode" \
    --entrypoint /snapshot/larvix/src/bin.js --compress "$mode"
done
pass "the paths app packages (none, gzip)"

normalise() { sed -e "s#$app#ROOT#g" -e 's#/snapshot/larvix#ROOT#g'; }

for name in imports table; do
  (cd "$tmp/elsewhere" && "$REF" "$app/src/bin.js" "$name" > "$tmp/ref-$name.out" 2> "$tmp/ref-$name.err")
  echo "status $?" >> "$tmp/ref-$name.out"
done
# The reference behaves as the table expects: every form and operation
# answered, the refused forms refused with the runtime's codes.
expect_eq "on disk, the table has a line per form and operation" 365 \
  "$(wc -l < "$tmp/ref-table.out" | tr -d ' ')"
while IFS='|' read -r form operation answer; do
  expect_eq "on disk: $form|$operation" "1" \
    "$(grep -cFx "$form|$operation|$answer" <(normalise < "$tmp/ref-table.out"))"
done <<'EXPECTED'
url | readFileSync | ok "{ \"greeting\": \"data "
url http | readFileSync | TypeError ERR_INVALID_URL_SCHEME
url host | statSync | TypeError ERR_INVALID_FILE_URL_HOST
NUL | openSync | TypeError ERR_INVALID_ARG_VALUE
file slash | readFileSync | Error ENOTDIR path:string
file slash dot | statSync | Error ENOTDIR path:string
folder slash | readdirSync | ok 100% sure.js,100%.txt,bin.js,cjs ü.cjs,data file.json,dir with space,literal%20escape.js,my mod.cjs,my mod.js,naïve café.js,worker ü.mjs,ü.txt
doubled slashes | readFileSync | ok "{ \"greeting\": \"data "
above the root | readFileSync | Error ENOENT path:string
EXPECTED

# The executables need nothing of the tree they were made from.
mv "$app" "$tmp/app-moved"
for mode in none gzip; do
  for name in imports table; do
    (cd "$tmp/elsewhere" && "$tmp/paths-$mode" "$name" > "$tmp/got.out" 2> "$tmp/got.err")
    echo "status $?" >> "$tmp/got.out"
    expect_eq "$mode $name: stdout and status" "$(normalise < "$tmp/ref-$name.out")" \
      "$(normalise < "$tmp/got.out")"
    expect_eq "$mode $name: stderr" "$(sed 's/^(node:[0-9]*)//' "$tmp/ref-$name.err")" \
      "$(sed -e 's/^(node:[0-9]*)//' -e "s/^(Use \`paths-$mode /(Use \`node /" "$tmp/got.err")"
  done
done

# The walk out of the snapshot's root names no disk file, although the disk
# has one there.
[[ -f /etc/hosts ]] || fail "this check needs /etc/hosts on the disk"
expect_match "/snapshot/../etc/hosts is a missing snapshot path" \
  "above the root \| readFileSync \| Error ENOENT" \
  "$(cd "$tmp/elsewhere" && "$tmp/paths-none" table 2> /dev/null | grep '^above the root | readFileSync')"
finish
