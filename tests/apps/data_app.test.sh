#!/usr/bin/env bash
# An app that reads a data folder by paths made at run time (readdir, stat,
# require of JSON, readFile, the promise API, a read stream): its files
# field names only bin/, so the data goes in through --include, and a
# drafts folder stays out through --exclude.  Packaged by the installed
# larvix-image alone in two compression modes, the tree moved away, each
# invocation must give the same standard output, standard error and status
# as the official node 24.21.0 running the moved tree without the drafts.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

install_staged "$tmp/stage"
cp -a "$here/data-app" "$tmp/app"

# Without --include the data is not stored: the maker says nothing of it
# (the paths are computed), and the image finds no data folder.
package_installed "data-app without --include" "$tmp/work-bare" --app ../app
expect_match "without --include, the data folder is absent" "data-app: ENOENT" \
  "$("$tmp/work-bare/data-app" list 2>&1)"

for mode in none brotli; do
  package_installed "data-app ($mode)" "$tmp/work-$mode" --app ../app --include data \
    --exclude data/drafts --compress "$mode"
done
mv "$tmp/app" "$tmp/moved"
rm -r "$tmp/moved/data/drafts"

normalise() { sed -e "s|$tmp/moved|TREE|g" -e "s|/snapshot/larvix|TREE|g"; }
compare() {  # compare ARG...
  local status
  status=0; "$REF_NODE" "$tmp/moved/bin/data-app.js" "$@" > "$tmp/node.out" 2> "$tmp/node.err" || status=$?
  echo "status $status" >> "$tmp/node.out"
  for mode in none brotli; do
    status=0; "$tmp/work-$mode/data-app" "$@" > "$tmp/exe.out" 2> "$tmp/exe.err" || status=$?
    echo "status $status" >> "$tmp/exe.out"
    expect_eq "data-app $* ($mode): output and status" "$(normalise < "$tmp/node.out")" "$(normalise < "$tmp/exe.out")"
    expect_eq "data-app $* ($mode): standard error" "$(normalise < "$tmp/node.err")" "$(normalise < "$tmp/exe.err")"
  done
}
compare list
compare greet fr Ada
compare greet de
compare greet drafts
compare greet xx
compare words de
compare stream fr
compare find meta
compare nonsense
# The comparisons would pass on two empty runs; the real outputs:
expect_eq "the packaged data-app lists the stored languages" \
  "de: Deutsch (52 bytes of words)
en: English (31 bytes of words)
fr: Français (27 bytes of words)" "$("$tmp/work-brotli/data-app" list)"
expect_eq "the packaged data-app greets" "Bonjour, Ada !" "$("$tmp/work-none/data-app" greet fr Ada)"
finish
