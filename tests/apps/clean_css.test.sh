#!/usr/bin/env bash
# A real command-line app with many dependencies: clean-css-cli 5.6.3 and its
# 28 packages, pinned by tests/apps/clean-css/package-lock.json and installed
# once into the cache.  It is packaged by the installed larvix-image alone
# (make install-built into a staging folder; --app and --bin only, from
# another folder with a bare PATH), the tree is moved away, and real
# invocations, failing ones among them, must give the same standard output,
# standard error, status and files as the official node 24.21.0 running the
# moved tree.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"; need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

install_locked_app "$here/clean-css" "$tmp/app" || { fail "npm ci of clean-css-cli"; finish; }

install_staged "$tmp/stage"
package_installed "clean-css-cli" "$tmp/work" --app ../app --bin cleancss
EXE="$tmp/work/cleancss"
expect_eq "the output is named after the command" "yes" "$([[ -x "$EXE" ]] && echo yes)"
mv "$tmp/app" "$tmp/moved"
SCRIPT="$tmp/moved/node_modules/clean-css-cli/bin/cleancss"

# The inputs: an import to inline, a url() to rebase, a comment to drop.
inputs="$tmp/inputs"
mkdir -p "$inputs/img"
printf '@import url(b.css);\n.a { color: #ff0000; margin: 0px 0px 0px 0px }\n.a { padding: 0 }\n' > "$inputs/a.css"
printf '.b{background:url(img/x.png) no-repeat;color:red!important}\n/* a comment */\n.c{}\n' > "$inputs/b.css"
printf 'png' > "$inputs/img/x.png"

# Only the tree's place differs between the two runs.
normalise() { sed -e "s|$tmp/moved|TREE|g" -e "s|/snapshot/larvix|TREE|g" -e "s|$tmp/run-[a-z]*|RUN|g"; }
# invoke VARIANT NAME STDIN ARG...: runs in a fresh copy of the inputs and
# leaves out, err, status and the folder's files in $tmp/result-VARIANT.
invoke() {
  local variant="$1" name="$2" stdin="$3" dir="$tmp/run-$1" status=0
  shift 3
  rm -rf "$dir" "$tmp/result-$variant"; cp -r "$inputs" "$dir"; mkdir -p "$tmp/result-$variant"
  local -a cmd=("$EXE")
  [[ $variant == node ]] && cmd=("$REF_NODE" "$SCRIPT")
  (cd "$dir" && "${cmd[@]}" "$@" < "${stdin:-/dev/null}" > "$tmp/result-$variant/out" 2> "$tmp/result-$variant/err") || status=$?
  record_run "$dir" "$tmp/result-$variant" "$status"
}
compare() {  # compare NAME STDIN ARG...
  local name="$1"
  invoke node "$@"; invoke packaged "$@"
  for part in out.n err.n status files.n; do
    expect_eq "cleancss $name: ${part%.n}" "$(cat "$tmp/result-node/$part")" "$(cat "$tmp/result-packaged/$part")"
  done
}
compare "--version" "" --version
compare "--help" "" --help
compare "inlines an import" "" a.css
compare "-O2 with a source map into a new folder" "" -O2 --source-map -o out/x.css a.css
compare "a batch" "" --batch --batch-suffix .min a.css b.css
compare "beautify" "" -f beautify b.css
compare "rebases to the output's folder" "" --with-rebase -o deep/er/r.css b.css
compare "standard input" "$inputs/b.css" -O1
compare "a missing file" "" missing.css
compare "an unknown option" "" --frobnicate
# The comparisons above would pass on two empty runs; the real outputs:
invoke packaged check "" a.css
expect_eq "the packaged cleancss minifies" ".b{background:url(img/x.png) no-repeat;color:red!important}.a{color:red;margin:0}.a{padding:0}" \
  "$(cat "$tmp/result-packaged/out")"
invoke packaged check "" --frobnicate
expect_eq "the packaged cleancss refuses an unknown option" "error: unknown option '--frobnicate' 1" \
  "$(cat "$tmp/result-packaged/err") $(cat "$tmp/result-packaged/status")"
finish
