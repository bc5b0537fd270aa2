#!/usr/bin/env bash
# Templates copied out of the snapshot: a packaged app copies its template
# folder to the disk with cpSync, cp and promises.cp (whole trees, single
# files, filtered trees), lists it through folder handles, asks for its
# file-system figures and watches it; the official node does the same with
# the same folder on disk.  The copies (names, types, modes, contents) and
# what both saw must be equal.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
STOCK="${LARVIX_STOCK_NODE:-$(command -v node)}"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

app="$tmp/app"
t="$app/templates/basic"
mkdir -p "$app/src" "$t/bin" "$t/config" "$t/empty" "$t/nested/a/b"
printf '{"name":"larvix","version":"1.0.0","main":"src/index.js","bin":{"larvix":"src/bin.js"},"files":["src","templates"]}\n' > "$app/package.json"
printf 'module.exports = 1;\n' > "$app/src/index.js"
printf "require('./index.js');\n" > "$app/src/bin.js"
printf '# {{name}}\n' > "$t/README.md"
printf '#!/usr/bin/env node\nconsole.log("a template script, not one of the app");\n' > "$t/bin/cli.js"
printf '#!/bin/sh\necho run\n' > "$t/bin/run.sh"
printf 'SECRET=\n' > "$t/config/.env.example"
printf 'deep\n' > "$t/nested/a/b/c.txt"
printf 'top\n' > "$t/nested/top.txt"
chmod 755 "$t/bin/cli.js" "$t/bin/run.sh"; chmod 600 "$t/config/.env.example"; chmod 700 "$t/nested/a"
package_app "the template app" "$RT" "$app" "$tmp/packaged"

tree_of() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y %m\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

mkdir "$tmp/official" "$tmp/snapshot"
official="$("$STOCK" "$here/copy_out/copy.js" "$t" "$tmp/official" 2>&1)"
packaged="$(RUR_EXECPATH="$(realpath "$tmp/packaged")" "$tmp/packaged" "$here/copy_out/copy.js" \
  /snapshot/larvix/templates/basic "$tmp/snapshot" 2>&1)"
[[ -n "$official" ]] || fail "the official node's run printed nothing"
expect_eq "folder handles, figures and watchers of the template folder" \
  "$official" "$(printf '%s' "$packaged" | sed "s|$tmp/snapshot|$tmp/official|g")"
CHECKS=$((CHECKS + 1))
if diff <(tree_of "$tmp/official") <(tree_of "$tmp/snapshot") > "$tmp/tree.diff" &&
   [[ -s "$tmp/official/sync/bin/cli.js" ]]; then
  pass "the copies out of the snapshot equal the official node's copies of the tree on disk"
else
  fail "the copies differ:"$'\n'"$(head -40 "$tmp/tree.diff")"
fi

# Copies the runtime's checks refuse fail as they fail on disk: the class,
# code and text of each, from a single file and from inside a folder copy.
mkdir "$tmp/refused-official" "$tmp/refused-snapshot"
expect_eq "refused copies fail as the official node's do" \
  "$("$STOCK" "$here/copy_out/refusals.js" "$t" "$tmp/refused-official" 2>&1)" \
  "$(RUR_EXECPATH="$(realpath "$tmp/packaged")" "$tmp/packaged" "$here/copy_out/refusals.js" \
     /snapshot/larvix/templates/basic "$tmp/refused-snapshot" 2>&1)"

# A watcher keeps the process alive until it is closed or unreferenced, as
# the official node's does (timeout ends a process still running with 124).
cat > "$tmp/alive.js" <<'JS'
const fs = require('fs');
const watcher = fs.watch(process.argv[2]);
if (process.argv[3] === 'unref') watcher.unref();
JS
for mode in ref unref; do
  timeout 1 "$STOCK" "$tmp/alive.js" "$t/README.md" "$mode"; official_end=$?
  RUR_EXECPATH="$(realpath "$tmp/packaged")" timeout 1 "$tmp/packaged" "$tmp/alive.js" \
    /snapshot/larvix/templates/basic/README.md "$mode"; packaged_end=$?
  [[ $official_end -eq 124 ]] && official_end=alive || official_end=ended
  [[ $packaged_end -eq 124 ]] && packaged_end=alive || packaged_end=ended
  expect_eq "a watcher ($mode) leaves the process as the official node's does" "$official_end" "$packaged_end"
done
finish
