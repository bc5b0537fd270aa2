#!/usr/bin/env bash
# Every carried tool from the real executable against the stock node on the
# same package and the same real inputs (LARVIX_EXE overrides the executable).
set -euo pipefail
here="$(dirname "$0")"
bash "$here/install-inputs.sh"
exec node --test "$here/tools.cases.js"
