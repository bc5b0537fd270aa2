# Shared by the bench scripts: the rules every timing here follows, the one
# interleaver and the one report writer (report.js).
#
# - The variants of a comparison are timed in one interleaved run: passes of
#   hyperfine over every variant, each pass starting one variant further on,
#   pooled (pool.js), so that a change of the machine's load falls on all of
#   them alike; warm-up runs only before the first pass.
# - Every run is pinned to the same two cores (CORES, default 0,1).
# - NODE_EXTRA_CA_CERTS is unset: the runtime would load that file, and every
#   root certificate with it, which is not what a user's machine usually does.
# - Wall times move with the machine's load; instruction counts
#   (instructions, below) do not, and are the figure to compare a change by.
#
#   BENCH_NAME=bench/NAME; source "$(dirname "$0")/lib.sh"

BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$BENCH")"
BUILD="${LARVIX_BUILD:-$ROOT/build}"
CORES=0,1
BENCH_ENVIRONMENT="NODE_EXTRA_CA_CERTS unset"

die() { printf '%s: %s\n' "$BENCH_NAME" "$*" >&2; exit 1; }
note() { printf '%s: %s\n' "$BENCH_NAME" "$*" >&2; }

need_command() {  # need_command COMMAND HINT
  command -v "$1" > /dev/null 2>&1 || die "'$1' is not installed ($2)"
}

check_cores() {  # check_cores LIST
  [[ "$1" =~ ^[0-9]+([,-][0-9]+)*$ ]] || die "--cores needs a CPU list such as 0,1 (got '$1')"
}

# bench_environment [keep]: the environment every variant runs in; "keep"
# leaves NODE_EXTRA_CA_CERTS as it is (and says so in the report).
bench_environment() {
  if [[ "${1:-}" == keep ]]; then
    BENCH_ENVIRONMENT="NODE_EXTRA_CA_CERTS kept (${NODE_EXTRA_CA_CERTS:-unset})"
  else
    unset NODE_EXTRA_CA_CERTS
  fi
  need_command hyperfine "apt-get install hyperfine"
  need_command taskset "apt-get install util-linux"
  need_command node "make deps installs it"
}

pinned() { taskset -c "$CORES" "$@"; }

# interleaved JSON PASSES RUNS WARMUP [--ignore-failure] NAME COMMAND [NAME COMMAND]...
# times every COMMAND (hyperfine's own word splitting, no shell) RUNS times
# in each of PASSES passes, pinned to CORES, and pools the passes into JSON
# (hyperfine's export, with the run's facts under "run").  hyperfine's
# progress goes to stderr.
interleaved() {
  local json="$1" passes="$2" runs="$3" warmup="$4"
  shift 4
  local -a options=() names=() commands=() files=()
  [[ "${1:-}" == --ignore-failure ]] && { options+=(--ignore-failure); shift; }
  while [[ $# -gt 0 ]]; do names+=("$1"); commands+=("$2"); shift 2; done
  [[ -t 2 ]] || options+=(--style basic)
  local count=${#names[@]} pass i k load_before
  load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
  for ((pass = 0; pass < passes; pass++)); do
    local -a cmd=(hyperfine -N --runs "$runs" --warmup "$([[ $pass -eq 0 ]] && echo "$warmup" || echo 0)"
                  --output=pipe --export-json "$json.$pass" "${options[@]}")
    for ((i = 0; i < count; i++)); do
      k=$(( (i + pass) % count ))
      cmd+=(-n "${names[$k]}" "${commands[$k]}")
    done
    pinned "${cmd[@]}" >&2 || die "hyperfine failed"
    files+=("$json.$pass")
  done
  node "$BENCH/pool.js" "$json" --fact "passes=$passes" --fact "runs=$runs" --fact "warmup=$warmup" \
    --fact "cores=$CORES" --fact "environment=$BENCH_ENVIRONMENT" --fact "loadBefore=$load_before" \
    --fact "loadAfter=$(cut -d' ' -f1-3 /proc/loadavg)" "${files[@]}"
  rm -f "${files[@]}"
}

# passes_of RUNS: the passes of two runs each that give at least RUNS runs.
passes_of() { echo $(( ($1 + 1) / 2 )); }

# instructions COMMAND...: the instructions one run of COMMAND executes,
# every process of it (callgrind; the load does not move it).
instructions() {
  need_command valgrind "apt-get install valgrind"
  local log
  log="$(mktemp)"
  setarch -R valgrind --tool=callgrind --fair-sched=yes --trace-children=yes \
    --callgrind-out-file=/dev/null --log-file="$log" "$@" > /dev/null 2>&1 || true
  awk '/Collected :/ { sum += $NF } END { print sum + 0 }' "$log"
  rm -f "$log"
}

# report OUT TITLE [--intro TEXT]... [--times JSON]... [--table HEADING TSV]...:
# the report (report.js): markdown to OUT, the same tables as text on stdout.
report() { node "$BENCH/report.js" "$BENCH_NAME" "$@"; }
