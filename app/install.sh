#!/usr/bin/env bash
# Installs the pinned tool tree into app/node_modules from package-lock.json
# (harness/pinned-tree.sh says how).
#
#   bash app/install.sh          install unless the tree already matches the lockfile
#   bash app/install.sh --force  install even when it matches
set -euo pipefail

APP_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../harness/pinned-tree.sh
source "$APP_DIR/../harness/pinned-tree.sh"

# sshpk names its commands through `directories.bin`, which npm no longer
# links; the launcher finds tools only in node_modules/.bin, so the build
# links them itself, relative like npm's own links.
link_sshpk_commands() {
  local modules="$1" name
  for name in sshpk-conv sshpk-sign sshpk-verify; do
    [[ -f "$modules/sshpk/bin/$name" ]] || { echo "app/install.sh: $modules/sshpk/bin/$name is missing after npm ci" >&2; return 1; }
    ln -sfn "../sshpk/bin/$name" "$modules/.bin/$name"
  done
}

force=()
case "${1:-}" in
  --force) force=(--force) ;;
  "") if pinned_tree_current "$APP_DIR" "$APP_DIR" link_sshpk_commands; then
        echo "app/install.sh: node_modules matches package-lock.json, nothing to do"; exit 0
      fi ;;
  *) echo "app/install.sh: unknown argument '$1' (--force is the only one)" >&2; exit 1 ;;
esac
pinned_tree_install "${force[@]}" "$APP_DIR" "$APP_DIR" link_sshpk_commands
echo "app/install.sh: installed $APP_DIR/node_modules from package-lock.json"
