#!/usr/bin/env bash
# A bundler whose JavaScript runs a platform binary from another package:
# esbuild 0.28.2, pinned by tests/apps/esbuild/package-lock.json, with
# @esbuild/linux-x64/bin/esbuild.  Packaged by the installed larvix-image
# alone (make install-built into a staging folder, from another folder
# with a bare PATH) as esbuild's own command, uncompressed and with brotli,
# and as a script of its JavaScript API (transformSync and build); in the
# brotli image, which stores that script too, the script runs as a child
# start of the image would run it (which spares a second slow brotli
# packaging).  With the tree moved away, every invocation must give the
# standard output,
# standard error (paths and timings normalised), status and files that the
# official node 24.21.0 gives running the moved tree.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"; need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
unset ESBUILD_BINARY_PATH

install_locked_app "$here/esbuild" "$tmp/app" || { fail "npm ci of esbuild"; finish; }
cp -r "$here/esbuild/src" "$tmp/app/"

install_staged "$tmp/stage"
MODES=(none brotli)
for mode in "${MODES[@]}"; do
  package_installed "esbuild ($mode)" "$tmp/cli-$mode" --app ../app --bin esbuild --compress "$mode"
done
package_installed "esbuild's API" "$tmp/api-none" --app ../app --bin esbuild-api --compress none
expect_eq "the outputs are named after the commands" "yes yes" \
  "$([[ -x "$tmp/cli-none/esbuild" ]] && echo yes) $([[ -x "$tmp/api-none/esbuild-api" ]] && echo yes)"
mv "$tmp/app" "$tmp/moved"
tree="$tmp/moved"

# esbuild's command ends by an uncaught error when the binary fails: the
# frames of its stack and the child's pid differ from run to run.
normalise() {
  sed -E -e "s|$tmp/moved|TREE|g" -e "s|/snapshot/larvix|TREE|g" -e "s|$tmp/run-[a-z]*|RUN|g" \
    -e 's/Done in [0-9.]+m?s/Done in TIME/' -e 's/^  pid: [0-9]+,$/  pid: PID,/' | grep -v '^    at '
}
# invoke VARIANT STDIN COMMAND...: runs COMMAND in a fresh copy of the
# inputs, with its own temporary folder, and leaves out, err, status and
# the files in the folder in $tmp/result-VARIANT.
invoke() {
  local variant="$1" stdin="$2" dir="$tmp/run-$1" status=0
  shift 2
  rm -rf "$dir" "$tmp/result-$variant" "$tmp/tmpdir-$variant"
  cp -r "$here/esbuild/inputs" "$dir"; mkdir -p "$tmp/result-$variant" "$tmp/tmpdir-$variant"
  (cd "$dir" && TMPDIR="$tmp/tmpdir-$variant" "$@" < "${stdin:-/dev/null}" \
     > "$tmp/result-$variant/out" 2> "$tmp/result-$variant/err") || status=$?
  record_run "$dir" "$tmp/result-$variant" "$status"
}
# compare MODE KIND NAME STDIN ARG...: KIND is cli or api.
compare() {
  local mode="$1" kind="$2" name="$3" stdin="$4" script exe
  shift 4
  local -a packaged
  if [[ $kind == cli ]]; then script="$tree/node_modules/esbuild/bin/esbuild"; packaged=("$tmp/cli-$mode/esbuild")
  else
    script="$tree/src/api.js"; exe="$tmp/cli-$mode/esbuild"
    packaged=(env RUR_EXECPATH="$exe" "$exe" /snapshot/larvix/src/api.js)
    [[ $mode == none ]] && packaged=("$tmp/api-none/esbuild-api")
  fi
  invoke node "$stdin" "$REF_NODE" "$script" "$@"
  invoke packaged "$stdin" "${packaged[@]}" "$@"
  for part in out.n err.n status files.n; do
    expect_eq "$mode: $kind $name: ${part%.n}" "$(cat "$tmp/result-node/$part")" "$(cat "$tmp/result-packaged/$part")"
  done
}
printf 'let answer: number = 6 * 7;\nconsole.log(`answer ${answer}`);\n' > "$tmp/stdin.ts"
for mode in "${MODES[@]}"; do
  compare "$mode" cli "--version" "" --version
  compare "$mode" cli "bundles a project" "" src/main.ts --bundle --minify --sourcemap --outfile=out/app.js
  compare "$mode" cli "splits by format into a folder" "" src/main.ts src/util.ts --bundle --format=esm --outdir=dist
  compare "$mode" cli "transforms standard input" "$tmp/stdin.ts" --loader=ts --minify
  compare "$mode" cli "a missing import" "" src/broken.ts --bundle --outfile=out/broken.js
  compare "$mode" cli "an unknown option" "" --frobnicate
  compare "$mode" api "transformSync" "" transform src/util.ts ts
  compare "$mode" api "transformSync, a syntax error" "" transform src/syntax.ts ts
  compare "$mode" api "build" "" build src/main.ts out/bundle.js
  compare "$mode" api "build, a missing import" "" build src/broken.ts out/broken.js
  compare "$mode" api "transformSync then build in one process" "" both src/main.ts out/both.js
done

# The comparisons above would pass on two failed runs; the real outputs:
invoke packaged "" "$tmp/cli-brotli/esbuild" src/main.ts --bundle --outfile=out/app.js
expect_eq "the packaged esbuild bundles" "hello square with 6 sides
hello triangle with 8 sides
hello hexagon with 7 sides" "$("$REF_NODE" "$tmp/run-packaged/out/app.js")"
invoke packaged "" "$tmp/api-none/esbuild-api" transform src/util.ts ts
expect_eq "the packaged API transforms" 'export const greet=t=>{var r;return`hello ${t.name} with ${(r=t.sides)!=null?r:0} sides`};export var Unused=(e=>(e[e.A=0]="A",e[e.B=1]="B",e))(Unused||{});' \
  "$(cat "$tmp/result-packaged/out")"

# Two first runs at once, each with the same new temporary folder: both
# start the binary, and one copy of it is left.
t="$tmp/race"; mkdir -p "$t"
(TMPDIR="$t" "$tmp/cli-none/esbuild" --version > "$tmp/race.1" 2>&1) & first=$!
(TMPDIR="$t" "$tmp/cli-none/esbuild" --version > "$tmp/race.2" 2>&1) & second=$!
wait "$first"; wait "$second"
expect_eq "two first runs at once both start esbuild" "0.28.2 0.28.2" "$(cat "$tmp/race.1") $(cat "$tmp/race.2")"
copies="$(cd "$t/rur" && find . -type f | sed -e 's|^\./[0-9a-f]*/|HASH/|' -e 's|^\./\.known-.*|LIST|' | sort | tr '\n' ' ')"
expect_eq "and leave one copy of the binary, and the list of the image's copies" \
  "HASH/@esbuild/linux-x64/bin/esbuild LIST " "$copies"
expect_eq "the copy has the stored mode and bytes" \
  "755 $(sha256sum < "$tree/node_modules/@esbuild/linux-x64/bin/esbuild")" \
  "$(stat -c %a "$t"/rur/*/@esbuild/linux-x64/bin/esbuild) $(sha256sum < "$t"/rur/*/@esbuild/linux-x64/bin/esbuild)"
finish
