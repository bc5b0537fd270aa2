#!/usr/bin/env bash
# What an image stores of its app folder, run with the folder moved away and
# compared with the official node on the moved tree as npm would leave it:
# the app's own files as npm would publish them (a package without a files
# field whose bin requires ./lib/x.js), --exclude reading as absent,
# development packages left out (and kept by --include-dev), a relative
# require that nothing stored answers named at build time, --no-source
# (no text of the app's own in the image; what stack traces and
# Function.prototype.toString give), and the settings of the command line
# and of package.json's "larvix" field with their refusals.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
RUNTIME="$LARVIX_BUILD/larvix-runtime"

fresh_app() { rm -rf "$tmp/app"; cp -a "$here/contents-app" "$tmp/app"; }
# build NAME [MAKER OPTION...]: packages a fresh copy of the fixture as
# $tmp/NAME, keeping the maker's output in $tmp/NAME.log.
build() {
  local name="$1"; shift
  fresh_app
  if ! "$IMAGE_TOOL" --runtime "$RUNTIME" --prelude "$LARVIX_ROOT/prelude" --app "$tmp/app" \
       --output "$tmp/$name" "$@" > "$tmp/$name.log" 2> "$tmp/$name.err"; then
    cat "$tmp/$name.err" >&2; fail "the image maker failed on $name"; finish
  fi
}
normalise() { sed -e "s|$tmp/moved|TREE|g" -e "s|/snapshot/larvix|TREE|g"; }
# compare_runs WHAT EXE [REMOVED...]: runs the image with the app folder
# moved away and the official node on the moved tree, less the paths
# REMOVED (relative to it), with the arguments "" and "stack".
compare_runs() {
  local what="$1" exe="$2" arg status
  shift 2
  rm -rf "$tmp/moved"; mv "$tmp/app" "$tmp/moved"
  for removed in "$@"; do rm -rf "${tmp:?}/moved/$removed"; done
  for arg in "" stack; do
    status=0; (cd "$tmp" && "$REF_NODE" moved/bin.js $arg) > "$tmp/node.out" 2> "$tmp/node.err" || status=$?
    echo "$status" >> "$tmp/node.out"
    status=0; (cd "$tmp" && "$exe" $arg) > "$tmp/exe.out" 2> "$tmp/exe.err" || status=$?
    echo "$status" >> "$tmp/exe.out"
    expect_eq "$what ($arg): the same output and status as the official node" \
      "$(normalise < "$tmp/node.out")" "$(normalise < "$tmp/exe.out")"
    expect_eq "$what ($arg): the same standard error" \
      "$(normalise < "$tmp/node.err")" "$(normalise < "$tmp/exe.err")"
  done
}

# By default: lib/ as npm would publish it, the dev dependency left out as
# `npm ci --omit=dev` leaves it, the lockfile and npm's other files not.
build default
compare_runs "default contents" "$tmp/default" node_modules/dev-dep
expect_match "the default image runs lib/x.js" '^greeting hello 188139606' "$("$tmp/default" 2>/dev/null)"
"$IMAGE_TOOL" --inspect "$tmp/default" > "$tmp/default.inspect"
for path in lib/x.js lib/extra.txt node_modules/run-dep/index.js; do
  expect_eq "stored: $path" 1 "$(grep -c "^entry /snapshot/larvix/$path	" "$tmp/default.inspect")"
done
for path in package-lock.json node_modules/dev-dep node_modules/dev-dep/index.js; do
  expect_eq "not stored: $path" 0 "$(grep -c "^entry /snapshot/larvix/$path	" "$tmp/default.inspect")"
done
expect_eq "a relative require of the app that nothing stored answers is named on standard error" \
  "larvix-image: warning: /snapshot/larvix/bin.js: ./lib/gone (MODULE_NOT_FOUND): nothing stored answers it, so it fails at run time" \
  "$(cat "$tmp/default.err")"
expect_match "the summary names the largest packages and what was left out" \
  'the largest packages stored: \. [0-9]+, node_modules/run-dep [0-9]+ bytes; left out: [0-9]+ bytes in 3 files \(1 development packages\)' \
  "$(cat "$tmp/default.log")"

# An excluded path reads as absent, as on a disk without it; the last
# matching rule wins.
build excluded --exclude lib/opt.js --exclude 'lib/*.txt' --include lib/extra.txt --exclude lib/extra.txt
compare_runs "--exclude" "$tmp/excluded" node_modules/dev-dep lib/opt.js lib/extra.txt
expect_match "an excluded module is not found" 'optional module MODULE_NOT_FOUND' "$(cat "$tmp/exe.out")"
build reincluded --exclude lib --include 'lib/{x,thrower}.js'
compare_runs "--exclude lib --include two of its files" "$tmp/reincluded" node_modules/dev-dep lib/opt.js lib/extra.txt

# --include-dev keeps the development packages.
build with-dev --include-dev
compare_runs "--include-dev" "$tmp/with-dev"
expect_match "the dev dependency loads" 'dev dependency dev-dep 1.0.0' "$(cat "$tmp/exe.out")"
SIZE_DEFAULT=$(stat -c %s "$tmp/default"); SIZE_DEV=$(stat -c %s "$tmp/with-dev")
[[ $SIZE_DEV -gt $SIZE_DEFAULT ]] && checked_pass "the dev package makes the image larger ($SIZE_DEFAULT < $SIZE_DEV)" \
  || checked_fail "sizes with and without the dev package: $SIZE_DEFAULT, $SIZE_DEV"

# Without source: the app's text is nowhere in the image (the mark is a
# comment, and the arithmetic a line of code: neither is in a code cache),
# the app runs as before; stack traces keep file and function names, lines
# and columns;
# Function.prototype.toString gives the engine's native-code form.
mark='SOURCE-MARK-71c9e2'; code='sum \* 7919 + n'
expect_eq "with source, strings finds the app's text" 2 "$(strings "$tmp/default" | grep -c -e "$mark" -e "$code")"
build no-source --no-source
expect_eq "--no-source: strings finds none of the app's text" 0 "$(strings "$tmp/no-source" | grep -c -e "$mark" -e "$code")"
"$IMAGE_TOOL" --inspect "$tmp/no-source" > "$tmp/no-source.inspect"
expect_eq "--no-source: every script of the app is a code cache without content" \
  "" "$(grep -E '^entry /snapshot/larvix/(bin|lib/[a-z]+)\.js	' "$tmp/no-source.inspect" | grep -v 'kinds 0,3' | grep -v 'kinds 0,3,4')"
mv "$tmp/app" "$tmp/moved"
"$tmp/no-source" > "$tmp/exe.out" 2> /dev/null
"$tmp/default" > "$tmp/default.out" 2> /dev/null
expect_eq "--no-source: the same output" "$(cat "$tmp/default.out")" "$(cat "$tmp/exe.out")"
expect_eq "--no-source: a stack trace names the files, functions, lines and columns" \
  "Error: thrown on line 4
    at Object.fail (/snapshot/larvix/lib/thrower.js:4:9)
    at Object.<anonymous> (/snapshot/larvix/bin.js:26:30)" "$("$tmp/no-source" stack 2>/dev/null | tail -3)"
expect_eq "--no-source: the whole stack trace is the one with source" \
  "$("$tmp/default" stack 2>&1)" "$("$tmp/no-source" stack 2>&1)"
expect_eq "--no-source: Function.prototype.toString" "function greet() { [native code] }" \
  "$("$tmp/no-source" source 2>/dev/null | tail -1)"
# An ES module needs its text.
fresh_app; echo 'export const x = 1;' > "$tmp/app/lib/esm.mjs"
status=0; "$IMAGE_TOOL" --runtime "$RUNTIME" --prelude "$LARVIX_ROOT/prelude" --app "$tmp/app" \
  --output "$tmp/esm" --no-source > /dev/null 2> "$tmp/esm.err" || status=$?
expect_eq "--no-source refuses an ES module, naming it" \
  "1 larvix-image: /snapshot/larvix/lib/esm.mjs: an ES module, which the runtime loads only from its text: --no-source stores none (1 in all) no-output" \
  "$status $(cat "$tmp/esm.err") $([[ -e "$tmp/esm" ]] && echo output || echo no-output)"

# Settings from package.json's "larvix" field, the command line over them.
with_settings() {  # with_settings JSON: the fixture with that "larvix" field
  fresh_app
  "$REF_NODE" -e 'const fs = require("fs"); const [file, json] = process.argv.slice(1);
    const m = JSON.parse(fs.readFileSync(file, "utf8")); m.larvix = JSON.parse(json);
    fs.writeFileSync(file, JSON.stringify(m, null, 2));' "$tmp/app/package.json" "$1"
}
mkdir -p "$tmp/cwd"
maker() { (cd "$tmp/cwd" && "$IMAGE_TOOL" --runtime "$RUNTIME" --prelude "$LARVIX_ROOT/prelude" --app "$tmp/app" "$@"); }
with_settings '{"output": "from-field", "compress": "gzip", "exclude": ["lib/opt.js"], "noSource": true}'
maker > /dev/null 2>&1 || fail "a build with package.json settings"
"$IMAGE_TOOL" --inspect "$tmp/cwd/from-field" > "$tmp/field.inspect" 2>&1
expect_match "package.json: output and compress" 'DOCOMPRESS 1 \(gzip\)' "$(cat "$tmp/field.inspect")"
expect_eq "package.json: exclude" 0 "$(grep -c '^entry /snapshot/larvix/lib/opt.js' "$tmp/field.inspect")"
expect_eq "package.json: noSource" 0 "$(strings "$tmp/cwd/from-field" | grep -c -e "$mark")"
rm -f "$tmp/cwd/from-field"
maker --output over --compress none --include lib/opt.js > /dev/null 2>&1 || fail "a build overriding package.json settings"
"$IMAGE_TOOL" --inspect "$tmp/cwd/over" > "$tmp/over.inspect" 2>&1
expect_eq "the command line overrides output" "over no-field" \
  "$(ls "$tmp/cwd" | tr '\n' ' ')$([[ -e "$tmp/cwd/from-field" ]] && echo field || echo no-field)"
expect_match "the command line overrides compress" 'DOCOMPRESS 0 \(none\)' "$(cat "$tmp/over.inspect")"
expect_eq "a command-line include comes after the field's exclude" 1 "$(grep -c '^entry /snapshot/larvix/lib/opt.js' "$tmp/over.inspect")"
rm -f "$tmp/cwd/over"

# Refusals: one line naming the setting, status 1, no output left.
P="$tmp/app/package.json"
refusals=(
  '{"compress": "zip"}||'"$P"': "larvix".compress "zip": expected none, gzip or brotli'
  '{"noSource": "yes"}||'"$P"': "larvix".noSource: expected true or false, not "yes"'
  '{"include": "lib"}||'"$P"': "larvix".include: expected an array of strings, not "lib"'
  '{"exclude": ["lib", 3]}||'"$P"': "larvix".exclude: expected an array of strings, not ["lib",3]'
  '{"bin": true}||'"$P"': "larvix".bin: expected a string, not true'
  '{"frobnicate": 1}||'"$P"': "larvix".frobnicate: unknown setting (known: output, compress, bin, entrypoint, bake, warmUp, functionCaches, include, exclude, includeDev, noSource, noPreload, preload)'
  '{"runtime": "/bin/true"}||'"$P"': "larvix".runtime: unknown setting (known: output, compress, bin, entrypoint, bake, warmUp, functionCaches, include, exclude, includeDev, noSource, noPreload, preload)'
  '["lib"]||'"$P"': "larvix": expected an object of settings'
  '{"include": ["data/**"]}||--include data/**: matches nothing in '"$tmp/app"
  '{"bin": "no-such"}||--bin no-such: no such command in '"$P"' (it has contents-app) nor in node_modules/.bin'
  '{"noSource": true, "warmUp": ["x"]}||--no-source: cannot go with --warm-up, whose caches leave the functions a run did not call to be compiled from the text'
  '{}|--compress zip|--compress zip: expected none, gzip or brotli'
  '{}|--include nothing/*|--include nothing/*: matches nothing in '"$tmp/app"
  '{}|--include-dev=yes|--include-dev=yes: --include-dev takes no value'
  '{}|--exclude|--exclude: a value is needed'
  '{"compress": "gzip"}|--compress bzip2|--compress bzip2: expected none, gzip or brotli'
)
for case in "${refusals[@]}"; do
  IFS='|' read -r field args expected <<< "$case"
  with_settings "$field"
  status=0
  # shellcheck disable=SC2086
  maker --output refused $args > "$tmp/refused.out" 2> "$tmp/refused.err" || status=$?
  expect_eq "refused: $field $args" \
    "1 larvix-image: $expected no-output" \
    "$status $(cat "$tmp/refused.err") $(ls "$tmp/cwd" | grep -q . && echo output || echo no-output)"
  rm -rf "${tmp:?}/cwd/"*
done
finish
