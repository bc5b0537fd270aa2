#!/usr/bin/env bash
# Programs that packages ship, started from the snapshot: a tiny program
# (built here) that needs a library of another package through an $ORIGIN
# search path, a script written for the runtime, a file without the x bit
# and a missing one, started in every way child_process offers
# (fixtures/programs-app/src/bin.js).  From both compression modes the
# packaged app must print what the official node prints running the same
# tree on disk.  Then the copies: content-named, owner-only, made once and
# reused, repaired when damaged, made once by racing first runs, and never
# made through a link or in a folder of another user.
source "$(dirname "$0")/../lib.sh"
fixture_suite

app="$tmp/app"
cp -r "$here/fixtures/programs-app" "$app"
mv "$app/packages" "$app/node_modules"
lib="$app/node_modules/@tools/word-lib/lib"
mkdir -p "$lib" "$app/node_modules/.bin"
gcc -shared -fPIC -O2 -Wall -Werror -DWORD='"word"' -Wl,-soname,libword.so \
  -o "$lib/libword.so" "$app/native/word.c"
gcc -O2 -Wall -Werror -o "$app/node_modules/@tools/tool-pkg/bin/tool" "$app/native/tool.c" \
  -L"$lib" -lword -Wl,--disable-new-dtags,-rpath,'$ORIGIN/../../word-lib/lib'
ln -s ../@tools/tool-pkg/bin/run.js "$app/node_modules/.bin/tool-run"
rm -r "$app/native"

for mode in none brotli; do
  package_app "the programs fixture ($mode)" "$RT" "$app" "$tmp/programs-$mode" --compress "$mode"
done
mv "$app" "$tmp/moved"
tree="$tmp/moved"
EXE="$tmp/programs-none"

# The script for the runtime runs on whatever "node" the system has; here
# that is the official node.
mkdir -p "$tmp/path" && ln -s "$REF" "$tmp/path/node"
fresh() { local t="$tmp/t-$1"; rm -rf "$t"; mkdir -p "$t"; printf '%s' "$t"; }
listing() { (cd "$1" && ls -A | LC_ALL=C sort | tr '\n' ' '); }
# The shared folder without the list of this executable's copies.
copies() { (cd "$1" && ls -A | grep -v '^\.known-' | LC_ALL=C sort | tr '\n' ' '); }
normalise() { sed -e "s|$tree|TREE|g" -e "s|/snapshot/larvix|TREE|g"; }
run() { # run TMPDIR official|packaged|EXE ARG...
  local t="$1" how="$2"; shift 2
  case "$how" in
    official) TMPDIR="$t" PATH="$tmp/path:$PATH" "$REF" "$tree/src/bin.js" "$@" ;;
    *) TMPDIR="$t" PATH="$tmp/path:$PATH" "$how" "$@" ;;
  esac
}

# --- the same lines as on disk, from both compression modes ----------------
want="$(run "$(fresh official)" official 2>&1 | normalise; echo "status ${PIPESTATUS[0]}")"
expect_match "the official node runs every case" 'modes and access: 755 x, 755 x, 644 EACCES' "$want"
for mode in none brotli; do
  got="$(run "$(fresh "$mode")" "$tmp/programs-$mode" 2>&1 | normalise; echo "status ${PIPESTATUS[0]}")"
  while IFS= read -r line; do
    name="${line%%: *}"
    expect_eq "$mode: $name" "$line" "$(grep -F -x -- "$line" <<< "$got" || grep -F -- "$name: " <<< "$got" || echo "(no line)")"
  done <<< "$want"
done
expect_eq "execve: the process becomes the tool" "$(run "$(fresh official)" official execve 2>&1)" \
  "$(run "$(fresh execve)" "$EXE" execve 2>&1)"

# --- where the copy lies --------------------------------------------------------
digest() { sha256sum "$1" | cut -d' ' -f1; }
TOOL_AT="@tools/tool-pkg/bin/tool"
LIB_AT="@tools/word-lib/lib/libword.so"
H="$(printf '%s\n%s\n%s\n%s\n' "$TOOL_AT" "$(digest "$tree/node_modules/$TOOL_AT")" \
  "$LIB_AT" "$(digest "$tree/node_modules/$LIB_AT")" | sha256sum | cut -d' ' -f1)"
t="$(fresh layout)"
run "$t" "$EXE" spawnSync > /dev/null 2>&1
copy="$t/rur/$H/$TOOL_AT"
expect_eq "the program and its library lie in a folder named by their bytes" "$H " "$(copies "$t/rur")"
known="$(cd "$t/rur" && ls -A | grep '^\.known-')"
expect_match "beside it, the list of the executable's copies, named by its identity" \
  "^\.known-$(stat -c '%d-%i-%s' "$EXE")-[0-9]+-[0-9]+\.json\$" "$known"
expect_eq "the copy is a plain file with the stored mode" "regular file 755" "$(stat -c '%F %a' "$copy" 2>&1)"
expect_eq "the copy holds the stored bytes" "$(digest "$tree/node_modules/$TOOL_AT")" "$(digest "$copy")"
expect_eq "the library lies at its place beside it" "$(digest "$tree/node_modules/$LIB_AT")" \
  "$(digest "$t/rur/$H/$LIB_AT")"
expect_eq "the folders are owner-only" "700 700 700" \
  "$(stat -c %a "$t/rur" "$t/rur/$H" "$t/rur/$H/@tools/tool-pkg/bin" | tr '\n' ' ' | sed 's/ $//')"
expect_eq "the hash folder holds the two packages and no staging folder" "tool-pkg word-lib " \
  "$(listing "$t/rur/$H/@tools")"
expect_eq "no private folder is left" "rur " "$(listing "$t")"

# --- reused, and repaired when damaged ---------------------------------------
before="$(stat -c '%i %Y' "$copy")"
run "$t" "$EXE" spawn execSync > /dev/null 2>&1
expect_eq "a later run starts the existing copy" "$before" "$(stat -c '%i %Y' "$copy")"
want_line="$(run "$(fresh official)" official spawnSync 2>&1)"
#  damage | what is done to the copy
while IFS='|' read -r damage how; do
  eval "$how"
  expect_eq "$damage: the run still works" "$want_line" "$(run "$t" "$EXE" spawnSync 2>&1)"
  expect_eq "$damage: the copy is made again" "regular file 755 $(digest "$tree/node_modules/$TOOL_AT")" \
    "$(stat -c '%F %a' "$copy") $(digest "$copy")"
done <<'TABLE'
the x bit taken away|chmod 644 "$copy"
cut short|truncate -s 100 "$copy"
a link in its place|rm "$copy"; printf 'kept\n' > "$tmp/aside"; ln -s "$tmp/aside" "$copy"
a folder in its place|rm "$copy"; mkdir "$copy"
the list of copies damaged|printf '{"broken' > "$t/rur/$known"
the list naming a file outside|printf '{"/snapshot/larvix/node_modules/%s":{"hash":"%s","target":"../../aside","files":[]}}' "$TOOL_AT" "$H" > "$t/rur/$known"
TABLE
expect_eq "a link in the copy's place is replaced, not written through" "kept" "$(cat "$tmp/aside")"
rm -f "$t/rur/$H/$LIB_AT"
expect_eq "a library gone from the copy: the run still works" "$want_line" "$(run "$t" "$EXE" spawnSync 2>&1)"
expect_eq "and the library is back" "$(digest "$tree/node_modules/$LIB_AT")" "$(digest "$t/rur/$H/$LIB_AT")"

# --- racing first runs -----------------------------------------------------------
t="$(fresh race)"
pids=()
for i in $(seq 1 8); do
  run "$t" "$EXE" spawnSync execFileSync > "$tmp/race.$i" 2>&1 & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
race_want="$(run "$(fresh official)" official spawnSync execFileSync 2>&1)"
for i in $(seq 1 8); do
  expect_eq "racing first run $i starts the program" "$race_want" "$(cat "$tmp/race.$i")"
done
expect_eq "racing first runs leave one copy" "$H " "$(copies "$t/rur")"
expect_eq "racing first runs leave no staging folder" "tool-pkg word-lib |bin |tool " \
  "$(listing "$t/rur/$H/@tools")|$(listing "$t/rur/$H/@tools/tool-pkg")|$(listing "$t/rur/$H/@tools/tool-pkg/bin")"

# --- the extraction place is not this user's alone ----------------------------
# case | set-up in $t (the temporary folder) | what must stay as it was
private_cases="$(cat <<'TABLE'
a link in place of rur|mkdir -m 700 "$tmp/elsewhere-$n"; ln -s "$tmp/elsewhere-$n" "$t/rur"|listing "$tmp/elsewhere-$n"
a link in place of the hash folder|mkdir -m 700 "$t/rur" "$tmp/elsewhere-$n"; ln -s "$tmp/elsewhere-$n" "$t/rur/$H"|listing "$tmp/elsewhere-$n"
a folder rur that others can write to|mkdir -m 777 "$t/rur"; chmod 777 "$t/rur"|listing "$t/rur"
TABLE
)"
if [[ $(id -u) -eq 0 ]]; then
  private_cases+=$'\n''a folder rur of another user|mkdir -m 700 "$t/rur"; chown 65534 "$t/rur"|listing "$t/rur"'
  private_cases+=$'\n''a hash folder of another user|mkdir -m 700 "$t/rur" "$t/rur/$H"; chown 65534 "$t/rur/$H"|listing "$t/rur/$H"; stat -c %u "$t/rur/$H"'
else
  echo "skip: the cases with another user's folders need root"
fi
n=0
while IFS='|' read -r case setup kept; do
  n=$((n + 1)); t="$(fresh "private-$n")"
  eval "$setup"
  before="$(eval "$kept")"
  out="$(run "$t" "$EXE" spawnSync 'modes and access' 2>&1)"
  expect_eq "$case: the program still starts" "$(run "$(fresh official)" official spawnSync 'modes and access' 2>&1 | normalise)" \
    "$(normalise <<< "$out")"
  expect_eq "$case: left as it was" "$before" "$(eval "$kept")"
  expect_eq "$case: the private copy is gone when the process has ended" "rur " "$(listing "$t")"
done <<< "$private_cases"

# The private copy, seen while the parent still runs: in its own
# rur-XXXXXX folder.
t="$(fresh private-path)"; mkdir -m 777 "$t/rur"; chmod 777 "$t/rur"
cat > "$tmp/where.js" <<'JS'
const cp = require('child_process');
const tool = '/snapshot/larvix/node_modules/@tools/tool-pkg/bin/tool';
const child = cp.spawnSync(tool, [], { encoding: 'utf8' });
console.log(child.stdout.trim(), require('fs').readdirSync(process.env.TMPDIR).sort().join(' '));
JS
expect_match "a private copy lies in the process's own folder" '^tool\(word\) \[\] rur rur-[A-Za-z0-9]{6}$' \
  "$(TMPDIR="$t" RUR_EXECPATH="$EXE" "$EXE" "$tmp/where.js" 2>&1)"
finish
