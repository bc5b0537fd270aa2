#!/usr/bin/env bash
# The launcher table against the real executable (LARVIX_EXE overrides it).
set -euo pipefail
exec node --test "$(dirname "$0")/launcher.cases.js"
