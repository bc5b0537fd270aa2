#!/usr/bin/env bash
# Native addons of the snapshot: a tiny addon (fixtures/addon-app/addon),
# built here against the runtime's headers, packaged in a fixture app under
# node_modules and outside it by the real image maker on the runtime variant
# that can load addons. Checks where each copy lands, that it is made once and
# owner-only, that racing processes share one copy, and that folders of
# another user (or open to others) are never used.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/lib/addon_app.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime-dyn"
HEADERS="$(runtime_headers "$RT")"
need_file "$RT"; need_file "$IMAGE_TOOL"; need_file "$HEADERS/node_api.h"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# --- the fixture app, with its addons built in place ------------------------
app="$tmp/app"
copy_addon_app "$app"
build_addon native-pkg "$app/node_modules/native-pkg/build/Release/hello.node"
mkdir -p "$app/node_modules/twin-pkg/build/Release"
cp "$app/node_modules/native-pkg/build/Release/hello.node" "$app/node_modules/twin-pkg/build/Release/"
build_addon scoped "$app/node_modules/@scope/scoped-pkg/lib/scoped.node"
build_addon lonely "$app/src/lonely.node"
build_addon bare "$app/node_modules/bare.node"
build_addon disk "$tmp/disk/hello.node"
build_addon planted "$tmp/planted.node"
rm -r "$app/addon"

mkdir -p "$tmp/bin"
package_app "the addon fixture" "$RT" "$app" "$tmp/bin/addons" --compress none

digest() { sha256sum "$1" | cut -d' ' -f1; }
H_PKG="$(digest "$app/node_modules/native-pkg/build/Release/hello.node")"
H_SCOPED="$(digest "$app/node_modules/@scope/scoped-pkg/lib/scoped.node")"
H_LONELY="$(digest "$app/src/lonely.node")"
H_BARE="$(digest "$app/node_modules/bare.node")"

# run TMPDIR LOADER... : a user start of the fixture, its bin.js loading them.
run() { local t="$1"; shift; TMPDIR="$t" "$tmp/bin/addons" "$@"; }
fresh() { local t="$tmp/t-$1"; mkdir -p "$t"; printf '%s' "$t"; }
listing() { (cd "$1" && ls -A | sort | tr '\n' ' '); }
# The folder rur: its hash folders, then LIST for the list of the
# executable's copies (named by the executable's identity) when it is there.
shared_listing() {
  (cd "$1" && ls -A | sed "s/^\.known-$(stat -c '%d-%i-%s' "$tmp/bin/addons")-[0-9]*-[0-9]*\.json\$/LIST/" |
    sort | tr '\n' ' ')
}

# --- where each kind of addon lands ------------------------------------------
t="$(fresh layout)"
#     loader | expected line
while IFS='|' read -r loader expected; do
  out="$(run "$t" "$loader" 2>&1)"
  expect_eq "$loader: loaded from its hash folder" "$expected" "$out"
done <<TABLE
package|package: native-pkg from $t/rur/$H_PKG/native-pkg/build/Release/hello.node
scoped|scoped: scoped from $t/rur/$H_SCOPED/@scope/scoped-pkg/lib/scoped.node
lonely|lonely: lonely from $t/rur/$H_LONELY/lonely.node
bare|bare: bare from $t/rur/$H_BARE/bare.node
TABLE
expect_eq "the package's other files travel with the addon" \
  "$(cat "$app/node_modules/native-pkg/data.txt")" "$(cat "$t/rur/$H_PKG/native-pkg/data.txt" 2>&1)"
expect_eq "the package's scripts travel with the addon" \
  "$(cat "$app/node_modules/native-pkg/index.js")" "$(cat "$t/rur/$H_PKG/native-pkg/index.js" 2>&1)"
expect_eq "only the scoped package is copied, not its scope's neighbours" \
  "scoped-pkg " "$(listing "$t/rur/$H_SCOPED/@scope")"
expect_eq "an addon outside any package travels alone" "lonely.node " "$(listing "$t/rur/$H_LONELY")"
expect_eq "the folder rur holds the hash folders and the list of copies, nothing else" \
  "$(printf '%s\n' "$H_PKG" "$H_SCOPED" "$H_LONELY" "$H_BARE" LIST | sort | tr '\n' ' ')" "$(shared_listing "$t/rur")"
expect_eq "the folder rur is owner-only" 700 "$(stat -c %a "$t/rur")"
expect_eq "a hash folder is owner-only" 700 "$(stat -c %a "$t/rur/$H_PKG")"
expect_eq "no extracted-copies folder is left behind" "rur " "$(listing "$t")"

# --- copied once: a second run, and two loads in one process ------------------
copy="$t/rur/$H_PKG/native-pkg/build/Release/hello.node"
before="$(stat -c '%i %Y' "$copy")"
out="$(run "$t" package twice 2>&1)"
expect_eq "a later process loads the existing copy" \
  "package: native-pkg from $copy
twice: native-pkg native-pkg from nothing new" "$out"
expect_eq "the existing copy is not written again" "$before" "$(stat -c '%i %Y' "$copy")"
expect_eq "no staging folder is left" "$(listing "$t/rur/$H_PKG")" "native-pkg "

# --- the same bytes in another package ----------------------------------------
out="$(run "$t" twin 2>&1)"
expect_eq "the same bytes in another package share the hash folder" \
  "twin: native-pkg from $t/rur/$H_PKG/twin-pkg/build/Release/hello.node" "$out"
expect_eq "both packages lie in the one hash folder" "native-pkg twin-pkg " "$(listing "$t/rur/$H_PKG")"
expect_eq "the first copy stays as it was" "$before" "$(stat -c '%i %Y' "$copy")"

# --- racing processes --------------------------------------------------------
t="$(fresh race)"
pids=()
for i in $(seq 1 8); do
  run "$t" package twin > "$tmp/race.$i" 2>&1 & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
want="package: native-pkg from $t/rur/$H_PKG/native-pkg/build/Release/hello.node
twin: native-pkg from $t/rur/$H_PKG/twin-pkg/build/Release/hello.node"
for i in $(seq 1 8); do
  expect_eq "racing process $i loads the shared copy" "$want" "$(cat "$tmp/race.$i")"
done
expect_eq "racing processes leave one hash folder" "$H_PKG LIST " "$(shared_listing "$t/rur")"
expect_eq "racing processes leave no staging folder" "native-pkg twin-pkg " "$(listing "$t/rur/$H_PKG")"

# --- folders that are not this user's alone ------------------------------------
private_re() { printf '^package: native-pkg from %s/rur-[A-Za-z0-9]{6}/%s/native-pkg/build/Release/hello.node$' "$1" "$H_PKG"; }
if [[ $(id -u) -eq 0 ]]; then
  other=65534
  t="$(fresh foreign-hash)"; mkdir -m 700 "$t/rur"; mkdir -m 700 "$t/rur/$H_PKG"; chown "$other" "$t/rur/$H_PKG"
  out="$(run "$t" package 2>&1)"
  expect_match "a hash folder of another user: private copy" "$(private_re "$t")" "$out"
  expect_eq "a hash folder of another user is left as it was" "$other " "$(stat -c %u "$t/rur/$H_PKG") $(listing "$t/rur/$H_PKG")"

  t="$(fresh foreign-root)"; mkdir -m 700 "$t/rur"; chown "$other" "$t/rur"
  out="$(run "$t" package 2>&1)"
  expect_match "a folder rur of another user: private copy" "$(private_re "$t")" "$out"
  expect_eq "a folder rur of another user is left as it was" "" "$(listing "$t/rur")"
else
  echo "skip: the cases with another user's folders need root"
fi
t="$(fresh open-root)"; mkdir "$t/rur"; chmod 777 "$t/rur"
out="$(run "$t" package 2>&1)"
expect_match "a folder rur that others can write to: private copy" "$(private_re "$t")" "$out"
expect_eq "a folder rur that others can write to is left as it was" "" "$(listing "$t/rur")"
expect_eq "the private copy is gone when the process has ended" "rur " "$(listing "$t")"

# --- a setuid start -------------------------------------------------------------
# A setuid copy (of uid 1234 here) started by another user runs with its
# owner's rights, and the runtime gives it /tmp whatever TMPDIR says; each
# case binds a /tmp of its own over the real one in a private mount
# namespace. The shared folders are this process's only when they belong
# to the effective user: a folder of the user who started it may hold
# anything that user put there.
if [[ $(id -u) -eq 0 ]]; then
  # setuid_case NAME: a /tmp for the case, with the setuid copy in bin/.
  setuid_case() {
    local root="$tmp/setuid-$1/tmp"
    mkdir -p "$root/bin" && chmod 755 "$tmp/setuid-$1" && chmod 1777 "$root"
    cp "$tmp/bin/addons" "$root/bin/addons" && chown 1234 "$root/bin/addons" && chmod 4755 "$root/bin/addons"
    printf '%s' "$root"
  }
  run_setuid() { # ROOT LOADER...
    local root="$1"; shift
    unshare -m --propagation private sh -c \
      'mount --bind "$1" /tmp && shift && exec setpriv --reuid=65534 --regid=65534 --clear-groups -- /tmp/bin/addons "$@"' \
      _ "$root" "$@"
  }
  root="$(setuid_case made-here)"
  out="$(run_setuid "$root" package 2>&1)"
  expect_eq "a setuid start uses the shared folder it made" \
    "package: native-pkg from /tmp/rur/$H_PKG/native-pkg/build/Release/hello.node" "$out"
  expect_eq "the shared folder belongs to the effective user" "1234 700" "$(stat -c '%u %a' "$root/rur" 2>&1)"

  root="$(setuid_case callers-folder)"
  planted="$root/rur/$H_PKG/native-pkg/build/Release"
  mkdir -p "$planted" && cp "$tmp/planted.node" "$planted/hello.node"
  chmod -R 755 "$root/rur" && chown -R 65534:65534 "$root/rur"
  out="$(run_setuid "$root" package 2>&1)"
  expect_match "a setuid start never loads from a folder of the user who started it" \
    "^package: native-pkg from /tmp/rur-[A-Za-z0-9]{6}/$H_PKG/native-pkg/build/Release/hello.node$" "$out"
  expect_eq "the caller's folder is left as it was, the private copy is gone" \
    "65534 bin rur " "$(stat -c %u "$root/rur/$H_PKG") $(listing "$root")"
else
  echo "skip: the setuid cases need root"
fi

# --- the private copy is removed however the process ends -------------------
OFFICIAL="$(official_node)" || exit 1
# ending | signal sent (or none) | the last line expected
while IFS='|' read -r ending signal last; do
  t="$(fresh "ends-$ending-$signal")"; mkdir "$t/rur"; chmod 777 "$t/rur"
  if [[ $signal == none ]]; then
    run "$t" package "$ending" > /dev/null 2>&1; out="status $?"
  else
    out="$(TMPDIR="$t" "$OFFICIAL" "$LARVIX_ROOT/tests/interrupted.js" "$signal" waiting "$tmp/bin/addons" package "$ending" 2>/dev/null)"
    out="${out##*$'\n'}"
  fi
  expect_eq "a private copy, then $ending ($signal): how the process ended, and nothing left" \
    "$last | rur " "$out | $(listing "$t")"
done <<TABLE
exit|none|status 3
throw|none|status 1
wait|SIGINT|signal SIGINT
wait|SIGTERM|signal SIGTERM
wait|SIGHUP|signal SIGHUP
raise-again|SIGINT|signal SIGINT
own-handler|SIGINT|status 0
TABLE
t="$(fresh own-handler-output)"; mkdir "$t/rur"; chmod 777 "$t/rur"
expect_eq "a program's own signal handler still runs" "handled" \
  "$(TMPDIR="$t" "$OFFICIAL" "$LARVIX_ROOT/tests/interrupted.js" SIGINT waiting "$tmp/bin/addons" package own-handler 2>/dev/null | grep -x handled)"

# --- no temporary directory to copy into ------------------------------------
t="$(fresh missing)/not-there"
out="$(run "$t" package 2>&1)"
expect_eq "a missing temporary directory: one line naming the folder, no hint" \
  "package: ENOENT: ENOENT: no such file or directory, mkdir '$t/rur'" "$out"
CHECKS=$((CHECKS + 1))
if [[ -e "$t" ]]; then fail "a missing temporary directory was made"; else pass "a missing temporary directory stays missing"; fi

# --- disk paths pass through ---------------------------------------------------
t="$(fresh disk)"
out="$(DISK_ADDON="$tmp/disk/hello.node" run "$t" disk 2>&1)"
expect_eq "a disk addon loads from where it lies" "disk: disk from $tmp/disk/hello.node" "$out"
expect_eq "a disk addon makes no copy" "" "$(listing "$t")"
finish
