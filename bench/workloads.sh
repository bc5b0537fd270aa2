# The benchmark's workloads, shared by bench/run and bench/profile.
# Sourced after INPUTS (bench/node_modules) is set.
#
# name | tool | arguments (paths relative to bench/node_modules are prefixed
# with @) | kind (work: real work, start: start-up, lint: no goal) | the
# tool's exit status
# The tool "-" runs no tool: each runtime's bare start.
WORKLOADS=(
  "empty-start|-||start|0"
  "lessc-bootstrap|lessc|@bootstrap/less/bootstrap.less|work|0"
  "uglifyjs-jquery|uglifyjs|@jquery/dist/jquery.js -c -m|work|0"
  "uglifyjs-three|uglifyjs|@three/build/three.js -c -m|work|0"
  "uglifycss-bootstrap|uglifycss|@bootstrap/dist/css/bootstrap.css|work|0"
  "lesslint-bootstrap|lesslint|@bootstrap/less|lint|1"
  "lessc-version|lessc|--version|start|0"
  "uglifyjs-version|uglifyjs|--version|start|0"
  "lesslint-version|lesslint|--version|start|0"
)

# Expands a workload's argument text into one word per line.
workload_args() {
  local word
  for word in $1; do
    if [[ "$word" == @* ]]; then printf '%s\n' "$INPUTS/${word#@}"; else printf '%s\n' "$word"; fi
  done
}
