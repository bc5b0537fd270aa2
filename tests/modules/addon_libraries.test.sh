#!/usr/bin/env bash
# Native addons that need shared libraries of another package, as sharp's
# does: built here against the runtime's headers, each addon finds its
# libraries through an $ORIGIN search path (DT_RPATH), and one of those
# libraries its own (DT_RUNPATH, $ORIGIN).  Packaged by the real image
# maker in both compression modes, the app must print what the official
# node prints on the same tree on disk; a library that is missing from both
# the snapshot and the system gets one clear error naming it.  The copies
# lie deep enough in their folder that a search path climbing out of the
# package never reaches a folder that someone else can write to.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime-dyn"
HEADERS="$(runtime_headers "$RT")"
need_file "$RT"; need_file "$IMAGE_TOOL"; need_file "$HEADERS/node_api.h"
REF="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

app="$tmp/app"
cp -r "$here/fixtures/library-app" "$app"
mv "$app/packages" "$app/node_modules"
rm -r "$app/native"
native="$here/fixtures/library-app/native"
L="$app/node_modules/@libs/greet-libs/lib"
mkdir -p "$L" "$tmp/absent" "$tmp/gone"
# library OUTPUT SONAME NAME WORD [NEEDS] [LINKER ARGUMENT...]
library() {
  local out="$1" soname="$2" name="$3" word="$4" needs="${5:-}"
  shift 4; [[ $# -gt 0 ]] && shift
  gcc -shared -fPIC -O2 -Wall -Werror -DNAME="$name" -DWORD="\"$word\"" \
    ${needs:+-DNEEDS="$needs"} -Wl,-soname,"$soname" -o "$out" "$native/word.c" "$@"
}
# addon NAME WORDS RPATH LINKER ARGUMENT...
addon() {
  local out="$app/node_modules/$1-addon/build/Release/$1.node" words="$2" rpath="$3"
  shift 3
  mkdir -p "$(dirname "$out")"
  gcc -shared -fPIC -O2 -Wall -Werror -I"$HEADERS" -DWORDS="$words" -o "$out" "$native/addon.c" \
    "$@" -Wl,--disable-new-dtags,-rpath,"$rpath"
}
library "$L/libinner.so.1" libinner.so.1 inner_words inner
library "$L/libouter.so" libouter.so outer_words outer inner_words \
  -L"$L" -l:libinner.so.1 -Wl,--enable-new-dtags,-rpath,'$ORIGIN'
library "$tmp/absent/libabsent.so.1" libabsent.so.1 absent_words absent
library "$L/libhalf.so" libhalf.so half_words half absent_words \
  -L"$tmp/absent" -l:libabsent.so.1 -Wl,--enable-new-dtags,-rpath,'$ORIGIN'
library "$tmp/gone/libgone.so" libgone.so gone_words gone
# The first search path of greet climbs out of the whole tree, as one of
# sharp's does.
addon greet outer_words '$ORIGIN/../../../../../elsewhere:$ORIGIN/../../../@libs/greet-libs/lib' \
  -L"$L" -l:libouter.so -Wl,-rpath-link,"$L"
addon half half_words '$ORIGIN/../../../@libs/greet-libs/lib' -L"$L" -l:libhalf.so -Wl,-rpath-link,"$tmp/absent"
addon gone gone_words '$ORIGIN/../../lib' -L"$tmp/gone" -lgone

for mode in none brotli; do
  package_app "the library fixture ($mode)" "$RT" "$app" "$tmp/libraries-$mode" --compress "$mode"
done
# A second build whose only change is the bytes of the innermost library.
library "$L/libinner.so.1" libinner.so.1 inner_words other
package_app "the library fixture, another inner library" "$RT" "$app" "$tmp/libraries-other" --compress none
library "$L/libinner.so.1" libinner.so.1 inner_words inner
mv "$app" "$tmp/moved"
tree="$tmp/moved"

fresh() { local t="$tmp/t-$1"; rm -rf "$t"; mkdir -p "$t"; printf '%s' "$t"; }
listing() { (cd "$1" && ls -A | LC_ALL=C sort | tr '\n' ' '); }
S=/snapshot/larvix/node_modules
expect_eq "the official node on disk" "greet: outer+inner
half: ERR_DLOPEN_FAILED: libabsent.so.1: cannot open shared object file: No such file or directory
gone: ERR_DLOPEN_FAILED: libgone.so: cannot open shared object file: No such file or directory" \
  "$("$REF" "$tree/src/bin.js" greet half gone 2>&1)"
for mode in none brotli; do
  out="$(TMPDIR="$(fresh "$mode")" "$tmp/libraries-$mode" greet half gone 2>&1)"
  expect_eq "$mode: the libraries load beside the addon" "greet: outer+inner" "$(sed -n 1p <<< "$out")"
  expect_eq "$mode: a library's own library missing everywhere: one line naming both" \
    "half: ERR_DLOPEN_FAILED: Cannot load $S/half-addon/build/Release/half.node: the library libabsent.so.1 that $S/@libs/greet-libs/lib/libhalf.so needs is neither in the snapshot (searched in $S/@libs/greet-libs/lib) nor on this system" \
    "$(sed -n 2p <<< "$out")"
  expect_eq "$mode: the addon's own library missing everywhere: one line naming it" \
    "gone: ERR_DLOPEN_FAILED: Cannot load $S/gone-addon/build/Release/gone.node: the library libgone.so that it needs is neither in the snapshot (searched in $S/gone-addon/lib) nor on this system" \
    "$(sed -n 3p <<< "$out")"
done

# --- where the copy lies --------------------------------------------------------
t="$(fresh layout)"
TMPDIR="$t" "$tmp/libraries-none" greet > /dev/null 2>&1
hash="$(ls "$t/rur")"
expect_match "one folder, named by a digest" '^[0-9a-f]{64}$' "$hash"
deep="$t/rur/$hash/_/_"
expect_eq "the addon's package lies two folders deep, as far as its search path climbs" \
  "@libs greet-addon " "$(listing "$deep")"
expect_eq "the package travels whole" "build index.js package.json " "$(listing "$deep/greet-addon")"
expect_eq "only the libraries it needs come from the other package" "libinner.so.1 libouter.so " \
  "$(listing "$deep/@libs/greet-libs/lib")"
expect_eq "the libraries hold the stored bytes" "$(cat "$tree/node_modules/@libs/greet-libs/lib/libouter.so" | sha256sum)" \
  "$(cat "$deep/@libs/greet-libs/lib/libouter.so" | sha256sum)"

# A library planted where the climbing search path would lead from a copy
# that lay right in its folder is never loaded.
t="$(fresh planted)"
mkdir -p "$t/elsewhere"
library "$t/elsewhere/libouter.so" libouter.so outer_words planted
expect_eq "a library planted where a search path climbs out is not loaded" "greet: outer+inner" \
  "$(TMPDIR="$t" "$tmp/libraries-none" greet 2>&1)"

# Another build of a library never meets the copy made with the old one.
t="$(fresh two-builds)"
TMPDIR="$t" "$tmp/libraries-none" greet > /dev/null 2>&1
expect_eq "another inner library gets a folder of its own" "greet: outer+other" \
  "$(TMPDIR="$t" "$tmp/libraries-other" greet 2>&1)"
expect_eq "and the first build still loads its own" "greet: outer+inner" \
  "$(TMPDIR="$t" "$tmp/libraries-none" greet 2>&1)"
expect_eq "two folders" 2 "$(ls "$t/rur" | wc -l)"

# A library gone from an existing copy is put back.
t="$(fresh repaired)"
TMPDIR="$t" "$tmp/libraries-none" greet > /dev/null 2>&1
rm "$t/rur/"*/_/_/@libs/greet-libs/lib/libinner.so.1
expect_eq "a library gone from the copy is put back" "greet: outer+inner" \
  "$(TMPDIR="$t" "$tmp/libraries-none" greet 2>&1)"

# The private copy, when the shared folder is open to others, brings the
# libraries too.
t="$(fresh private)"; mkdir -m 777 "$t/rur"; chmod 777 "$t/rur"
expect_eq "a private copy brings its libraries" "greet: outer+inner" "$(TMPDIR="$t" "$tmp/libraries-none" greet 2>&1)"
expect_eq "the open folder is left as it was, the private copy is gone" " | rur " "$(listing "$t/rur") | $(listing "$t")"
finish
