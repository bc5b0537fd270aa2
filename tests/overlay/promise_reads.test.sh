#!/usr/bin/env bash
# The promise API and file handles on snapshot files, against the official
# node on a read-only copy of the same tree on disk: the fixture app, with a
# few files of this suite's own, packaged by the real image maker in all
# three compression modes.  Every packaged run has a temporary folder that
# does not exist (snapshot reads never need one), and a process that read
# through the promise API leaves its temporary folder as it found it however
# it ends.
source "$(dirname "$0")/../lib.sh"
fixture_suite
OFFICIAL="$REF"
mkdir -p "$tmp/bin"

plain_runtime() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" "$@"; }

app="$tmp/app"
plain_runtime "$here/fixture/make_app.js" "$app" || { fail "writing the fixture app"; finish; }
mkdir -p "$app/src/promise"
printf 'one\r\ntwo\n\nfour and the last, with no newline' > "$app/src/promise/lines.txt"
printf 'h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93\n' > "$app/src/promise/utf8.txt"
for mode in none gzip brotli; do
  package_app "the fixture app ($mode)" "$RT" "$app" "$tmp/bin/packaged-$mode" --compress "$mode"
done

# --- every call of the table, as the official node answers it --------------
# The official node reads the tree through a read-only bind mount, so that
# the changes a handle refuses are refused by the file system, as they are
# by the snapshot.
mkdir -p "$tmp/ro"
unshare -m bash -c 'mount --bind "$1" "$2" && mount -o remount,ro,bind "$2" && exec "$3" "$4" "$2"' _ \
  "$app" "$tmp/ro" "$OFFICIAL" "$here/fixture/promise_table.js" > "$tmp/official.out" 2> "$tmp/official.err"
CHECKS=$((CHECKS + 1))
cases="$(grep -c . "$tmp/official.out")"
if [[ -s "$tmp/official.err" || "$cases" -lt 100 ]]; then
  fail "the official node's run of the table: $cases lines, stderr [$(head -c 500 "$tmp/official.err")]"
else
  pass "the official node answers the $cases cases of the table"
fi

for mode in none gzip brotli; do
  exe="$tmp/bin/packaged-$mode"
  TMPDIR="$tmp/no-such-tmp" RUR_EXECPATH="$exe" "$exe" "$here/fixture/promise_table.js" /snapshot/larvix \
    > "$tmp/packaged-$mode.out" 2> "$tmp/packaged-$mode.err"
  CHECKS=$((CHECKS + 1))
  if [[ -s "$tmp/packaged-$mode.err" ]]; then
    fail "the table in the $mode image wrote to stderr: $(head -c 500 "$tmp/packaged-$mode.err")"
  elif differences="$(diff "$tmp/official.out" "$tmp/packaged-$mode.out")"; then
    pass "the table in the $mode image answers as the official node"
  else
    fail "the table in the $mode image differs from the official node (< official, > packaged):
$differences"
  fi
  CHECKS=$((CHECKS + 1))
  if [[ -e "$tmp/no-such-tmp" ]]; then fail "the $mode image made the missing temporary folder"
  else pass "the $mode image read everything without a temporary folder"; fi
done

# --- nothing is left behind, however the process ends ---------------------
cat > "$tmp/then-end.js" <<'JS'
// Reads through the promise API, then ends as the first argument says.
const fs = require('fs');
const file = '/snapshot/larvix/src/data/big.bin';
(async () => {
  await fs.promises.readFile(file);
  const handle = await fs.promises.open(file);
  await handle.read(Buffer.alloc(10), 0, 10, 0);
  for await (const chunk of fs.createReadStream(file, { start: 0, end: 9 })) void chunk;
  switch (process.argv[2]) {
    case 'exit': process.exit(3); break;
    case 'throw': throw new Error('ends by an uncaught error');
    case 'reject': Promise.reject(new Error('ends by an unhandled rejection')); break;
    case 'signal':
      console.log('waiting');
      setInterval(() => {}, 1000);
      break;
    default: await handle.close();
  }
})();
JS
# ending | how the process ends
while IFS='|' read -r ending ended; do
  for mode in none gzip; do
    private="$tmp/private-$mode-$ending"
    mkdir -p "$private"
    exe="$tmp/bin/packaged-$mode"
    if [[ $ending == signal ]]; then
      how="$(TMPDIR="$private" RUR_EXECPATH="$exe" "$OFFICIAL" "$LARVIX_ROOT/tests/interrupted.js" \
        SIGINT waiting "$exe" "$tmp/then-end.js" signal 2>/dev/null | tail -n 1)"
    else
      TMPDIR="$private" RUR_EXECPATH="$exe" "$exe" "$tmp/then-end.js" "$ending" > /dev/null 2>&1
      how="status $?"
    fi
    expect_eq "promise reads, then $ending ($mode): how the process ended, and nothing in the temporary folder" \
      "$ended | " "$how | $(ls -A "$private" | tr '\n' ' ')"
  done
done <<TABLE
end|status 0
exit|status 3
throw|status 1
reject|status 1
signal|signal SIGINT
TABLE

finish
