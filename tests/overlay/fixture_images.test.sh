#!/usr/bin/env bash
# The file-system overlay on a fixture app packaged by the real image maker
# in all three compression modes (fixture/make_app.js writes the app; one of
# its scripts becomes a code cache alone).  The fixture/*.cases.js suites
# run inside each image as its entrypoint; the start-up cases (entrypoint
# choice, the self-spawn mark, the plain runtime) and reads that need no
# temporary folder are checked across processes here.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"

plain_runtime() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" "$@"; }

plain_runtime "$here/fixture/make_app.js" "$tmp/app" || { fail "writing the fixture app"; finish; }
for mode in none gzip brotli; do
  package_app "the fixture app ($mode)" "$RT" "$tmp/app" "$tmp/bin/packaged-$mode" --compress "$mode"
  plain_runtime "$here/fixture/strip_content.js" "$tmp/bin/packaged-$mode" \
    /snapshot/larvix/src/cacheonly.js "$tmp/bin/fixture-$mode" || { fail "stripping ($mode)"; finish; }
done

# Each suite in each image, in a fresh process with a temporary folder and a
# disk folder of its own.
run_suite() { # MODE SUITE
  local exe="$tmp/bin/fixture-$1" work="$tmp/run-$1-$2"
  mkdir -p "$work/tmp" "$work/disk"
  CHECKS=$((CHECKS + 1))
  if (cd "$work" && FIXTURE_MODE="$1" TMPDIR="$work/tmp" FIXTURE_DISK="$work/disk" RUR_EXECPATH="$exe" \
        "$exe" "$here/fixture/$2.cases.js" > "$work/out" 2>&1); then
    pass "$2 cases in the $1 image"
  else
    # The test runner reports a failure as "not ok" (TAP, 18.x) or with a
    # cross (the spec reporter, the default of later releases).
    grep -E -B2 -A30 '^ *not ok|^ *✖' "$work/out" | head -150 >&2
    fail "$2 cases in the $1 image"
  fi
  if [[ -n "$(ls -A "$work/tmp")" ]]; then
    fail "$2 cases in the $1 image left files in the temporary folder: $(ls -A "$work/tmp")"
  fi
}
for mode in none gzip brotli; do
  for suite in descriptors metadata mountpoints promises; do run_suite "$mode" "$suite"; done
done

exe="$tmp/bin/fixture-none"
real_exe="$(realpath "$exe")"
cd "$tmp"

# --- The entrypoint table --------------------------------------------------
cat > "$tmp/report.js" <<'JS'
console.log(JSON.stringify({
  argv: process.argv.slice(1),
  entrypoint: process.rur && process.rur.entrypoint,
  mark: process.env.RUR_EXECPATH === undefined ? null : process.env.RUR_EXECPATH,
  rurVersion: process.versions.rur || null,
}));
JS
expect_eq "a user start runs the default entrypoint with every argument" \
  '{"argv":["/snapshot/larvix/src/bin.js","report.js","-","--x"],"argv0IsExecPath":true,"entrypoint":"/snapshot/larvix/src/bin.js","mark":null}' \
  "$("$exe" report.js - --x)"
expect_eq "a user start with no argument" \
  '{"argv":["/snapshot/larvix/src/bin.js"],"argv0IsExecPath":true,"entrypoint":"/snapshot/larvix/src/bin.js","mark":null}' \
  "$("$exe")"
expect_eq "a mark naming the executable through a link is a user start" \
  '/snapshot/larvix/src/bin.js' \
  "$(ln -sf "$real_exe" "$tmp/link-to-exe" && RUR_EXECPATH="$tmp/link-to-exe" "$exe" | sed 's/.*"entrypoint":"\([^"]*\)".*/\1/')"
expect_eq "a child start resolves a relative script against the current folder" \
  "{\"argv\":[\"$tmp/report.js\",\"a\",\"b c\"],\"entrypoint\":\"$tmp/report.js\",\"mark\":null,\"rurVersion\":\"5.5.2\"}" \
  "$(RUR_EXECPATH="$real_exe" "$exe" report.js a 'b c')"
expect_eq "a child start resolves a script that begins with a dash" \
  "$tmp/-report.js" \
  "$(cp report.js ./-report.js && RUR_EXECPATH="$real_exe" "$exe" -report.js | sed 's/.*"entrypoint":"\([^"]*\)".*/\1/')"
expect_eq 'a child start keeps "-" as its script' '["-"] undefined' \
  "$(echo 'console.log(JSON.stringify(process.argv.slice(1)), process.env.RUR_EXECPATH)' |
     RUR_EXECPATH="$real_exe" "$exe" -)"
expect_eq "a child start without a script does not run the default entrypoint" "" \
  "$(RUR_EXECPATH="$real_exe" "$exe" 2>/dev/null)"
expect_eq "a plain runtime runs the script as the runtime would, keeping the mark" \
  "{\"argv\":[\"$tmp/report.js\",\"--x\"],\"mark\":\"RUR_INVOKE_NODEJS\",\"rurVersion\":null}" \
  "$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$exe" report.js --x)"

# --- process.rur, and a native addon found beside the executable ----------
printf 'not really an addon\n' > "$tmp/bin/beside.node"
cat > "$tmp/process.js" <<'JS'
const fs = require('fs');
const addon = '/snapshot/larvix/src/beside.node';
let stat;
try { fs.statSync(addon); stat = 'found'; } catch (error) { stat = error.code + (error.rur ? ' rur' : ''); }
process.chdir('/');
console.log(JSON.stringify([
  Object.keys(process.rur), process.rur.defaultEntrypoint, process.versions.rur,
  process.rur.path.resolve(), process.rur.path.resolve('x', '../y'), process.rur.path.resolve('/abs//p/'),
  fs.existsSync(addon), stat, process.binding('fs').internalModuleStat(addon), fs.existsSync('/snapshot/larvix/src/none.node'),
]));
JS
expect_eq "process.rur, process.versions.rur and the addon beside the executable" \
  "[[\"mount\",\"entrypoint\",\"defaultEntrypoint\",\"path\"],\"/snapshot/larvix/src/bin.js\",\"5.5.2\",\"$tmp\",\"$tmp/y\",\"/abs/p\",true,\"ENOENT rur\",-2,false]" \
  "$(RUR_EXECPATH="$real_exe" "$exe" process.js)"

# A main script that hands the process over to another (as the launcher
# hands it to a tool): process.rur follows the script that now runs.
mkdir -p "$tmp/tool"
printf '%s\n' "require('module').runMain(process.argv[2]);" > "$tmp/handover.js"
printf '%s\n' "console.log(process.rur.entrypoint, process.rur.path.resolve('x'));" > "$tmp/tool/main.js"
expect_eq "process.rur names the script handed over to" "$tmp/tool/main.js $tmp/tool/x" \
  "$(RUR_EXECPATH="$real_exe" "$exe" handover.js "$tmp/tool/main.js")"

# --- Nothing is extracted: reads of every kind with no temporary folder ----
cat > "$tmp/no-extraction.js" <<'JS'
const fs = require('fs');
const file = '/snapshot/larvix/src/data/ten.txt';
const fd = fs.openSync(file);
const piece = Buffer.alloc(4);
fs.readSync(fd, piece, 0, 4, 3);
fs.closeSync(fd);
fs.promises.readFile(file, 'utf8').then(async (text) => {
  const handle = await fs.promises.open(file);
  const { buffer } = await handle.read(Buffer.alloc(2), 0, 2, 8);
  await handle.close();
  console.log(text, piece.toString(), buffer.toString(), fs.existsSync(require('os').tmpdir()));
});
JS
for mode in none gzip brotli; do
  expect_eq "descriptor and promise reads need no temporary folder ($mode)" "0123456789 3456 89 false" \
    "$(TMPDIR="$tmp/no-such-tmp" RUR_EXECPATH="$(realpath "$tmp/bin/fixture-$mode")" \
       "$tmp/bin/fixture-$mode" no-extraction.js 2>&1)"
done

# --- A link table that leads in a circle is reported, not followed forever -
plain_runtime "$here/fixture/loop_link.js" "$exe" /snapshot/larvix/node_modules/.bin/entry "$tmp/bin/looped"
cat > "$tmp/loop.js" <<'JS'
const fs = require('fs');
const link = '/snapshot/larvix/node_modules/.bin/entry';
const outcomes = [() => fs.readFileSync(link), () => fs.statSync(link + '/x'), () => fs.realpathSync(link)]
  .map((attempt) => { try { attempt(); return 'no error'; } catch (error) { return error.code + ' ' + error.errno; } });
console.log(outcomes.join(', '), fs.existsSync('/snapshot/larvix/node_modules/.bin/ten'));
JS
expect_eq "a circular link table fails with ELOOP" "ELOOP -40, ELOOP -40, ELOOP -40 true" \
  "$(RUR_EXECPATH="$(realpath "$tmp/bin/looped")" timeout 20 "$tmp/bin/looped" loop.js 2>&1)"

# --- Disk paths read and list exactly as in the plain runtime --------------
mkdir -p "$tmp/disk/sub" && printf 'disk bytes\n' > "$tmp/disk/a.txt" && : > "$tmp/disk/empty"
ln -s a.txt "$tmp/disk/link" && printf 'x' > "$tmp/disk/sub/b"
cat > "$tmp/disk.js" <<'JS'
const fs = require('fs');
const util = require('util');
const dir = process.argv[2];
const pick = (s) => [s.size, s.mode, s.isFile(), s.isDirectory(), s.isSymbolicLink(), s.mtimeMs];
(async () => {
  const out = [];
  const fd = fs.openSync(dir + '/a.txt');
  const buffer = Buffer.alloc(4);
  out.push(fs.readSync(fd, buffer, 0, 4, 2), buffer.toString(), fs.readFileSync(fd, 'utf8'));
  fs.closeSync(fd);
  out.push(fs.readdirSync(dir).sort(), fs.readdirSync(dir, { withFileTypes: true }).map((d) => [d.name, d.isFile()]).sort());
  out.push(fs.readdirSync(dir, { recursive: true }).sort());
  out.push(pick(fs.statSync(dir + '/link')), pick(fs.lstatSync(dir + '/link')), fs.existsSync(dir + '/none'));
  out.push(fs.realpathSync(dir + '/link'), fs.realpathSync.native(dir + '/link'));
  out.push(await fs.promises.readFile(dir + '/a.txt', 'utf8'), await util.promisify(fs.readFile)(dir + '/empty', 'utf8'));
  out.push((await util.promisify(fs.readdir)(dir)).sort(), (await fs.promises.readdir(dir)).sort());
  for (const attempt of [() => fs.readFileSync(dir + '/none'), () => fs.readdirSync(dir + '/a.txt'), () => fs.mkdirSync(dir + '/sub')]) {
    try { attempt(); } catch (error) { out.push([error.code, error.errno, error.syscall, error.message]); }
  }
  fs.writeFileSync(dir + '/written', 'w'); out.push(fs.readFileSync(dir + '/written', 'utf8')); fs.unlinkSync(dir + '/written');
  // The loader's stat probe: on fs where the runtime puts it there (18.x),
  // else the binding's own.
  const probe = fs.internalModuleStat || process.binding('fs').internalModuleStat;
  out.push(probe(dir + '/a.txt'), probe(dir), probe(dir + '/none'));
  console.log(JSON.stringify(out));
})();
JS
plain_out="$(RUR_EXECPATH=RUR_INVOKE_NODEJS "$exe" disk.js "$tmp/disk")"
packaged_out="$(RUR_EXECPATH="$real_exe" "$exe" disk.js "$tmp/disk")"
CHECKS=$((CHECKS + 1))
if [[ -n "$plain_out" && "$plain_out" == "$packaged_out" ]]; then
  pass "disk paths read and list as in the plain runtime"
else
  fail "disk paths differ: plain [$plain_out] packaged [$packaged_out]"
fi

finish
