#!/usr/bin/env bash
# The snapshot is a read-only file system to the letter: every call of the
# table read_only/calls.js (sync, callback and promise forms of the calls
# that write, copy, open folders, watch or ask for file-system figures) has
# the outcome that the official node gets for the same call on a read-only
# bind mount of the same app tree, and nothing is written on the disk under
# /snapshot.  What the calls copy out to the disk is compared as well.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
EXE="$LARVIX_BUILD/larvix"
STOCK="${LARVIX_STOCK_NODE:-$(command -v node)}"
need_file "$EXE"
[[ -x "$STOCK" ]] || { echo "FAIL: no reference node" >&2; exit 1; }
[[ -e /snapshot ]] && { echo "FAIL: /snapshot exists on the disk; the comparison needs it absent" >&2; exit 1; }
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/mnt/snapshot/larvix"

# The tree a run left in DISK: names, types, modes and contents.
disk_tree() {
  (cd "$1" && find . -mindepth 1 -printf '%P %y %m\n' | sort &&
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

run_official() {
  rm -rf "$tmp/disk" && mkdir "$tmp/disk"
  unshare -m bash -c '
    mount --make-rprivate / &&
    mount --bind "$1" "$2" && mount -o remount,ro,bind "$2" &&
    "$3" "$4" "$5" "$6"' _ "$LARVIX_ROOT/app" "$tmp/mnt/snapshot/larvix" "$STOCK" \
    "$here/read_only/calls.js" "$tmp/mnt" "$tmp/disk" > "$tmp/official.out" 2> "$tmp/official.err"
}

run_packaged() {
  rm -rf "$tmp/disk" && mkdir "$tmp/disk"
  LARVIX_BUILD="$LARVIX_BUILD" bash "$LARVIX_ROOT/tests/run-in-larvix.sh" "$here/read_only/calls.js" "" "$tmp/disk" \
    > "$tmp/packaged.out" 2> "$tmp/packaged.err"
}

run_official || { cat "$tmp/official.err" >&2; fail "the official node's run of the call table"; finish; }
disk_tree "$tmp/disk" > "$tmp/official.tree"
run_packaged || { cat "$tmp/packaged.err" >&2; fail "the packaged run of the call table"; }
disk_tree "$tmp/disk" > "$tmp/packaged.tree"

CHECKS=$((CHECKS + 1))
if [[ -e /snapshot ]]; then
  fail "calls on snapshot paths wrote on the disk: $(find /snapshot | head -5 | tr '\n' ' ')"
  rm -rf /snapshot
else
  pass "nothing was written under /snapshot on the disk"
fi

total="$(wc -l < "$tmp/official.out")"
expect_eq "both runs answered every call" "$total" "$(wc -l < "$tmp/packaged.out")"
expect_same_lines "$tmp/official.out" "$tmp/packaged.out"

CHECKS=$((CHECKS + 1))
if diff "$tmp/official.tree" "$tmp/packaged.tree" > "$tmp/tree.diff"; then
  pass "what the calls copied out matches the official node's copies"
else
  fail "the copies on the disk differ:"$'\n'"$(head -40 "$tmp/tree.diff")"
fi
finish
