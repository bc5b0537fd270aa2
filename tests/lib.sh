# Shared helpers for the shell suites: failures are counted and reported,
# and the suite exits non-zero if any check failed.
set -uo pipefail
: "${LARVIX_ROOT:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
: "${LARVIX_BUILD:=$LARVIX_ROOT/build}"
FAILURES=0
CHECKS=0

fail() { FAILURES=$((FAILURES + 1)); printf 'FAIL: %s\n' "$*" >&2; }
pass() { printf 'ok: %s\n' "$*"; }

# expect_eq NAME EXPECTED ACTUAL
expect_eq() {
  CHECKS=$((CHECKS + 1))
  if [[ "$2" == "$3" ]]; then pass "$1"; else fail "$1: expected [$2], got [$3]"; fi
}

# expect_match NAME REGEX ACTUAL
expect_match() {
  CHECKS=$((CHECKS + 1))
  if [[ "$3" =~ $2 ]]; then pass "$1"; else fail "$1: [$3] does not match /$2/"; fi
}

# checked_pass NAME / checked_fail NAME: the outcome of a check written as a
# condition (`[[ ... ]] && checked_pass ... || checked_fail ...`), counted
# like the expect_ ones.
checked_pass() { CHECKS=$((CHECKS + 1)); pass "$@"; }
checked_fail() { CHECKS=$((CHECKS + 1)); fail "$@"; }

# expect_same_lines OFFICIAL PACKAGED: a table of calls printed one JSON
# line per call ('["name",...]') by the official node and by the
# executable; each line is a check of its own, named by the call.
expect_same_lines() {
  local official packaged differing=0
  while IFS= read -r official && IFS= read -r packaged <&3; do
    CHECKS=$((CHECKS + 1))
    if [[ "$official" == "$packaged" ]]; then
      pass "${official%%\",*}\""
    else
      differing=$((differing + 1))
      fail "the official node: $official"$'\n'"      the executable:   $packaged"
    fi
  done < "$1" 3< "$2"
  echo "$differing of $(wc -l < "$1") calls differ from the official node"
}

finish() {
  if [[ $CHECKS -eq 0 ]]; then fail "no check ran"; fi
  if [[ $FAILURES -gt 0 ]]; then echo "$FAILURES of $CHECKS checks failed" >&2; exit 1; fi
  echo "all $CHECKS checks passed"
}

# node_tests WHAT COMMAND...: COMMAND, a run of node's test runner, as one
# check (its own report says which cases failed).
node_tests() {
  local what="$1"; shift
  if "$@"; then checked_pass "$what"; else checked_fail "$what"; fi
}

# record_run DIR RESULT STATUS: what a run that wrote RESULT/out and
# RESULT/err left, for comparing it with another: its status, the files of
# DIR (each name, then its contents, in name order), and beside out, err
# and files their forms through the suite's own normalise (RESULT/PART.n).
record_run() {
  local dir="$1" result="$2" part
  echo "$3" > "$result/status"
  (cd "$dir" && find . -type f | LC_ALL=C sort | while IFS= read -r f; do echo "== $f"; cat "$f"; echo; done) \
    > "$result/files"
  for part in out err files; do
    normalise < "$result/$part" > "$result/$part.n"
  done
}

need_file() { [[ -e "$1" ]] || { echo "FAIL: missing $1 (run make first)" >&2; exit 1; }; }

# fixture_suite: the set-up of a suite that packages fixture apps with the
# static runtime: here (the suite's folder), RT, REF (the official node) and
# tmp (a scratch folder, removed when the suite ends).
fixture_suite() {
  here="$(cd "$(dirname "$0")" && pwd)"
  RT="$LARVIX_BUILD/larvix-runtime"
  need_file "$RT"; need_file "$IMAGE_TOOL"
  REF="$(official_node)" || exit 1
  tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
}

# shellcheck source=../harness/pinned-tree.sh
source "$LARVIX_ROOT/harness/pinned-tree.sh"

# locked_app SRC: prints the folder in the cache where the app folder SRC
# (its package.json and package-lock.json) is installed, once for each pair
# of files (harness/pinned-tree.sh); returns non-zero, with npm's log on
# stderr, when the install fails.
locked_app() {
  local src="$1" key cached
  [[ -f "$src/package.json" && -f "$src/package-lock.json" ]] ||
    { echo "locked_app: $src has no package.json and package-lock.json" >&2; return 1; }
  key="$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -c1-16)"
  cached="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}/apps/$(basename "$src")-$key"
  pinned_tree_install "$src" "$cached" || return 1
  echo "$cached"
}

# install_locked_app SRC DEST: a copy of the cached install of SRC (see
# locked_app) at DEST.
install_locked_app() {
  local cached
  cached="$(locked_app "$1")" || return 1
  mkdir -p "$2" && cp -a "$cached/package.json" "$cached/package-lock.json" "$cached/node_modules" "$2/"
}

# The image maker, as CTest names it or as the build leaves it.
IMAGE_TOOL="${LARVIX_IMAGE_TOOL:-$LARVIX_BUILD/cmake/image/larvix-image}"

# package_app WHAT RUNTIME APP OUTPUT [MAKER OPTION...]: packages APP with the
# real start-up script; when the maker fails, shows its log and ends the
# suite with a failure about WHAT.
package_app() {
  local what="$1" runtime="$2" app="$3" output="$4" log
  shift 4
  log="$(mktemp)"
  if ! "$IMAGE_TOOL" --runtime "$runtime" --app "$app" --prelude "$LARVIX_ROOT/prelude" \
       --output "$output" "$@" > "$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    fail "the image maker failed on $what"; finish
  fi
  rm -f "$log"
}

# official_node: prints the path of the official node 24.21.0 that runs are
# compared with (LARVIX_STOCK_NODE overrides; else it is fetched into the
# cache once); says so on stderr and returns non-zero when there is none.
official_node() {
  local node="${LARVIX_STOCK_NODE:-}"
  if [[ -z "$node" ]]; then
    node="$(bash "$LARVIX_ROOT/tests/reference/official-node.sh")" ||
      { echo "FAIL: no official node to compare with" >&2; return 1; }
  fi
  [[ -x "$node" ]] || { echo "FAIL: $node, the official node, is not executable" >&2; return 1; }
  echo "$node"
}

# The ways a script runs in this project, for suites that compare them with
# the official node: RUNTIME_VARIANTS are our two runtimes in plain mode and
# a packaged process of build/larvix (the script as its entrypoint).
# need_runtime_variants checks they are built and sets OFFICIAL;
# run_script_on VARIANT SCRIPT [ARGS...] runs the script in one of them or
# in the official node.
RUNTIME_VARIANTS=(static dynamic packaged)
need_runtime_variants() {
  need_file "$LARVIX_BUILD/larvix-runtime"; need_file "$LARVIX_BUILD/larvix-runtime-dyn"
  need_file "$LARVIX_BUILD/larvix"
  OFFICIAL="$(official_node)" || exit 1
}
run_script_on() {
  local variant="$1"; shift
  case "$variant" in
    official) "$OFFICIAL" "$@" ;;
    static) RUR_EXECPATH=RUR_INVOKE_NODEJS "$LARVIX_BUILD/larvix-runtime" "$@" ;;
    dynamic) RUR_EXECPATH=RUR_INVOKE_NODEJS "$LARVIX_BUILD/larvix-runtime-dyn" "$@" ;;
    packaged) LARVIX_EXE="$LARVIX_BUILD/larvix" bash "$LARVIX_ROOT/tests/run-in-larvix.sh" "$@" ;;
    *) echo "run_script_on: unknown variant '$variant'" >&2; return 2 ;;
  esac
}

# make_install_built DESTDIR PREFIX: `make install-built` of this build into
# DESTDIR, for PREFIX.
make_install_built() {
  make -s -C "$LARVIX_ROOT" install-built BUILD="$LARVIX_BUILD" \
    CMAKE_BUILD="$(dirname "$(dirname "$IMAGE_TOOL")")" DESTDIR="$1" PREFIX="$2"
}

# install_staged STAGE: installs this build into the staging folder STAGE
# (PREFIX=/usr/local) and sets INSTALLED_MAKER to the larvix-image there;
# shows make's log and ends the suite when the install fails.
install_staged() {
  local log
  log="$(mktemp)"
  if ! make_install_built "$1" /usr/local > "$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    fail "make install-built into $1"; finish
  fi
  rm -f "$log"
  INSTALLED_MAKER="$1/usr/local/bin/larvix-image"
}

# package_installed WHAT FOLDER ARG...: runs the installed image maker
# (install_staged) alone, as a user would: in FOLDER, with a bare
# environment and no paths into this checkout; when it fails, shows its log
# and ends the suite with a failure about WHAT.
package_installed() {
  local what="$1" folder="$2" log
  shift 2
  log="$(mktemp)"
  mkdir -p "$folder"
  if ! (cd "$folder" && env -i PATH=/nonexistent HOME="$folder" "$INSTALLED_MAKER" "$@") > "$log" 2>&1; then
    cat "$log" >&2; rm -f "$log"
    fail "the installed image maker failed on $what"; finish
  fi
  rm -f "$log"
}

# stored_as INSPECT SNAPSHOT_PATH: how the image whose --inspect output is
# the file INSPECT stores a file: "cache" (a code cache with the text, and
# the stored answers of its requires when it has any), "text" (the text
# alone), else its kinds in brackets.
stored_as() {
  local kinds
  kinds="$(grep -P "^entry \Q$2\E\t" "$1" | cut -f2)"
  case "$kinds" in
    "kinds 0,1,3"|"kinds 0,1,3,4") echo cache ;;
    "kinds 1,3") echo text ;;
    *) echo "[$kinds]" ;;
  esac
}

# run_in_copy WORK DIR STDIN COMMAND...: runs COMMAND in DIR, made afresh as
# a copy of the folder WORK, with the file STDIN as standard input; prints
# its standard output, standard error and status, then every file the run
# added or changed with its content, so that two runs of one invocation
# compare as text.
run_in_copy() {
  local work="$1" dir="$2" stdin="$3" status
  shift 3
  rm -rf "$dir" "$dir.out" "$dir.err" && cp -r "$work" "$dir" || return 1
  (cd "$dir" && "$@" < "$stdin" > "$dir.out" 2> "$dir.err"); status=$?
  echo "--- stdout"; cat "$dir.out"
  echo "--- stderr"; cat "$dir.err"
  echo "--- status $status"
  rm -f "$dir.out" "$dir.err"
  (cd "$dir" && find . -type f | LC_ALL=C sort | while IFS= read -r f; do
    if ! cmp -s "$f" "$work/$f"; then echo "--- file $f"; cat "$f"; echo; fi
  done)
}

# expect_same_runs WHAT: each line of standard input holds the arguments of
# one invocation as shell words; the suite's `run official ARGS...` and
# `run packaged ARGS...` must print the same once passed through the
# suite's `normalise`.
expect_same_runs() {
  local what="$1" args want got
  while IFS= read -r args; do
    [[ -z "$args" ]] && continue
    eval "set -- $args"
    want="$(run official "$@" | normalise)"
    got="$(run packaged "$@" | normalise)"
    expect_eq "$what $args" "$want" "$got"
  done
}

# runtime_headers DYN: the addon headers stored with the runtime build whose
# glibc-dynamic variant is the file DYN (LARVIX_NODE_HEADERS overrides).
runtime_headers() {
  local dyn="$1" stored cache_root="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}"
  if [[ -n "${LARVIX_NODE_HEADERS:-}" ]]; then echo "$LARVIX_NODE_HEADERS"; return; fi
  for stored in "$cache_root"/v24/runtime-*/; do
    if cmp -s "$stored/larvix-runtime-dyn" "$dyn"; then echo "$stored/include/node"; return; fi
  done
  echo "$cache_root/no-stored-build-of-$(basename "$dyn")"
}
