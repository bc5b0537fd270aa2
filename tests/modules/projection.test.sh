#!/usr/bin/env bash
# Addons that the snapshot lacks are looked for on the disk, beside the
# executable and in the folders above it, and whatever is found there runs
# as the process's own code. Only a file that nobody but the user (the
# effective one) or root could have put there may count: planted in a
# folder that others can write to, owned by someone else, or writable by
# others, it is not there, as the official node reports on the same tree.
# Cases: less's plugin loader on the shipped executable (`@plugin "x";`
# finds less-plugin-x.node), the `try { require('optional-native') } catch {}`
# idiom on the addon runtime, and a setuid copy run by another user.
source "$(dirname "$0")/../lib.sh"
source "$(dirname "$0")/lib/addon_app.sh"
here="$(cd "$(dirname "$0")" && pwd)"
EXE="$LARVIX_BUILD/larvix"
RT="$LARVIX_BUILD/larvix-runtime-dyn"
HEADERS="$(runtime_headers "$RT")"
need_file "$EXE"; need_file "$RT"; need_file "$IMAGE_TOOL"; need_file "$HEADERS/node_api.h"
OFFICIAL="$(official_node)" || exit 1
[[ $(id -u) -eq 0 ]] || { echo "FAIL: the planted-file cases need root (a second user plants the files)" >&2; exit 1; }
AS_NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
# Another user must reach every case folder.
chmod 755 "$tmp"

# --- the addon fixture, with one addon that stands for a planted one --------
app="$tmp/app"
copy_addon_app "$app"
for addon in native-pkg/build/Release/hello.node twin-pkg/build/Release/hello.node \
             @scope/scoped-pkg/lib/scoped.node; do
  build_addon fixture "$app/node_modules/$addon"
done
build_addon lonely "$app/src/lonely.node"
build_addon bare "$app/node_modules/bare.node"
build_addon planted "$tmp/planted.node"
chmod 644 "$tmp/planted.node"
rm -r "$app/addon"
package_app "the addon fixture" "$RT" "$app" "$tmp/addons" --compress none
printf 'console.error("planted code ran"); module.exports = { install() {} };\n' > "$tmp/plugin.js"
printf '@plugin "x";\n.a { b: c }\n' > "$tmp/a.less"
chmod 644 "$tmp/plugin.js" "$tmp/a.less"

# layout NAME MODE EXE: the folder $tmp/NAME (with MODE) holding bin/ with a
# copy of the executable EXE and the LESS file; prints the folder.
layout() {
  local dir="$tmp/$1"
  mkdir -p "$dir/bin" && chmod "$2" "$dir" && chmod 755 "$dir/bin"
  cp "$3" "$dir/bin/exe" && cp "$tmp/a.less" "$dir/bin/a.less"
  echo "$dir"
}

# plant HOW SOURCE TARGET: puts a copy of SOURCE at TARGET, made by root
# (root), by another user (nobody), by root but given to another user
# (foreign), writable by the group (group-writable), or as a link of root's
# to a copy that another user made in a folder open to everyone
# (link-to-open).
plant() {
  local how="$1" source="$2" target="$3"
  case "$how" in
    root) cp "$source" "$target" && chmod 644 "$target" ;;
    nobody) "${AS_NOBODY[@]}" cp "$source" "$target" ;;
    foreign) cp "$source" "$target" && chmod 644 "$target" && chown 65534:65534 "$target" ;;
    group-writable) cp "$source" "$target" && chmod 664 "$target" ;;
    link-to-open)
      mkdir -p "$tmp/open" && chmod 777 "$tmp/open"
      "${AS_NOBODY[@]}" cp "$source" "$tmp/open/$(basename "$target")"
      ln -s "$tmp/open/$(basename "$target")" "$target" ;;
    *) echo "plant: unknown way $how" >&2; return 2 ;;
  esac
}

# where_to DIR PLACE NAME: the path of NAME beside the executable (beside) or
# one folder above it (above).
where_to() { if [[ "$2" == beside ]]; then echo "$1/bin/$3"; else echo "$1/$3"; fi; }

# The official node on the tool tree: less never finds the plugin there.
official_less="$(cd "$tmp" && "$OFFICIAL" "$LARVIX_ROOT/app/node_modules/.bin/lessc" --no-color "$tmp/a.less" 2>&1; echo "status $?")"
expect_match "the official node reports the plugin as not found" \
  "wasn't found.*status 1$" "$(tr '\n' ' ' <<< "$official_less" | sed 's/ *$//')"
# less lists the places it tried, under the LESS file's folder.
official_less_in() { sed "s#$tmp/a.less#$1/bin/a.less#g; s#$tmp/less-plugin#$1/bin/less-plugin#g; s#$tmp/x.js#$1/bin/x.js#g" <<< "$official_less"; }
CSS=$'.a {\n  b: c;\n}'

# --- less's plugin loader on the shipped executable --------------------------
# The folder holds bin/ (755, root's); only the folders from the file up to
# the searched one count, so a file beside the executable in its own bin/
# still loads when the folder above is open to everyone (whoever could
# replace bin/ there could not make it root's).
#     case | folder mode | who plants | where | found
while IFS='|' read -r name mode how place found; do
  dir="$(layout "less-$name" "$mode" "$EXE")"
  plant "$how" "$tmp/plugin.js" "$(where_to "$dir" "$place" less-plugin-x.node)"
  got="$(cd "$dir" && bin/exe lessc --no-color bin/a.less 2>&1; echo "status $?")"
  if [[ "$found" == yes ]]; then
    expect_eq "less plugin, $name: loaded" "planted code ran"$'\n'"$CSS"$'\nstatus 0' "$got"
  else
    expect_eq "less plugin, $name: not found, as the official node reports" "$(official_less_in "$dir")" "$got"
  fi
done <<'TABLE'
open-folder-by-another-user|777|nobody|above|no
sticky-folder-by-another-user|1777|nobody|above|no
sticky-folder-own-file|1777|root|above|no
private-bin-in-open-folder|777|root|beside|yes
private-folder-beside|755|root|beside|yes
private-folder-above|700|root|above|yes
private-folder-file-of-another-user|755|foreign|beside|no
private-folder-group-writable-file|755|group-writable|beside|no
private-folder-link-to-open-folder|755|link-to-open|beside|no
TABLE

# --- the optional-addon idiom on the addon runtime ----------------------------
official_optional="$(TMPDIR="$tmp" "$OFFICIAL" "$app/src/bin.js" optional 2>&1)"
expect_eq "the official node takes the catch path" "optional: absent from nothing new" "$official_optional"
#     case | folder mode | who plants | where | found
while IFS='|' read -r name mode how place found; do
  dir="$(layout "addon-$name" "$mode" "$tmp/addons")"
  target="$(where_to "$dir" "$place" optional-native.node)"
  plant "$how" "$tmp/planted.node" "$target"
  got="$(cd "$dir" && TMPDIR="$tmp" bin/exe optional 2>&1)"
  if [[ "$found" == yes ]]; then
    expect_eq "optional addon, $name: loaded" "optional: planted from $target" "$got"
  else
    expect_eq "optional addon, $name: absent, as for the official node" "$official_optional" "$got"
  fi
done <<'TABLE'
open-folder-by-another-user|777|nobody|above|no
sticky-folder-by-another-user|1777|nobody|above|no
sticky-folder-own-file|1777|root|above|no
private-folder-beside|755|root|beside|yes
private-folder-above|700|root|above|yes
private-folder-file-of-another-user|755|foreign|above|no
TABLE

# --- a setuid copy started by another user -----------------------------------
# The copy belongs to uid 1234 and runs with its rights: a file of the user
# who started it is no file of the effective user's.
#     case | owner of the file | found
while IFS='|' read -r name owner found; do
  dir="$(layout "setuid-$name" 755 "$EXE")"
  chown 1234 "$dir/bin/exe" && chmod 4755 "$dir/bin/exe"
  plant root "$tmp/plugin.js" "$dir/bin/less-plugin-x.node"
  chown "$owner" "$dir/bin/less-plugin-x.node"
  got="$(cd "$dir" && "${AS_NOBODY[@]}" bin/exe lessc --no-color bin/a.less 2>&1; echo "status $?")"
  if [[ "$found" == yes ]]; then
    expect_eq "setuid start, $name: loaded" "planted code ran"$'\n'"$CSS"$'\nstatus 0' "$got"
  else
    expect_eq "setuid start, $name: not found" "$(official_less_in "$dir")" "$got"
  fi
done <<'TABLE'
file-of-the-starting-user|65534|no
file-of-the-effective-user|1234|yes
TABLE
finish
