#!/usr/bin/env bash
# The unstamped runtime is a plain runtime, and the host's marker keeps user
# arguments away from the runtime's option parser.
source "$(dirname "$0")/../lib.sh"
RT="$LARVIX_BUILD/larvix-runtime"
need_file "$RT"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/show-argv.js" <<'JS'
process.stdout.write(JSON.stringify(process.argv.slice(1)) + ' ' + JSON.stringify(process.execArgv));
JS

plain() { RUR_EXECPATH=RUR_INVOKE_NODEJS "$RT" "$@" 2>&1; }
expect_eq "plain -e evaluates" "3" "$(plain -e 'console.log(1 + 2)')"
expect_eq "plain -p prints" "node" "$(plain -p 'process.release.name')"
# Exactly the release that the project's build of this major version pins.
major="$(plain -p 'process.versions.node.split(".")[0]')"
pinned="$(sed -n "s/^NODE_UPSTREAM=\"\\($major\\.[0-9.]*\\)\"\$/\\1/p" \
  "$LARVIX_ROOT/runtime/build.sh" "$LARVIX_ROOT"/runtime/v*/build.sh 2>/dev/null | head -1)"
expect_eq "plain --version is the pinned release's" "v${pinned:-none pinned for major $major}" "$(plain --version)"
expect_eq "plain script path runs it" "[\"$tmp/show-argv.js\",\"x\"] []" "$(plain "$tmp/show-argv.js" x)"
expect_eq "plain runtime keeps the mark for its children" "RUR_INVOKE_NODEJS" \
  "$(plain -p 'process.env.RUR_EXECPATH')"

# Without the plain-runtime request the marker is inserted and dropped again:
# the script runs, and option-like words behind it are the script's.
out="$(cd "$tmp" && "$RT" show-argv.js --version -e 1 2>&1)"
expect_eq "script path as the only argument runs it" "[\"$tmp/show-argv.js\",\"--version\",\"-e\",\"1\"] []" "$out"
for near in RUR_INVOKE_NODEJSX RUR_INVOKE_NODEJ ""; do
  out="$(cd "$tmp" && RUR_EXECPATH="$near" "$RT" show-argv.js -p 2>&1)"
  expect_eq "RUR_EXECPATH='$near' is not the plain runtime" "[\"$tmp/show-argv.js\",\"-p\"] []" "$out"
done
# Modules preloaded with --require load during the preparation step, before
# any layer has set the loader's probes on fs; a preload that itself requires
# a package exercises both probes.
mkdir -p "$tmp/node_modules/dep"
echo '{"name":"dep","main":"main.js"}' > "$tmp/node_modules/dep/package.json"
echo 'module.exports = "dep";' > "$tmp/node_modules/dep/main.js"
echo 'process.stdout.write("preloaded " + require("dep") + ";");' > "$tmp/pre.js"
expect_eq "plain runtime: a --require preload loads before the script" \
  "preloaded dep;3" "$(cd "$tmp" && plain -r ./pre.js -p '1 + 2')"
if [[ -x "$LARVIX_BUILD/larvix" ]]; then
  exe="$(realpath "$LARVIX_BUILD/larvix")"
  expect_eq "packaged start: a NODE_OPTIONS preload loads before the tool" \
    "preloaded dep;lessc 4.1.2 (Less Compiler) [JavaScript]" \
    "$(cd "$tmp" && NODE_OPTIONS="--require ./pre.js" RUR_EXECPATH="$exe" "$exe" \
         /snapshot/larvix/node_modules/.bin/lessc --version 2>&1)"
fi
finish
