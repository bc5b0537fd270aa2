#!/usr/bin/env bash
# Package manifests of the snapshot (fixtures/manifest-app, packaged by the
# real image maker): main, exports with conditions and patterns, imports and
# type, as require, import(), the main-module step and a worker's start see
# them.  The same requests made of the fixture's folder on disk in the plain
# runtime are the reference: every answer must be the same, whatever the
# runtime's release; the release-independent ones are also checked against
# fixed answers.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

app="$tmp/app"
cp -r "$here/fixtures/manifest-app" "$app"
mv "$app/packages" "$app/node_modules"
mkdir -p "$tmp/bin"
package_app "the manifest fixture" "$RT" "$app" "$tmp/bin/manifests" --compress none
exe="$(realpath "$tmp/bin/manifests")"

packaged() { RUR_EXECPATH="$exe" "$exe" "$@"; }
plain() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$exe" "$@"; }

# --- require and import() -------------------------------------------------
packaged "$here/tools/manifest-report.js" /snapshot/larvix > "$tmp/snapshot.txt" 2> "$tmp/snapshot.err"
plain "$here/tools/manifest-report.js" "$app" > "$tmp/disk.txt" 2> "$tmp/disk.err"
expect_eq "the report ran on the disk copy" "" "$(cat "$tmp/disk.err")"
expect_eq "the report ran in the packaged process" "" "$(cat "$tmp/snapshot.err")"
CHECKS=$((CHECKS + 1))
if [[ -s "$tmp/disk.txt" ]] && diff "$tmp/disk.txt" "$tmp/snapshot.txt" > "$tmp/diff"; then
  pass "every request answers as it does on disk ($(wc -l < "$tmp/disk.txt") requests)"
else
  fail "requests answer differently from the snapshot (< disk, > snapshot):"$'\n'"$(cat "$tmp/diff")"
fi

while IFS= read -r line; do
  CHECKS=$((CHECKS + 1))
  if grep -qxF -- "$line" "$tmp/snapshot.txt"; then pass "${line%%: *}"; else
    fail "expected [$line], got [$(grep -F -- "${line%%: *}: " "$tmp/snapshot.txt")]"
  fi
done <<'TABLE'
require of a package with main: "main of main-only"
require.resolve of a package with main: "<app>/node_modules/main-only/lib/start.js"
require of a package folder by path: "main of main-only"
require of exports "." (require condition): "exports . require"
require.resolve of exports ".": "<app>/node_modules/with-exports/entry-require.js"
require of an exported subpath: "exports ./feature"
require of a subpath with conditions: "condition node"
require through a subpath pattern: "condition larvix-custom"
require of a subpath excluded by null: {"error":"ERR_PACKAGE_PATH_NOT_EXPORTED","namesManifest":false}
require of a file that exports leave out: {"error":"ERR_PACKAGE_PATH_NOT_EXPORTED","namesManifest":false}
require of the exported manifest: "with-exports"
require of exports given as one string: "exports as one string"
imports "#..." from inside the package: ["imports #internal","condition node","exports ./feature"]
a package requiring itself by name: "exports ./feature"
a script under type commonjs: "a script under type commonjs"
module syntax under type commonjs: {"error":"SyntaxError","namesManifest":false}
import() of exports "." (import condition): {"default":"exports . import"}
import() of an exported CommonJS subpath: {"default":"exports ./feature"}
import() of a package of type module: {"default":"typed-module default","kind":"module"}
import() of a package with main only: {"default":"main of main-only"}
import() of a subpath excluded by null: {"error":"ERR_PACKAGE_PATH_NOT_EXPORTED","namesManifest":false}
import() of a CommonJS script by path: {"default":"a script under type commonjs"}
import() of an .mjs file by path: {"default":"exports . import"}
import() of a module by its type, by path: {"default":"typed-module default","kind":"module"}
a worker whose script is a module by its type: "worker ran as a module"
TABLE
expect_match "a broken manifest fails naming the manifest" \
  '^a package with a broken manifest: \{"error":"[A-Za-z_]+","namesManifest":true\}$' \
  "$(grep -F 'a package with a broken manifest: ' "$tmp/snapshot.txt")"

# --- The main-module step ---------------------------------------------------
# A child start names its main script; a package folder runs its main, and
# module syntax under "type": "commonjs" is refused as the plain runtime
# refuses it (not run as a module).
main_step() { # NAME SNAPSHOT_SCRIPT EXPECTED_STDOUT EXPECTED_STATUS EXPECTED_STDERR_REGEX
  local disk_script="$app${2#/snapshot/larvix}" out err status plain_out plain_status
  out="$(packaged "$2" 2> "$tmp/main.err")"; status=$?
  err="$(cat "$tmp/main.err")"
  plain_out="$(plain "$disk_script" 2>/dev/null)"; plain_status=$?
  expect_eq "$1: output" "$3" "$out"
  expect_eq "$1: status" "$4" "$status"
  expect_match "$1: standard error" "$5" "$err"
  expect_eq "$1: as the plain runtime runs it from disk" "$plain_status $plain_out" "$status $out"
}
main_step "a package folder as the main script" /snapshot/larvix/node_modules/main-only \
  "main-only ran as the main module" 0 '^$'
main_step "module syntax under type commonjs as the main script" \
  /snapshot/larvix/node_modules/typed-commonjs/module-syntax.js \
  "" 1 'SyntaxError: Cannot use import statement outside a module'
finish
