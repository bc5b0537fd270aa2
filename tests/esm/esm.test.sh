#!/usr/bin/env bash
# ES modules from the snapshot: a fixture app whose package is
# "type": "module" (tests/esm/app, its node_modules kept as `modules/`),
# packaged with its bin script as the entrypoint in two compression modes.
# Every case of src/bin.js runs in the executable with the app folder moved
# away and must print, line by line, what the official node prints running
# the same files on disk (stdout and stderr apart, the exit status), with
# only the app's folder written the same way.  Then what the image stores
# for each file: ES modules and CommonJS scripts with a code cache (also
# scripts reached only by an import), files that do not compile as text,
# and the requests that resolve nowhere; that the packaged runtime accepts
# every cache, and that a module whose cache is damaged runs from its text.
source "$(dirname "$0")/../lib.sh"
fixture_suite

app="$tmp/app"
cp -r "$here/app" "$app"
mv "$app/modules" "$app/node_modules"
mkdir "$tmp/elsewhere"
ENTRY=/snapshot/larvix/src/bin.js

for mode in none gzip; do
  if ! "$IMAGE_TOOL" --runtime "$RT" --app "$app" --prelude "$LARVIX_ROOT/prelude" \
       --entrypoint "$ENTRY" --compress "$mode" --verbose --output "$tmp/esm-$mode" \
       > "$tmp/maker-$mode.log" 2>&1; then
    cat "$tmp/maker-$mode.log" >&2
    fail "the image maker failed on the ES module app ($mode)"; finish
  fi
done
pass "the ES module app packages (none, gzip)"
"$IMAGE_TOOL" --runtime "$RT" --app "$app" --prelude "$LARVIX_ROOT/prelude" --entrypoint "$ENTRY" \
  --compress gzip --output "$tmp/esm-again" > /dev/null 2>&1
expect_eq "two builds of the ES module app are byte-identical" "same" \
  "$(cmp -s "$tmp/esm-gzip" "$tmp/esm-again" && echo same || echo different)"

# The same text whichever way the app was run: its folder on disk and the
# snapshot's root read APP, warnings carry no process number, the hint
# that names the program ("Use `node --trace-warnings ...`", from argv0)
# reads node for the executables too, and frames in the runtime's
# run_main.js, which our runtime patches, carry no line numbers.
normalise() {
  sed -e "s#$app#APP#g" -e 's#/snapshot/larvix#APP#g' -e 's/^(node:[0-9]*)/(node:PID)/' \
    -e 's/^(Use `esm-\(none\|gzip\) /(Use `node /' \
    -e 's#(node:internal/modules/run_main:[0-9]*:[0-9]*)#(node:internal/modules/run_main)#'
}

cases="$(grep -oE "^  '[a-z-]+'" "$app/src/bin.js" | tr -d "' ")"
expect_eq "the fixture has its cases" 34 "$(wc -w <<< "$cases" | tr -d ' ')"
for name in $cases; do
  (cd "$tmp/elsewhere" && "$REF" "$app/src/bin.js" "$name" > "$tmp/ref-$name.out" 2> "$tmp/ref-$name.err")
  echo "status $?" >> "$tmp/ref-$name.out"
done
# On disk every case but the two uncaught errors succeeds; the comparison
# below holds the executable to the same.
expect_eq "on disk, only the uncaught errors fail" "syntax-error-uncaught throw-in-entry" \
  "$(grep -l '^status [^0]' "$tmp"/ref-*.out | sed -E 's#.*/ref-(.*)\.out#\1#' | tr '\n' ' ' | sed 's/ $//')"

# The executables need nothing of the tree they were made from.
mv "$app" "$tmp/app-moved"
for mode in none gzip; do
  for name in $cases; do
    (cd "$tmp/elsewhere" && "$tmp/esm-$mode" "$name" > "$tmp/got.out" 2> "$tmp/got.err")
    echo "status $?" >> "$tmp/got.out"
    expect_eq "$mode $name: stdout and status" "$(normalise < "$tmp/ref-$name.out")" \
      "$(normalise < "$tmp/got.out")"
    expect_eq "$mode $name: stderr" "$(normalise < "$tmp/ref-$name.err")" \
      "$(normalise < "$tmp/got.err")"
  done
done
expect_match "an unknown case is refused" "unknown case nope" \
  "$(cd "$tmp/elsewhere" && "$tmp/esm-none" nope 2>&1; echo "status $?")"

# What the image stores: "cache" is a code cache with the text, "text" the
# text alone.
"$IMAGE_TOOL" --inspect "$tmp/esm-gzip" > "$tmp/inspect.txt" || fail "--inspect failed"
stored() { stored_as "$tmp/inspect.txt" "/snapshot/larvix/$1"; }
while read -r want file why; do
  [[ -z "$want" || "$want" == "#" ]] && continue
  expect_eq "stored as $want: $file ($why)" "$want" "$(stored "$file")"
done <<'TABLE'
cache src/bin.js                          the entrypoint, a module by its package's type
cache src/index.js                        the package's own import entry
cache src/index.cjs                       its require entry, from createRequire in a module
cache src/legacy.cjs                      a script reached only by an import
cache src/cases/dynamic-from-cjs.cjs      a script reached by import()
cache src/cases/require-esm.cjs           a script that requires modules
cache src/cjs/named.cjs                   imported for its named exports
cache src/reexport/b.cjs                  reached by export from
cache src/reexport/c.mjs                  reached by export * as
cache src/data/lazy.js                    reached by import()
text  src/data/config.json                a JSON module
text  src/broken/bad.mjs                  a module that does not compile
text  src/broken/bad.cjs                  a script that does not compile
text  src/broken/bad-required.cjs         a required script that does not compile
cache node_modules/dual/cjs.cjs           the require condition
cache node_modules/dual/esm.mjs           the import condition
cache node_modules/dual/feature-import.js nested conditions, a module by its syntax
cache node_modules/dual/feature-node.cjs  nested conditions, the default for require
cache node_modules/dual/lib/utils/strings.js a pattern export, a script by its syntax
cache node_modules/cjs-pkg/index.js       a commonjs package imported
cache node_modules/cjs-pkg/lib/helper.mjs a module in a commonjs package
cache node_modules/typeless/esm-syntax.js module syntax in a package of no type
cache node_modules/typeless/cjs-syntax.js script syntax in a package of no type
cache node_modules/typeless/extensionless no extension, module syntax
cache node_modules/typeless/redeclares.js a top-level const require
cache node_modules/esm-only/index.js      a module package's default
cache node_modules/import-only/index.js   a dependency without a require entry
cache node_modules/import-only/helper.cjs imported by that dependency
cache node_modules/sync-pkg/sync.mjs      the module-sync condition
text  node_modules/sync-pkg/default.cjs   never loaded: no cache
text  src/worker/worker.mjs               a worker's module, named at run time
TABLE

# The packaged runtime accepts every cache, each compiled as the runtime
# compiles the file: a script in the module wrapper, an ES module as its
# ES module loader does.
RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/esm-gzip" --experimental-vm-modules \
  "$LARVIX_ROOT/tests/image/lib/check_caches.js" "$tmp/esm-gzip" > "$tmp/caches.json" 2> "$tmp/caches.err"
cached="$(grep -c $'^entry .*\tkinds 0,' "$tmp/inspect.txt")"
expect_eq "every cache, of scripts and of ES modules, is accepted" \
  "{\"accepted\":$cached,\"rejected\":[]} " "$(cat "$tmp/caches.json") $(grep 'Rur:' "$tmp/caches.err")"

# A module whose cache the engine refuses (one byte of it changed) runs
# from its text, after the engine's one line about the refusal; the others
# of the same run still take theirs.
RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/esm-none" "$LARVIX_ROOT/tests/modules/tools/alter-entity.js" \
  "$tmp/esm-none" /snapshot/larvix/src/cases/import-meta.js damaged "$tmp/esm-damaged"
(cd "$tmp/elsewhere" && "$tmp/esm-damaged" import-meta > "$tmp/got.out" 2> "$tmp/got.err")
echo "status $?" >> "$tmp/got.out"
expect_eq "damaged module cache: stdout and status" "$(normalise < "$tmp/ref-import-meta.out")" \
  "$(normalise < "$tmp/got.out")"
expect_eq "damaged module cache: the engine's line, then what the official node prints" \
  "Rur: CHECKSUM_MISMATCH$(normalise < "$tmp/ref-import-meta.err")" "$(normalise < "$tmp/got.err")"

log="$tmp/maker-none.log"
expect_match "the summary counts the modules and their caches" \
  "larvix-image: [0-9]+ ES modules, [0-9]+ with code caches" "$(cat "$log")"
expect_match "the summary names the scripts that do not compile" \
  "larvix-image: 2 scripts do not compile and are stored as text.*bad(-required)?\.cjs" "$(cat "$log")"
expect_eq "the requests that resolve nowhere" \
"  /snapshot/larvix/src/broken/bad-typeless/esm.js: ./x.js (ERR_MODULE_NOT_FOUND)
  /snapshot/larvix/src/cases/imports-map.js: #not-mapped (ERR_PACKAGE_IMPORT_NOT_DEFINED)
  /snapshot/larvix/src/cases/register-hooks.js: virtual:sync (ERR_UNSUPPORTED_ESM_URL_SCHEME)
  /snapshot/larvix/src/cases/register.js: virtual:greeting (ERR_UNSUPPORTED_ESM_URL_SCHEME)" \
  "$(grep '^  /snapshot' "$log" | sort)"
finish
