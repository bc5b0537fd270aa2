#!/usr/bin/env bash
# The analysis run that finds a tool's preloadable modules, on a fixture app
# whose modules each do one thing while they load: the verdict and first
# reason of every module (on disk with the official node, and inside a
# packaged process with /snapshot paths), the tool's own output and status
# unchanged by the analysis, the report written when the tool calls
# process.exit() or dies of an uncaught exception, and the refusals of the
# script's own arguments.
source "$(dirname "$0")/../lib.sh"
fixture_suite
ANALYSIS="$LARVIX_ROOT/image/preload_analysis.js"
need_file "$ANALYSIS"
cp -a "$here/fixtures/app" "$tmp/app"
mkdir -p "$tmp/elsewhere"

# The fixture's verdicts (fixtures/verdicts.txt); with "ended-early", of a
# run that ended before it required lib/later.js.
expected_verdicts() {
  grep -v '^#' "$here/fixtures/verdicts.txt" |
    if [[ "${1:-}" == ended-early ]]; then grep -v '^lib/later\.js|'; else cat; fi
}

# verdicts REPORT ROOT: one JSON line per module of the report, as the
# table above has them.
verdicts() {
  "$REF" -e '
    const [report, root] = process.argv.slice(1);
    const { modules } = JSON.parse(require("fs").readFileSync(report, "utf8"));
    for (const m of modules) {
      if (m.preloadable !== (m.reasons.length === 0)) throw new Error(`${m.file}: verdict and reasons disagree`);
      const adds = (m.globals || []).map((key) => `, adding the global ${key}`).join("") +
        Object.entries(m.conditions || {}).map(([k, v]) => `, where ${k}${v === null ? " is unset" : "=" + v}`).join("");
      const first = m.preloadable ? "preloadable" + adds : m.reasons[0].split(root + "/").join("ROOT/");
      console.log(JSON.stringify([m.file.split(root + "/").join(""), first]));
    }' "$1" "$2"
}

# check_verdicts WHAT REPORT ROOT [ended-early]
check_verdicts() {
  local what="$1"
  if [[ ! -s "$2" ]]; then checked_fail "$what: no report at $2"; return; fi
  expected_verdicts "${4:-}" | "$REF" -e '
    for (const line of require("fs").readFileSync(0, "utf8").trim().split("\n")) {
      console.log(JSON.stringify(line.split("|")));
    }' > "$tmp/expected.lines"
  verdicts "$2" "$3" > "$tmp/actual.lines" || { checked_fail "$what: the report does not read"; return; }
  expect_eq "$what: as many modules as the fixture loads" \
    "$(wc -l < "$tmp/expected.lines")" "$(wc -l < "$tmp/actual.lines")"
  local expected actual
  while IFS= read -r expected && IFS= read -r actual <&3; do
    expect_eq "$what: ${expected%%\",*}\"]" "$expected" "$actual"
  done < "$tmp/expected.lines" 3< "$tmp/actual.lines"
}

# run_to PREFIX COMMAND...: standard output, standard error and status of
# COMMAND, run in another folder with the fixture's variable set.
run_to() {
  local prefix="$1" status=0
  shift
  (cd "$tmp/elsewhere" && PRELOAD_FIXTURE_NAME=Ada "$@") > "$prefix.out" 2> "$prefix.err" || status=$?
  echo "$status" > "$prefix.status"
}

# same_run WHAT PLAIN ANALYSED: the analysed run printed and ended as the
# plain one did.
same_run() {
  expect_eq "$1: the same standard output" "$(cat "$2.out")" "$(cat "$3.out")"
  expect_eq "$1: the same standard error" "$(cat "$2.err")" "$(cat "$3.err")"
  expect_eq "$1: the same status" "$(cat "$2.status")" "$(cat "$3.status")"
}

# --- On disk, with the official node ---------------------------------------
for arg in "" exit throw; do
  name="disk${arg:+-$arg}"
  rm -f "$tmp/$name.json"
  run_to "$tmp/$name-plain" "$REF" "$tmp/app/bin.js" $arg
  run_to "$tmp/$name-analysed" "$REF" "$ANALYSIS" --root "$tmp/app" --out "$tmp/$name.json" -- "$tmp/app/bin.js" $arg
  case "$arg" in
    "") same_run "the fixture under the analysis" "$tmp/$name-plain" "$tmp/$name-analysed" ;;
    # The stack trace of the uncaught exception passes through the
    # analysis's frames; the rest of the run is the tool's own.
    throw) expect_eq "an uncaught exception: the same status" 1 "$(cat "$tmp/$name-analysed.status")"
           expect_eq "an uncaught exception: the same standard output" \
             "$(cat "$tmp/$name-plain.out")" "$(cat "$tmp/$name-analysed.out")" ;;
    exit) same_run "process.exit(3) under the analysis" "$tmp/$name-plain" "$tmp/$name-analysed" ;;
  esac
  check_verdicts "on disk${arg:+ ($arg)}" "$tmp/$name.json" "$tmp/app" ${arg:+ended-early}
done
expect_match "the fixture printed what its modules exported" \
  '^pure: "pure pure".*environment: "Ada".*workingDirectory: "elsewhere".*environmentUser: "hello Ada".*later: unset required' \
  "$(tr '\n' ' ' < "$tmp/disk-analysed.out")"
expect_eq "what the run does after the loads marks no module" 0 \
  "$(grep -c PRELOAD_FIXTURE_LATER "$tmp/disk.json")"
expect_eq "the process.exit() run ended with the tool's status" 3 "$(cat "$tmp/disk-exit-analysed.status")"
expect_eq "nothing but the reports is left beside them" "disk-exit.json disk-throw.json disk.json" \
  "$(cd "$tmp" && ls -- *.json* | tr '\n' ' ' | sed 's/ $//')"
expect_match "a module's later reasons follow its first" \
  '"reads the time \(new Date\(\)\)", *"requires [^"]*/lib/clock.js, which is not preloadable"' \
  "$(tr -d '\n' < "$tmp/disk.json")"

# A module loaded from outside the root is not preloadable, whatever it does.
"$REF" "$ANALYSIS" --root "$tmp/app/lib" --out "$tmp/narrow.json" -- "$tmp/app/bin.js" > /dev/null 2>&1
expect_eq "with the root narrowed to lib/, the entry and what stays inside" \
  '["is the entry script","loads TREE/bin.js, outside the snapshot"] [] []' \
  "$("$REF" -e '
    const [report, tree] = process.argv.slice(1);
    const { modules } = JSON.parse(require("fs").readFileSync(report, "utf8"));
    const reasons = (file) => modules.find((m) => m.file === `${tree}/${file}`).reasons;
    console.log([reasons("bin.js").slice(0, 2), reasons("lib/pure.js"), reasons("lib/environment.js")]
      .map((r) => JSON.stringify(r).split(tree).join("TREE")).join(" "));' "$tmp/narrow.json" "$tmp/app")"

# The script's own refusals: one line naming the fault, before the tool runs.
while IFS='|' read -r what expected args; do
  status=0
  # shellcheck disable=SC2086
  err="$("$REF" "$ANALYSIS" $args 2>&1 >/dev/null)" || status=$?
  expect_eq "$what: status" 2 "$status"
  expect_eq "$what: the reason" "$expected" "$(head -n 1 <<< "$err")"
done <<EOF
no --out|preload_analysis: --out is missing|--root $tmp/app -- $tmp/app/bin.js
no entry|preload_analysis: no entry script after --|--root $tmp/app --out $tmp/x.json --
a relative entry|preload_analysis: the entry script bin.js is not an absolute path|--root $tmp/app --out $tmp/x.json -- bin.js
an unknown option|preload_analysis: unknown option --verbose|--verbose --root $tmp/app --out $tmp/x.json -- $tmp/app/bin.js
EOF
status=0
err="$("$REF" "$ANALYSIS" --root "$tmp/app" --out "$tmp/missing/out.json" -- "$tmp/app/bin.js" 2>&1 >/dev/null)" || status=$?
expect_match "a report that cannot be written is named" "preload_analysis: cannot write $tmp/missing/out.json: ENOENT" "$err"
[[ $status -ne 0 ]] && checked_pass "a report that cannot be written fails the run" ||
  checked_fail "a report that cannot be written fails the run (status $status)"

# --- Inside a packaged process -----------------------------------------------
package_app "the fixture" "$RT" "$tmp/app" "$tmp/fixture"
exe="$(realpath "$tmp/fixture")"
run_to "$tmp/packaged-plain" "$exe"
for arg in "" exit; do
  name="packaged${arg:+-$arg}"
  run_to "$tmp/$name-analysed" env RUR_EXECPATH="$exe" "$exe" "$ANALYSIS" \
    --root /snapshot/larvix --out "$tmp/$name.json" -- /snapshot/larvix/bin.js $arg
  check_verdicts "packaged${arg:+ ($arg)}" "$tmp/$name.json" /snapshot/larvix ${arg:+ended-early}
done
same_run "the packaged fixture under the analysis" "$tmp/packaged-plain" "$tmp/packaged-analysed"
same_run "the packaged fixture and the official node on disk" "$tmp/disk-plain" "$tmp/packaged-plain"
expect_eq "the packaged process.exit() run ended with the tool's status" 3 "$(cat "$tmp/packaged-exit-analysed.status")"
finish
