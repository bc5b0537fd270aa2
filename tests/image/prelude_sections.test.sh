#!/usr/bin/env bash
# The start-up script's sections share one scope: a name declared at the top
# of two sections is one name, and the later function silently replaces the
# earlier one for every section (a const or let twice does not compile).
# Every listed section must exist, and no top-level name may be declared
# twice.  A late section is a function body of its own, with its own names,
# and must be strict code as the rest is.
source "$(dirname "$0")/../lib.sh"
PRELUDE="$LARVIX_ROOT/prelude"

mapfile -t sections < <(grep -v '^#' "$PRELUDE/sections.txt" | grep -v '^$' | grep -v '^late ')
mapfile -t late < <(sed -n 's/^late  *//p' "$PRELUDE/sections.txt")
for section in "${sections[@]}" "${late[@]}"; do
  [[ -f "$PRELUDE/$section" ]] && checked_pass "$section exists" || checked_fail "$section is listed but missing"
done
# A late section is compiled only when a run first needs it, so a syntax
# error in one would show only then.
REF="$(official_node)" || exit 1
for section in "${late[@]}"; do
  grep -q "^'use strict';$" "$PRELUDE/$section" && checked_pass "$section is strict code" \
    || checked_fail "$section (a late section) lacks 'use strict'"
  out="$("$REF" -e 'new Function(require("fs").readFileSync(process.argv[1], "utf8"))' "$PRELUDE/$section" 2>&1)" \
    && checked_pass "$section compiles as a function body" \
    || checked_fail "$section does not compile as a function body: $(head -c 300 <<<"$out")"
done

declared="$(for section in "${sections[@]}"; do
  grep -oE '^(async function\*? |function\*? |const |let |var |class )[A-Za-z_$][A-Za-z0-9_$]*' \
    "$PRELUDE/$section" 2>/dev/null | awk -v s="$section" '{ print $NF, s }'
done | sort)"
twice="$(awk '{ n[$1]++; where[$1] = where[$1] " " $2 } END { for (k in n) if (n[k] > 1) print k ":" where[k] }' <<<"$declared")"
expect_eq "no top-level name is declared by two sections" "" "$twice"
[[ $(wc -l <<<"$declared") -gt 100 ]] && checked_pass "the declarations were found" \
  || checked_fail "only $(wc -l <<<"$declared") top-level declarations found"
finish
