#!/usr/bin/env bash
# Installs a pinned app of tests/apps/ (its package.json and lockfile) once
# into the cache, keyed by the hash of both, and prints the folder.  Later
# calls with the same files only print it.  The tree is installed into a
# fresh folder beside its place and renamed into place once complete, so an
# interrupted install is never taken for a finished one.
#
#   bash tests/apps/install-app.sh tests/apps/clean-css
set -euo pipefail

die() { echo "install-app.sh: $*" >&2; exit 1; }

[[ $# -eq 1 && -f "$1/package.json" && -f "$1/package-lock.json" ]] ||
  die "usage: install-app.sh APP_FOLDER (with package.json and package-lock.json)"
src="$(cd "$1" && pwd)"
cache_root="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}"
key="$(cat "$src/package.json" "$src/package-lock.json" | sha256sum | cut -c1-16)"
dest="$cache_root/apps/$(basename "$src")-$key"
if [[ ! -d "$dest/node_modules" ]]; then
  command -v npm >/dev/null || die "npm is not installed (make deps installs it)"
  mkdir -p "$cache_root/apps"
  work="$(mktemp -d "$cache_root/apps/.$(basename "$src").XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  cp "$src/package.json" "$src/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) >&2 ||
    die "npm ci failed for $src/package-lock.json"
  rm -rf "$dest"
  mv "$work" "$dest"
  trap - EXIT
fi
echo "$dest"
