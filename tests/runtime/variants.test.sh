#!/usr/bin/env bash
# The two link variants: their configuration, what they link against, and
# native addons (loaded by the dynamic one, refused cleanly by the static one).
source "$(dirname "$0")/../lib.sh"
STATIC="$LARVIX_BUILD/larvix-runtime"
DYN="$LARVIX_BUILD/larvix-runtime-dyn"
need_file "$STATIC"; need_file "$DYN"
HEADERS="$(runtime_headers "$DYN")"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

config_of() {
  RUR_EXECPATH=RUR_INVOKE_NODEJS "$1" -p '
    const v = process.config.variables;
    [v.icu_small, v.v8_enable_inspector, v.node_use_node_code_cache,
     Intl.DateTimeFormat().resolvedOptions().locale,
     (() => { try { require("inspector"); return "inspector"; } catch (e) { return e.code; } })(),
    ].join(" ")' 2>&1
}
for rt in "$STATIC" "$DYN"; do
  name="$(basename "$rt")"
  # small ICU, no inspector (its module refuses to load), built-in code cache
  expect_match "$name: configuration" '^true 0 true en(-US)? ERR_INSPECTOR_NOT_AVAILABLE$' "$(config_of "$rt")"
done

expect_match "static variant has no dynamic section" "(not a dynamic executable|statically linked)" \
  "$(ldd "$STATIC" 2>&1)"
expect_eq "static variant: no program interpreter" "" "$(readelf -l "$STATIC" | grep -i 'interpreter')"
libs="$(ldd "$DYN" | awk '{print $1}' | sed 's|.*/||' | sort | tr '\n' ' ')"
expect_eq "dynamic variant links only the C library" "ld-linux-x86-64.so.2 libc.so.6 libm.so.6 linux-vdso.so.1 " "$libs"

# The runtime build's probe addon, through the runtime's own headers.
gcc -shared -fPIC -I"$HEADERS" -o "$tmp/addon.node" "$LARVIX_ROOT/runtime/probe-addon.c" || fail "cannot build the test addon"
cat > "$tmp/load.js" <<'JS'
try {
  console.log('loaded', require(process.argv[2]).answer());
} catch (e) {
  console.log('caught', e.code, e.message);
}
JS
expect_eq "dynamic variant loads an addon" "loaded 42" \
  "$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$DYN" "$tmp/load.js" "$tmp/addon.node" 2>&1)"
out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$STATIC" "$tmp/load.js" "$tmp/addon.node" 2>&1)"
expect_match "static variant refuses an addon with a catchable error" \
  '^caught ERR_DLOPEN_FAILED .*larvix-runtime-dyn' "$out"
finish
