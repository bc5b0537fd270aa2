#!/usr/bin/env bash
# The installed tool tree against the carried tree's list of folders and links.
source "$(dirname "$0")/../lib.sh"
node_tests "the installed tool tree" node --test "$(dirname "$0")/tree.cases.js"
finish
