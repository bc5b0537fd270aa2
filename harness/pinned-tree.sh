# Installs npm trees pinned by a lockfile; sourced by app/install.sh, the
# benchmarks and the test suites, so that every tree of this project is
# installed the same way.
#
#   source harness/pinned-tree.sh
#   pinned_tree_install [--force] SRC DEST [FINISH]
#
# SRC holds package.json and package-lock.json; DEST gets node_modules
# (and, when it is another folder, copies of the two files).  FINISH, a
# function name, is called with the new node_modules before it is moved into
# place.  The install is skipped while DEST's stamp (a hash of the two files,
# this file and FINISH) matches.  Runs for the same DEST wait on a lock held
# on DEST itself; the tree is installed into a fresh folder inside DEST and
# moved into place only once complete and checked against every entry of the
# lockfile, so a failed, interrupted or silently partial install never
# leaves a tree that a later run would take as done.  npm's own cache serves
# the packages it already holds.

PINNED_TREE_LIBRARY="$(realpath "${BASH_SOURCE[0]}")"
PINNED_TREE_STAMP=.install-stamp

# pinned_tree_stamp SRC [FINISH]: the stamp an install of SRC writes.
pinned_tree_stamp() {
  { cat "$1/package.json" "$1/package-lock.json" "$PINNED_TREE_LIBRARY"
    [[ -z "${2:-}" ]] || declare -f "$2"; } | sha256sum | cut -d' ' -f1
}

# pinned_tree_current SRC DEST [FINISH]: whether DEST holds SRC's tree.
pinned_tree_current() {
  [[ -d "$2/node_modules" && -f "$2/$PINNED_TREE_STAMP" ]] &&
    [[ "$(cat "$2/$PINNED_TREE_STAMP")" == "$(pinned_tree_stamp "$1" "${3:-}")" ]]
}

# npm ci reports success even when it drops packages: an optional one that
# fails to download or unpack is left out together with everything that
# needs it.  So every entry of the lockfile that this platform needs must be
# installed at its pinned version: those reached from the root through
# dependencies (the root's development ones included) without passing a
# package meant for another system ("os", "cpu", "libc").
pinned_tree_check() {  # pinned_tree_check WORK LOCKFILE
  node - "$1" "$2" <<'CHECK'
const fs = require('fs');
const path = require('path');
const [work, lockFile] = process.argv.slice(2);
const lock = JSON.parse(fs.readFileSync(path.join(work, 'package-lock.json'), 'utf8'));
const packages = lock.packages || {};
// npm's rule for "os", "cpu" and "libc": a list of names allowed, or of "!name" refused.
const allows = (list, value) => !Array.isArray(list) ||
  (list.some((x) => !x.startsWith('!')) ? list.includes(value) : !list.includes(`!${value}`));
const libc = process.report.getReport().header.glibcVersionRuntime ? 'glibc' : 'musl';
const meantHere = (entry) => allows(entry.os, process.platform) && allows(entry.cpu, process.arch) &&
  (entry.libc === undefined || allows(entry.libc, libc));
// Where the loader finds NAME from the package at KEY: its own node_modules,
// then each enclosing one.
const resolve = (key, name) => {
  for (let at = key; ; at = at.includes('/node_modules/') ? at.slice(0, at.lastIndexOf('/node_modules/')) : '') {
    const candidate = `${at === '' ? '' : `${at}/`}node_modules/${name}`;
    if (packages[candidate]) return candidate;
    if (at === '') return null;
  }
};
const wanted = [];
const seen = new Set(['']);
const queue = [''];
while (queue.length > 0) {
  const key = queue.shift();
  const entry = packages[key];
  const target = entry.link ? packages[entry.resolved] || {} : entry;
  const optionalPeers = target.peerDependenciesMeta || {};
  const names = [
    ...Object.keys(target.dependencies || {}),
    ...Object.keys(target.optionalDependencies || {}),
    ...Object.keys(target.peerDependencies || {}).filter((name) => !(optionalPeers[name] || {}).optional),
    ...(key === '' ? Object.keys(target.devDependencies || {}) : []),
  ];
  for (const name of names) {
    const found = resolve(entry.link ? entry.resolved : key, name);
    if (found === null || seen.has(found)) continue;
    seen.add(found);
    if (!meantHere(packages[found])) continue;
    wanted.push(found);
    queue.push(found);
  }
}
const problems = [];
for (const key of wanted.sort()) {
  const entry = packages[key];
  const manifest = path.join(work, key, 'package.json');
  if (!fs.existsSync(manifest)) { problems.push(`${key} is missing`); continue; }
  if (entry.link) continue;
  const version = JSON.parse(fs.readFileSync(manifest, 'utf8')).version;
  if (version !== entry.version) problems.push(`${key} is ${version}, the lockfile says ${entry.version}`);
}
for (const line of problems.slice(0, 10)) console.error(`${lockFile}: ${line}`);
if (problems.length > 10) console.error(`${lockFile}: ... and ${problems.length - 10} more`);
process.exit(problems.length ? 1 : 0);
CHECK
}

pinned_tree_install() {
  local force=0
  [[ "${1:-}" == --force ]] && { force=1; shift; }
  local src="$1" dest="$2" finish="${3:-}" lockfile="$1/package-lock.json"
  [[ -f "$src/package.json" && -f "$lockfile" ]] ||
    { echo "pinned tree: $src has no package.json and package-lock.json" >&2; return 1; }
  command -v npm > /dev/null || { echo "pinned tree: npm is not installed (make deps installs it)" >&2; return 1; }
  command -v node > /dev/null || { echo "pinned tree: node is not installed (make deps installs it)" >&2; return 1; }
  mkdir -p "$dest" || return 1
  (
    flock 9 || exit 1
    [[ $force -eq 0 ]] && pinned_tree_current "$src" "$dest" "$finish" && exit 0
    # Under the lock, any work folder left here is an interrupted run's.
    rm -rf "$dest"/.install.*
    work="$(mktemp -d "$dest/.install.XXXXXX")" || exit 1
    trap 'rm -rf "$work"' EXIT
    cp "$src/package.json" "$lockfile" "$work/" || exit 1
    if ! (cd "$work" && npm ci --ignore-scripts --include=optional --prefer-offline \
            --no-audit --no-fund --loglevel=error) > "$work/npm.log" 2>&1; then
      cat "$work/npm.log" >&2; echo "pinned tree: npm ci failed for $lockfile" >&2; exit 1
    fi
    pinned_tree_check "$work" "$lockfile" ||
      { echo "pinned tree: the tree npm ci installed from $lockfile is incomplete (see above); nothing was changed" >&2; exit 1; }
    if [[ -n "$finish" ]]; then "$finish" "$work/node_modules" || exit 1; fi
    rm -f "$dest/$PINNED_TREE_STAMP"
    if [[ "$(realpath "$src")" != "$(realpath "$dest")" ]]; then
      mv -f "$work/package.json" "$work/package-lock.json" "$dest/" || exit 1
    fi
    rm -rf "$dest/node_modules" && mv "$work/node_modules" "$dest/node_modules" || exit 1
    pinned_tree_stamp "$src" "$finish" > "$dest/$PINNED_TREE_STAMP.tmp" &&
      mv "$dest/$PINNED_TREE_STAMP.tmp" "$dest/$PINNED_TREE_STAMP"
  ) 9< "$dest"
}
