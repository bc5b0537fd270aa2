#!/usr/bin/env bash
# A published "type": "module" command-line app: marked 16.4.2, pinned by
# tests/esm/marked-app/package-lock.json, packaged with its bin script as
# the entrypoint. With the tree moved away, each invocation must give what
# the official node gives running the moved tree: stdout, stderr (only the
# tree's folder written the same way), status and the files it writes.
source "$(dirname "$0")/../lib.sh"
fixture_suite

if ! install_locked_app "$here/marked-app" "$tmp/app"; then
  fail "npm ci of the marked app"; finish
fi
BIN=/snapshot/larvix/node_modules/marked/bin/marked.js
package_app "the marked app" "$RT" "$tmp/app" "$tmp/marked" --entrypoint "$BIN" --verbose
"$IMAGE_TOOL" --inspect "$tmp/marked" > "$tmp/inspect.txt" || fail "--inspect failed"
for file in bin/marked.js bin/main.js lib/marked.esm.js; do
  expect_eq "marked's ES module $file has a code cache" cache \
    "$(stored_as "$tmp/inspect.txt" "/snapshot/larvix/node_modules/marked/$file")"
done

mv "$tmp/app" "$tmp/app-moved"
tree="$tmp/app-moved"
work="$tmp/work"; mkdir -p "$work" "$tmp/home"
cat > "$work/doc.md" <<'MD'
# Title with *emphasis*

A paragraph with `code`, a [link](https://example.org)
and a second line.

- one
- two

| a | b |
|---|:-:|
| 1 | 2 |

```js
const x = 1 < 2;
```
MD
# A configuration of the user's own, an ES module on disk that the
# packaged app requires.
cat > "$work/config.mjs" <<'JS'
export default {
  renderer: {
    heading({ tokens, depth }) {
      return `<h${depth} class="from-config">${this.parser.parseInline(tokens)}</h${depth}>\n`;
    },
  },
};
JS
echo '{ "breaks": true }' > "$work/config.json"

# run official|packaged ARGS...: the official node running the moved tree
# or the packaged app, in a fresh copy of the work folder with doc.md on
# standard input and a HOME of its own (see run_in_copy).
run() {
  local who="$1"
  shift
  local -a command=("$tmp/marked")
  [[ "$who" == official ]] && command=("$REF" "$tree/node_modules/marked/bin/marked.js")
  run_in_copy "$work" "$tmp/run-$who" "$work/doc.md" env HOME="$tmp/home" "${command[@]}" "$@"
} 2>&1
normalise() { sed -e "s#$tree#TREE#g" -e 's#/snapshot/larvix#TREE#g'; }

expect_same_runs marked <<'CASES'
-i doc.md
-i doc.md -o out.html
-s '# hi *there*'
--gfm --breaks
-t -s 'a *b*'
-c config.mjs -i doc.md
-c config.json -i doc.md
--version
-i missing.md
-c missing-config.json -s x
-n -o doc.md -i doc.md
CASES
# The failing runs fail on disk too: the comparison above is of failures.
expect_match "a missing input fails" "status 1" "$(run official -i missing.md)"
expect_match "a config that does not exist fails" "Cannot load config file" \
  "$(run official -c missing-config.json -s x)"
expect_match "the user's ES module config is used" 'class="from-config"' \
  "$(run packaged -c config.mjs -i doc.md)"
finish
