#!/usr/bin/env bash
# The bootstrap hook of a stamped image: the prelude gets its six values and
# reads the executable through the descriptor, once per environment; a
# prelude that cannot be read whole ends the start; bytes behind it are
# never read; baked options reach the runtime as its own options.
source "$(dirname "$0")/../lib.sh"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# A small test prelude: reports what it received, then steps aside so the
# runtime goes on as a plain runtime.
mkdir -p "$tmp/prelude" "$tmp/app/src"
cp "$LARVIX_ROOT/prelude/common.js" "$tmp/prelude/common.js"
echo "probe.js" > "$tmp/prelude/sections.txt"
cat > "$tmp/prelude/probe.js" <<'JS'
const fs = require('fs');
const { isMainThread } = require('worker_threads');
const elf = Buffer.alloc(4);
fs.readSync(EXECPATH_FD, elf, 0, 4, 0);
fs.writeSync(2, JSON.stringify({
  main: isMainThread,
  process: process === globalThis.process,
  require: typeof require('path').join,
  console: console === globalThis.console,
  fd: typeof EXECPATH_FD,
  payload: [PAYLOAD_POSITION, PAYLOAD_SIZE],
  elf: elf.toString('latin1', 1, 4),
  common: typeof REQUIRE_COMMON,
}) + '\n');
return { undoPatch: true };
JS
echo '{"name":"probe-app","version":"1.0.0","main":"src/bin.js"}' > "$tmp/app/package.json"
echo "" > "$tmp/app/src/bin.js"
"$IMAGE_TOOL" --runtime "$RT" --app "$tmp/app" --prelude "$tmp/prelude" --output "$tmp/img" >/dev/null ||
  { fail "image maker failed"; finish; }

runtime_size="$(stat -c %s "$RT")"
out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/img" -e 'process.stdout.write("ran")' 2>"$tmp/err")"
expect_eq "runtime goes on after the prelude stepped aside" "ran" "$out"
report="$(head -1 "$tmp/err")"
expect_match "prelude gets the six values in order" \
  "^\{\"main\":true,\"process\":true,\"require\":\"function\",\"console\":true,\"fd\":\"number\",\"payload\":\[$runtime_size,[0-9]+\],\"elf\":\"ELF\",\"common\":\"function\"\}$" \
  "$report"

# Once on the main thread, once in each worker.
RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/img" -e '
  const { Worker } = require("worker_threads");
  let left = 2;
  for (let i = 0; i < 2; i++) new Worker("0", { eval: true }).on("exit", () => --left);' 2>"$tmp/err"
expect_eq "hook runs once per environment" "1 2" \
  "$(grep -c '"main":true' "$tmp/err") $(grep -c '"main":false' "$tmp/err")"

# Bytes appended after the prelude change nothing.
cp "$tmp/img" "$tmp/img-tail" && head -c 4096 /dev/urandom >> "$tmp/img-tail"
out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/img-tail" -e 'process.stdout.write("ran")' 2>/dev/null)"
expect_eq "appended bytes are ignored" "ran" "$out"

# A prelude that cannot be read whole: cut short (the file ends 10 bytes
# before the prelude does; the hash table behind it goes too), or a size
# stamped past the end.
prelude_end="$(python3 - "$tmp/img" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
field = lambda name: int(re.search(rb"var " + name + rb" = '([0-9 ]+)'", data).group(1))
print(field(b"PRELUDE_POSITION") + field(b"PRELUDE_SIZE"))
PY
)"
head -c $((prelude_end - 10)) "$tmp/img" > "$tmp/img-cut" && chmod +x "$tmp/img-cut"
python3 - "$tmp/img" "$tmp/img-long" <<'PY'
import re, sys
data = bytearray(open(sys.argv[1], 'rb').read())
m = re.search(rb"var PRELUDE_SIZE = '([0-9 ]{18})'", data)
value = int(m.group(1)) + 1000
data[m.start(1):m.end(1)] = str(value).ljust(18).encode()
open(sys.argv[2], 'wb').write(data)
PY
chmod +x "$tmp/img-long"
for img in img-cut img-long; do
  err="$("$tmp/$img" 2>&1 >/dev/null)"; status=$?
  expect_eq "$img: message" "Rur: Error reading from file." "$err"
  expect_eq "$img: status" "1" "$status"
done

# A start-up script that does not compile, and an executable its user may
# run but not read: one line each, status 1.
python3 - "$tmp/img" "$tmp/img-damaged" <<'PY'
import re, sys
data = bytearray(open(sys.argv[1], 'rb').read())
position = int(re.search(rb"var PRELUDE_POSITION = '([0-9 ]{22})'", data).group(1))
data[position] = ord('}')
open(sys.argv[2], 'wb').write(data)
PY
chmod +x "$tmp/img-damaged"
err="$("$tmp/img-damaged" 2>&1 >/dev/null)"; status=$?
expect_match "damaged start-up script: one line" "^Rur: Damaged start-up script in $tmp/img-damaged: SyntaxError: [^"$'\n'"]+$" "$err"
expect_eq "damaged start-up script: status" "1" "$status"
if id nobody >/dev/null 2>&1 && [[ $(id -u) -eq 0 ]]; then
  mkdir -p "$tmp/noread" && cp "$tmp/img" "$tmp/noread/img" && chmod 711 "$tmp/noread" "$tmp/noread/img"
  chmod 755 "$tmp"
  err="$(su nobody -s /bin/sh -c "'$tmp/noread/img'" 2>&1 >/dev/null)"; status=$?
  expect_eq "unreadable executable: one line naming it" \
    "Rur: Cannot read the executable: EACCES: permission denied, open '$tmp/noread/img'" "$err"
  expect_eq "unreadable executable: status" "1" "$status"
fi

# The prelude's code cache: used only for the text it was made from, and
# only when the engine takes it; otherwise the text is compiled, and the
# start goes on as usual.  The damaged start-up script above is compiled
# from its text although a cache of the undamaged text is in the image; a
# damaged byte in the cache shows that the engine was handed it and refused.
python3 - "$tmp/img" "$tmp" <<'PY'
import re, sys
data = open(sys.argv[1], 'rb').read()
def field(name, width):
    return int(re.search(rb"var " + name + rb" = '([0-9 ]{%d})'" % width, data).group(1))
cache_at, cache_size = field(b"PRELUDE_CACHE_POSITION", 28), field(b"PRELUDE_CACHE_SIZE", 24)
assert cache_size > 0, "no prelude cache in the image"
def write(name, change):
    copy = bytearray(data)
    change(copy)
    open(sys.argv[2] + "/" + name, 'wb').write(copy)
def flip(at):
    def change(copy): copy[at] ^= 0x20
    return change
write("img-cache-damaged", flip(cache_at + cache_size // 2))
write("img-cache-text-differs", flip(cache_at + cache_size + 200))
def zero_fields(copy):
    m = re.search(rb"var PRELUDE_CACHE_SIZE = '([0-9 ]{24})'", copy)
    copy[m.start(1):m.end(1)] = b"0".ljust(24)
write("img-no-cache", zero_fields)
PY
for img in img-cache-damaged img-cache-text-differs img-no-cache; do chmod +x "$tmp/$img"; done
for img in img-cache-text-differs img-no-cache; do
  out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/$img" -e 'process.stdout.write("ran")' 2>"$tmp/err")"
  expect_eq "$img: the text is compiled and the start goes on" "ran $(head -c 13 "$tmp/err")" "$out {\"main\":true,"
done
out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/img-cache-damaged" -e 'process.stdout.write("ran")' 2>"$tmp/err")"
expect_eq "damaged prelude cache: refused with one line, then the text is compiled" \
  "ran|Rur: CHECKSUM_MISMATCH|{\"main\":true," "$out|$(head -1 "$tmp/err")|$(sed -n 2p "$tmp/err" | head -c 13)"

# Two baked options: runtime options of every start, ahead of the marker.
"$IMAGE_TOOL" --runtime "$RT" --app "$tmp/app" --prelude "$tmp/prelude" --output "$tmp/img-baked" \
  --bake --max-old-space-size=100 --bake --no-warnings >/dev/null || fail "baking failed"
echo 'process.stdout.write(JSON.stringify([process.execArgv, process.argv.slice(2)]))' > "$tmp/show.js"
out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$tmp/img-baked" "$tmp/show.js" --version 2>/dev/null)"
expect_eq "baked options are in execArgv, in order" '[["--max-old-space-size=100","--no-warnings"],["--version"]]' "$out"
finish
