#!/usr/bin/env bash
# Runs a test script as the entrypoint of a packaged process of the real
# executable: a child start (RUR_EXECPATH = the executable's real path) takes
# the script path behind the marker as its entrypoint.
set -euo pipefail
exe="${LARVIX_EXE:-${LARVIX_BUILD:?}/larvix}"
exe="$(realpath "$exe")"
RUR_EXECPATH="$exe" exec "$exe" "$@"
