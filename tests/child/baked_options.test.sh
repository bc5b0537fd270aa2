#!/usr/bin/env bash
# Children of an executable with baked runtime options: a child of this
# executable applies the baked options by itself, so fork must not hand them
# over again (behind the child's marker they would be taken for its script).
source "$(dirname "$0")/../lib.sh"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"; need_file "$IMAGE_TOOL"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/app/src"
echo '{"name":"baked-app","version":"1.0.0"}' > "$tmp/app/package.json"
echo '' > "$tmp/app/src/bin.js"
package_app "an app with baked options" "$RT" "$tmp/app" "$tmp/baked" \
  --bake --stack-size=2000 --bake --no-deprecation
exe="$tmp/baked"

cat > "$tmp/forked.js" <<'JS'
process.send([process.argv.slice(2), process.execArgv, process.execPath]);
JS
cat > "$tmp/fork.js" <<'JS'
const { fork } = require('child_process');
const how = process.argv[2];
const options = { default: undefined, own: { execArgv: [] }, node: { execPath: 'node' } }[how];
const child = fork(__dirname + '/forked.js', ['a b'], options);
child.on('message', ([args, execArgv, execPath]) => {
  console.log(JSON.stringify([args, execArgv, execPath === process.execPath]));
  child.disconnect();
});
JS
baked='["--stack-size=2000","--no-deprecation"]'
for how in default own node; do
  out="$(RUR_EXECPATH="$exe" "$exe" "$tmp/fork.js" "$how" 2>&1)"
  expect_eq "fork ($how options) of a baked image runs the module with the baked options" \
    "[[\"a b\"],$baked,true]" "$out"
done
finish
