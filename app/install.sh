#!/usr/bin/env bash
# Installs the pinned tool tree into app/node_modules from package-lock.json.
#
#   bash app/install.sh          install unless the tree already matches the lockfile
#   bash app/install.sh --force  install even when it matches
#
# The tree is installed into a fresh folder beside app/node_modules and moved
# into place only once it is complete, so a failed or interrupted install
# never leaves a half-filled node_modules that a later build would take as
# done. The stamp (a hash of the manifest, the lockfile and this script) is
# written last; a tree without a matching stamp is always reinstalled.
set -euo pipefail

APP_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STAMP="$APP_DIR/.install-stamp"

# sshpk names its commands through `directories.bin`, which npm no longer
# links; the launcher finds tools only in node_modules/.bin, so the build
# links them itself, relative like npm's own links.
SSHPK_COMMANDS=(sshpk-conv sshpk-sign sshpk-verify)

die() { echo "app/install.sh: $*" >&2; exit 1; }

wanted_stamp() {
  cat "$APP_DIR/package.json" "$APP_DIR/package-lock.json" "${BASH_SOURCE[0]}" \
    | sha256sum | cut -d' ' -f1
}

tree_is_current() {
  [[ -d "$APP_DIR/node_modules" && -f "$STAMP" ]] &&
    [[ "$(cat "$STAMP")" == "$(wanted_stamp)" ]]
}

# npm ci reports success even when it drops packages: an optional one that
# fails to download or unpack is left out together with everything that
# needs it (much of less's optional tree). So compare the installed tree
# with every entry of the lockfile before taking it.
check_complete() {
  local work="$1"
  node - "$work" <<'CHECK' || die "the tree npm ci installed is incomplete (see above); nothing was changed"
const fs = require('fs');
const path = require('path');
const work = process.argv[2];
const lock = JSON.parse(fs.readFileSync(path.join(work, 'package-lock.json'), 'utf8'));
const problems = [];
for (const [key, entry] of Object.entries(lock.packages)) {
  if (key === '') continue;
  const manifest = path.join(work, key, 'package.json');
  if (!fs.existsSync(manifest)) { problems.push(`${key} is missing`); continue; }
  const version = JSON.parse(fs.readFileSync(manifest, 'utf8')).version;
  if (version !== entry.version) problems.push(`${key} is ${version}, the lockfile says ${entry.version}`);
}
for (const line of problems.slice(0, 10)) console.error(`app/install.sh: ${line}`);
if (problems.length > 10) console.error(`app/install.sh: ... and ${problems.length - 10} more`);
process.exit(problems.length ? 1 : 0);
CHECK
}

link_sshpk_commands() {
  local modules="$1" name
  for name in "${SSHPK_COMMANDS[@]}"; do
    [[ -f "$modules/sshpk/bin/$name" ]] || die "$modules/sshpk/bin/$name is missing after npm ci"
    ln -sfn "../sshpk/bin/$name" "$modules/.bin/$name"
  done
}

install_tree() {
  command -v npm >/dev/null || die "npm is not installed (make deps installs it)"
  command -v node >/dev/null || die "node is not installed (make deps installs it)"
  local work
  work="$(mktemp -d "$APP_DIR/.install.XXXXXX")"
  # shellcheck disable=SC2064  # expand $work now: it is local to this function
  trap "rm -rf '$work'" EXIT
  cp "$APP_DIR/package.json" "$APP_DIR/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --include=optional --no-audit --no-fund --loglevel=error) \
    || die "npm ci failed for $APP_DIR/package-lock.json"
  check_complete "$work"
  link_sshpk_commands "$work/node_modules"
  rm -f "$STAMP"
  rm -rf "$APP_DIR/node_modules"
  mv "$work/node_modules" "$APP_DIR/node_modules"
  wanted_stamp > "$STAMP.tmp" && mv "$STAMP.tmp" "$STAMP"
}

main() {
  [[ -f "$APP_DIR/package-lock.json" ]] || die "$APP_DIR/package-lock.json is missing"
  if [[ "${1:-}" != "--force" ]] && tree_is_current; then
    echo "app/install.sh: node_modules matches package-lock.json, nothing to do"
    return 0
  fi
  install_tree
  echo "app/install.sh: installed $APP_DIR/node_modules from package-lock.json"
}

main "$@"
