#!/usr/bin/env bash
# The launcher table against the real executable (LARVIX_EXE overrides it),
# the stand-in tool's cases on the executable that carries it.
set -euo pipefail
here="$(dirname "$0")"
exec bash "$here/with-fixture-tool.sh" node --test "$here/launcher.cases.js"
