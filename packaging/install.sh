#!/usr/bin/env bash
# Installs larvix and its image maker, or removes an install.
#
#   packaging/install.sh install --prefix PREFIX [--destdir DESTDIR]
#                                --build BUILD --image-tool FILE
#   packaging/install.sh uninstall --prefix PREFIX [--destdir DESTDIR]
#
# make install, make install-built and make uninstall call it.  It puts
#   PREFIX/bin/larvix, PREFIX/bin/larvix-image
#   PREFIX/lib/larvix/larvix-runtime, larvix-runtime-dyn
#   PREFIX/lib/larvix/prelude/...     the start-up script
#   PREFIX/lib/larvix/launcher/...    the launcher of multi-call images
# under DESTDIR, and lists every file and folder it made in
# PREFIX/lib/larvix/installed-files (paths relative to PREFIX), which is all
# that uninstall removes.  The image maker finds the rest from where it lies,
# so the installed tree may be moved as a whole.
#
# PREFIX itself (and what lies above it) is made when missing and kept.
# A reinstall first removes the previous install.  An install that fails
# half-way takes back everything it had put in place; one that would
# overwrite a file it did not install refuses before it starts.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
LIST_NAME="lib/larvix/installed-files"

die() { echo "install.sh: $*" >&2; exit 1; }

usage() {
  sed -n '3,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# --- what goes where -------------------------------------------------------

# "SOURCE<TAB>TARGET<TAB>MODE" for every file, TARGET relative to PREFIX,
# in the order they are placed.
planned_files() {
  local build="$1" image_tool="$2" file
  printf '%s\t%s\t755\n' "$build/larvix" bin/larvix "$image_tool" bin/larvix-image \
    "$build/larvix-runtime" lib/larvix/larvix-runtime \
    "$build/larvix-runtime-dyn" lib/larvix/larvix-runtime-dyn
  (cd "$ROOT" && find prelude -type f | LC_ALL=C sort) | while IFS= read -r file; do
    printf '%s\t%s\t644\n' "$ROOT/$file" "lib/larvix/$file"
  done
  for file in index.js bin.js; do
    printf '%s\t%s\t644\n' "$ROOT/app/src/$file" "lib/larvix/launcher/$file"
  done
}

# --- the list of what an install made --------------------------------------

# A listed path must stay under PREFIX: relative, without "..".
check_listed_path() {
  case "/$1/" in
    *"/../"* | "//"*) die "$2: the entry '$1' leaves PREFIX; nothing was removed" ;;
  esac
  [[ -n "$1" ]] || die "$2: an empty entry; nothing was removed"
}

# Removes what the list names: files first, then folders deepest first,
# keeping a folder that holds something else by now.
remove_listed() {
  local base="$1" list="$2" kind path
  local -a folders=()
  while IFS=$'\t' read -r kind path; do
    check_listed_path "$path" "$list"
    [[ $kind == file || $kind == folder ]] || die "$list: unknown entry kind '$kind'; nothing was removed"
  done < "$list"
  while IFS=$'\t' read -r kind path; do
    if [[ $kind == file ]]; then
      rm -f "$base/$path"
    else
      folders+=("$path")
    fi
  done < "$list"
  local folder
  while IFS= read -r folder; do
    [[ -n "$folder" ]] || continue
    if [[ -d "$base/$folder" ]] && ! rmdir "$base/$folder" 2>/dev/null; then
      echo "install.sh: kept $base/$folder: it holds files of another origin"
    fi
  done < <(for folder in "${folders[@]}"; do
             awk -v p="$folder" 'BEGIN { print gsub("/", "/", p) "\t" p }'
           done | sort -t$'\t' -k1,1nr -k2,2r | cut -f2-)
}

# --- install ---------------------------------------------------------------

# What this run has put in place so far, taken back if it fails.
MADE_LIST=""
BASE=""
TEMPORARY=""

take_back() {
  local status=$?
  [[ -n "$TEMPORARY" ]] && rm -f "$TEMPORARY"
  if [[ $status -ne 0 && -n "$MADE_LIST" && -f "$MADE_LIST" ]]; then
    remove_listed "$BASE" "$MADE_LIST" > /dev/null
    echo "install.sh: the install failed; what it had put in place is removed again" >&2
  fi
  [[ -n "$MADE_LIST" ]] && rm -f "$MADE_LIST"
  exit "$status"
}

# Makes FOLDER (relative to BASE) and every missing folder above it up to
# BASE, listing each one made.
make_folder() {
  local folder="$1"
  [[ "$folder" == . || -d "$BASE/$folder" ]] && return 0
  make_folder "$(dirname "$folder")"
  mkdir "$BASE/$folder"
  printf 'folder\t%s\n' "$folder" >> "$MADE_LIST"
}

# Copies SOURCE to BASE/TARGET through a temporary name, so the target is
# never half-written.
place_file() {
  local source="$1" target="$2" mode="$3"
  make_folder "$(dirname "$target")"
  TEMPORARY="$BASE/$target.install-$$"
  cp "$source" "$TEMPORARY"
  chmod "$mode" "$TEMPORARY"
  mv -f "$TEMPORARY" "$BASE/$target"
  TEMPORARY=""
  printf 'file\t%s\n' "$target" >> "$MADE_LIST"
}

install_all() {
  local prefix="$1" destdir="$2" build="$3" image_tool="$4"
  BASE="$destdir$prefix"
  local plan source target mode
  plan="$(planned_files "$build" "$image_tool")"
  while IFS=$'\t' read -r source target mode; do
    [[ -f "$source" ]] || die "$source is missing (run make first); nothing was installed"
  done <<< "$plan"

  # Refused before anything is removed, so a refusal keeps the previous
  # install as it was.
  local -A previous=()
  local kind path
  if [[ -f "$BASE/$LIST_NAME" ]]; then
    while IFS=$'\t' read -r kind path; do previous["$path"]=1; done < "$BASE/$LIST_NAME"
  fi
  while IFS=$'\t' read -r source target mode; do
    if [[ ( -e "$BASE/$target" || -L "$BASE/$target" ) && -z "${previous[$target]:-}" ]]; then
      die "$BASE/$target exists and is no part of an install of larvix (remove it first); nothing was installed"
    fi
  done <<< "$plan"
  if [[ -f "$BASE/$LIST_NAME" ]]; then
    echo "install.sh: removing the previous install in $BASE"
    remove_listed "$BASE" "$BASE/$LIST_NAME"
  fi

  mkdir -p "$BASE"
  MADE_LIST="$(mktemp "${TMPDIR:-/tmp}/larvix-install.XXXXXX")"
  trap take_back EXIT
  trap 'exit 130' INT TERM HUP   # an interrupted install is taken back too
  while IFS=$'\t' read -r source target mode; do
    place_file "$source" "$target" "$mode"
  done <<< "$plan"
  # The list names itself, written last: an install is complete once it is
  # there.
  printf 'file\t%s\n' "$LIST_NAME" >> "$MADE_LIST"
  TEMPORARY="$BASE/$LIST_NAME.install-$$"
  cp "$MADE_LIST" "$TEMPORARY"
  chmod 644 "$TEMPORARY"
  mv -f "$TEMPORARY" "$BASE/$LIST_NAME"
  TEMPORARY=""
  echo "install.sh: installed larvix and larvix-image in $BASE ($(wc -l < "$MADE_LIST") entries, listed in $BASE/$LIST_NAME)"
  rm -f "$MADE_LIST"
  MADE_LIST=""
}

uninstall_all() {
  local prefix="$1" destdir="$2"
  local base="$destdir$prefix"
  [[ -f "$base/$LIST_NAME" ]] || die "nothing to uninstall: $base/$LIST_NAME is missing"
  local count
  count="$(wc -l < "$base/$LIST_NAME")"
  remove_listed "$base" "$base/$LIST_NAME"
  echo "install.sh: removed the install in $base ($count entries)"
}

main() {
  [[ $# -ge 1 ]] || usage
  local action="$1" prefix="" destdir="" build="" image_tool=""
  shift
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --prefix) prefix="${2?--prefix needs a value}"; shift 2 ;;
      --destdir) destdir="${2?--destdir needs a value}"; shift 2 ;;
      --build) build="${2?--build needs a value}"; shift 2 ;;
      --image-tool) image_tool="${2?--image-tool needs a value}"; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ -n "$prefix" ]] || die "PREFIX is empty (make install PREFIX=/usr/local)"
  [[ "$prefix" == /* ]] || die "PREFIX=$prefix: not an absolute path (PREFIX=/usr/local, say)"
  [[ "$prefix$destdir" != *$'\n'* && "$prefix$destdir" != *$'\t'* ]] \
    || die "PREFIX and DESTDIR cannot hold tabs or line breaks"
  prefix="${prefix%/}"
  case "$action" in
    install)
      [[ -n "$build" && -n "$image_tool" ]] || usage
      install_all "$prefix" "$destdir" "$build" "$image_tool" ;;
    uninstall) uninstall_all "$prefix" "$destdir" ;;
    *) usage ;;
  esac
}

main "$@"
