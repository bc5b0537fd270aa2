# Shared by the image tests: where things are, the plain runtime, the
# fixture app and the probe prelude; the checks are tests/lib.sh's.
# shellcheck source=../../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../lib.sh"
set -e

ROOT="${LARVIX_ROOT:?LARVIX_ROOT is not set}"
BUILD="${LARVIX_BUILD:?LARVIX_BUILD is not set}"
IMAGE_TOOL="${LARVIX_IMAGE_TOOL:?LARVIX_IMAGE_TOOL is not set}"
RUNTIME="$BUILD/larvix-runtime"
LIB="$ROOT/tests/image/lib"
FIXTURES="$ROOT/tests/image/fixtures"

[[ -x "$RUNTIME" ]] || { echo "FAIL: $RUNTIME is missing (run make first)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/larvix-image-test.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

plain_runtime() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RUNTIME" "$@"; }

# A JSON field of a summary line, through the plain runtime (no node here).
json_field() {  # json_field FILE EXPRESSION  (EXPRESSION over `s`)
  plain_runtime -e "const s = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')); \
    const v = ($2); process.stdout.write(typeof v === 'string' ? v : JSON.stringify(v));" "$1"
}

# The probe prelude: the probe body after the real index reader, and the
# real common module.
make_probe_prelude() {  # make_probe_prelude DIR
  mkdir -p "$1"
  cp "$FIXTURES/probe_prelude_body.js" "$1/probe.js"
  cp "$ROOT/prelude/snapshot/index.js" "$1/index.js"
  cp "$ROOT/prelude/common.js" "$1/common.js"
  printf '# the probe stands in for the start-up script\nindex.js\nprobe.js\n' > "$1/sections.txt"
}

# A small app whose cached set is known: literal, resolve-only and
# substitution requires, computed and commented ones, a built-in name with
# an installed package of the same name, dependencies with a nested copy,
# an exports map, a bin script behind a .bin link, graceful-fs, a BOM, JSON
# and an empty file.
make_fixture_app() {  # make_fixture_app DIR
  local app="$1" m="$1/node_modules"
  mkdir -p "$app/src" "$m/.bin" "$m/dep-main/lib" "$m/dep-main/bin" \
    "$m/dep-main/node_modules/dep-nested" "$m/dep-nested" "$m/dep-exports" \
    "$m/punycode" "$m/graceful-fs" "$m/dep-json"
  cat > "$app/package.json" <<'JSON'
{"name":"fixture","version":"1.0.0","main":"src/index.js",
 "dependencies":{"dep-main":"1","dep-exports":"1","punycode":"1","not-installed":"1"}}
JSON
  echo 'not stored: npm never publishes it' > "$app/.npmrc"
  cat > "$app/src/bin.js" <<'JS'
#!/usr/bin/env node
'use strict';
// require('./never')
/* require('./never') */
const index = require('./index');
const s = "require('./never')";
const t = `require('./never') ${require('./in-substitution')}`;
const r = /require\('\.\/never'\)/;
const computed = require('./comp' + 'uted');
const name = './never';
require(name);
require.resolve('./resolved-only');
require('punycode');
require('node:fs');
module.exports = { index, s, t, r, computed };
JS
  printf '\xEF\xBB\xBFmodule.exports = require("dep-main");\n' > "$app/src/index.js"
  echo 'module.exports = "sub";' > "$app/src/in-substitution.js"
  echo 'module.exports = "resolved";' > "$app/src/resolved-only.js"
  echo 'module.exports = "computed";' > "$app/src/computed.js"
  echo 'module.exports = "never";' > "$app/src/never.js"
  cat > "$m/dep-main/package.json" <<'JSON'
{"name":"dep-main","version":"1.0.0","main":"lib/main","bin":{"dep-tool":"bin/tool.js"},
 "dependencies":{"dep-nested":"2"}}
JSON
  cat > "$m/dep-main/lib/main.js" <<'JS'
const helper = require('./helper');
const fsx = require('graceful-fs');
const data = require('dep-json/data.json');
module.exports = { helper, fsx, data };
JS
  echo 'module.exports = 1;' > "$m/dep-main/lib/helper.js"
  : > "$m/dep-main/lib/empty.txt"
  printf '#!/usr/bin/env node\nrequire("./bin-only");\n' > "$m/dep-main/bin/tool.js"
  chmod 755 "$m/dep-main/bin/tool.js"
  echo 'module.exports = "bin only";' > "$m/dep-main/bin/bin-only.js"
  echo '{"name":"dep-nested","version":"2.0.0"}' > "$m/dep-main/node_modules/dep-nested/package.json"
  echo 'module.exports = "nested 2";' > "$m/dep-main/node_modules/dep-nested/index.js"
  echo '{"name":"dep-nested","version":"1.0.0"}' > "$m/dep-nested/package.json"
  echo 'module.exports = "top 1";' > "$m/dep-nested/index.js"
  cat > "$m/dep-exports/package.json" <<'JSON'
{"name":"dep-exports","version":"1.0.0","main":"wrong.js",
 "exports":{".":{"import":"./esm.mjs","require":"./cjs.cjs"}}}
JSON
  echo 'module.exports = "cjs";' > "$m/dep-exports/cjs.cjs"
  echo 'export default "esm";' > "$m/dep-exports/esm.mjs"
  echo 'module.exports = "wrong";' > "$m/dep-exports/wrong.js"
  echo '{"name":"punycode","version":"1.4.1","main":"punycode.js"}' > "$m/punycode/package.json"
  echo 'module.exports = "installed punycode";' > "$m/punycode/punycode.js"
  echo '{"name":"graceful-fs","version":"4.2.9","main":"graceful-fs.js"}' > "$m/graceful-fs/package.json"
  echo 'module.exports = "graceful";' > "$m/graceful-fs/graceful-fs.js"
  echo '{"name":"dep-json","version":"1.0.0"}' > "$m/dep-json/package.json"
  echo '{"a":1}' > "$m/dep-json/data.json"
  ln -s ../dep-main/bin/tool.js "$m/.bin/dep-tool"
}

# The scripts the walk must cache in the fixture app, sorted.
FIXTURE_CACHED="/snapshot/larvix/node_modules/dep-exports/cjs.cjs
/snapshot/larvix/node_modules/dep-main/lib/helper.js
/snapshot/larvix/node_modules/dep-main/lib/main.js
/snapshot/larvix/node_modules/dep-main/node_modules/dep-nested/index.js
/snapshot/larvix/node_modules/graceful-fs/graceful-fs.js
/snapshot/larvix/src/bin.js
/snapshot/larvix/src/in-substitution.js
/snapshot/larvix/src/index.js
/snapshot/larvix/src/resolved-only.js"
