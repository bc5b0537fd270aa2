#!/usr/bin/env bash
# app/install.sh on copies of the app folder: a clean install gives the
# expected tree, a tree that matches its stamp is left alone, and an install
# that npm ci leaves incomplete fails without touching the folder.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="${LARVIX_ROOT:-$here/../..}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

copy_app() {
  mkdir -p "$1/app/src"
  cp "$root/app/package.json" "$root/app/package-lock.json" "$root/app/install.sh" "$1/app/"
  cp "$root/app/src/bin.js" "$root/app/src/index.js" "$1/app/src/"
}

# 1. A clean install into an empty copy: the tree test passes on it.
copy_app "$scratch/clean"
if bash "$scratch/clean/app/install.sh" >"$scratch/clean.log" 2>&1; then
  LARVIX_ROOT="$scratch/clean" node --test "$here/tree.cases.js" >"$scratch/clean-tree.log" 2>&1 \
    || { cat "$scratch/clean-tree.log" >&2; fail "clean install: the tree differs from the expected one"; }
  [[ -z "$(ls -d "$scratch"/clean/app/.install.* 2>/dev/null)" ]] || fail "clean install left its temporary folder"
else
  cat "$scratch/clean.log" >&2; fail "clean install failed"
fi

# 2. A second run finds the stamp matching and leaves the tree as it is.
if [[ -d "$scratch/clean/app/node_modules" ]]; then
  before="$(stat -c %i "$scratch/clean/app/node_modules")"
  out="$(bash "$scratch/clean/app/install.sh" 2>&1)" || fail "second run failed: $out"
  [[ "$out" == *"nothing to do"* ]] || fail "second run did not skip: $out"
  [[ "$(stat -c %i "$scratch/clean/app/node_modules")" == "$before" ]] || fail "second run replaced node_modules"
fi

# 3. A lockfile naming a version that does not exist for an optional package
#    (tweetnacl, under less's optional request tree): npm ci drops that
#    subtree and still reports success; the install must fail and leave the
#    folder without node_modules or stamp.
copy_app "$scratch/broken"
sed -i 's/"version": "0.14.5"/"version": "0.14.999"/' "$scratch/broken/app/package-lock.json"
grep -q '"version": "0.14.999"' "$scratch/broken/app/package-lock.json" || fail "could not break the lockfile copy"
if bash "$scratch/broken/app/install.sh" >"$scratch/broken.log" 2>&1; then
  fail "an incomplete install was reported as success"
else
  grep -q "incomplete" "$scratch/broken.log" || { cat "$scratch/broken.log" >&2; fail "the failure does not say the tree is incomplete"; }
fi
[[ ! -e "$scratch/broken/app/node_modules" ]] || fail "a failed install left node_modules"
[[ ! -e "$scratch/broken/app/.install-stamp" ]] || fail "a failed install wrote the stamp"
[[ -z "$(ls -d "$scratch"/broken/app/.install.* 2>/dev/null)" ]] || fail "a failed install left its temporary folder"

if (( failures )); then echo "$failures failure(s)"; exit 1; fi
echo "3 passed, 0 failed"
