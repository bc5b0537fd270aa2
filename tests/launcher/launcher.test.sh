#!/usr/bin/env bash
# The launcher table against the real executable (LARVIX_EXE overrides it),
# the stand-in tool's cases on the executable that carries it.
source "$(dirname "$0")/../lib.sh"
here="$(dirname "$0")"
node_tests "the launcher table" bash "$here/with-fixture-tool.sh" node --test "$here/launcher.cases.js"
finish
