#!/usr/bin/env bash
# The installed tool tree against the carried tree's list of folders and links.
set -euo pipefail
exec node --test "$(dirname "$0")/tree.cases.js"
