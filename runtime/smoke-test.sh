#!/usr/bin/env bash
# Checks a freshly linked runtime before it is cached: it starts, it carries
# the dependency versions this build pinned (so a system library or a stale
# prefix cannot slip in unnoticed), the calls our dependency patches add work,
# the built-ins put back into the tree load, and it is linked as its variant
# says.
#
#   runtime/smoke-test.sh static|dynamic BINARY [HEADERS]
#
# HEADERS is the include/ folder stored with the runtime: when given, a small
# N-API addon is built against it and must load on the dynamic variant, while
# the static one must refuse it with a catchable error.
set -euo pipefail

variant="$1" bin="$2" headers="${3:-}"
fail() { printf 'runtime smoke test (%s): %s\n' "$bin" "$*" >&2; exit 1; }

[[ -x $bin ]] || fail "not an executable file"

case "$variant" in
  static)
    # A fully static executable has no program interpreter.
    # (Whole outputs are read: with pipefail, grep -q ending early would make
    # readelf's broken pipe the pipeline's status.)
    if readelf -l "$bin" | grep 'Requesting program interpreter' >/dev/null; then fail "has a program interpreter"; fi ;;
  dynamic)
    needed="$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
    for lib in $needed; do
      case "$lib" in libc.so.6|libm.so.6|ld-linux-x86-64.so.2) ;; *) fail "needs $lib beyond glibc" ;; esac
    done
    # Addons resolve the runtime's symbols from its dynamic symbol table.
    readelf --dyn-syms -W "$bin" | grep ' napi_create_function$' >/dev/null || fail "does not export napi_create_function" ;;
  *) fail "variant must be static or dynamic" ;;
esac

# The image maker finds the start-up script's cache area by its marker; a
# link that collected the area would leave every image without that cache.
grep -c 'LARVIX PRELUDE CODE CACHE AREA' "$bin" >/dev/null || fail "has no prelude cache area"

# The host entry runs the runtime as a plain Node.js when asked exactly so;
# otherwise the first argument would be taken for a script of the image.
export RUR_EXECPATH=RUR_INVOKE_NODEJS

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/g/a" && : > "$dir/g/a/x.js" && : > "$dir/g/y.txt"

# The probe addon (probe-addon.c) built against the stored headers.
check_addon() {
  cc -shared -fPIC -I"$headers/node" -o "$dir/addon.node" "$(dirname "$0")/probe-addon.c" || fail "cannot build the test addon against $headers"
  addon_out="$("$bin" -e '
    try {
      console.log(require(process.argv[1]).answer());
    } catch (e) {
      console.log(`refused: ${e.code}`);
    }
  ' "$dir/addon.node" 2>&1)" || fail "loading an addon ended the process: $addon_out"
  case "$variant" in
    static) [[ $addon_out == refused:* ]] || fail "the static variant loaded an addon: $addon_out" ;;
    dynamic) [[ $addon_out == 42 ]] || fail "the addon did not load: $addon_out" ;;
  esac
}
[[ -z $headers ]] || check_addon

# One script, one line per failed expectation; the expected versions are
# those of build.sh.
out="$("$bin" -e '
  const expect = {
    node: "24.21.0", uv: "1.50.0", ares: "1.34.8", brotli: "1.2.0", ada: "3.4.4",
    simdjson: "3.9.4", simdutf: "8.2.0", llhttp: "9.3.0", icu: "78.3",
    acorn: "8.18.0", undici: "7.29.1",
  };
  const bad = [];
  for (const [k, v] of Object.entries(expect))
    if (process.versions[k] !== v) bad.push(`${k} is ${process.versions[k]}, expected ${v}`);
  if (!process.versions.openssl.startsWith("3.0.")) bad.push(`openssl is ${process.versions.openssl}`);
  const fs = require("fs");
  const st = fs.statfsSync(process.argv[1]);
  if (!(st.frsize > 0)) bad.push(`statfs frsize is ${st.frsize}`);
  const globbed = fs.globSync("**/*.js", { cwd: process.argv[1] });
  if (JSON.stringify(globbed) !== JSON.stringify(["a/x.js"])) bad.push(`globSync gave ${JSON.stringify(globbed)}`);
  if (typeof fetch !== "function" || typeof WebSocket !== "function") bad.push("undici globals missing");
  const zlib = require("zlib");
  const text = Buffer.from("larvix ".repeat(100));
  if (!zlib.brotliDecompressSync(zlib.brotliCompressSync(text)).equals(text)) bad.push("brotli round trip");
  if (!zlib.zstdDecompressSync(zlib.zstdCompressSync(text)).equals(text)) bad.push("zstd round trip");
  if (new URL("http://EXAMPLE.com/a/../b").href !== "http://example.com/b") bad.push("URL parsing");
  if (new Intl.NumberFormat("en").format(1234.5) !== "1,234.5") bad.push("ICU number format");
  // The small ICU data carries the break rules: without them the engine
  // crashes in Intl.Segmenter instead of throwing.
  const segments = (granularity, text) =>
    [...new Intl.Segmenter("en", { granularity }).segment(text)].map((s) => s.segment).join("|");
  const sentences = segments("sentence", "One two. Three four? Five!");
  if (sentences !== "One two. |Three four? |Five!") bad.push(`sentences: ${sentences}`);
  if (segments("word", "Hi, you.") !== "Hi|,| |you|.") bad.push(`words: ${segments("word", "Hi, you.")}`);
  if (segments("grapheme", "e\u0301\u{1F44D}\u{1F3FD}") !== "e\u0301|\u{1F44D}\u{1F3FD}") bad.push("graphemes");
  const { createHash } = require("crypto");
  if (createHash("sha256").update("").digest("hex").slice(0, 8) !== "e3b0c442") bad.push("sha256");
  const net = require("net");
  const server = net.createServer().listen(0, "127.0.0.1", () => {
    const socket = net.connect(server.address().port, "127.0.0.1", () => {
      socket.setKeepAlive(true, 1000);
      socket.destroy(); server.close();
      console.log(bad.length ? bad.join("\n") : "ok");
    });
  });
' "$dir/g" 2>&1)" || fail "the check script failed: $out"
[[ $out == ok ]] || fail "$out"
