#!/usr/bin/env bash
# Faults from outside the program: damaged images, odd environments, scarce
# descriptors, closed pipes, crowds of concurrent runs, privileged starts,
# hostile input to the image maker's scanner and malformed tool input. Every
# case must end in a clear one-line error or the correct output, with nothing
# lost and nothing left in the temporary directory it was given.
#
# HARDENING_ONLY=row,row runs some rows only (rows: image, execpath, tmpdir,
# addon, descriptors, pipe, concurrency, secure, fuzz, malformed).
# LARVIX_FUZZ_SECONDS sets the fuzzing time (default 60, so the suite stays
# a few minutes long on a two-core CI machine; give it more for a deep run).
source "$(dirname "$0")/../lib.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
FIXTURES="$HERE/fixtures"
EXE="$(realpath "${LARVIX_EXE:-$LARVIX_BUILD/larvix}")"
RUNTIME="$LARVIX_BUILD/larvix-runtime"
RUNTIME_DYN="$LARVIX_BUILD/larvix-runtime-dyn"
APP="$LARVIX_ROOT/app"
SAMPLE="$LARVIX_ROOT/tests/fixtures/sample.less"
FUZZ_SECONDS="${LARVIX_FUZZ_SECONDS:-60}"
CASE_TIMEOUT=180
need_file "$EXE"
need_file "$RUNTIME"

WORK="$(mktemp -d)"
# Unprivileged users must reach the fixtures and copies made here.
chmod 755 "$WORK"
FUZZ_PID=""
cleanup() {
  [[ -n "$FUZZ_PID" ]] && kill "$FUZZ_PID" 2>/dev/null
  chmod -R u+rwX "$WORK" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

row_selected() { [[ -z "${HARDENING_ONLY:-}" || ",$HARDENING_ONLY," == *",$1,"* ]]; }

# Prefix of a command that runs it as an unprivileged user (root would pass
# every permission check these cases rely on).
AS_NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)

# ---------------------------------------------------------------- helpers
# run_case NAME CMD...: runs CMD with a time limit; its standard output,
# standard error and status land in $WORK/NAME.{out,err,rc}.
run_case() {
  local name="$1"; shift
  timeout -k 5 "$CASE_TIMEOUT" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err" < /dev/null
  echo $? > "$WORK/$name.rc"
}
rc_of() { cat "$WORK/$1.rc"; }
first_lines() { head -c 600 "$WORK/$1.$2" | tr '\n' '|'; }

# A private temporary directory per case: made empty, or left missing.
case_tmpdir() {
  local dir="$WORK/tmp/$1"
  mkdir -p "$dir" && chmod 1777 "$dir"
  echo "$dir"
}
missing_tmpdir() { echo "$WORK/tmp/missing-$1"; }

expect_dir_empty() {
  CHECKS=$((CHECKS + 1))
  local left
  left="$(ls -A "$2" 2>/dev/null | head -n 5 | tr '\n' ' ')"
  if [[ ! -d "$2" ]]; then fail "$1: temporary directory $2 is gone"
  elif [[ -n "$left" ]]; then fail "$1: left in the temporary directory: $left"
  else pass "$1: nothing left in the temporary directory"; fi
}

expect_dir_missing() {
  CHECKS=$((CHECKS + 1))
  if [[ -e "$2" ]]; then fail "$1: the missing temporary directory $2 was created"
  else pass "$1: the missing temporary directory stays missing"; fi
}

# True when the case failed the way a user should meet a failure: non-zero
# status (not the time limit's), nothing on standard output, exactly one
# non-empty line on standard error and no stack frame.
is_one_line_error() {
  local name="$1" rc
  rc="$(rc_of "$name")"
  [[ "$rc" -ne 0 && "$rc" -ne 124 && "$rc" -ne 137 ]] || return 1
  [[ ! -s "$WORK/$name.out" ]] || return 1
  [[ "$(grep -c . "$WORK/$name.err")" -eq 1 && "$(wc -l < "$WORK/$name.err")" -le 1 ]] || return 1
  ! grep -qE '^\s+at ' "$WORK/$name.err"
}

is_correct_output() {
  [[ "$(rc_of "$1")" -eq 0 && ! -s "$WORK/$1.err" ]] && cmp -s "$2" "$WORK/$1.out"
}

expect_one_line_error() {
  CHECKS=$((CHECKS + 1))
  if is_one_line_error "$1"; then pass "$1: one-line error: $(head -c 200 "$WORK/$1.err")"
  else fail "$1: expected one clear line on standard error and a non-zero status; got status $(rc_of "$1"), stdout [$(first_lines "$1" out)], stderr [$(first_lines "$1" err)]"; fi
}

# The right bytes with status 0, allowing one warning line on standard error
# (a refused code cache is reported that way, and the run falls back to the
# source).
is_correct_output_with_warning() {
  [[ "$(rc_of "$1")" -eq 0 && "$(grep -c . "$WORK/$1.err")" -le 1 ]] && cmp -s "$2" "$WORK/$1.out" &&
    ! grep -qE '^\s+at ' "$WORK/$1.err"
}

expect_correct_or_one_line_error() {
  CHECKS=$((CHECKS + 1))
  if is_correct_output "$1" "$2"; then pass "$1: correct output"
  elif is_correct_output_with_warning "$1" "$2"; then pass "$1: correct output, warning: $(head -c 200 "$WORK/$1.err")"
  elif is_one_line_error "$1"; then pass "$1: one-line error: $(head -c 200 "$WORK/$1.err")"
  else fail "$1: neither the correct output nor a one-line error; status $(rc_of "$1"), stdout [$(first_lines "$1" out)], stderr [$(first_lines "$1" err)]"; fi
}

expect_correct_output() {
  CHECKS=$((CHECKS + 1))
  if is_correct_output "$1" "$2"; then pass "$1: correct output"
  else fail "$1: expected the correct output with status 0; got status $(rc_of "$1"), stdout [$(first_lines "$1" out)], stderr [$(first_lines "$1" err)]"; fi
}

# json_field NAME FIELD: one field of the one JSON line a fixture printed.
json_field() {
  "$RUNTIME_PLAIN" -e '
    const [file, field] = process.argv.slice(1);
    const text = require("fs").readFileSync(file, "utf8").trim();
    let value;
    try { value = JSON.parse(text)[field]; } catch (_) { value = "<no JSON line>"; }
    process.stdout.write(value === undefined || value === null ? "" : String(value));' "$WORK/$1.out" "$2"
}
RUNTIME_PLAIN="$WORK/plain-node"
printf '#!/bin/sh\nRUR_EXECPATH=RUR_INVOKE_NODEJS exec %q "$@"\n' "$RUNTIME" > "$RUNTIME_PLAIN"
chmod 755 "$RUNTIME_PLAIN"

# A packaged process whose entrypoint is a script on disk (the child form of
# the self-spawn protocol).
run_script() { RUR_EXECPATH="$EXE" "$EXE" "$@"; }

# The tools' output as our own runtime gives it on the disk tree: what the
# executable must print byte for byte.
reference() {
  local name="$1" tool="$2"; shift 2
  "$RUNTIME_PLAIN" "$APP/node_modules/.bin/$tool" "$@" > "$WORK/ref-$name" 2> "$WORK/ref-$name.err" ||
    { echo "FAIL: the plain runtime could not make the reference for $name: $(head -c 300 "$WORK/ref-$name.err")" >&2; exit 1; }
  echo "$WORK/ref-$name"
}

# ------------------------------------------------------ image damage rows
# The four numbers stamped into the bootstrap script's fields.
image_field() {
  local exe="$1" name="$2" offset
  offset="$(LC_ALL=C grep -aobm1 "var $name = '" "$exe" | head -n 1 | cut -d: -f1)"
  [[ -n "$offset" ]] || return 1
  tail -c +$((offset + ${#name} + 9)) "$exe" | head -c 22 | cut -d"'" -f1 | tr -d ' '
}

flip_byte() {
  local file="$1" position="$2" byte
  byte="$(od -An -tu1 -j "$position" -N1 "$file" | tr -d ' ')"
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$file" bs=1 seek="$position" conv=notrunc status=none
}

# Position of the last digit of the first stripe length that the index
# gives for one snapshot path.
index_digit_of() {
  local exe="$1" key="$2" start="$3" size="$4"
  tail -c +$((start + 1)) "$exe" | head -c "$size" |
    LC_ALL=C grep -aob "\"$key\":{[^}]*" | head -n 1 |
    awk -F: -v s="$start" '{ t = substr($0, length($1) + 2); i = index(t, "]"); if (i > 1) print s + $1 + i - 2 }'
}

row_image() {
  local payload_pos payload_size prelude_pos prelude_size size
  payload_pos="$(image_field "$EXE" PAYLOAD_POSITION)"
  payload_size="$(image_field "$EXE" PAYLOAD_SIZE)"
  prelude_pos="$(image_field "$EXE" PRELUDE_POSITION)"
  prelude_size="$(image_field "$EXE" PRELUDE_SIZE)"
  size="$(stat -c %s "$EXE")"
  # The prelude is followed by the hash table, which only --verify reads.
  local prelude_end=$((prelude_pos + prelude_size))
  CHECKS=$((CHECKS + 1))
  if [[ -z "$prelude_pos" || $prelude_end -gt $size ||
        $((payload_pos + payload_size)) -ne $prelude_pos ]]; then
    fail "image: cannot locate the stamped regions of $EXE (payload $payload_pos+$payload_size, prelude $prelude_pos+$prelude_size, size $size)"
    return
  fi
  pass "image: regions located (payload $payload_pos+$payload_size, prelude $prelude_pos+$prelude_size)"
  local ref; ref="$(reference sample lessc "$SAMPLE")"
  mkdir -p "$WORK/images"

  # name | how the copy is damaged
  local pointer_digit
  pointer_digit="$(index_digit_of "$EXE" /snapshot/larvix/src/index.js "$prelude_pos" "$prelude_size")"
  local cases=(
    "cut-in-payload|truncate $((payload_pos + payload_size / 2))"
    "cut-at-payload-start|truncate $((payload_pos + 1))"
    "cut-in-prelude|truncate $((prelude_pos + prelude_size / 2))"
    "cut-last-byte|truncate $((size - 1))"
    "cut-prelude-last-byte|truncate $((prelude_end - 1))"
    "flip-prelude-first-byte|flip $prelude_pos"
    "flip-prelude-body|flip $((prelude_pos + 400))"
    "flip-prelude-middle|flip $((prelude_pos + prelude_size / 2))"
    "flip-prelude-last-byte|flip $((prelude_end - 1))"
    "flip-hash-table|flip $((size - 40))"
  )
  [[ -n "$pointer_digit" ]] && cases+=("flip-index-pointer-digit|flip $pointer_digit")
  # A key separator of the index (written "\u0000" in the prelude's text):
  # without it every later key would take the stripes of the entity after
  # its own.
  local separator
  separator="$(tail -c +$((prelude_pos + 1)) "$EXE" | head -c "$prelude_size" |
    LC_ALL=C grep -aobF '\u0000/snapshot/larvix/package.json' | head -n 1 | cut -d: -f1)"
  [[ -n "$separator" ]] && cases+=("flip-index-key-separator|flip $((prelude_pos + separator))")
  local entry name how tmp copy
  for entry in "${cases[@]}"; do
    IFS='|' read -r name how <<< "$entry"
    copy="$WORK/images/$name"
    cp "$EXE" "$copy"
    case "$how" in
      truncate*) truncate -s "${how#truncate }" "$copy" ;;
      flip*) flip_byte "$copy" "${how#flip }" ;;
    esac
    tmp="$(case_tmpdir "image-$name")"
    run_case "image-$name" env TMPDIR="$tmp" "$copy" lessc "$SAMPLE"
    expect_correct_or_one_line_error "image-$name" "$ref"
    expect_dir_empty "image-$name" "$tmp"
    rm -f "$copy"
  done

  # An executable its user may run but not read.
  mkdir -p "$WORK/noread" && cp "$EXE" "$WORK/noread/larvix" && chmod 711 "$WORK/noread/larvix"
  tmp="$(case_tmpdir image-not-readable)"
  run_case image-not-readable "${AS_NOBODY[@]}" env TMPDIR="$tmp" "$WORK/noread/larvix" lessc "$SAMPLE"
  expect_one_line_error image-not-readable
  CHECKS=$((CHECKS + 1))
  if grep -qF "$WORK/noread/larvix" "$WORK/image-not-readable.err"; then pass "image-not-readable: the error names the executable"
  else fail "image-not-readable: the error does not name $WORK/noread/larvix: [$(first_lines image-not-readable err)]"; fi
  expect_dir_empty image-not-readable "$tmp"
  rm -rf "$WORK/noread"
}

# ------------------------------------------------------- RUR_EXECPATH row
row_execpath() {
  local ref; ref="$(reference sample lessc "$SAMPLE")"
  ln -s "$EXE" "$WORK/larvix-link"
  # name | value of RUR_EXECPATH (every one is a user start)
  local cases=(
    "garbage|garbage value"
    "missing-path|/no/such/dir/larvix"
    "trailing-slash|$EXE/"
    "near-plain|RUR_INVOKE_NODEJSX"
    "through-symlink|$WORK/larvix-link"
    "empty|"
  )
  local entry name value tmp
  for entry in "${cases[@]}"; do
    IFS='|' read -r name value <<< "$entry"
    tmp="$(case_tmpdir "execpath-$name")"
    run_case "execpath-$name" env TMPDIR="$tmp" RUR_EXECPATH="$value" "$EXE" lessc "$SAMPLE"
    expect_correct_output "execpath-$name" "$ref"
    expect_dir_empty "execpath-$name" "$tmp"
  done
  # Started through the link itself, with the link as the mark.
  tmp="$(case_tmpdir execpath-link-both)"
  run_case execpath-link-both env TMPDIR="$tmp" RUR_EXECPATH="$WORK/larvix-link" "$WORK/larvix-link" lessc "$SAMPLE"
  expect_correct_output execpath-link-both "$ref"
  expect_dir_empty execpath-link-both "$tmp"
}

# --------------------------------------------------------- TMPDIR rows
# A read-only folder (owned by root, unwritable for the unprivileged user
# who runs the case) and a missing one.
readonly_tmpdir() {
  local dir="$WORK/tmp/readonly-$1"
  mkdir -p "$dir" && chmod 555 "$dir"
  echo "$dir"
}

# The outcome of a fixture that printed one JSON line: success, or an error
# whose code is a file-system refusal and whose one-line message names the
# temporary directory.
# expect_ok_or_tmpdir_error NAME DIR [WHAT]: the case did WHAT (default: read
# the right bytes), or failed with a one-line error naming DIR.
expect_ok_or_tmpdir_error() {
  local name="$1" dir="$2" what="${3:-read correctly}" ok code message
  ok="$(json_field "$name" ok)"; code="$(json_field "$name" code)"; message="$(json_field "$name" message)"
  CHECKS=$((CHECKS + 1))
  if [[ "$(rc_of "$name")" -ne 0 || -s "$WORK/$name.err" ]]; then
    fail "$name: status $(rc_of "$name"), stderr [$(first_lines "$name" err)]"
  elif [[ "$ok" == true ]]; then
    pass "$name: $what"
  elif [[ "$code" =~ ^(EACCES|EROFS|ENOENT|EPERM)$ && "$message" != *$'\n'* && "$message" == *"$dir"* ]]; then
    pass "$name: clear error: $code: $message"
  else
    fail "$name: expected to have $what or a one-line EACCES/EROFS/ENOENT error naming $dir; got [$(first_lines "$name" out)]"
  fi
}

# Promise reads of snapshot files never need the temporary directory.
expect_read_correctly() {
  CHECKS=$((CHECKS + 1))
  if [[ "$(json_field "$1" ok)" == true && "$(rc_of "$1")" -eq 0 && ! -s "$WORK/$1.err" ]]; then pass "$1: read correctly"
  else fail "$1: status $(rc_of "$1"), [$(first_lines "$1" out)] [$(first_lines "$1" err)]"; fi
}

row_tmpdir() {
  local form kind dir name
  for form in readFile open; do
    name="tmpdir-$form-writable"
    dir="$(case_tmpdir "$name")"
    run_case "$name" env TMPDIR="$dir" RUR_EXECPATH="$EXE" "$EXE" "$FIXTURES/promise-read.js" "$form"
    expect_read_correctly "$name"
    expect_dir_empty "$name" "$dir"
    for kind in readonly missing; do
      name="tmpdir-$form-$kind"
      if [[ $kind == readonly ]]; then dir="$(readonly_tmpdir "$name")"; else dir="$(missing_tmpdir "$name")"; fi
      run_case "$name" "${AS_NOBODY[@]}" env TMPDIR="$dir" RUR_EXECPATH="$EXE" "$EXE" "$FIXTURES/promise-read.js" "$form"
      expect_read_correctly "$name"
      if [[ $kind == readonly ]]; then expect_dir_empty "$name" "$dir"; else expect_dir_missing "$name" "$dir"; fi
    done
  done
}

# A fixture app with a native addon, packaged by the image maker on the
# glibc-dynamic runtime (a static runtime cannot load shared objects).
build_addon_image() {
  [[ -x "$RUNTIME_DYN" ]] || { echo "missing $RUNTIME_DYN (run make first)"; return 1; }
  local headers
  headers="$(runtime_headers "$RUNTIME_DYN")"
  [[ -f "$headers/node_api.h" ]] || { echo "no node_api.h in $headers (run make first)"; return 1; }
  [[ -x "$IMAGE_TOOL" ]] || { echo "missing the image maker $IMAGE_TOOL"; return 1; }
  local app="$WORK/addon-app" addon
  cp -r "$FIXTURES/addon-app" "$app"
  addon="$app/node_modules/hello-addon"
  mkdir -p "$addon/build/Release"
  cp "$FIXTURES/hello-addon/package.json" "$FIXTURES/hello-addon/index.js" "$addon/"
  cc -shared -fPIC -O2 -Wall -Wextra -I"$headers" "$FIXTURES/hello-addon/hello.c" \
    -o "$addon/build/Release/hello.node" 2>&1 || { echo "the addon did not compile"; return 1; }
  "$IMAGE_TOOL" --runtime "$RUNTIME_DYN" --app "$app" --prelude "$LARVIX_ROOT/prelude" \
    --compress none --output "$WORK/addon-larvix" > "$WORK/addon-image.log" 2>&1 ||
    { echo "the image maker failed: $(tail -n 3 "$WORK/addon-image.log")"; return 1; }
}

row_addon() {
  local problem
  CHECKS=$((CHECKS + 1))
  if ! problem="$(build_addon_image)"; then fail "addon: fixture image not made: $problem"; return; fi
  pass "addon: fixture image made"
  local name=addon-writable dir
  dir="$(case_tmpdir "$name")"
  run_case "$name" env TMPDIR="$dir" "$WORK/addon-larvix"
  CHECKS=$((CHECKS + 1))
  if [[ "$(json_field "$name" greeting)" == "hello from the addon" && ! -s "$WORK/$name.err" ]]; then pass "$name: addon loaded"
  else fail "$name: [$(first_lines "$name" out)] [$(first_lines "$name" err)]"; fi
  # The addon cache under rur/ is kept on purpose; no extraction folder is.
  CHECKS=$((CHECKS + 1))
  if ls -d "$dir"/rur-* >/dev/null 2>&1; then fail "$name: a rur- folder was left: $(ls "$dir")"
  else pass "$name: no rur- folder left"; fi
  local kind
  for kind in readonly missing; do
    name="addon-$kind"
    if [[ $kind == readonly ]]; then dir="$(readonly_tmpdir "$name")"; else dir="$(missing_tmpdir "$name")"; fi
    run_case "$name" "${AS_NOBODY[@]}" env TMPDIR="$dir" "$WORK/addon-larvix"
    expect_ok_or_tmpdir_error "$name" "$dir" "loaded the addon"
    if [[ $kind == readonly ]]; then expect_dir_empty "$name" "$dir"
    elif [[ "$(json_field "$name" ok)" != true ]]; then expect_dir_missing "$name" "$dir"; fi
  done
}

# ---------------------------------------------------- descriptor row
row_descriptors() {
  local form name dir limit
  for form in sync callback promise; do
    name="descriptors-$form"
    dir="$(case_tmpdir "$name")"
    run_case "$name" bash -c 'ulimit -n 64 && exec env "$@"' _ TMPDIR="$dir" RUR_EXECPATH="$EXE" "$EXE" "$FIXTURES/fd-exhaust.js" "$form"
    CHECKS=$((CHECKS + 1))
    local code message before after again opened
    code="$(json_field "$name" code)"; message="$(json_field "$name" message)"
    before="$(json_field "$name" before)"; after="$(json_field "$name" after)"
    again="$(json_field "$name" worksAgain)"; opened="$(json_field "$name" opened)"
    if [[ "$(rc_of "$name")" -ne 0 || -s "$WORK/$name.err" ]]; then
      fail "$name: status $(rc_of "$name"), stderr [$(first_lines "$name" err)]"
    elif [[ "$code" != EMFILE ]]; then
      fail "$name: expected EMFILE after some opens, got code [$code] after $opened opens"
    elif [[ "$message" == *$'\n'* || "$message" != *"/snapshot/larvix/package.json"* ]]; then
      fail "$name: the EMFILE error should be one line naming the snapshot file; got [$message]"
    elif [[ "$before" != "$after" ]]; then
      fail "$name: descriptors before $before, after closing everything $after"
    elif [[ "$again" != true ]]; then
      fail "$name: reads and requires from the snapshot fail after the exhaustion"
    else
      pass "$name: EMFILE after $opened opens, named the file, all descriptors back, snapshot works"
    fi
    expect_dir_empty "$name" "$dir"
  done
  # Whole tool runs that load dozens of snapshot modules under low limits;
  # every limit around what a start needs must give the answer or one line.
  local ref; ref="$(reference lessc-version lessc --version)"
  for limit in 64 32 24 23 22 21 20 19 18 17 16 12 8; do
    name="descriptors-lessc-ulimit-$limit"
    dir="$(case_tmpdir "$name")"
    run_case "$name" bash -c 'ulimit -n "$1" && shift && exec env "$@"' _ "$limit" TMPDIR="$dir" "$EXE" lessc --version
    expect_correct_or_one_line_error "$name" "$ref"
    expect_dir_empty "$name" "$dir"
  done
}

# ------------------------------------------------------- closed pipe row
make_big_js() {
  local i
  for ((i = 0; i < 20000; i++)); do
    printf 'function f%d(a, b) { if (a > %d) { return b * %d + a; } return f%d(a + 1, b); }\n' "$i" "$i" "$i" "$i"
  done > "$WORK/big.js"
}

row_pipe() {
  make_big_js
  # name | uglifyjs arguments after the input
  local cases=("minify|-c -m" "beautify|-b")
  local entry name args ref dir rcs status
  for entry in "${cases[@]}"; do
    IFS='|' read -r name args <<< "$entry"
    name="pipe-$name"
    # shellcheck disable=SC2086
    ref="$(reference "$name" uglifyjs "$WORK/big.js" $args)"
    CHECKS=$((CHECKS + 1))
    if [[ "$(stat -c %s "$ref")" -gt 262144 ]]; then pass "$name: the output ($(stat -c %s "$ref") bytes) outgrows a pipe's buffer"
    else fail "$name: the reference output is too small to fill a pipe"; fi
    dir="$(case_tmpdir "$name")"
    timeout -k 5 "$CASE_TIMEOUT" bash -c 'TMPDIR="$1" "$2" uglifyjs "$3" $4 2> "$5" | head -c 10 > "$6"; echo "${PIPESTATUS[*]}" > "$7"' \
      _ "$dir" "$EXE" "$WORK/big.js" "$args" "$WORK/$name.err" "$WORK/$name.out" "$WORK/$name.rc"
    status=$?
    rcs="$(cat "$WORK/$name.rc" 2>/dev/null)"
    CHECKS=$((CHECKS + 1))
    if [[ $status -eq 124 || $status -eq 137 ]]; then fail "$name: hung (killed after ${CASE_TIMEOUT}s)"
    else pass "$name: ended (statuses $rcs)"; fi
    expect_eq "$name: the first ten bytes" "$(head -c 10 "$ref")" "$(cat "$WORK/$name.out")"
    CHECKS=$((CHECKS + 1))
    if [[ -s "$WORK/$name.err" ]]; then fail "$name: wrote to standard error: [$(first_lines "$name" err)]"
    else pass "$name: no error trace"; fi
    expect_dir_empty "$name" "$dir"
  done
}

# ------------------------------------------------------ concurrency row
row_concurrency() {
  # shellcheck source=bench/inputs.sh
  source "$LARVIX_ROOT/bench/inputs.sh"
  CHECKS=$((CHECKS + 1))
  if ! install_bench_inputs; then fail "concurrency: bootstrap 3.4.1 could not be installed"; return; fi
  pass "concurrency: bootstrap 3.4.1 installed"
  local input="$BENCH_INPUTS/bootstrap/less/bootstrap.less" ref dir i
  ref="$(reference bootstrap lessc "$input")"
  dir="$(case_tmpdir concurrency)"
  mkdir -p "$WORK/concurrent"
  local runs=()
  for ((i = 0; i < 64; i++)); do
    ( TMPDIR="$dir" timeout -k 5 600 "$EXE" lessc "$input" > "$WORK/concurrent/$i.out" 2> "$WORK/concurrent/$i.err"
      echo $? > "$WORK/concurrent/$i.rc" ) &
    runs+=($!)
  done
  # Only these: the fuzzer runs in the background too.
  wait "${runs[@]}"
  local same=0 bad=""
  for ((i = 0; i < 64; i++)); do
    if [[ "$(cat "$WORK/concurrent/$i.rc")" -eq 0 && ! -s "$WORK/concurrent/$i.err" ]] && cmp -s "$ref" "$WORK/concurrent/$i.out"; then
      same=$((same + 1))
    elif [[ -z "$bad" ]]; then
      bad="run $i: status $(cat "$WORK/concurrent/$i.rc"), stderr [$(head -c 300 "$WORK/concurrent/$i.err" | tr '\n' '|')]"
    fi
  done
  expect_eq "concurrency: runs with the correct output of 64" 64 "$same"
  [[ -n "$bad" ]] && echo "first differing $bad" >&2
  CHECKS=$((CHECKS + 1))
  if ls -d "$dir"/rur-* >/dev/null 2>&1; then fail "concurrency: rur- folders left: $(ls "$dir" | head -n 5 | tr '\n' ' ')"
  else pass "concurrency: no rur- folder left"; fi
  expect_dir_empty concurrency "$dir"
}

# ----------------------------------------------------- secure start row
row_secure() {
  local ref; ref="$(reference lessc-version lessc --version)"
  mkdir -p "$WORK/secure" "$WORK/marks" && chmod 777 "$WORK/marks"
  cp "$EXE" "$WORK/secure/larvix-setuid" && chmod 4755 "$WORK/secure/larvix-setuid"
  cp "$EXE" "$WORK/secure/larvix-plain-copy" && chmod 755 "$WORK/secure/larvix-plain-copy"
  local options="--require=$FIXTURES/evil-preload.js" name dir
  # Control: an ordinary copy does read NODE_OPTIONS, so the check below
  # can tell honoured from ignored.
  name=secure-control
  dir="$(case_tmpdir "$name")"
  run_case "$name" "${AS_NOBODY[@]}" env TMPDIR="$dir" NODE_OPTIONS="$options" HARDENING_MARK="$WORK/marks/control" \
    "$WORK/secure/larvix-plain-copy" lessc --version
  CHECKS=$((CHECKS + 1))
  if [[ -e "$WORK/marks/control" ]] || ! is_correct_output "$name" "$ref"; then
    pass "$name: an ordinary start reads NODE_OPTIONS"
  else
    fail "$name: NODE_OPTIONS had no visible effect on an ordinary start, so the secure case proves nothing"
  fi
  name=secure-setuid
  dir="$(case_tmpdir "$name")"
  run_case "$name" "${AS_NOBODY[@]}" env TMPDIR="$dir" NODE_OPTIONS="$options" HARDENING_MARK="$WORK/marks/setuid" \
    "$WORK/secure/larvix-setuid" lessc --version
  expect_correct_output "$name" "$ref"
  CHECKS=$((CHECKS + 1))
  if [[ -e "$WORK/marks/setuid" ]]; then fail "$name: the preload module named by NODE_OPTIONS ran"
  else pass "$name: NODE_OPTIONS ignored"; fi
  expect_dir_empty "$name" "$dir"
}

# ------------------------------------------------------------- fuzz row
# Started first and collected last: it runs beside the other rows.
start_fuzz() {
  local dir="$WORK/fuzz"
  mkdir -p "$dir/corpus" "$dir/seeds"
  if ! command -v clang++ >/dev/null 2>&1; then echo "clang++ is not installed" > "$dir/problem"; return; fi
  if ! clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -I"$LARVIX_ROOT/image" "$FIXTURES/fuzz/require_scanner_fuzzer.cc" "$LARVIX_ROOT/image/require_scanner.cc" \
      "$LARVIX_ROOT/image/js_lexer.cc" \
      -o "$dir/fuzzer" > "$dir/build.log" 2>&1; then
    echo "the fuzzer did not build: $(tail -n 3 "$dir/build.log")" > "$dir/problem"; return
  fi
  cp "$FIXTURES"/fuzz/seeds/*.js "$dir/seeds/"
  # A few real package scripts as seeds, so that mutation starts from code.
  local seed
  for seed in less/bin/lessc uglifycss/uglifycss-lib.js semver/semver.js mkdirp/index.js; do
    [[ -f "$APP/node_modules/$seed" ]] && cp "$APP/node_modules/$seed" "$dir/seeds/$(echo "$seed" | tr / _)"
  done
  mkdir -p "$LARVIX_BUILD/hardening-fuzz"
  "$dir/fuzzer" -max_total_time="$FUZZ_SECONDS" -max_len=8192 -timeout=10 -print_final_stats=1 \
    -dict="$FIXTURES/fuzz/js.dict" -artifact_prefix="$LARVIX_BUILD/hardening-fuzz/" \
    "$dir/corpus" "$dir/seeds" > "$dir/log" 2>&1 &
  FUZZ_PID=$!
}

finish_fuzz() {
  local dir="$WORK/fuzz"
  CHECKS=$((CHECKS + 1))
  if [[ -f "$dir/problem" ]]; then fail "fuzz: $(cat "$dir/problem")"; return; fi
  wait "$FUZZ_PID"; local status=$?
  FUZZ_PID=""
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | awk '{print $2}')"
  if [[ $status -eq 0 && -n "$runs" ]]; then
    pass "fuzz: require scanner, ${FUZZ_SECONDS}s, $runs executions, no crash"
  else
    fail "fuzz: the fuzzer ended with status $status (inputs kept in $LARVIX_BUILD/hardening-fuzz/): $(grep -E 'ERROR|SUMMARY|==[0-9]+==' "$dir/log" | head -n 5 | tr '\n' '|')"
  fi
}

# ---------------------------------------------------------- malformed row
row_malformed() {
  local m="$FIXTURES/malformed"
  # name | tool and arguments | status | stream | text the tool itself prints
  local cases=(
    "less-unclosed-paren|lessc --no-color $m/unclosed-paren.less|1|err|ParseError: Expected ')' in $m/unclosed-paren.less on line 2"
    "less-undefined-variable|lessc --no-color $m/undefined-variable.less|1|err|NameError: variable @no-such-colour is undefined"
    "js-missing-paren|uglifyjs $m/missing-paren.js -c -m|1|err|Parse error at $m/missing-paren.js:2,9"
    "js-unterminated-string|uglifyjs $m/unterminated-string.js -c -m|1|err|Parse error at $m/unterminated-string.js:1,15"
    "css-folder-as-input|uglifycss $m|1|err|uglifycss: unable to process \"$m\""
    "lint-unclosed-paren|lesslint $m/unclosed-paren.less|1|out|Unclosed bracket"
  )
  local entry name command status stream text dir
  for entry in "${cases[@]}"; do
    IFS='|' read -r name command status stream text <<< "$entry"
    dir="$(case_tmpdir "malformed-$name")"
    # shellcheck disable=SC2086  # the command words hold no blanks
    run_case "malformed-$name" env TMPDIR="$dir" "$EXE" $command
    expect_eq "malformed-$name: status through the launcher" "$status" "$(rc_of "malformed-$name")"
    CHECKS=$((CHECKS + 1))
    if grep -qF -- "$text" "$WORK/malformed-$name.$stream"; then pass "malformed-$name: the tool's own message"
    else fail "malformed-$name: [$text] not on std$stream: [$(first_lines "malformed-$name" "$stream")]"; fi
    expect_dir_empty "malformed-$name" "$dir"
  done
  # uglifycss accepts broken CSS as it is: through the launcher it must do
  # exactly what it does on its own.
  local file ref
  for file in unterminated.css unbalanced.css; do
    name="malformed-css-${file%.css}"
    ref="$(reference "$name" uglifycss "$m/$file")"
    dir="$(case_tmpdir "$name")"
    run_case "$name" env TMPDIR="$dir" "$EXE" uglifycss "$m/$file"
    expect_correct_output "$name" "$ref"
    expect_dir_empty "$name" "$dir"
  done
}

# -------------------------------------------------------------------- main
row_selected fuzz && start_fuzz
row_selected image && row_image
row_selected execpath && row_execpath
row_selected tmpdir && row_tmpdir
row_selected addon && row_addon
row_selected descriptors && row_descriptors
row_selected pipe && row_pipe
row_selected concurrency && row_concurrency
row_selected secure && row_secure
row_selected malformed && row_malformed
row_selected fuzz && finish_fuzz
finish
