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

finish() {
  if [[ $CHECKS -eq 0 ]]; then fail "no check ran"; fi
  if [[ $FAILURES -gt 0 ]]; then echo "$FAILURES of $CHECKS checks failed" >&2; exit 1; fi
  echo "all $CHECKS checks passed"
}

need_file() { [[ -e "$1" ]] || { echo "FAIL: missing $1 (run make first)" >&2; exit 1; }; }

# locked_app SRC: prints the folder in the cache where the app folder SRC
# (its package.json and package-lock.json) is installed by `npm ci`.  Each
# pair of files is installed once, under their hash; runs that need the
# same one at the same time wait on a lock, and an install is renamed into
# place only once complete, so an interrupted one is never taken for a
# finished one.  Returns non-zero, with npm's log on stderr, when the
# install fails.
locked_app() {
  local src="$1" key cached
  [[ -f "$src/package.json" && -f "$src/package-lock.json" ]] ||
    { echo "locked_app: $src has no package.json and package-lock.json" >&2; return 1; }
  key="$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -c1-16)"
  cached="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}/apps/$(basename "$src")-$key"
  mkdir -p "$(dirname "$cached")" || return 1
  (
    flock 9 || exit 1
    [[ -d "$cached/node_modules" ]] && exit 0
    command -v npm > /dev/null || { echo "locked_app: npm is not installed (make deps installs it)" >&2; exit 1; }
    work="$(mktemp -d "$cached.XXXXXX")" || exit 1
    trap 'rm -rf "$work" "$work.log"' EXIT
    cp "$src/package.json" "$src/package-lock.json" "$work/" || exit 1
    if ! (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) > "$work.log" 2>&1; then
      cat "$work.log" >&2; echo "locked_app: npm ci failed for $src/package-lock.json" >&2; exit 1
    fi
    rm -rf "$cached" && mv -T "$work" "$cached"
  ) 9> "$cached.lock" || return 1
  echo "$cached"
}

# install_locked_app SRC DEST: a copy of the cached install of SRC (see
# locked_app) at DEST.
install_locked_app() {
  local cached
  cached="$(locked_app "$1")" || return 1
  mkdir -p "$2" && cp -a "$cached/." "$2/"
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
