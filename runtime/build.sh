#!/usr/bin/env bash
# Builds the larvix runtime on Node.js 24.21.0: Debian's nodejs source (whose
# tarball keeps only a few of the bundled dependencies) with every stripped
# native dependency as a static archive, our patches and the host entry, linked
# twice from the same objects (fully static, and glibc-dynamic for native
# addons).  Everything is cached outside the clone under a key derived from
# every input, so a warm cache costs a copy instead of a build.
#
#   runtime/build.sh [--check] [--export DIR] [OUTDIR]
#     --check       exit 0 exactly when the current key is already cached
#     --export DIR  write the cached runtime of the current key as one archive
#                   (binaries and addon headers) into DIR, for seeding
#     OUTDIR        where larvix-runtime and larvix-runtime-dyn are copied
#                   (default: build/ at the top of the project)
#
# Settings: LARVIX_CACHE_DIR, LARVIX_JOBS (default nproc), LARVIX_CC (clang,
# the default, or gcc), LARVIX_RUNTIME_SEED (folder of seed archives).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/.." && pwd)"

NODE_DEB_VERSION="24.21.0+dfsg+~cs24.13.4-1"
NODE_ORIG="nodejs_24.21.0+dfsg+~cs24.13.4.orig.tar.xz"
NODE_UPSTREAM="24.21.0"

# Native dependencies built here, as Debian source packages: "name=version".
LIBUV_DEB="libuv1=1.50.0-2";              LIBUV_ORIG="libuv1_1.50.0.orig.tar.gz"
ICU_DEB="icu=78.3-2";                     ICU_ORIG="icu_78.3.orig.tar.gz"
BROTLI_DEB="brotli=1.2.0-4";              BROTLI_ORIG="brotli_1.2.0.orig.tar.gz"
CARES_DEB="c-ares=1.34.8-1";              CARES_ORIG="c-ares_1.34.8.orig.tar.gz"
ADA_DEB="ada-url=3.4.4-1";                ADA_ORIG="ada-url_3.4.4.orig.tar.gz"
HISTOGRAM_DEB="libhdr-histogram=0.11.8-4"; HISTOGRAM_ORIG="libhdr-histogram_0.11.8.orig.tar.gz"
SIMDUTF_DEB="simdutf=8.2.0-1";            SIMDUTF_ORIG="simdutf_8.2.0.orig.tar.xz"
LLHTTP_DEB="llhttp=9.3.3~really9.3.0+~cs12.11.8-4"
LLHTTP_ORIG="llhttp_9.3.3~really9.3.0+~cs12.11.8.orig.tar.gz"

# From npm, pinned.
SIMDJSON_NPM="@nozbe/simdjson@3.9.4"
ACORN_NPM="acorn@8.18.0"
ACORN_WALK_NPM="acorn-walk@8.3.5"
UNDICI_NPM="undici@7.29.1"
MINIMATCH_NPM="minimatch@10.2.6"
BRACE_EXPANSION_NPM="brace-expansion@5.0.9"   # minimatch's dependency, bundled with it
BALANCED_MATCH_NPM="balanced-match@4.0.4"     # brace-expansion's dependency
NODE_GYP_NPM="node-gyp@12.4.0"                # its gyp/ is gyp-next 0.22.2, as 24.21.0 ships
ESBUILD_NPM="@esbuild/linux-x64@0.27.3"       # undici's own pin; bundles and llhttp's generator

# From bookworm itself (static archives of the -dev packages).
SYSTEM_DEV_PACKAGES=(libssl-dev zlib1g-dev libnghttp2-dev libzstd-dev libgtest-dev)

CACHE_ROOT="${LARVIX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/larvix}"
V24="$CACHE_ROOT/v24"
DOWNLOADS="$V24/downloads"
NPM_DOWNLOADS="$DOWNLOADS/npm"
DEPS="$V24/deps"
JOBS="${LARVIX_JOBS:-$(nproc)}"
TOOLCHAIN="${LARVIX_CC:-clang}"

case "$TOOLCHAIN" in
  clang) CC_BIN=clang-16; CXX_BIN=clang++-16; TOOLCHAIN_PACKAGES=(clang-16 lld-16) ;;
  gcc)   CC_BIN=gcc;      CXX_BIN=g++;        TOOLCHAIN_PACKAGES=() ;;
  *) printf 'runtime: error: LARVIX_CC must be clang or gcc, not "%s"\n' "$TOOLCHAIN" >&2; exit 2 ;;
esac

# Path-free; the include and library folders of the built dependencies are
# added when configuring (they live in the cache, which may move).
CONFIGURE_FLAGS=(
  --without-npm --without-corepack --without-inspector --without-amaro --without-sqlite
  --fully-static
  --with-intl=small-icu --with-icu-locales=en,root
  --shared-openssl --shared-openssl-libname=:libssl.a,:libcrypto.a
  --shared-zlib --shared-zlib-libname=:libz.a
  --shared-nghttp2 --shared-nghttp2-libname=:libnghttp2.a
  --shared-zstd --shared-zstd-libname=:libzstd.a
  --shared-libuv --shared-libuv-libname=:libuv.a
  --shared-brotli --shared-brotli-libname=:libbrotlienc.a,:libbrotlidec.a,:libbrotlicommon.a
  --shared-cares --shared-cares-libname=:libcares.a
  --shared-ada --shared-ada-libname=:libada.a
  --shared-hdr-histogram --shared-hdr-histogram-libname=:libhdr_histogram_static.a
  --shared-simdutf --shared-simdutf-libname=:libsimdutf.a
  --shared-http-parser --shared-http-parser-libname=:libllhttp.a
  --shared-simdjson --shared-simdjson-libname=:libsimdjson.a
  --shared-gtest --shared-gtest-libname=:libgtest_prod.a
)
# Each dependency built here and the configure name it goes in under.
BUILT_DEPS=(libuv:libuv brotli:brotli cares:cares ada:ada histogram:hdr-histogram
            simdutf:simdutf llhttp:http-parser simdjson:simdjson gtest_prod:gtest)

APT_PACKAGES=(
  build-essential python3 ccache rsync dpkg-dev xz-utils ca-certificates cmake
  debian-archive-keyring "${SYSTEM_DEV_PACKAGES[@]}" "${TOOLCHAIN_PACKAGES[@]}"
)

log() { printf 'runtime: %s\n' "$*" >&2; }
die() { printf 'runtime: error: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------- packages

# (sed, not head: under pipefail a reader that stops early fails the writer.)
compiler_id() { "$CXX_BIN" --version 2>/dev/null | sed -n 1p; }

ensure_apt() {
  local missing=() p
  for p in "${APT_PACKAGES[@]}"; do
    [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == *"ok installed"* ]] || missing+=("$p")
  done
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
  if [[ ${#missing[@]} -gt 0 ]]; then
    log "installing ${missing[*]}"
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  fi
}

# Newer sources than the machine's own release, through a separate apt
# configuration: the machine's lists and sources stay as they are.
debian_src() {
  apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$HERE/apt" \
    -o Dir::State::Lists="$V24/apt-lists" -o Dir::Cache="$V24/apt-cache" \
    -o APT::Sandbox::User=root "$@"
}

# Fetches one Debian source package into the downloads.  Some of them answer
# 404 for the Debian part while the upstream tarball is there, so success is
# judged by the file the build needs, not by apt's exit status.
fetch_debian_source() {
  local package="$1" needed="$2"
  [[ -f "$DOWNLOADS/$needed" ]] && return
  if [[ ! -f "$V24/apt-lists/.updated" ]]; then
    mkdir -p "$V24/apt-lists/partial" "$V24/apt-cache"
    debian_src update > "$V24/apt-update.log" 2>&1 || { tail -5 "$V24/apt-update.log" >&2; die "apt-get update for $HERE/apt failed"; }
    touch "$V24/apt-lists/.updated"
  fi
  log "downloading $package"
  (cd "$DOWNLOADS" && debian_src source --download-only "$package" > "$V24/apt-source.log" 2>&1) || true
  [[ -f "$DOWNLOADS/$needed" ]] || { tail -5 "$V24/apt-source.log" >&2; die "could not download $needed (source package $package)"; }
}

npm_tarball_name() { echo "$1" | sed 's|^@||; s|/|-|; s|@|-|'; }

fetch_npm() {
  local package="$1" tgz
  tgz="$(npm_tarball_name "$package").tgz"
  [[ -f "$NPM_DOWNLOADS/$tgz" ]] && return
  log "downloading $package from npm"
  (cd "$NPM_DOWNLOADS" && npm pack --silent "$package" >/dev/null) || die "npm pack $package failed"
  [[ -f "$NPM_DOWNLOADS/$tgz" ]] || die "npm pack $package did not give $tgz"
}

fetch_sources() {
  mkdir -p "$DOWNLOADS" "$NPM_DOWNLOADS"
  fetch_debian_source "nodejs=$NODE_DEB_VERSION" "$NODE_ORIG"
  fetch_debian_source "nodejs=$NODE_DEB_VERSION" "nodejs_${NODE_DEB_VERSION}.debian.tar.xz"
  fetch_debian_source "$LIBUV_DEB" "$LIBUV_ORIG"
  fetch_debian_source "$ICU_DEB" "$ICU_ORIG"
  fetch_debian_source "$BROTLI_DEB" "$BROTLI_ORIG"
  fetch_debian_source "$CARES_DEB" "$CARES_ORIG"
  fetch_debian_source "$ADA_DEB" "$ADA_ORIG"
  fetch_debian_source "$HISTOGRAM_DEB" "$HISTOGRAM_ORIG"
  fetch_debian_source "$SIMDUTF_DEB" "$SIMDUTF_ORIG"
  fetch_debian_source "$LLHTTP_DEB" "$LLHTTP_ORIG"
  local package
  for package in "$SIMDJSON_NPM" "$ACORN_NPM" "$ACORN_WALK_NPM" "$UNDICI_NPM" "$MINIMATCH_NPM" \
              "$BRACE_EXPANSION_NPM" "$BALANCED_MATCH_NPM" "$NODE_GYP_NPM" "$ESBUILD_NPM"; do
    fetch_npm "$package"
  done
}

# Unpacks an npm tarball's package/ into a folder.
unpack_npm() {
  local package="$1" dest="$2"
  mkdir -p "$dest"
  tar -xzf "$NPM_DOWNLOADS/$(npm_tarball_name "$package").tgz" -C "$dest" --strip-components=1
}

esbuild() { "$V24/tools/esbuild/bin/esbuild" "$@"; }

ensure_esbuild() {
  [[ -x "$V24/tools/esbuild/bin/esbuild" ]] && return
  rm -rf "$V24/tools/esbuild"
  unpack_npm "$ESBUILD_NPM" "$V24/tools/esbuild"
}

# ---------------------------------------------------------------- native deps
#
# Each dependency lands in its own prefix, $DEPS/NAME-HASH, where HASH covers
# its version, its patches, the functions that build it and the compiler, so
# changing one rebuilds that one only.

DEP_CFLAGS="-O2 -fPIC"

dep_patches() { find "$HERE/dep-patches" -name "$1-*.patch" 2>/dev/null | LC_ALL=C sort; }

dep_hash() {
  local name="$1"
  {
    declare -f "build_dep_$name" cmake_static unpack_orig unpack_npm apply_dep_patches
    echo "${DEP_VERSIONS[$name]} $DEP_CFLAGS"
    compiler_id
    local p
    for p in $(dep_patches "$name"); do basename "$p"; cat "$p"; done
  } | sha256sum | cut -c1-12
}

apply_dep_patches() {
  local name="$1" dir="$2" p
  for p in $(dep_patches "$name"); do
    patch -d "$dir" -p1 -s --no-backup-if-mismatch < "$p" || die "dependency patch $(basename "$p") does not apply"
  done
}

cmake_static() {
  local src="$1" prefix="$2"; shift 2
  CC="$CC_BIN" CXX="$CXX_BIN" CFLAGS="$DEP_CFLAGS" CXXFLAGS="$DEP_CFLAGS" \
    cmake -S "$src" -B "$src/_build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF \
      -DBUILD_TESTING=OFF "$@"
  cmake --build "$src/_build" -j "$JOBS"
  cmake --install "$src/_build"
}

unpack_orig() { mkdir -p "$2" && tar -xf "$DOWNLOADS/$1" -C "$2" --strip-components=1; }

build_dep_libuv() {
  unpack_orig "$LIBUV_ORIG" "$1"
  apply_dep_patches libuv "$1"
  cmake_static "$1" "$2" -DLIBUV_BUILD_SHARED=OFF -DLIBUV_BUILD_TESTS=OFF -DLIBUV_BUILD_BENCH=OFF
}

build_dep_brotli() {
  unpack_orig "$BROTLI_ORIG" "$1"
  apply_dep_patches brotli "$1"
  cmake_static "$1" "$2" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUILD_TOOLS=OFF
}

build_dep_cares() {
  unpack_orig "$CARES_ORIG" "$1"
  apply_dep_patches cares "$1"
  cmake_static "$1" "$2" -DCARES_STATIC=ON -DCARES_SHARED=OFF -DCARES_STATIC_PIC=ON \
    -DCARES_BUILD_TOOLS=OFF -DCARES_BUILD_TESTS=OFF
}

build_dep_ada() {
  unpack_orig "$ADA_ORIG" "$1"
  apply_dep_patches ada "$1"
  cmake_static "$1" "$2" -DADA_TESTING=OFF -DADA_TOOLS=OFF -DADA_BENCHMARKS=OFF
}

build_dep_histogram() {
  unpack_orig "$HISTOGRAM_ORIG" "$1"
  apply_dep_patches histogram "$1"
  cmake_static "$1" "$2" -DHDR_HISTOGRAM_BUILD_SHARED=OFF -DHDR_HISTOGRAM_INSTALL_SHARED=OFF \
    -DHDR_HISTOGRAM_BUILD_PROGRAMS=OFF -DHDR_LOG_REQUIRED=OFF
}

build_dep_simdutf() {
  unpack_orig "$SIMDUTF_ORIG" "$1"
  apply_dep_patches simdutf "$1"
  cmake_static "$1" "$2" -DSIMDUTF_TESTS=OFF -DSIMDUTF_TOOLS=OFF -DSIMDUTF_BENCHMARKS=OFF -DSIMDUTF_ICONV=OFF
}

# llhttp's C parser is generated from its TypeScript description by llparse;
# the generator's own dependencies come from npm at the versions of llhttp's
# lockfile, and esbuild turns the TypeScript into one script for node.
build_dep_llhttp() {
  local src="$1" prefix="$2"
  unpack_orig "$LLHTTP_ORIG" "$src"
  apply_dep_patches llhttp "$src"
  (cd "$src" && npm ci --omit=dev --ignore-scripts --no-audit --no-fund --silent) ||
    die "npm ci of llhttp's generator dependencies failed"
  ensure_esbuild
  (cd "$src" && esbuild bin/generate.ts --bundle --platform=node --outfile=_gen/generate.js \
      --log-level=warning && node _gen/generate.js) || die "generating llhttp's parser failed"
  mkdir -p "$prefix/include" "$prefix/lib" "$src/_obj"
  local c
  for c in build/c/llhttp.c src/native/api.c src/native/http.c; do
    "$CC_BIN" $DEP_CFLAGS -I"$src/build" -c "$src/$c" -o "$src/_obj/$(basename "$c" .c).o"
  done
  ar rcs "$prefix/lib/libllhttp.a" "$src"/_obj/*.o
  cp "$src/build/llhttp.h" "$prefix/include/"
}

build_dep_simdjson() {
  local src="$1" prefix="$2"
  unpack_npm "$SIMDJSON_NPM" "$src"
  apply_dep_patches simdjson "$src"
  mkdir -p "$prefix/include" "$prefix/lib"
  "$CXX_BIN" $DEP_CFLAGS -std=c++20 -DNDEBUG -I"$src/src" -c "$src/src/simdjson.cpp" -o "$src/simdjson.o"
  ar rcs "$prefix/lib/libsimdjson.a" "$src/simdjson.o"
  cp "$src/src/simdjson.h" "$prefix/include/"
}

# The runtime needs only googletest's FRIEND_TEST macro header; its archive
# is empty so that the link line's name resolves without pulling in gtest.
build_dep_gtest_prod() {
  local prefix="$2"
  mkdir -p "$prefix/include/gtest" "$prefix/lib"
  cp /usr/include/gtest/gtest_prod.h "$prefix/include/gtest/"
  ar rcs "$prefix/lib/libgtest_prod.a"
}

declare -A DEP_VERSIONS=(
  [libuv]="$LIBUV_DEB" [brotli]="$BROTLI_DEB" [cares]="$CARES_DEB" [ada]="$ADA_DEB"
  [histogram]="$HISTOGRAM_DEB" [simdutf]="$SIMDUTF_DEB" [simdjson]="$SIMDJSON_NPM"
  [llhttp]="$LLHTTP_DEB esbuild=$ESBUILD_NPM"
  [gtest_prod]="$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null || echo none)"
)
declare -A DEP_PREFIX=()

# Runs a step in a subshell that stops at its first failing command, output
# to a log; its status goes to STEP_STATUS.  (Called under `||` or `if`, bash
# would ignore errexit in the whole step, so the caller tests the variable.)
run_logged() {
  local logfile="$1"; shift
  set +e
  (set -e; "$@") > "$logfile" 2>&1
  STEP_STATUS=$?
  set -e
}

# The tree is configured with $DEPS/NAME, a link to the current NAME-HASH:
# compile commands stay the same when a dependency changes (so ccache keeps
# every object that does not include its headers), and make sees the new
# headers by their modification times.
build_deps() {
  mkdir -p "$DEPS"
  local entry name prefix work
  for entry in "${BUILT_DEPS[@]}"; do
    name="${entry%%:*}"
    prefix="$DEPS/$name-$(dep_hash "$name")"
    DEP_PREFIX[$name]="$DEPS/$name"
    if [[ ! -f "$prefix/.done" ]]; then
      log "building dependency $name (${DEP_VERSIONS[$name]})"
      work="$V24/dep-work/$name"
      rm -rf "$work" "$prefix.tmp" && mkdir -p "$work"
      run_logged "$V24/dep-$name.log" "build_dep_$name" "$work/src" "$prefix.tmp"
      [[ $STEP_STATUS == 0 ]] || { tail -20 "$V24/dep-$name.log" >&2; die "building $name failed, see $V24/dep-$name.log"; }
      touch "$prefix.tmp/.done"
      rm -rf "$prefix" && mv "$prefix.tmp" "$prefix"
      rm -rf "$work"
    fi
    ln -sfn "$(basename "$prefix")" "$DEPS/$name"
    find "$DEPS" -maxdepth 1 -name "$name-*" ! -name "$(basename "$prefix")" -exec rm -rf {} +
  done
}

# The archives are not inputs of gyp's link rules, so after a dependency
# changed the linked programs are removed to be linked (and the snapshot
# made) again.
relink_after_dep_change() {
  local stamp="$TREE/.larvix-deps-key" now entry
  now="$(for entry in "${BUILT_DEPS[@]}"; do readlink "$DEPS/${entry%%:*}"; done | tr '\n' ' ')"
  if [[ -f $stamp && "$(cat "$stamp")" != "$now" && -d "$TREE/out/Release" ]]; then
    log "a dependency changed: relinking"
    find "$TREE/out/Release" -maxdepth 1 -type f -perm -u+x -delete
  fi
  echo "$now" > "$stamp"
}

# The configure flags that point at the built dependencies' prefixes.
dep_path_flags() {
  local entry name opt
  for entry in "${BUILT_DEPS[@]}"; do
    name="${entry%%:*}"; opt="${entry#*:}"
    echo "--shared-$opt-includes=${DEP_PREFIX[$name]}/include"
    echo "--shared-$opt-libpath=${DEP_PREFIX[$name]}/lib"
  done
}

# ---------------------------------------------------------------- the key

# Everything that goes into the runtime, hashed by content and relative name,
# so the key is the same wherever the clone or the cache lies.
compute_key() {
  {
    echo "node=$NODE_DEB_VERSION icu=$ICU_DEB"
    local entry
    for entry in "${BUILT_DEPS[@]}"; do echo "${entry%%:*}=$(dep_hash "${entry%%:*}")"; done
    echo "npm: $ACORN_NPM $ACORN_WALK_NPM $UNDICI_NPM $MINIMATCH_NPM $BRACE_EXPANSION_NPM $BALANCED_MATCH_NPM $NODE_GYP_NPM $ESBUILD_NPM"
    dpkg-query -W -f='${Package}=${Version}\n' "${SYSTEM_DEV_PACKAGES[@]}" 2>/dev/null
    echo "flags=${CONFIGURE_FLAGS[*]}"
    compiler_id
    (cd "$ROOT" && find runtime host -type f ! -path 'runtime/README.md' \
        ! -name '*_test.cc' ! -name 'CMakeLists.txt' | LC_ALL=C sort | xargs sha256sum)
  } | sha256sum | cut -c1-16
}

# ---------------------------------------------------------------- the tree

# Debian's patches we take, in the order of the package's series file.
debian_patch_list() {
  grep -v '^\s*#' "$1" | awk 'NF {print $1}' | while read -r p; do
    case "$p" in
      deps/cares.patch|build/shared_simdutf.patch|deps/v8-no-static-zlib.patch|build/reproducibility-65684.patch) echo "$p" ;;
    esac
  done
}

# The JavaScript built-ins and the gyp that Debian's tarball strips, at the
# versions 24.21.0 ships, put back so they are compiled in.
add_stripped_builtins() {
  local src="$1" tmp
  tmp="$(mktemp -d "$V24/builtins.XXXXXX")"
  rm -rf "$src/deps/acorn" "$src/deps/undici" "$src/deps/minimatch" "$src/tools/gyp"
  unpack_npm "$ACORN_NPM" "$src/deps/acorn/acorn"
  unpack_npm "$ACORN_WALK_NPM" "$src/deps/acorn/acorn-walk"
  ensure_esbuild
  # undici: one file, as its build:node script makes it (the comment strip
  # turns the bundle into latin1 text, which js2c stores compactly).
  unpack_npm "$UNDICI_NPM" "$tmp/undici"
  (cd "$tmp/undici" && esbuild index-fetch.js --bundle --platform=node --outfile=undici-fetch.js \
      --define:esbuildDetection=1 --keep-names --log-level=warning && node scripts/strip-comments.js) ||
    die "bundling undici failed"
  mkdir -p "$src/deps/undici"
  cp "$tmp/undici/undici-fetch.js" "$src/deps/undici/undici.js"
  cp "$tmp/undici/LICENSE" "$src/deps/undici/LICENSE"
  # minimatch: its CommonJS entry with its dependencies, in one file.
  unpack_npm "$MINIMATCH_NPM" "$tmp/minimatch"
  unpack_npm "$BRACE_EXPANSION_NPM" "$tmp/minimatch/node_modules/brace-expansion"
  unpack_npm "$BALANCED_MATCH_NPM" "$tmp/minimatch/node_modules/balanced-match"
  (cd "$tmp/minimatch" && esbuild ./dist/commonjs/index.js --bundle --platform=node \
      --outfile=index.js --log-level=warning) || die "bundling minimatch failed"
  mkdir -p "$src/deps/minimatch"
  cp "$tmp/minimatch/index.js" "$tmp/minimatch/LICENSE.md" "$tmp/minimatch/package.json" "$src/deps/minimatch/"
  # gyp: node-gyp's copy of gyp-next.
  unpack_npm "$NODE_GYP_NPM" "$tmp/node-gyp"
  cp -r "$tmp/node-gyp/gyp" "$src/tools/gyp"
  # The OpenSSL configuration section node reads at start-up; with a shared
  # OpenSSL the file is only looked up, and Debian ships it empty too.
  mkdir -p "$src/deps/openssl" && : > "$src/deps/openssl/nodejs-openssl.cnf"
  rm -rf "$tmp"
}

# ICU's source, which configure copies into the tree for small ICU; kept
# apart from the pristine tree so that a change there does not reconfigure.
prepare_icu() {
  local dir="$V24/icu-${ICU_DEB#icu=}"
  ICU_SRC="$dir/icu"
  [[ -f "$dir/.done" ]] && return
  find "$V24" -maxdepth 1 -name "icu-*" ! -name "$(basename "$dir")" -exec rm -rf {} +
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xzf "$DOWNLOADS/$ICU_ORIG" -C "$dir"
  [[ -d "$ICU_SRC/source" ]] || die "$ICU_ORIG did not unpack into icu/source"
  touch "$dir/.done"
}

# A tree with Debian's patches, our fixes to the way the tree builds against
# the static dependencies, and the stripped built-ins; ours go on a copy.
prepare_pristine() {
  local base_key dir p
  base_key="$( {
      sha256sum "$DOWNLOADS/$NODE_ORIG" "$DOWNLOADS/nodejs_${NODE_DEB_VERSION}.debian.tar.xz" "$DOWNLOADS/$ICU_ORIG" | cut -d' ' -f1
      declare -f debian_patch_list add_stripped_builtins prepare_pristine
      echo "$ACORN_NPM $ACORN_WALK_NPM $UNDICI_NPM $MINIMATCH_NPM $BRACE_EXPANSION_NPM $BALANCED_MATCH_NPM $NODE_GYP_NPM $ESBUILD_NPM"
      for p in $(dep_patches node); do basename "$p"; cat "$p"; done
    } | sha256sum | cut -c1-12)"
  dir="$V24/pristine-$base_key"
  PRISTINE="$dir/node-v$NODE_UPSTREAM"
  prepare_icu
  [[ -f "$dir/.done" ]] && return
  find "$V24" -maxdepth 1 -name "pristine-*" ! -name "pristine-$base_key" -exec rm -rf {} +
  log "preparing pristine source tree $dir"
  rm -rf "$dir" && mkdir -p "$dir"
  tar -xJf "$DOWNLOADS/$NODE_ORIG" -C "$dir"
  [[ -d "$PRISTINE" ]] || die "$NODE_ORIG did not unpack into node-v$NODE_UPSTREAM"
  tar -xJf "$DOWNLOADS/nodejs_${NODE_DEB_VERSION}.debian.tar.xz" -C "$dir"
  while read -r p; do
    patch -d "$PRISTINE" -p1 -s --no-backup-if-mismatch < "$dir/debian/patches/$p" || die "Debian patch $p does not apply"
  done < <(debian_patch_list "$dir/debian/patches/series")
  apply_dep_patches node "$PRISTINE"
  add_stripped_builtins "$PRISTINE"
  touch "$dir/.done"
}

# Our tree = pristine + our patches + our files, synced by content into the
# kept build tree so that only files whose bytes changed get a new mtime.
stage_and_sync() {
  local staged="$V24/staged" p f
  TREE="$V24/tree/node-v$NODE_UPSTREAM"
  rm -rf "$staged" && mkdir -p "$staged"
  cp -al "$PRISTINE" "$staged/src"
  for p in "$HERE"/patches/*.patch; do
    [[ -f $p ]] || continue
    patch -d "$staged/src" -p1 -s --no-backup-if-mismatch < "$p" || die "patch $(basename "$p") does not apply"
  done
  # Our files replace or add whole files; cp breaks the hard links first.
  if [[ -d "$HERE/files" ]]; then
    (cd "$HERE/files" && find . -type f) | while read -r f; do
      rm -f "$staged/src/$f"; mkdir -p "$(dirname "$staged/src/$f")"; cp "$HERE/files/$f" "$staged/src/$f"
    done
  fi
  mkdir -p "$staged/src/src/larvix"
  rm -f "$staged/src/src/larvix/"*
  cp "$ROOT"/host/*.cc "$ROOT"/host/*.h "$staged/src/src/larvix/"
  rm -f "$staged/src/src/larvix/"*_test.cc
  mkdir -p "$TREE"
  # The files the sync rewrites are appended to a list that is emptied only
  # once their objects are gone, so a build stopped in between still drops
  # them the next time.
  local changed="$V24/synced-files"
  rsync -r --links --perms --checksum --delete --out-format='%n' \
    --exclude=/out --exclude=/.larvix-configure-key --exclude=/.larvix-deps-key --exclude=/config.gypi --exclude=/config.status \
    --exclude=/config.mk --exclude=/icu_config.gypi --exclude=/deps/icu --exclude=/deps/icu-small \
    --exclude='*.pyc' --exclude=__pycache__ \
    "$staged/src/" "$TREE/" >> "$changed"
  rm -rf "$staged"
  drop_objects_of_changed_headers "$changed"
  : > "$changed"
}

# gyp's make rules name each object by its absolute path while the compiler's
# dependency files name it relative to out/, so make never sees that an
# object depends on a header: a patch that changes only a header would leave
# every object built from it as it was.  Every object whose dependency file
# lists a header that the sync rewrote is removed, so make builds it again
# (through ccache, which knows the header's new bytes).
drop_objects_of_changed_headers() {
  local changed="$1" deps="$TREE/out/Release/.deps" patterns="$V24/synced-headers" d
  [[ -d "$deps" ]] || return 0
  # A dependency file names a header as "../PATH \" or, in its phony rules,
  # "../PATH:"; one search over all of them finds every object at once.
  awk '/\.(h|hh|hpp|inc|inl|def)$/ { print "../" $0 " "; print "../" $0 ":" }' "$changed" > "$patterns"
  [[ -s "$patterns" ]] || return 0
  { grep -rlF --include='*.o.d' -f "$patterns" "$deps" || true; } | while IFS= read -r d; do
    d="${d#"$deps"}"; rm -f "${d%.d}"
  done
}

configure_tree() {
  local ckey flags
  mapfile -t flags < <(dep_path_flags)
  ckey="$(echo "${CONFIGURE_FLAGS[*]} ${flags[*]} $ICU_SRC $TOOLCHAIN $(compiler_id)" \
      "$(cd "$TREE" && find lib -type f | LC_ALL=C sort | sha256sum)" \
      "$(cat "$TREE"/node.gyp "$TREE"/configure.py "$TREE"/tools/v8_gypfiles/*.gyp* | sha256sum)" | sha256sum)"
  if [[ -f "$TREE/.larvix-configure-key" && "$(cat "$TREE/.larvix-configure-key")" == "$ckey" && -f "$TREE/config.gypi" ]]; then
    return
  fi
  log "configuring"
  (cd "$TREE" && CC="ccache $CC_BIN" CXX="ccache $CXX_BIN" python3 configure.py \
      "${CONFIGURE_FLAGS[@]}" "${flags[@]}" --with-icu-source="$ICU_SRC" > "$V24/configure.log" 2>&1) ||
    { tail -20 "$V24/configure.log" >&2; die "configure failed, see $V24/configure.log"; }
  echo "$ckey" > "$TREE/.larvix-configure-key"
}

compile_tree() {
  relink_after_dep_change
  log "compiling with $CXX_BIN, $JOBS jobs (log: $V24/make.log)"
  # gyp's make rules miss header-only changes of the host entry's files, so
  # those few objects are always compiled afresh.
  rm -f "$TREE/out/Release/obj.target/node/src/larvix/"*.o "$TREE/out/Release/obj.target/libnode/src/larvix/"*.o
  export CCACHE_DIR="$V24/ccache" CCACHE_MAXSIZE=20G CCACHE_BASEDIR="$V24"
  (cd "$TREE" && CC="ccache $CC_BIN" CXX="ccache $CXX_BIN" make -C out BUILDTYPE=Release -j"$JOBS" node \
      > "$V24/make.log" 2>&1) || { grep -E ' error:|\*\*\*' "$V24/make.log" | sed -n 1,20p >&2; die "compile failed, see $V24/make.log"; }
}

# Both variants are linked again from the node target's own link line (gyp
# keeps it in the target's .d file): with unreferenced sections collected
# and, under lld, identical code folded.  Nothing in the program refers to
# the prelude cache area (only its bytes in the file are used), so it is
# named as a root, or the collector would drop it and images would silently
# go without their start-up script's cache.  The static variant exports
# nothing, so it drops -rdynamic (whose exports would keep everything alive);
# the dynamic one keeps only glibc dynamic and exports the symbols native
# addons resolve against.
link_flags_for_size() {
  echo " -Wl,--gc-sections -Wl,--undefined=larvix_prelude_cache_area"
  [[ $TOOLCHAIN != clang ]] || echo " -fuse-ld=lld -Wl,--icf=safe"
}

link_variants() {
  local rel="$TREE/out/Release" cmd tmp="$V24/runtime-$KEY.tmp"
  local depfile="$rel/.deps$rel/node.d"
  [[ -f $depfile ]] || die "cannot find the link command of the node target ($depfile)"
  cmd="$(sed -n "s|^cmd_$rel/node := ||p" "$depfile")"
  [[ $cmd == *" -static "* ]] || die "the node target's link command is not a static link"
  [[ $cmd == *" -o $rel/node "* ]] || die "cannot retarget the node target's link command"
  rm -rf "$tmp" && mkdir -p "$tmp"
  local sized="${cmd/ -o $rel\/node / $(link_flags_for_size | tr -d '\n') -o $rel\/node }"
  local static="${sized// -rdynamic / }"
  static="${static/ -o $rel\/node / -o $tmp\/larvix-runtime }"
  local dyn="${sized/ -static / -static-libstdc++ -static-libgcc }"
  # gcc's libatomic is no part of glibc: its archive goes in, as libstdc++'s does.
  dyn="${dyn/ -latomic / -l:libatomic.a }"
  [[ $dyn == *" -rdynamic "* ]] || dyn="${dyn/ -o $rel\/node / -rdynamic -o $rel\/node }"
  dyn="${dyn/ -o $rel\/node / -o $tmp\/larvix-runtime-dyn }"
  log "linking both variants"
  (cd "$TREE/out" && eval "$static") > "$V24/link-static.log" 2>&1 ||
    { tail -20 "$V24/link-static.log" >&2; die "linking the static variant failed"; }
  (cd "$TREE/out" && eval "$dyn") > "$V24/link-dyn.log" 2>&1 ||
    { tail -20 "$V24/link-dyn.log" >&2; die "linking the dynamic variant failed"; }
  # The shipped variants carry no symbol tables (the dynamic one keeps its
  # dynamic symbols, which addons resolve against); the unstripped ones stay
  # beside them for profiling.
  local f
  for f in larvix-runtime larvix-runtime-dyn; do
    mv "$tmp/$f" "$tmp/$f.unstripped"
    strip --strip-all -o "$tmp/$f" "$tmp/$f.unstripped"
  done
  install_headers "$tmp/include"
  log "checking both variants"
  bash "$HERE/smoke-test.sh" static "$tmp/larvix-runtime" "$tmp/include"
  bash "$HERE/smoke-test.sh" dynamic "$tmp/larvix-runtime-dyn" "$tmp/include"
  rm -rf "$STORE" && mv "$tmp" "$STORE"
}

# The headers addons are built against, laid out as `make install` does
# (include/node), plus our libuv's, which the system's are too old to match.
install_headers() {
  local dest="$1" stage
  stage="$(mktemp -d "$V24/headers.XXXXXX")"
  (cd "$TREE" && python3 tools/install.py install --headers-only --silent \
      --dest-dir "$stage" --prefix /) > "$V24/headers.log" 2>&1 || die "installing the headers failed, see $V24/headers.log"
  cp -r "${DEP_PREFIX[libuv]}/include/." "$stage/include/node/"
  mkdir -p "$dest" && mv "$stage/include/node" "$dest/node"
  rm -rf "$stage"
}

# ---------------------------------------------------------------- cache, seed

store_complete() { [[ -f "$STORE/larvix-runtime" && -f "$STORE/larvix-runtime-dyn" && -d "$STORE/include/node" ]]; }

seed_name() { echo "larvix-runtime-v24-$KEY.tar.xz"; }

export_seed() {
  store_complete || die "nothing cached for key $KEY; build it first"
  mkdir -p "$EXPORT_DIR"
  local name tmp
  name="$(seed_name)"
  tmp="$EXPORT_DIR/.$name.tmp"
  tar -C "$STORE" -cf - larvix-runtime larvix-runtime-dyn include | xz -T0 -6 > "$tmp"
  (cd "$EXPORT_DIR" && sha256sum "$(basename "$tmp")" | sed "s|\.$name\.tmp|$name|" > ".$name.sha256.tmp")
  mv -f "$tmp" "$EXPORT_DIR/$name"
  mv -f "$EXPORT_DIR/.$name.sha256.tmp" "$EXPORT_DIR/$name.sha256"
  log "exported key $KEY to $EXPORT_DIR/$name"
}

seed_dir() {
  if [[ -n "${LARVIX_RUNTIME_SEED:-}" ]]; then echo "$LARVIX_RUNTIME_SEED"
  elif [[ -d "$ROOT/../shared/runtime-seed" ]]; then echo "$ROOT/../shared/runtime-seed"
  fi
}

# Takes the current key's runtime from a seed archive when one is there;
# a seed whose checksum does not match is refused, not used.
take_seed() {
  local dir name tmp
  dir="$(seed_dir)"
  [[ -n $dir ]] || return 1
  name="$(seed_name)"
  [[ -f "$dir/$name" ]] || return 1
  [[ -f "$dir/$name.sha256" ]] || die "seed $dir/$name has no $name.sha256 beside it"
  (cd "$dir" && sha256sum --check --status "$name.sha256") || die "seed $dir/$name does not match its sha256"
  tmp="$V24/runtime-$KEY.tmp"
  rm -rf "$tmp" && mkdir -p "$tmp"
  xz -dc "$dir/$name" | tar -C "$tmp" -xf - || die "cannot unpack seed $dir/$name"
  [[ -f "$tmp/larvix-runtime" && -f "$tmp/larvix-runtime-dyn" && -d "$tmp/include/node" ]] ||
    die "seed $dir/$name lacks the runtime or its headers"
  rm -rf "$STORE" && mv "$tmp" "$STORE"
  log "seed used: $dir/$name"
}

install_outputs() {
  mkdir -p "$OUTDIR"
  local f
  for f in larvix-runtime larvix-runtime-dyn; do
    cp "$STORE/$f" "$OUTDIR/.$f.tmp" && mv -f "$OUTDIR/.$f.tmp" "$OUTDIR/$f"
  done
}

# ---------------------------------------------------------------- main

parse_args() {
  CHECK_ONLY=0
  EXPORT_DIR=""
  OUTDIR="$ROOT/build"
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --check) CHECK_ONLY=1 ;;
      --export) [[ $# -ge 2 ]] || die "--export needs a folder"; EXPORT_DIR="$2"; shift ;;
      -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
      -*) die "unknown option: $1" ;;
      *) OUTDIR="$1" ;;
    esac
    shift
  done
}

main() {
  parse_args "$@"
  [[ $CHECK_ONLY == 1 ]] || ensure_apt
  KEY="$(compute_key)"
  STORE="$V24/runtime-$KEY"
  if [[ $CHECK_ONLY == 1 ]]; then
    store_complete
    exit
  fi
  if [[ -n $EXPORT_DIR ]]; then
    export_seed
    exit 0
  fi
  # One build at a time per cache: the build tree, the staging folder and
  # ccache are shared by every key, so a second build waits for the first
  # (and then usually finds its key stored).
  mkdir -p "$V24"
  exec 9> "$V24/.build-lock"
  flock -n 9 || { log "waiting for another runtime build in $V24"; flock 9; }
  if store_complete || take_seed; then
    log "cache used: key $KEY ($STORE)"
    install_outputs
    exit 0
  fi
  log "building key $KEY (cache $V24, $JOBS jobs)"
  fetch_sources
  build_deps
  prepare_pristine
  stage_and_sync
  # The key was worked out from the files as they were at the start; a
  # change that landed since (an edited patch, say) is in the staged tree
  # now, and storing it under the old key would cache a runtime that key
  # does not describe.
  [[ "$(compute_key)" == "$KEY" ]] ||
    die "the runtime's inputs changed while this build started (key $KEY no longer matches them); run it again"
  configure_tree
  compile_tree
  link_variants
  log "built key $KEY into $STORE"
  install_outputs
}

# Sourcing the script (for working on one step) defines the steps only.  The
# call and the exit are one command, so bash has read it whole before it runs:
# editing this file during a build does not change what the build does.
[[ "${BASH_SOURCE[0]}" != "$0" ]] || { main "$@"; exit; }
