#!/usr/bin/env bash
# A real command-line app whose tree is mostly ES modules: svgo 4.1.0,
# pinned by tests/apps/svgo/package-lock.json, packaged by the installed
# larvix-image alone (make install-built into a staging folder; --app and
# --bin only, from another folder with a bare PATH) and run with its tree
# moved away. Each invocation must
# give what the official node gives running the moved tree: stdout, stderr
# (only the tree's folder written the same way), status and the files it
# writes or rewrites.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"; need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

if ! install_locked_app "$here/svgo" "$tmp/app"; then
  fail "npm ci of the svgo app"; finish
fi
install_staged "$tmp/stage"
package_installed "the svgo app" "$tmp/out" --app ../app --bin svgo
EXE="$tmp/out/svgo"
"$IMAGE_TOOL" --inspect "$EXE" > "$tmp/inspect.txt" || fail "--inspect failed"
# The index's first entry is what a start runs: --bin svgo took the
# dependency's command through node_modules/.bin.
expect_eq "the start is svgo's bin script" "/snapshot/larvix/node_modules/svgo/bin/svgo.js" \
  "$(grep -m1 '^entry ' "$tmp/inspect.txt" | cut -f1 | cut -d' ' -f2)"
# svgo's own files are ES modules (its package's type): each has a code
# cache beside its text, made for the runtime's ES module loader.
svgo_modules="$(grep -cP '^entry /snapshot/larvix/node_modules/svgo/(lib|plugins)/[^\t]*\.js\t' "$tmp/inspect.txt")"
expect_match "svgo has its ES modules in the image" '^[0-9]{2,}$' "$svgo_modules"
expect_eq "every ES module of svgo has a code cache" "$svgo_modules" \
  "$(grep -P '^entry /snapshot/larvix/node_modules/svgo/(lib|plugins)/[^\t]*\.js\t' "$tmp/inspect.txt" | cut -f2 | grep -c '^kinds 0,1,3$')"
# A start from a preloaded state would compile those modules from their
# text: unasked, the maker makes none for svgo.
expect_eq "no preloaded state" "" "$(grep -E '^preloaded state [0-9]' "$tmp/inspect.txt")"
expect_eq "commander, a CommonJS dependency, has a code cache" cache \
  "$(stored_as "$tmp/inspect.txt" /snapshot/larvix/node_modules/commander/lib/command.js)"
expect_match "and the stored answers of its requires" '^kinds 0,1,3,4$' \
  "$(grep -P '^entry \Q/snapshot/larvix/node_modules/commander/lib/command.js\E\t' "$tmp/inspect.txt" | cut -f2)"

mv "$tmp/app" "$tmp/app-moved"
tree="$tmp/app-moved"
work="$tmp/work"; mkdir -p "$work/icons/nested"
cp "$here/svgo/inputs/"* "$work/"
cp "$work/glyph.svg" "$work/icons/a.svg"
cp "$work/icon.svg" "$work/icons/nested/b.svg"

# run official|packaged ARGS...: the official node running the moved tree
# or the packaged app, in a fresh copy of the work folder with glyph.svg on
# standard input (see run_in_copy).
run() {
  local who="$1"
  shift
  local -a command=("$EXE")
  [[ "$who" == official ]] && command=("$REF" "$tree/node_modules/svgo/bin/svgo.js")
  run_in_copy "$work" "$tmp/run-$who" "$work/glyph.svg" "${command[@]}" "$@"
} 2>&1
normalise() { sed -e "s#$tree#TREE#g" -e 's#/snapshot/larvix#TREE#g'; }

expect_same_runs svgo <<'CASES'
-i glyph.svg -o -
-q -i glyph.svg icon.svg -o out
-s '<svg xmlns="http://www.w3.org/2000/svg"><g><rect x="1.000" y="2.50"/></g></svg>' -o -
--pretty --indent 2 -p 1 -i icon.svg -o -
-q -r -f icons -o icons-out
--config svgo.config.mjs -i glyph.svg -o -
--datauri base64 -i icon.svg -o -
-i - -o -
--show-plugins
-i broken.svg -o -
-i missing.svg -o -
CASES
# The failing runs fail on disk too: the comparison above is of failures.
expect_match "svgo: a file that does not parse fails" "Unclosed root tag.*status 1" \
  "$(run official -i broken.svg -o - | tr '\n' ' ')"
expect_match "svgo: the user's ES module configuration is used" 'class="from-config"' \
  "$(run packaged --config svgo.config.mjs -i glyph.svg -o -)"
finish
