#!/usr/bin/env bash
# Runtime modules that the start-up script takes when they are first loaded
# (child_process, crypto, os, the promise API of fs) rather than at start. Each
# case is a fresh packaged process of build/larvix whose script on disk
# tries to get at a module before the start-up script's layer: by replacing
# a member first, or by importing it from an ES module.
source "$(dirname "$0")/../lib.sh"
EXE="$(realpath "$LARVIX_BUILD/larvix")"
need_file "$EXE"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

# run_script NAME.EXT TEXT: the script's standard output and error.
run_script() {
  printf '%s\n' "$2" > "$tmp/$1"
  (cd "$tmp" && RUR_EXECPATH="$EXE" "$EXE" "$tmp/$1" 2>&1)
}

out="$(run_script loaded.js "
const loaded = process.moduleLoadList.filter((m) => /^NativeModule (child_process|crypto|os|zlib|worker_threads|assert|internal\/fs\/promises)$/.test(m));
console.log(JSON.stringify(loaded));")"
expect_eq "a packaged start loads none of the modules taken late" '[]' "$out"

out="$(run_script replaced-fs.js "
const fs = require('fs');
fs.readdir = () => { throw new Error('replaced readdir'); };
fs.stat = () => { throw new Error('replaced stat'); };
(async () => {
  const promises = require('fs/promises');
  console.log(JSON.stringify(await promises.readdir('/snapshot')));
  console.log((await fs.promises.stat('/snapshot/larvix/package.json')).isFile());
  await promises.readFile('/snapshot/larvix/none.json').catch((e) => console.log(e.code, e.rur));
})();")"
expect_eq "the promise API answers from the snapshot after fs was changed" \
  $'["larvix"]\ntrue\nENOENT true' "$out"

# A member replaced before the first extracted copy: the copy is still
# named by the runtime's hash and made in the runtime's temporary folder.
for replaced in "crypto createHash" "os tmpdir"; do
  read -r module member <<< "$replaced"
  out="$(run_script "replaced-$member.js" "
const m = require('$module');
m.$member = () => { throw new Error('replaced $member'); };
require('fs').promises.readFile('/snapshot/larvix/package.json', 'utf8')
  .then((text) => console.log(JSON.parse(text).name), (e) => console.log('failed:', e.message));")"
  expect_eq "an extracted copy after $module.$member was replaced" 'larvix' "$out"
done

# A child that prints which runtime runs it.
printf 'console.log(process.execPath === process.argv[2] ? "self" : process.execPath);\n' > "$tmp/which.js"

out="$(run_script import-child.js "
(async () => {
  const { execFileSync, exec } = await import('child_process');
  console.log(execFileSync('node', ['which.js', process.execPath]).toString().trim());
  const { stdout } = await require('util').promisify(exec)('node which.js ' + process.execPath);
  console.log(stdout.trim());
})();")"
expect_eq "an import() of child_process gets the rewritten calls and promise forms" \
  $'self\nself' "$out"

out="$(run_script spawn-first.js "
const cp = require('child_process');
const child = cp.spawnSync('node', ['which.js', process.execPath], { encoding: 'utf8' });
console.log(child.stdout.trim(), cp.spawnSync.name);")"
expect_eq "a require of child_process gets the rewritten calls" 'self spawnSync' "$out"

# Late sections of the start-up script are read back through a function's
# text at their first use, which a script may have replaced by then.
out="$(run_script replaced-tostring.js "
Function.prototype.toString = function () { return 'replaced'; };
const cp = require('child_process');
console.log(cp.execFileSync(process.execPath, ['-p', '6 * 7']).toString().trim());
try { require('fs').writeFileSync('/snapshot/larvix/x', 'x'); } catch (e) { console.log(e.code); }")"
expect_eq "late sections compile after Function.prototype.toString was replaced" $'42\nEROFS' "$out"

finish
