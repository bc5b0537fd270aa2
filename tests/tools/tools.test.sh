#!/usr/bin/env bash
# Every carried tool from the real executable against the stock node on the
# same package and the same real inputs (LARVIX_EXE overrides the executable).
source "$(dirname "$0")/../lib.sh"
here="$(dirname "$0")"
bash "$here/install-inputs.sh" || { fail "the tool inputs could not be installed"; finish; }
node_tests "every carried tool against the stock node" node --test "$here/tools.cases.js"
finish
