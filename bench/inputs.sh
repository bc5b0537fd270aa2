# Installs the benchmark's pinned inputs (bootstrap, jQuery, three.js) from
# bench/package-lock.json into bench/node_modules, unless they are already
# there at the pinned versions. Sourced by bench/run and by test suites that
# need the same real inputs; `bash bench/inputs.sh` installs them on its own.
#
#   source bench/inputs.sh; install_bench_inputs || exit 1
#   echo "$BENCH_INPUTS"        # bench/node_modules

BENCH_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BENCH_INPUTS="$BENCH_DIR/node_modules"

# The inputs count as installed when every package pinned in the lockfile
# is present at its pinned version.
bench_inputs_installed() {
  [[ -d "$BENCH_INPUTS" ]] || return 1
  node -e '
    const fs = require("fs"), path = require("path");
    const [lockFile, modules] = process.argv.slice(1);
    const lock = JSON.parse(fs.readFileSync(lockFile, "utf8"));
    for (const [key, pkg] of Object.entries(lock.packages || {})) {
      if (!key.startsWith("node_modules/")) continue;
      const manifest = path.join(modules, key.slice("node_modules/".length), "package.json");
      let version;
      try { version = JSON.parse(fs.readFileSync(manifest, "utf8")).version; } catch { process.exit(1); }
      if (version !== pkg.version) process.exit(1);
    }' "$BENCH_DIR/package-lock.json" "$BENCH_INPUTS"
}

install_bench_inputs() {
  local problem=""
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    problem="node and npm are needed to install the pinned inputs"
  elif [[ ! -f "$BENCH_DIR/package-lock.json" ]]; then
    problem="$BENCH_DIR/package-lock.json is missing"
  fi
  if [[ -n "$problem" ]]; then printf 'bench inputs: %s\n' "$problem" >&2; return 1; fi
  bench_inputs_installed && return 0
  printf 'bench inputs: installing the pinned inputs (npm ci) into %s\n' "$BENCH_INPUTS" >&2
  if ! (cd "$BENCH_DIR" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2; then
    printf 'bench inputs: npm ci in %s failed\n' "$BENCH_DIR" >&2; return 1
  fi
  bench_inputs_installed && return 0
  printf 'bench inputs: %s does not match %s/package-lock.json after npm ci\n' "$BENCH_INPUTS" "$BENCH_DIR" >&2
  return 1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then install_bench_inputs; fi
