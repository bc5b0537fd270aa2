#!/usr/bin/env bash
# make install-built into a staging folder, then the installed larvix-image
# alone (no checkout paths, a bare PATH, run from another folder) on small
# fixture apps: one command, a dependency's command, several commands as a
# multi-call executable, a scoped string bin, an app with a native addon.
# The executables run with the app folders moved away.  Then the refusals,
# a failing install, a reinstall and the uninstall, each compared with the
# staging folder's state before.
source "$(dirname "$0")/../lib.sh"
here="$(cd "$(dirname "$0")" && pwd)"
need_file "$LARVIX_BUILD/larvix"; need_file "$LARVIX_BUILD/larvix-runtime"
need_file "$LARVIX_BUILD/larvix-runtime-dyn"; need_file "$IMAGE_TOOL"
REF_NODE="$(official_node)" || exit 1
HEADERS="$(runtime_headers "$LARVIX_BUILD/larvix-runtime-dyn")"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT

stage="$tmp/stage"
PREFIX=/opt/larvix
installed="$stage$PREFIX"

# The staging folder's state: every path with its type, mode and content.
state() {
  (cd "$stage" && find . -printf '%p %y %m\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0r sha256sum)
}
install_built() { make_install_built "$stage" "${1:-$PREFIX}"; }  # install_built [PREFIX]

# --- install -----------------------------------------------------------------
# Something of another origin is there before: it must survive everything.
mkdir -p "$installed/bin" "$installed/lib/other"
echo "another tool" > "$installed/bin/other-tool"
before_any="$(state)"

# A relative PREFIX is refused before anything is touched.
out="$(install_built relative/prefix 2>&1)"; status=$?
expect_eq "a relative PREFIX: refused" "1" "$([[ $status -ne 0 ]] && echo 1)"
expect_match "a relative PREFIX: the message says why" "PREFIX=relative/prefix: not an absolute path" "$out"
expect_eq "a relative PREFIX: nothing changed" "$before_any" "$(state)"

# An install that fails half-way (a file where its launcher folder goes)
# takes back what it had put in place.
mkdir -p "$installed/lib/larvix"; echo blocker > "$installed/lib/larvix/launcher"
blocked="$(state)"
out="$(install_built 2>&1)"; status=$?
expect_eq "a failing install: non-zero status" "1" "$([[ $status -ne 0 ]] && echo 1)"
expect_match "a failing install: says it took back its files" "removed again" "$out"
expect_eq "a failing install: the folder is as before" "$blocked" "$(state)"
rm -r "$installed/lib/larvix"
expect_eq "the blocker removed: the first state again" "$before_any" "$(state)"

out="$(install_built 2>&1)" || fail "make install-built: $out"
list="$installed/lib/larvix/installed-files"
for file in bin/larvix bin/larvix-image lib/larvix/larvix-runtime lib/larvix/larvix-runtime-dyn \
            lib/larvix/prelude/sections.txt lib/larvix/prelude/common.js \
            lib/larvix/launcher/index.js lib/larvix/launcher/bin.js; do
  expect_eq "installed $file" "file" "$(grep -qxP "file\t$file" "$list" && [[ -f "$installed/$file" ]] && echo file)"
done
expect_eq "installed programs are executable" "755 755" \
  "$(stat -c %a "$installed/bin/larvix" "$installed/bin/larvix-image" | tr '\n' ' ' | sed 's/ $//')"
# The list names exactly what the install added: every new path, nothing else.
paths_of() { grep -v '^[0-9a-f]\{64\} ' | cut -d' ' -f1 | LC_ALL=C sort; }
new_paths="$(LC_ALL=C comm -13 <(paths_of <<< "$before_any") <(state | paths_of) |
  sed 's|^\./opt/larvix/||' | LC_ALL=C sort)"
expect_eq "the list names every path the install added" "$new_paths" \
  "$(cut -f2 "$list" | LC_ALL=C sort)"
expect_eq "the installed prelude is the source's" "" \
  "$(diff -r "$LARVIX_ROOT/prelude" "$installed/lib/larvix/prelude")"
expect_match "the installed larvix runs its tools" "^lessc$" "$("$installed/bin/larvix" --list | grep -x lessc)"
after_install="$(state)"

LXI="$installed/bin/larvix-image"
help="$("$LXI" --help)"
expect_match "--help shows a worked example" "larvix-image --app ~/src/mdconv" "$help"

# --- the fixture apps, installed as npm would --------------------------------
apps="$tmp/apps"
mkdir -p "$apps"
for app in hello-app two-app solo-app addon-app; do cp -r "$here/fixtures/$app" "$apps/"; done
mkdir -p "$apps/hello-app/node_modules/.bin"
cp -r "$here/fixtures/packages/shout" "$apps/hello-app/node_modules/"
ln -s ../shout/cli.js "$apps/hello-app/node_modules/.bin/shout"
mkdir -p "$apps/addon-app/native"
gcc -shared -fPIC -I"$HEADERS" -o "$apps/addon-app/native/probe.node" "$LARVIX_ROOT/runtime/probe-addon.c" \
  || fail "cannot build the probe addon"

# The installed maker alone: another folder, a bare PATH, no checkout paths.
work="$tmp/work"; mkdir -p "$work/bin"
maker() {  # maker LOG ARG...: runs the installed larvix-image in $work
  local log="$1"; shift
  (cd "$work" && env -i PATH=/nonexistent HOME="$tmp" "$LXI" "$@") > "$log" 2>&1
}
package() {  # package WHAT ARG...
  local what="$1"; shift
  maker "$tmp/maker.log" "$@" || { cat "$tmp/maker.log" >&2; fail "larvix-image $*: $what"; }
}
package "one command" --app ../apps/hello-app
# The runtime an image was made from, as the maker's summary names it.
runtime_used() { sed -n 's/^larvix-image: .*; runtime //p' "$tmp/maker.log"; }
expect_match "one command: the output is named after it" "^larvix-image: wrote hello " "$(cat "$tmp/maker.log")"
expect_match "one command: its script is the start" "a start runs /snapshot/larvix/bin/hello.js;" "$(cat "$tmp/maker.log")"
expect_eq "one command: the installed static runtime" "$installed/lib/larvix/larvix-runtime" "$(runtime_used)"
package "a dependency's command" --app ../apps/hello-app --bin shout --compress brotli
package "several commands" --app ../apps/two-app
package "several commands, one picked" --app ../apps/two-app --bin down
package "several commands, one picked, named" --app ../apps/two-app --bin up --output bin/UP
package "several commands, named" --app ../apps/two-app --output bin/dual
package "a scoped string bin" --app ../apps/solo-app
package "an app with an addon" --app ../apps/addon-app
expect_eq "an addon app gets the glibc-dynamic runtime" "$installed/lib/larvix/larvix-runtime-dyn" "$(runtime_used)"
expect_eq "every output in the current folder" "answer bin down hello shout solo two-cmds" \
  "$(ls "$work" | tr '\n' ' ' | sed 's/ $//')"

# What the images store: the package's named top-level files, not the rest;
# code caches for every command of the multi-call image.
inspect_hello="$("$LXI" --inspect "$work/hello")"
for stored in bin/hello.js lib/greet.js greeting.txt node_modules/shout/index.js; do
  expect_match "hello stores $stored" "entry /snapshot/larvix/$stored	" "$inspect_hello"
done
expect_eq "hello leaves out NOTES.md" "" "$(grep -F /snapshot/larvix/NOTES.md <<< "$inspect_hello")"
inspect_two="$("$LXI" --inspect "$work/two-cmds")"
for cached in bin/up.js bin/down.js bin/shared.js .larvix-launcher/bin.js .larvix-launcher/index.js; do
  expect_match "two-cmds has a code cache of $cached" "entry /snapshot/larvix/$cached	kinds 0," "$inspect_two"
done

# --- the executables, with the app folders gone -------------------------------
mv "$apps" "$tmp/apps-moved"; apps="$tmp/apps-moved"
# run NAME EXPECTED_STATUS EXPECTED_OUTPUT COMMAND...: stdout and stderr as one.
run() {
  local name="$1" want_status="$2" want="$3" got status
  shift 3
  got="$(cd "$tmp" && "$@" 2>&1)"; status=$?
  expect_eq "$name: output" "$want" "$got"
  expect_eq "$name: status" "$want_status" "$status"
}
# The same as the official node running the moved tree.
same_as_node() {  # same_as_node NAME EXE SCRIPT ARG...
  local name="$1" exe="$2" script="$3" want status
  shift 3
  want="$(cd "$tmp" && "$REF_NODE" "$script" "$@" 2>&1)"; status=$?
  run "$name" "$status" "$want" "$exe" "$@"
}
same_as_node "hello" "$work/hello" "$apps/hello-app/bin/hello.js" Ada "Grace Hopper"
same_as_node "hello --loud" "$work/hello" "$apps/hello-app/bin/hello.js" --loud Ada
same_as_node "hello --fail" "$work/hello" "$apps/hello-app/bin/hello.js" --fail
same_as_node "shout (a dependency's command)" "$work/shout" "$apps/hello-app/node_modules/shout/cli.js" quiet words
same_as_node "shout without words" "$work/shout" "$apps/hello-app/node_modules/shout/cli.js"
same_as_node "down (picked)" "$work/down" "$apps/two-app/bin/down.js" MiXeD
same_as_node "UP (picked, named)" "$work/bin/UP" "$apps/two-app/bin/up.js" MiXeD
same_as_node "solo" "$work/solo" "$apps/solo-app/cli.js" a b
run "answer (addon)" 0 "answer 42" "$work/answer"

# The multi-call executable: the launcher's options and messages, named
# after the package.
M="$work/two-cmds"
run "two-cmds up" 0 "$(printf 'MIXED\nup.js up.js')" "$M" up MiXeD
run "two-cmds down" 0 "$(printf 'mixed\ndown.js down.js')" "$M" down MiXeD
run "two-cmds --list" 0 "$(printf 'down\nup')" "$M" --list
run "two-cmds --version" 0 "$(printf '@demo/two-cmds 2.1.0 (runtime: Node.js v24.21.0)\n  down: @demo/two-cmds 2.1.0\n  up: @demo/two-cmds 2.1.0')" "$M" --version
run "two-cmds with an unknown command" 127 "two-cmds: no tool named 'sideways' (two-cmds --list shows them)" "$M" sideways
run "two-cmds --install without a folder" 2 "two-cmds: --install needs a folder (two-cmds --install DIR)" "$M" --install
help="$("$M" --help)"
expect_match "two-cmds --help: usage under its own name" "^Usage: two-cmds TOOL \[ARGUMENT\.\.\.\]" "$help"
expect_match "two-cmds --help: its commands" "Tools:
  down
  up" "$help"
run "two-cmds --install" 0 "" "$M" --install "$tmp/links"
expect_eq "two-cmds --install: a link per command" "down up" "$(ls "$tmp/links" | tr '\n' ' ' | sed 's/ $//')"
run "a multi-call executable named otherwise: its messages" 127 "dual: no tool named 'x' (dual --list shows them)" "$work/bin/dual" x
run "a multi-call executable named otherwise: its commands" 0 "$(printf 'MIXED\nup.js up.js')" "$work/bin/dual" up MiXeD
run "up through its link" 0 "$(printf 'MIXED\nup.js up.js')" "$tmp/links/up" MiXeD
run "down through its link" 0 "$(printf 'mixed\ndown.js down.js')" "$tmp/links/down" MiXeD

# --- refusals: one line that says what to run, status 1, nothing written -----
mv "$apps" "$tmp/apps"; apps="$tmp/apps"
cp -r "$apps/hello-app" "$apps/bare"; rm -r "$apps/bare/node_modules"
cp -r "$apps/hello-app" "$apps/older"; sed -i 's/"1.0.0"/"0.9.0"/' "$apps/older/node_modules/shout/package.json"
cp -r "$apps/hello-app" "$apps/extra"; cp -r "$apps/extra/node_modules/shout" "$apps/extra/node_modules/stray"
cp -r "$apps/hello-app" "$apps/gone"; rm -r "$apps/gone/node_modules/shout"
cp -r "$apps/hello-app" "$apps/shrinkwrap"
sed 's/"version": "1.0.0",$/"version": "1.1.0",/' "$apps/hello-app/package-lock.json" > "$apps/shrinkwrap/npm-shrinkwrap.json"
grep -q '"version": "1.1.0"' "$apps/shrinkwrap/npm-shrinkwrap.json" || fail "the shrinkwrap fixture has no changed version"
cp -r "$apps/hello-app" "$apps/unlocked"; rm -r "$apps/unlocked/node_modules" "$apps/unlocked/package-lock.json"
mkdir -p "$apps/nobin"; echo '{"name":"nobin","version":"1.0.0"}' > "$apps/nobin/package.json"
mkdir -p "$work/hello-dir"
lonely="$tmp/lonely/bin"; mkdir -p "$lonely"; cp "$LXI" "$lonely/"
refusal() {  # refusal NAME MESSAGE ARG... (MESSAGE: the whole line, a glob)
  local name="$1" message="$2" status=0 before
  shift 2
  before="$(ls -A "$work" | tr '\n' ' ')"
  maker "$tmp/err" "$@" || status=$?
  expect_eq "refused: $name: status" 1 "$status"
  expect_eq "refused: $name: one line" 1 "$(wc -l < "$tmp/err")"
  CHECKS=$((CHECKS + 1))
  # shellcheck disable=SC2053  # MESSAGE is a pattern
  if [[ "$(cat "$tmp/err")" == $message ]]; then pass "refused: $name: message"
  else fail "refused: $name: [$(cat "$tmp/err")] is not [$message]"; fi
  expect_eq "refused: $name: nothing written" "$before" "$(ls -A "$work" | tr '\n' ' ')"
}
refusal "no node_modules" "larvix-image: ../apps/bare: the package has dependencies but no node_modules folder (run: npm ci in ../apps/bare)" --app ../apps/bare
refusal "no node_modules, no lockfile" "larvix-image: ../apps/unlocked: the package has dependencies but no node_modules folder (run: npm install in ../apps/unlocked)" --app ../apps/unlocked
refusal "another version" "larvix-image: ../apps/older/node_modules: does not match package-lock.json: node_modules/shout is 0.9.0, the lockfile has 1.0.0 (run: npm ci in ../apps/older)" --app ../apps/older
refusal "a package the lockfile lacks" "larvix-image: ../apps/extra/node_modules: does not match package-lock.json: node_modules/stray is not in the lockfile (run: npm ci in ../apps/extra)" --app ../apps/extra
refusal "a missing package" "larvix-image: ../apps/gone/node_modules: does not match package-lock.json: node_modules/shout is missing (run: npm ci in ../apps/gone)" --app ../apps/gone
refusal "npm-shrinkwrap.json first" "larvix-image: ../apps/shrinkwrap/node_modules: does not match npm-shrinkwrap.json: node_modules/shout is 1.0.0, the lockfile has 1.1.0 (run: npm ci in ../apps/shrinkwrap)" --app ../apps/shrinkwrap
refusal "an unknown --bin" "larvix-image: --bin sideways: no such command in ../apps/two-app/package.json (it has down, up) nor in node_modules/.bin" --app ../apps/two-app --bin sideways
refusal "no bin, no src/bin.js" "larvix-image: ../apps/nobin/package.json: the package has no bin command; *--entrypoint*" --app ../apps/nobin
refusal "the output is a folder" "larvix-image: hello-dir: is a folder; name the executable to write with --output" --app ../apps/hello-app --output hello-dir
refusal "no app folder" "larvix-image: ../apps/absent: not a folder (the application folder is needed)" --app ../apps/absent
refusal "--bin with --entrypoint" "larvix-image: --bin up: give either --bin or --entrypoint, not both" --app ../apps/two-app --bin up --entrypoint /snapshot/larvix/bin/up.js
refusal "a launcher folder without scripts" "larvix-image: $tmp/work/index.js: the launcher script is missing (see --launcher)" --app ../apps/two-app --launcher "$tmp/work"
LXI="$lonely/larvix-image"
refusal "no parts beside a lone copy" "larvix-image: --runtime is required: no installed parts were found beside $lonely/larvix-image *" --app ../apps/hello-app
LXI="$installed/bin/larvix-image"

# --- overrides, the build tree's copy, a moved install ------------------------
package "explicit --runtime and --prelude" --app ../apps/solo-app --output solo-dyn \
  --runtime "$LARVIX_BUILD/larvix-runtime-dyn" --prelude "$LARVIX_ROOT/prelude"
expect_eq "--runtime overrides the installed one" "$LARVIX_BUILD/larvix-runtime-dyn" "$(runtime_used)"
run "the image of the overridden runtime" 0 "@demo/solo 0.3.0: x" "$work/solo-dyn" x
(cd "$work" && "$IMAGE_TOOL" --app ../apps/solo-app --output solo-built) > "$tmp/maker.log" 2>&1 \
  || { cat "$tmp/maker.log" >&2; fail "the build tree's image maker with --app alone"; }
expect_eq "the build tree's copy takes the build's runtime" "$LARVIX_BUILD/larvix-runtime" "$(runtime_used)"
run "the build tree's image" 0 "@demo/solo 0.3.0: y" "$work/solo-built" y
mv "$installed" "$stage/moved"
LXI="$stage/moved/bin/larvix-image" package "the installed tree moved as a whole" --app ../apps/solo-app --output solo-moved
expect_eq "a moved install finds its own parts" "$stage/moved/lib/larvix/larvix-runtime" "$(runtime_used)"
mv "$stage/moved" "$installed"
expect_eq "moved back: as installed" "$after_install" "$(state)"

# --- reinstall and uninstall ---------------------------------------------------
# A reinstall that would overwrite a file the list does not name refuses
# before it removes anything: the previous install stays as it was.
listed="$(cat "$list")"
grep -v $'\tlib/larvix/launcher/bin.js$' <<< "$listed" > "$list"
foreign="$(state)"
out="$(install_built 2>&1)"; status=$?
expect_eq "a reinstall over a file of another origin: refused" "1" "$([[ $status -ne 0 ]] && echo 1)"
expect_match "a reinstall over a file of another origin: names it" \
  "$installed/lib/larvix/launcher/bin.js exists and is no part of an install" "$out"
expect_eq "a reinstall over a file of another origin: the previous install is kept" "$foreign" "$(state)"
printf '%s\n' "$listed" > "$list"
expect_eq "the list restored: as installed" "$after_install" "$(state)"
out="$(install_built 2>&1)" || fail "the reinstall failed: $out"
expect_match "a reinstall removes the previous install first" "removing the previous install" "$out"
expect_eq "a reinstall leaves the same files" "$after_install" "$(state)"
echo "mine" > "$installed/lib/larvix/notes.txt"
out="$(make -s -C "$LARVIX_ROOT" uninstall DESTDIR="$stage" PREFIX="$PREFIX" 2>&1)" || fail "make uninstall: $out"
expect_match "uninstall keeps a folder that holds another file" "kept $installed/lib/larvix: it holds files of another origin" "$out"
expect_eq "uninstall keeps that file" "mine" "$(cat "$installed/lib/larvix/notes.txt")"
rm -r "$installed/lib/larvix"
expect_eq "uninstall leaves exactly the state before the install" "$before_any" "$(state)"
out="$(make -s -C "$LARVIX_ROOT" uninstall DESTDIR="$stage" PREFIX="$PREFIX" 2>&1)"; status=$?
expect_match "uninstall of nothing: says so" "nothing to uninstall: $installed/lib/larvix/installed-files is missing" "$out"
expect_eq "uninstall of nothing: non-zero status" "1" "$([[ $status -ne 0 ]] && echo 1)"
finish
