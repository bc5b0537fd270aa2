#!/usr/bin/env bash
# with-fixture-tool.sh COMMAND...: runs COMMAND with LARVIX_FIXTURE_EXE naming
# an executable that carries the launcher's stand-in tool (fixtures/tool.js)
# beside the shipped tools: the same runtime, start-up script and launcher
# as build/larvix, packaged here by the real image maker from the carried
# tree with the stand-in in its launcher-fixtures folder. The launcher runs
# only scripts of the carried tree, so a tool on the disk cannot stand in.
# LARVIX_FIXTURE_EXE set by the caller is used as it is.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
if [[ -z "${LARVIX_FIXTURE_EXE:-}" ]]; then
  need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$IMAGE_TOOL"
  work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
  cp -r "$LARVIX_ROOT/app" "$work/app"
  mkdir "$work/app/launcher-fixtures"
  cp "$here"/fixtures/*.js "$work/app/launcher-fixtures/"
  node -e '
    const fs = require("fs");
    const file = process.argv[1];
    const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
    manifest.files = [...(manifest.files || []), "launcher-fixtures"];
    fs.writeFileSync(file, JSON.stringify(manifest, null, 2) + "\n");' "$work/app/package.json"
  mkdir "$work/bin"
  package_app "the launcher fixture" "$LARVIX_BUILD/larvix-runtime" "$work/app" "$work/bin/larvix" --compress none
  export LARVIX_FIXTURE_EXE="$work/bin/larvix"
fi
"$@"
