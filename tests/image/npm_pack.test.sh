#!/usr/bin/env bash
# The app's own files an image stores are the files npm would publish:
# for each layout of a table (no files field with .gitignore and nested
# ignore files, a files field of folders, globs and files with what is
# always in, an .npmignore over a .gitignore, globs of many levels), the
# files of --inspect outside node_modules against `npm pack --dry-run`.
source "$(dirname "$0")/../lib.sh"
need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
command -v npm > /dev/null || { echo "FAIL: npm is needed (make deps installs it)" >&2; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

put() {  # put FILE...: each file with a line of its own name
  local file
  for file in "$@"; do mkdir -p "$(dirname "$file")"; echo "// $file" > "$file"; done
}
layout_gitignore() {
  echo '{"name":"a","version":"1.0.0","bin":{"a":"cli.js"}}' > package.json
  put cli.js README.md LICENSE CHANGELOG.md .npmrc package-lock.json a.js.orig .DS_Store \
    build/out.js x.log lib/a.js lib/secret.txt lib/deep/c.js docs/guide.md .github/ci.yml \
    test/t.js yarn.lock .hidden/x.js npm-debug.log
  printf 'build/\n*.log\n# a comment\n/docs\n' > .gitignore
  printf 'secret.txt\n' > lib/.npmignore
}
layout_files_field() {
  echo '{"name":"b","version":"1.0.0","main":"main.js","bin":{"b":"./cli/b.js"},
         "files":["lib/","bin/*.js","index.d.ts","types"]}' > package.json
  put cli/b.js cli/other.js main.js lib/a.js lib/sub/x.js bin/a.js bin/b.sh index.d.ts \
    types/t.d.ts README.markdown Licence copying.txt other.js readme.md~ docs/README.md \
    CHANGES.md
}
layout_npmignore() {
  echo '{"name":"c","version":"1.0.0","bin":"c.js"}' > package.json
  put c.js README.md NOTES.md lib/a.js lib/a.test.js fixtures/f.json keep/x.md .gitignore
  printf '*.md\n*.test.js\n/fixtures\n' > .npmignore
  printf 'lib/\n' > .gitignore
}
layout_deep_globs() {
  echo '{"name":"d","version":"1.0.0","bin":{"d":"dist/cli.js"},
         "files":["dist/**/*.js","*.json","!*.config.json"]}' > package.json
  put dist/cli.js dist/sub/b.js dist/sub/c.map dist/sub/deeper/e.js config.json data.json \
    app.config.json src/index.ts
}
for layout in gitignore files_field npmignore deep_globs; do
  dir="$tmp/$layout"; mkdir -p "$dir"
  (cd "$dir" && "layout_$layout")
  (cd "$dir" && npm pack --dry-run --json --ignore-scripts 2> /dev/null) > "$tmp/$layout.pack" ||
    { fail "$layout: npm pack --dry-run"; continue; }
  expected="$("$REF_NODE" -e 'const s = require("fs").readFileSync(0, "utf8");
    console.log(JSON.parse(s)[0].files.map((f) => f.path).sort().join("\n"))' < "$tmp/$layout.pack")"
  if ! "$IMAGE_TOOL" --runtime "$LARVIX_BUILD/larvix-runtime" --prelude "$LARVIX_ROOT/prelude" \
      --app "$dir" --output "$tmp/$layout.exe" > "$tmp/$layout.log" 2>&1; then
    fail "$layout: the image maker failed: $(cat "$tmp/$layout.log")"; continue
  fi
  stored="$("$IMAGE_TOOL" --inspect "$tmp/$layout.exe" | awk -F'\t' '
    /^entry \/snapshot\/larvix\// && $2 ~ /kinds (0|1)[,]/ { sub("^entry /snapshot/larvix/", "", $1); print $1 }' |
    LC_ALL=C sort)"
  expect_eq "$layout: the files stored are those npm would publish" \
    "$(LC_ALL=C sort <<< "$expected")" "$stored"
done
finish
