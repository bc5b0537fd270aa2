#!/usr/bin/env bash
# Installs the real third-party inputs of the tool tests (inputs/package-lock.json)
# into $LARVIX_BUILD/tool-inputs, once: suites that run at the same time wait
# on a lock, and a stamp of the lockfile says the folder is complete.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${LARVIX_BUILD:-$here/../../build}"
dest="$build/tool-inputs"
want="$(cat "$here/inputs/package.json" "$here/inputs/package-lock.json" | sha256sum | cut -d' ' -f1)"

mkdir -p "$build"
exec 9>"$build/tool-inputs.lock"
flock 9

if [[ -f "$dest/.stamp" && "$(cat "$dest/.stamp")" == "$want" ]]; then
  exit 0
fi

work="$(mktemp -d "$build/tool-inputs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$here/inputs/package.json" "$here/inputs/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null) \
  || { echo "install-inputs.sh: npm ci failed for $here/inputs/package-lock.json" >&2; exit 1; }
echo "$want" > "$work/.stamp"
rm -rf "$dest"
mv "$work" "$dest"
trap - EXIT
