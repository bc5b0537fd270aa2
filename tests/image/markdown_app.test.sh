#!/usr/bin/env bash
# The image maker on another npm command-line app than the carried tool set:
# markdown-it, installed from its own lockfile (tests/image/markdown-app),
# packaged with its command as the entrypoint. The executable must do what
# the stock runtime does with the same tree, also once that tree is gone.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/elsewhere"
install_locked_app "$here/markdown-app" "$tmp/app" || { fail "npm ci of the markdown app"; finish; }
BIN=/snapshot/larvix/node_modules/markdown-it/bin/markdown-it.js
package_app "the markdown app" "$RT" "$tmp/app" "$tmp/mdit" --entrypoint "$BIN"

cat > "$tmp/elsewhere/doc.md" <<'MD'
# Title with *emphasis*

A paragraph with `code`, a [link](https://example.org) and https://example.com.

- one
- two
  1. nested

| a | b |
|---|:-:|
| 1 | 2 |

```js
const x = 1 < 2;
```

> quoted & "escaped"
MD

# The reference: the same tree run by a stock runtime (the one the suites
# compare with, else the machine's, else ours in its plain mode), from
# wherever the tree now is.
tree="$tmp/app"
reference() {
  local script="$tree/node_modules/markdown-it/bin/markdown-it.js"
  if [[ -n "${LARVIX_STOCK_NODE:-}" ]]; then "$LARVIX_STOCK_NODE" "$script" "$@"
  elif command -v node >/dev/null; then node "$script" "$@"
  else RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" "$script" "$@"; fi
}
# A runtime's warnings carry the process number, which differs by run.
without_pids() { sed -E 's/^\(node:[0-9]+\) /(node:PID) /'; }
expected="$(cd "$tmp/elsewhere" && reference doc.md)"
expect_match "the reference renders the document" "<table>" "$expected"
# The executable needs nothing of the tree it was made from.
mv "$tmp/app" "$tmp/app-moved" && tree="$tmp/app-moved"
for args in "doc.md" "--linkify doc.md" "--version"; do
  # shellcheck disable=SC2086
  want="$(cd "$tmp/elsewhere" && reference $args 2>&1 | without_pids)"
  # shellcheck disable=SC2086
  got="$(cd "$tmp/elsewhere" && "$tmp/mdit" $args 2>&1 | without_pids)"
  expect_eq "markdown-it $args: the same output as the stock runtime" "$want" "$got"
done
got="$(cd "$tmp/elsewhere" && "$tmp/mdit" < doc.md)"
expect_eq "markdown-it reads standard input" "$expected" "$got"
(cd "$tmp/elsewhere" && "$tmp/mdit" missing.md > /dev/null 2> "$tmp/err"); status=$?
expect_eq "a missing input file: non-zero status" "1" "$( [[ $status -ne 0 ]] && echo 1 || echo 0)"
expect_match "a missing input file: the tool's own error names it" "missing\.md" "$(cat "$tmp/err")"

# The README's example: no runtime or prelude named, the dependency's command
# picked by name, the output named after it in the current folder.
mkdir -p "$tmp/by-bin"
if (cd "$tmp/by-bin" && "$IMAGE_TOOL" --app "$tree" --bin markdown-it) > "$tmp/by-bin.log" 2>&1; then
  got="$(cd "$tmp/elsewhere" && "$tmp/by-bin/markdown-it" doc.md)"
  expect_eq "--bin markdown-it: the same output as the stock runtime" "$expected" "$got"
else
  cat "$tmp/by-bin.log" >&2; fail "larvix-image --app DIR --bin markdown-it"
fi
finish
