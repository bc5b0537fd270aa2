#!/usr/bin/env bash
# Every section of the start-up script opens with the names it takes from
# which earlier section and the names it gives; the checker holds those
# lines against the code.  The real sections must pass, and each fault
# planted into a copy of them must be named, with its section.
source "$(dirname "$0")/../lib.sh"
REF="$(official_node)" || exit 1
CHECK="$LARVIX_ROOT/tests/image/lib/section_interfaces.js"
FORMAT="$LARVIX_ROOT/image/format.h"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

check_sections() { "$REF" --expose-internals "$CHECK" "$1" "$FORMAT" 2>&1; }

out="$(check_sections "$LARVIX_ROOT/prelude")" && checked_pass "the sections' interfaces agree with their code" \
  || checked_fail "the sections' interfaces disagree with their code: $(head -c 2000 <<<"$out")"

# A copy of the sections with one fault planted: CASE NAME | FILE | how
# (append: a line added at the end; replace: a sed expression) | what the
# checker must say.
planted=(
  "a name used but neither declared nor taken|snapshot/payload.js|append|const planted = findVirtualFileSystemEntry('/snapshot');|^snapshot/payload.js:[0-9]+: uses findVirtualFileSystemEntry, which it neither declares nor takes$"
  "a name taken from a section that does not give it|process/stdio.js|replace|s|^// Takes from process/first.js: |// Takes from process/first.js: builtinTakers, |^process/stdio.js: takes builtinTakers from process/first.js, which does not give it$"
  "a name taken from a later section|snapshot/flow.js|replace|s|^// Gives:|// Takes from modules/hooks.js: hooks\n// Gives:|^snapshot/flow.js: takes hooks from modules/hooks.js, a later section$"
  "a name given but not declared|snapshot/index.js|replace|s|^// Gives: |// Gives: plantedName, |^snapshot/index.js: gives plantedName, which it does not declare at its top level$"
  "a name of another section assigned|process/stdio.js|append|isMainThread = false;|^process/stdio.js:[0-9]+: assigns isMainThread, which process/first.js owns$"
  "a binding that can change, given|overlay/extraction.js|replace|s|^// Gives: |// Gives: privateFolder, |^overlay/extraction.js: gives privateFolder, a binding that can change "
  "a state field with a second writer|process/stdio.js|append|runState.projecting = true;|^runState.projecting has more than one writer: "
  "a state field the state object does not list|process/stdio.js|append|runState.planted = 1;|^process/stdio.js: assigns runState.planted, which it does not list$"
  "a late section using a name its caller does not pass|overlay/silent_watchers.js|append|void insideSnapshot;|^overlay/silent_watchers.js:[0-9]+: uses insideSnapshot, which it neither declares nor takes$"
  "a late section taking a name its caller does not pass|overlay/silent_watchers.js|replace|s|^// Takes from its caller: |// Takes from its caller: planted, |^overlay/silent_watchers.js: takes planted, which overlay/watchers.js does not pass$"
)
for row in "${planted[@]}"; do
  IFS='|' read -r name file how edit expected <<<"$row"
  copy="$tmp/$(tr ' ' '-' <<<"$name")"
  cp -r "$LARVIX_ROOT/prelude" "$copy"
  if [[ $how == append ]]; then
    printf '%s\n' "$edit" >> "$copy/$file"
  else
    # The expression's parts were split on '|': put them back together.
    IFS='|' read -r _ _ _ s_cmd pattern replacement expected <<<"$row"
    sed -i -E "$s_cmd|$pattern|$replacement|" "$copy/$file"
  fi
  out="$(check_sections "$copy")"; status=$?
  if [[ $status -ne 0 ]] && grep -Eq "$expected" <<<"$out"; then
    checked_pass "$name is found"
  else
    checked_fail "$name: status $status, expected a line /$expected/, got: $(head -c 600 <<<"$out")"
  fi
done

# A stack frame of the start-up script names a line of the one script the
# runtime compiles; the image's section table (larvix-image --inspect) leads
# back to the section file and its line.  A disk script that throws has the
# main-module step under it.
EXE="$LARVIX_BUILD/larvix"; need_file "$EXE"; need_file "$IMAGE_TOOL"
printf 'throw new Error("planted");\n' > "$tmp/throws.js"
frame="$(RUR_EXECPATH="$(realpath "$EXE")" "$EXE" "$tmp/throws.js" 2>&1 |
  grep -oE 'at loadMain \(rur/prelude/bootstrap\.js:[0-9]+:[0-9]+\)' | head -1)"
line="$(sed -E 's/.*:([0-9]+):[0-9]+\)$/\1/' <<<"$frame")"
column="$(sed -E 's/.*:([0-9]+)\)$/\1/' <<<"$frame")"
mapped="$("$IMAGE_TOOL" --inspect "$EXE" | awk -v l="${line:-0}" '
  $1 == "section" && $2 <= l { name = $3; first = $2 } END { if (name) print name, l - first + 1 }')"
read -r section local_line <<<"$mapped"
text="$(sed -n "${local_line:-0}p" "$LARVIX_ROOT/prelude/${section:-none}" 2>/dev/null)"
expect_eq "a frame of the start-up script maps to its section file" "modules/main_handover.js" "${section:-}"
expect_match "the mapped line and column are the frame's call" '^_load\(script, null, true\);$' \
  "${text:$((${column:-1} - 1))}"
finish
