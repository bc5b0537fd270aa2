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
