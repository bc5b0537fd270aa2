#!/usr/bin/env bash
# Installs the real third-party inputs of the tool tests (inputs/package-lock.json)
# into $LARVIX_BUILD/tool-inputs, once (harness/pinned-tree.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../harness/pinned-tree.sh
source "$here/../../harness/pinned-tree.sh"
pinned_tree_install "$here/inputs" "${LARVIX_BUILD:-$here/../../build}/tool-inputs"
