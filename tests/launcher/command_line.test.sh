#!/usr/bin/env bash
# The command line of the multi-call executable against the real executable
# (LARVIX_EXE overrides it), the stand-in tool's case on the executable that
# carries it.
set -euo pipefail
here="$(dirname "$0")"
bash "$here/../tools/install-inputs.sh"
exec bash "$here/with-fixture-tool.sh" node --test "$here/command_line.cases.js"
