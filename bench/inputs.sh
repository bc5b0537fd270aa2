# Installs the benchmark's pinned inputs (bootstrap, jQuery, three.js) from
# bench/package-lock.json into bench/node_modules (harness/pinned-tree.sh).
# Sourced by the bench scripts and by test suites that need the same real
# inputs; `bash bench/inputs.sh` installs them on its own.
#
#   source bench/inputs.sh; install_bench_inputs || exit 1
#   echo "$BENCH_INPUTS"        # bench/node_modules

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BENCH_INPUTS="$BENCH_DIR/node_modules"
# shellcheck source=../harness/pinned-tree.sh
source "$BENCH_DIR/../harness/pinned-tree.sh"

install_bench_inputs() { pinned_tree_install "$BENCH_DIR" "$BENCH_DIR" >&2; }

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then install_bench_inputs; fi
