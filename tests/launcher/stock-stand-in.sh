#!/usr/bin/env bash
# Stands in for build/larvix while it cannot be built: the launcher run by
# the machine's node on the app tree. Only for checking the tests' own logic
# (LARVIX_EXE=tests/launcher/stock-stand-in.sh); the suites default to the
# real executable.
exec node "$(dirname "$(realpath "$0")")/../../app/src/bin.js" "$@"
