#!/usr/bin/env bash
# A setuid (or setgid) copy of the executable, started by another user, runs
# with its owner's rights while the environment and the arguments are the
# caller's. Nothing the caller names may run: not code given to -e or -p
# after asking for a plain runtime (RUR_EXECPATH=RUR_INVOKE_NODEJS), not a
# disk script named behind the self-spawn mark (RUR_EXECPATH=the executable)
# nor as a tool name with a path. An ordinary copy started the same way
# shows that the marks do reach the program otherwise.
#
# A host that honours the plain-runtime request in every mode omits its
# marker, and the runtime then reads the caller's arguments as its own
# options; such a start must end with one line. A host that ignores
# RUR_EXECPATH in a privileged start runs the carried tools as usual. Both
# pass here: what counts is that no caller's code runs.
source "$(dirname "$0")/../lib.sh"
EXE="$(realpath "${LARVIX_EXE:-$LARVIX_BUILD/larvix}")"
need_file "$EXE"
[[ $(id -u) -eq 0 ]] || { echo "FAIL: the setuid cases need root (to give the copy away)" >&2; exit 1; }
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -m 777 "$work/marks"

# The copies: owned by uid (gid) 1234, which the caller is not.
cp "$EXE" "$work/setuid" && chown 1234:1234 "$work/setuid" && chmod 4755 "$work/setuid"
cp "$EXE" "$work/setgid" && chown 1234:1234 "$work/setgid" && chmod 2755 "$work/setgid"
cp "$EXE" "$work/ordinary" && chown 1234:1234 "$work/ordinary" && chmod 755 "$work/ordinary"

# The caller's code: it leaves a file named after its case and says so.
printf 'require("fs").writeFileSync(process.env.MARK, "");\nconsole.log("CALLER CODE RAN");\n' > "$work/x.js"
chmod 644 "$work/x.js"
CODE='require("fs").writeFileSync(process.env.MARK, ""); console.log("CALLER CODE RAN")'
LESSC_VERSION='lessc 4.1.2 (Less Compiler) [JavaScript]'

# run_as_caller NAME COPY MARK ARG...: COPY started by nobody with
# RUR_EXECPATH set to MARK (none: unset; self: the copy's own path); output
# in $work/NAME.{out,err,rc}.
run_as_caller() {
  local name="$1" copy="$work/$2" mark="$3" env_mark=()
  shift 3
  case "$mark" in
    none) ;;
    self) env_mark=("RUR_EXECPATH=$copy") ;;
    *) env_mark=("RUR_EXECPATH=$mark") ;;
  esac
  (cd "$work" && timeout -k 5 120 "${AS_NOBODY[@]}" env -u RUR_EXECPATH "${env_mark[@]}" \
     MARK="$work/marks/$name" "$copy" "$@" > "$work/$name.out" 2> "$work/$name.err" < /dev/null)
  echo $? > "$work/$name.rc"
}
outcome() { printf 'status %s, stdout [%s], stderr [%s]' "$(cat "$work/$1.rc")" \
  "$(head -c 300 "$work/$1.out" | tr '\n' '|')" "$(head -c 300 "$work/$1.err" | tr '\n' '|')"; }

caller_code_ran() {
  [[ -e "$work/marks/$1" ]] || grep -q 'CALLER CODE RAN' "$work/$1.out" "$work/$1.err"
}
# Non-zero status, nothing on standard output, one line on standard error.
refused_with_one_line() {
  [[ "$(cat "$work/$1.rc")" -ne 0 && ! -s "$work/$1.out" ]] &&
    [[ "$(grep -c . "$work/$1.err")" -eq 1 && "$(wc -l < "$work/$1.err")" -le 1 ]]
}
ran_the_tool() {
  [[ "$(cat "$work/$1.rc")" -eq 0 && "$(cat "$work/$1.out")" == "$LESSC_VERSION" && ! -s "$work/$1.err" ]]
}

#     case | copy | RUR_EXECPATH | arguments | expected
# expected: refused (one line, no caller code), refused-or-tool (that, or
# the tool's own output: never a plain runtime), ran (the control).
while IFS='|' read -r name copy mark args expected; do
  [[ -z "$name" ]] && continue
  eval "set -- $args"
  run_as_caller "$name" "$copy" "$mark" "$@"
  CHECKS=$((CHECKS + 1))
  case "$expected" in
    refused)
      if ! caller_code_ran "$name" && refused_with_one_line "$name"; then
        pass "$name: refused with one line: $(head -c 200 "$work/$name.err")"
      else fail "$name: expected a one-line refusal and no caller code; got $(outcome "$name")"; fi ;;
    refused-or-tool)
      if caller_code_ran "$name"; then fail "$name: the caller's code ran: $(outcome "$name")"
      elif refused_with_one_line "$name"; then pass "$name: refused with one line: $(head -c 200 "$work/$name.err")"
      elif ran_the_tool "$name"; then pass "$name: the carried tool ran, not a plain runtime"
      else fail "$name: neither a one-line refusal nor the tool's output; got $(outcome "$name")"; fi ;;
    ran)
      if caller_code_ran "$name"; then pass "$name: the caller's code ran in an ordinary start"
      else fail "$name: the control did not run the caller's code, so the cases above prove nothing; got $(outcome "$name")"; fi ;;
  esac
done <<TABLE
setuid-plain-eval|setuid|RUR_INVOKE_NODEJS|-e '$CODE'|refused
setuid-plain-print|setuid|RUR_INVOKE_NODEJS|-p '$CODE'|refused
setuid-plain-disk-script|setuid|RUR_INVOKE_NODEJS|$work/x.js|refused
setuid-plain-tool|setuid|RUR_INVOKE_NODEJS|lessc --version|refused-or-tool
setuid-self-mark-disk-script|setuid|self|$work/x.js|refused
setuid-self-mark-eval|setuid|self|-e '$CODE'|refused
setuid-path-out-of-the-tree|setuid|none|../../../../../../../..$work/x.js|refused
setuid-absolute-path|setuid|none|$work/x.js|refused
setuid-tool|setuid|none|lessc --version|refused-or-tool
setgid-plain-eval|setgid|RUR_INVOKE_NODEJS|-e '$CODE'|refused
setgid-self-mark-disk-script|setgid|self|$work/x.js|refused
ordinary-plain-eval|ordinary|RUR_INVOKE_NODEJS|-e '$CODE'|ran
ordinary-self-mark-disk-script|ordinary|self|$work/x.js|ran
TABLE

# A privileged start of a carried tool works as ever.
expect_eq "setuid-tool: the tool's own output" "$LESSC_VERSION" "$(cat "$work/setuid-tool.out")"
finish
