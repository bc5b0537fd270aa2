#!/usr/bin/env bash
# An image library whose native addon needs the shared libraries of
# another package: sharp 0.35.5, pinned by tests/apps/sharp/package-lock.json,
# whose @img/sharp-linux-x64 addon finds libvips-cpp in
# @img/sharp-libvips-linux-x64/lib through an $ORIGIN search path.  A script
# of the app (tests/apps/sharp/src/images.js) is packaged by the installed
# larvix-image alone (make install-built into a staging folder, from another
# folder with a bare PATH), uncompressed and with gzip, and run with the
# tree moved away: resizing and converting a PNG and a JPEG must give the
# standard output, standard error, status and output bytes that the official
# node 24.21.0 gives running the moved tree.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"; need_file "$LARVIX_BUILD/larvix-runtime-dyn"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

install_locked_app "$here/sharp" "$tmp/app" || { fail "npm ci of sharp"; finish; }
cp -r "$here/sharp/src" "$tmp/app/"
install_staged "$tmp/stage"
MODES=(none gzip)
for mode in "${MODES[@]}"; do
  package_installed "the sharp app ($mode)" "$tmp/out-$mode" --app ../app --bin images --compress "$mode"
done
# The inputs, made once by sharp itself on disk.
inputs="$tmp/inputs"
"$REF_NODE" "$tmp/app/src/images.js" make "$inputs" > /dev/null || { fail "making the inputs"; finish; }
printf 'not an image\n' > "$inputs/text.png"
mv "$tmp/app" "$tmp/moved"
tree="$tmp/moved"

normalise() { sed -e "s|$tmp/moved|TREE|g" -e "s|/snapshot/larvix|TREE|g" -e "s|$tmp/run-[a-z]*|RUN|g"; }
# invoke VARIANT COMMAND...: runs COMMAND in a fresh copy of the inputs,
# with its own temporary folder; leaves its output, status and the digest
# of every file in the folder in $tmp/result-VARIANT.
invoke() {
  local variant="$1" dir="$tmp/run-$1" status=0
  shift
  rm -rf "$dir" "$tmp/result-$variant" "$tmp/tmpdir-$variant"
  cp -r "$inputs" "$dir"; mkdir -p "$tmp/result-$variant" "$tmp/tmpdir-$variant"
  (cd "$dir" && TMPDIR="$tmp/tmpdir-$variant" "$@" < /dev/null > "$tmp/result-$variant/out" 2> "$tmp/result-$variant/err") ||
    status=$?
  echo "$status" > "$tmp/result-$variant/status"
  (cd "$dir" && find . -type f | LC_ALL=C sort | xargs sha256sum) > "$tmp/result-$variant/files"
  for part in out err files; do normalise < "$tmp/result-$variant/$part" > "$tmp/result-$variant/$part.n"; done
}
compare() {  # compare MODE NAME ARG...
  local mode="$1" name="$2"
  shift 2
  invoke node "$REF_NODE" "$tree/src/images.js" "$@"
  invoke packaged "$tmp/out-$mode/images" "$@"
  for part in out.n err.n status files.n; do
    expect_eq "$mode: $name: ${part%.n}" "$(cat "$tmp/result-node/$part")" "$(cat "$tmp/result-packaged/$part")"
  done
}
for mode in "${MODES[@]}"; do
  compare "$mode" "resizes a PNG" resize gradient.png small.png 16
  compare "$mode" "resizes a JPEG" resize gradient.jpg small.jpg 20
  compare "$mode" "converts a PNG to JPEG" convert gradient.png out.jpg
  compare "$mode" "converts a JPEG to PNG" convert gradient.jpg out.png
  compare "$mode" "converts a PNG to WebP" convert gradient.png out.webp
  compare "$mode" "a pipeline of operations" pipeline gradient.jpg piped.jpg
  compare "$mode" "reads metadata" metadata gradient.jpg
  compare "$mode" "resizes into memory" buffer gradient.png
  compare "$mode" "a file that is no image" convert text.png out.jpg
  compare "$mode" "a missing file" resize missing.png out.png 8
done

# The comparisons above would pass on two failed runs; the real outputs:
invoke packaged "$tmp/out-gzip/images" resize gradient.png small.png 16
expect_eq "the packaged app resizes" "png 16x12 channels 3 size $(stat -c %s "$tmp/run-packaged/small.png")" \
  "$(cat "$tmp/result-packaged/out")"
expect_eq "the output is a PNG of that size" "PNG 16x12" "$("$REF_NODE" -e '
  const b = require("fs").readFileSync(process.argv[1]);
  console.log(`${b.toString("latin1", 1, 4)} ${b.readUInt32BE(16)}x${b.readUInt32BE(20)}`);' "$tmp/run-packaged/small.png")"
invoke packaged "$tmp/out-none/images" convert text.png out.jpg
expect_eq "the packaged app says what sharp says of a file that is no image" \
  "failed: Input file contains unsupported image format 1" \
  "$(cat "$tmp/result-packaged/err") $(cat "$tmp/result-packaged/status")"

# Where the addon and its library were copied: its package, and the
# library at its place beside it, deep enough in the content-named folder
# that the addon's search paths never leave it.
copies="$(cd "$tmp/tmpdir-packaged/rur" && find . -name '*.node' -o -name 'libvips*' | sed 's|^\./[0-9a-f]\{64\}/|HASH/|' | sort | tr '\n' ' ')"
expect_eq "the addon and libvips-cpp lie in one folder at their relative places" \
  "HASH/_/_/@img/sharp-libvips-linux-x64/lib/libvips-cpp.so.8.18.7 HASH/_/_/@img/sharp-linux-x64/lib/sharp-linux-x64-0.35.5.node " \
  "$copies"
finish
