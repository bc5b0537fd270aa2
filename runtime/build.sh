#!/usr/bin/env bash
# Builds the larvix runtime: Debian's Node.js 18.20.4 source with our patches,
# linked twice from the same objects (fully static, and glibc-dynamic for
# native addons).  The result is cached outside the clone under a key derived
# from every input, so a warm cache costs a copy instead of a build.
#
#   runtime/build.sh [--check] [OUTDIR]
#     --check   exit 0 exactly when the current key is already cached
#     OUTDIR    where larvix-runtime and larvix-runtime-dyn are copied
#               (default: build/ at the top of the project)
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"

NODE_DEB_VERSION="18.20.4+dfsg-1~deb12u2"
NODE_UPSTREAM="18.20.4"
ICU_DEB_VERSION="72.1-3+deb12u1"
ACORN_VERSION="8.11.3"
ACORN_WALK_VERSION="8.3.2"
CJS_LEXER_VERSION="1.2.2"
UNDICI_VERSION="5.28.4"
ESBUILD_VERSION="0.19.4"
BUSBOY_VERSION="2.1.1"     # undici's one dependency, bundled with it

CACHE_ROOT="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}"
DOWNLOADS="$CACHE_ROOT/downloads"
JOBS="${LARVIX_JOBS:-$(nproc)}"

LIBDIR=/usr/lib/x86_64-linux-gnu
CONFIGURE_FLAGS=(
  --without-npm --without-corepack --without-inspector
  --fully-static
  --with-intl=small-icu --with-icu-locales=en,root
  --shared-openssl --shared-openssl-libname=:libssl.a,:libcrypto.a
  --shared-zlib --shared-zlib-libname=:libz.a
  --shared-cares --shared-cares-libname=:libcares.a
  --shared-nghttp2 --shared-nghttp2-libname=:libnghttp2.a
  --shared-libuv --shared-libuv-libname=:libuv_a.a
  --shared-brotli --shared-brotli-libname=:libbrotlidec.a,:libbrotlienc.a,:libbrotlicommon.a
)
APT_PACKAGES=(
  build-essential python3 ccache rsync dpkg-dev xz-utils ca-certificates
  libssl-dev zlib1g-dev libc-ares-dev libnghttp2-dev libuv1-dev libbrotli-dev
)

log() { printf 'runtime: %s\n' "$*" >&2; }
die() { printf 'runtime: error: %s\n' "$*" >&2; exit 1; }

# Debian's patches we take, in the order of the package's series file.
debian_patch_list() {
  local series="$1"
  grep -v '^\s*#' "$series" | awk 'NF {print $1}' | while read -r p; do
    case "$p" in
      build/ada.patch|deps/cares.patch|build/openssl_3014.patch|libuv/*|CVE-*) echo "$p" ;;
    esac
  done
}

# Everything that goes into the runtime, hashed by content and relative name,
# so the key is the same wherever the clone lies.
compute_key() {
  {
    echo "node=$NODE_DEB_VERSION icu=$ICU_DEB_VERSION acorn=$ACORN_VERSION"
    echo "walk=$ACORN_WALK_VERSION lexer=$CJS_LEXER_VERSION undici=$UNDICI_VERSION esbuild=$ESBUILD_VERSION busboy=$BUSBOY_VERSION"
    echo "flags=${CONFIGURE_FLAGS[*]}"
    gcc --version | head -1
    (cd "$ROOT" && find runtime/build.sh runtime/patches runtime/files host -type f \
        ! -name '*_test.cc' ! -name 'CMakeLists.txt' | LC_ALL=C sort | xargs sha256sum)
  } | sha256sum | cut -c1-16
}

CHECK_ONLY=0
PRISTINE_ONLY=0
OUTDIR="$ROOT/build"
for arg in "$@"; do
  case "$arg" in
    --check) CHECK_ONLY=1 ;;
    --pristine-only) PRISTINE_ONLY=1 ;;  # for writing patches: print the patch base
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) die "unknown option: $arg" ;;
    *) OUTDIR="$arg" ;;
  esac
done

KEY="$(compute_key)"
STORE="$CACHE_ROOT/runtime-$KEY"
if [[ $CHECK_ONLY == 1 ]]; then
  [[ -f "$STORE/larvix-runtime" && -f "$STORE/larvix-runtime-dyn" ]]
  exit
fi

install_outputs() {
  mkdir -p "$OUTDIR"
  for f in larvix-runtime larvix-runtime-dyn; do
    cp "$STORE/$f" "$OUTDIR/.$f.tmp" && mv -f "$OUTDIR/.$f.tmp" "$OUTDIR/$f"
  done
}

if [[ $PRISTINE_ONLY == 0 && -f "$STORE/larvix-runtime" && -f "$STORE/larvix-runtime-dyn" ]]; then
  log "cache used: key $KEY ($STORE)"
  install_outputs
  exit 0
fi
[[ $PRISTINE_ONLY == 1 ]] || log "building key $KEY (cache $CACHE_ROOT, $JOBS jobs)"

ensure_apt() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    # deb-src entries copied from the machine's own binary entries.
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] || continue
      sed 's/^Types: deb$/Types: deb-src/' "$f" > "/etc/apt/sources.list.d/larvix-src-$(basename "$f")"
    done
    if [[ -f /etc/apt/sources.list ]]; then
      sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/larvix-src.list
    fi
    NEED_UPDATE=1
  fi
  if [[ ${#missing[@]} -gt 0 || ${NEED_UPDATE:-0} == 1 ]]; then
    apt-get update -q
  fi
  if [[ ${#missing[@]} -gt 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

fetch_sources() {
  mkdir -p "$DOWNLOADS"
  (
    cd "$DOWNLOADS"
    [[ -f "nodejs_${NODE_DEB_VERSION}.dsc" ]] ||
      apt-get source --download-only "nodejs=$NODE_DEB_VERSION"
    [[ -f "icu_${ICU_DEB_VERSION}.dsc" ]] ||
      apt-get source --download-only "icu=$ICU_DEB_VERSION"
    mkdir -p npm
    cd npm
    for package in "acorn@$ACORN_VERSION" "acorn-walk@$ACORN_WALK_VERSION" \
                "cjs-module-lexer@$CJS_LEXER_VERSION" "undici@$UNDICI_VERSION" \
                "@fastify/busboy@$BUSBOY_VERSION" "@esbuild/linux-x64@$ESBUILD_VERSION"; do
      local tgz
      tgz="$(echo "$package" | sed 's|^@||; s|/|-|; s|@|-|').tgz"
      [[ -f $tgz ]] || npm pack --silent "$package" >/dev/null
      [[ -f $tgz ]] || die "npm pack $package did not give $tgz"
    done
  )
}

# The built-ins that Debian's tarball strips, put back so they are compiled in.
add_stripped_builtins() {
  local src="$1" npm="$DOWNLOADS/npm" tmp
  tmp="$(mktemp -d)"
  mkdir -p "$src/deps/acorn/acorn" "$src/deps/acorn/acorn-walk" "$src/deps/cjs-module-lexer" "$src/deps/undici"
  tar -xzf "$npm/acorn-$ACORN_VERSION.tgz" -C "$tmp" && cp -r "$tmp/package/." "$src/deps/acorn/acorn/" && rm -rf "$tmp/package"
  tar -xzf "$npm/acorn-walk-$ACORN_WALK_VERSION.tgz" -C "$tmp" && cp -r "$tmp/package/." "$src/deps/acorn/acorn-walk/" && rm -rf "$tmp/package"
  tar -xzf "$npm/cjs-module-lexer-$CJS_LEXER_VERSION.tgz" -C "$tmp" && cp -r "$tmp/package/." "$src/deps/cjs-module-lexer/" && rm -rf "$tmp/package"
  # undici is bundled into one file with esbuild, as upstream's update script does.
  mkdir -p "$tmp/undici" "$tmp/esbuild"
  tar -xzf "$npm/undici-$UNDICI_VERSION.tgz" -C "$tmp/undici" --strip-components=1
  mkdir -p "$tmp/undici/node_modules/@fastify/busboy"
  tar -xzf "$npm/fastify-busboy-$BUSBOY_VERSION.tgz" -C "$tmp/undici/node_modules/@fastify/busboy" --strip-components=1
  tar -xzf "$npm/esbuild-linux-x64-$ESBUILD_VERSION.tgz" -C "$tmp/esbuild" --strip-components=1
  (cd "$tmp/undici" && "$tmp/esbuild/bin/esbuild" index-fetch.js --bundle --platform=node \
      --outfile=undici-fetch.js --define:esbuildDetection=1 --keep-names --log-level=warning)
  cp "$tmp/undici/undici-fetch.js" "$src/deps/undici/undici.js"
  rm -rf "$tmp"
}

# A tree with Debian's patches and the stripped built-ins; ours go on a copy.
prepare_pristine() {
  local base_key dir
  base_key="$(cat "$DOWNLOADS/nodejs_${NODE_DEB_VERSION}.debian.tar.xz" "$DOWNLOADS/icu_${ICU_DEB_VERSION}.dsc" \
      "$0" | sha256sum | cut -c1-12)"
  base_key="$(echo "$base_key $(sed -n '/^debian_patch_list()/,/^}/p; /^add_stripped_builtins()/,/^}/p' "$0" | sha256sum)" | sha256sum | cut -c1-12)"
  dir="$CACHE_ROOT/pristine-$base_key"
  PRISTINE="$dir/node-v$NODE_UPSTREAM"
  ICU_SRC="$dir/icu"
  [[ -f "$dir/.done" ]] && return
  find "$CACHE_ROOT" -maxdepth 1 -name "pristine-*" ! -name "pristine-$base_key" -exec rm -rf {} +
  log "preparing pristine source tree $dir"
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xJf "$DOWNLOADS/nodejs_${NODE_UPSTREAM}+dfsg.orig.tar.xz" -C "$dir"
  mkdir -p "$PRISTINE/ada"
  tar -xJf "$DOWNLOADS/nodejs_${NODE_UPSTREAM}+dfsg.orig-ada.tar.xz" -C "$PRISTINE/ada" --strip-components=1
  tar -xJf "$DOWNLOADS/nodejs_${NODE_DEB_VERSION}.debian.tar.xz" -C "$dir"
  tar -xzf "$DOWNLOADS/icu_72.1.orig.tar.gz" -C "$dir"
  local p
  while read -r p; do
    patch -d "$PRISTINE" -p1 -s --no-backup-if-mismatch < "$dir/debian/patches/$p" || die "Debian patch $p does not apply"
  done < <(debian_patch_list "$dir/debian/patches/series")
  add_stripped_builtins "$PRISTINE"
  touch "$dir/.done"
}

# Our tree = pristine + our patches + our files, synced by content into the
# kept build tree so that only files whose bytes changed get a new mtime.
stage_and_sync() {
  local staged="$CACHE_ROOT/staged" p
  TREE="$CACHE_ROOT/tree/node-v$NODE_UPSTREAM"
  rm -rf "$staged" && mkdir -p "$staged"
  cp -al "$PRISTINE" "$staged/src"
  for p in "$HERE"/patches/*.patch; do
    patch -d "$staged/src" -p1 -s --no-backup-if-mismatch < "$p" || die "patch $(basename "$p") does not apply"
  done
  # Our files replace or add whole files; cp breaks the hard links first.
  (cd "$HERE/files" && find . -type f) | while read -r f; do
    rm -f "$staged/src/$f"; mkdir -p "$(dirname "$staged/src/$f")"; cp "$HERE/files/$f" "$staged/src/$f"
  done
  mkdir -p "$staged/src/src/larvix"
  rm -f "$staged/src/src/larvix/"*
  cp "$ROOT"/host/*.cc "$ROOT"/host/*.h "$staged/src/src/larvix/"
  rm -f "$staged/src/src/larvix/"*_test.cc
  mkdir -p "$TREE"
  rsync -r --links --perms --checksum --delete \
    --exclude=/out --exclude=/.larvix-configure-key --exclude=/config.gypi --exclude=/config.status --exclude=/config.mk \
    --exclude=/icu_config.gypi --exclude=/deps/icu --exclude=/deps/icu-small --exclude='*.pyc' \
    "$staged/src/" "$TREE/"
  rm -rf "$staged"
}

configure_tree() {
  local ckey
  ckey="$(echo "${CONFIGURE_FLAGS[*]} $(cd "$TREE" && find lib -type f | LC_ALL=C sort | sha256sum) $(sha256sum < "$TREE/node.gyp")" | sha256sum)"
  if [[ -f "$TREE/.larvix-configure-key" && "$(cat "$TREE/.larvix-configure-key")" == "$ckey" && -f "$TREE/config.gypi" ]]; then
    return
  fi
  log "configuring"
  (cd "$TREE" && CC="ccache gcc" CXX="ccache g++" python3 configure.py "${CONFIGURE_FLAGS[@]}" \
      --with-icu-source="$ICU_SRC" > "$CACHE_ROOT/configure.log" 2>&1) ||
    die "configure failed, see $CACHE_ROOT/configure.log"
  echo "$ckey" > "$TREE/.larvix-configure-key"
}

compile_tree() {
  log "compiling (log: $CACHE_ROOT/make.log)"
  # gyp's make rules miss header-only changes of the host entry's files
  # (seen: a changed constant in a header left the old object); they are
  # four small files, so they are always compiled afresh.
  rm -f "$TREE/out/Release/obj.target/node/src/larvix/"*.o
  export CCACHE_DIR="$CACHE_ROOT/ccache" CCACHE_MAXSIZE=20G CCACHE_BASEDIR="$CACHE_ROOT"
  (cd "$TREE" && CC="ccache gcc" CXX="ccache g++" make -C out BUILDTYPE=Release -j"$JOBS" node \
      > "$CACHE_ROOT/make.log" 2>&1) || { tail -40 "$CACHE_ROOT/make.log" >&2; die "compile failed, see $CACHE_ROOT/make.log"; }
}

# The second variant: the same link line with only glibc left dynamic, and the
# dynamic symbol table that native addons resolve their runtime symbols from.
link_variants() {
  local rel="$TREE/out/Release" cmd tmp="$CACHE_ROOT/runtime-$KEY.tmp"
  # gyp's make generator keeps each target's last command in its .d file.
  local depfile="$rel/.deps$rel/node.d"
  [[ -f $depfile ]] || die "cannot find the link command of the node target ($depfile)"
  cmd="$(sed -n "s|^cmd_$rel/node := ||p" "$depfile")"
  [[ $cmd == *" -static "* ]] || die "the node target's link command is not a static link"
  rm -rf "$tmp" && mkdir -p "$tmp"
  cp "$rel/node" "$tmp/larvix-runtime"
  local dyn="${cmd/ -static / -static-libstdc++ -static-libgcc }"
  dyn="${dyn/ -o $rel\/node / -o $tmp\/larvix-runtime-dyn }"
  [[ $dyn == *"$tmp/larvix-runtime-dyn"* ]] || die "cannot retarget the link command"
  log "linking the glibc-dynamic variant"
  (cd "$TREE/out" && eval "$dyn") > "$CACHE_ROOT/link-dyn.log" 2>&1 ||
    { tail -20 "$CACHE_ROOT/link-dyn.log" >&2; die "linking the dynamic variant failed"; }
  # The shipped variants carry no symbol tables (the dynamic one keeps its
  # dynamic symbols, which addons resolve against); the unstripped ones stay
  # beside them for profiling.
  local f
  for f in larvix-runtime larvix-runtime-dyn; do
    mv "$tmp/$f" "$tmp/$f.unstripped"
    strip --strip-all -o "$tmp/$f" "$tmp/$f.unstripped"
  done
  rm -rf "$STORE" && mv "$tmp" "$STORE"
}

ensure_apt
fetch_sources
prepare_pristine
if [[ $PRISTINE_ONLY == 1 ]]; then echo "$PRISTINE"; exit 0; fi
stage_and_sync
configure_tree
compile_tree
link_variants
log "built key $KEY into $STORE"
install_outputs
