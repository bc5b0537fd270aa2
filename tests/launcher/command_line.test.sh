#!/usr/bin/env bash
# The command line of the multi-call executable against the real executable
# (LARVIX_EXE overrides it), the stand-in tool's case on the executable that
# carries it.
source "$(dirname "$0")/../lib.sh"
here="$(dirname "$0")"
bash "$here/../tools/install-inputs.sh" || { fail "the tool inputs could not be installed"; finish; }
node_tests "the command line" bash "$here/with-fixture-tool.sh" node --test "$here/command_line.cases.js"
finish
