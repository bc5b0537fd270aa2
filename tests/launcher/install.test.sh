#!/usr/bin/env bash
# app/install.sh on copies of the app folder: a clean install gives the
# expected tree, a tree that matches its stamp is left alone, installs that
# run at the same time give one tree, and an install that npm ci leaves
# incomplete fails without touching the folder (the suites' own trees too).
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# A checkout holding what app/install.sh needs, at CHECKOUT/app.
copy_app() {
  mkdir -p "$1/app/src" "$1/harness"
  cp "$LARVIX_ROOT/app/package.json" "$LARVIX_ROOT/app/package-lock.json" "$LARVIX_ROOT/app/install.sh" "$1/app/"
  cp "$LARVIX_ROOT/app/src/bin.js" "$LARVIX_ROOT/app/src/index.js" "$1/app/src/"
  cp "$LARVIX_ROOT/harness/pinned-tree.sh" "$1/harness/"
}

# check_tree NAME CHECKOUT: the tree test passes on CHECKOUT's tree, and the
# install left no temporary folder.
check_tree() {
  if LARVIX_ROOT="$2" node --test "$here/tree.cases.js" > "$scratch/$1-tree.log" 2>&1; then
    checked_pass "$1: the tree is the expected one"
  else
    cat "$scratch/$1-tree.log" >&2; checked_fail "$1: the tree differs from the expected one"
  fi
  [[ -z "$(ls -d "$2"/app/.install.* 2>/dev/null)" ]] && checked_pass "$1: no temporary folder left" \
    || checked_fail "$1: the install left its temporary folder"
}

# 1. A clean install into an empty copy: the tree test passes on it.
copy_app "$scratch/clean"
if bash "$scratch/clean/app/install.sh" > "$scratch/clean.log" 2>&1; then
  check_tree "clean install" "$scratch/clean"
else
  cat "$scratch/clean.log" >&2; checked_fail "clean install failed"
fi

# 2. A second run finds the stamp matching and leaves the tree as it is.
if [[ -d "$scratch/clean/app/node_modules" ]]; then
  before="$(stat -c %i "$scratch/clean/app/node_modules")"
  out="$(bash "$scratch/clean/app/install.sh" 2>&1)" && checked_pass "second run" || checked_fail "second run failed: $out"
  expect_match "second run skips" "nothing to do" "$out"
  expect_eq "second run keeps node_modules" "$before" "$(stat -c %i "$scratch/clean/app/node_modules")"
fi

# 3. Two forced installs at the same time: each waits for the other, and
#    the tree is whole (no node_modules moved into node_modules).
copy_app "$scratch/twice"
bash "$scratch/twice/app/install.sh" --force > "$scratch/twice-1.log" 2>&1 & first=$!
bash "$scratch/twice/app/install.sh" --force > "$scratch/twice-2.log" 2>&1 & second=$!
if wait "$first" && wait "$second"; then
  check_tree "two installs at once" "$scratch/twice"
  [[ ! -e "$scratch/twice/app/node_modules/node_modules" ]] && checked_pass "two installs at once: one tree" \
    || checked_fail "two installs at once: node_modules holds another node_modules"
else
  cat "$scratch"/twice-*.log >&2; checked_fail "two installs at once: one failed"
fi

# 4. A lockfile naming a version that does not exist for an optional package
#    (tweetnacl, under less's optional request tree): npm ci drops that
#    subtree and still reports success; the install must fail and leave the
#    folder without node_modules or stamp.
copy_app "$scratch/broken"
sed -i 's/"version": "0.14.5"/"version": "0.14.999"/' "$scratch/broken/app/package-lock.json"
grep -q '"version": "0.14.999"' "$scratch/broken/app/package-lock.json" || { fail "could not break the lockfile copy"; finish; }
if bash "$scratch/broken/app/install.sh" > "$scratch/broken.log" 2>&1; then
  checked_fail "an incomplete install was reported as success"
else
  grep -q "incomplete" "$scratch/broken.log" && checked_pass "the failure says the tree is incomplete" \
    || { cat "$scratch/broken.log" >&2; checked_fail "the failure does not say the tree is incomplete"; }
fi
[[ ! -e "$scratch/broken/app/node_modules" ]] && checked_pass "a failed install leaves no node_modules" \
  || checked_fail "a failed install left node_modules"
[[ ! -e "$scratch/broken/app/.install-stamp" ]] && checked_pass "a failed install writes no stamp" \
  || checked_fail "a failed install wrote the stamp"
[[ -z "$(ls -d "$scratch"/broken/app/.install.* 2>/dev/null)" ]] && checked_pass "a failed install leaves no temporary folder" \
  || checked_fail "a failed install left its temporary folder"

# 5. The suites' trees are installed the same way: the same lockfile is
#    refused by locked_app too, and nothing is left in the cache for a later
#    run to take.
if LARVIX_CACHE_DIR="$scratch/cache" locked_app "$scratch/broken/app" > "$scratch/locked.log" 2>&1; then
  checked_fail "locked_app took an incomplete tree"
else
  grep -q "incomplete" "$scratch/locked.log" && checked_pass "locked_app refuses an incomplete tree" \
    || { cat "$scratch/locked.log" >&2; checked_fail "locked_app's failure does not say the tree is incomplete"; }
fi
[[ -z "$(find "$scratch/cache" -name node_modules -o -name .install-stamp)" ]] && checked_pass "nothing of it is left in the cache" \
  || checked_fail "the cache holds a tree of the refused lockfile"
finish
