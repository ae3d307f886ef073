# Sourced by the scripts that run what a build tree makes (tools/run.sh, tools/screenshots.sh,
# tools/clone.sh, the window tests): where each piece lies is the tree's own list, pieces.txt,
# written by CMake (a line each: name, target, file), so that no script names a build path. Needs
# `root` set to the project folder.
#   pieces_make ARCH NAME...  configures build/ARCH (preset ARCH) when it is not, then builds the
#                             targets of the named pieces
#   piece ARCH NAME           prints the piece's file; fails, saying so, when the tree does not name
#                             it or it is not built
#   pieces_need ARCH NAME     prints the piece's file, built first when it is not (on a fresh clone
#                             also the packages, tools/deps.sh, and the tree's configuration); the
#                             build's own output goes to standard error
#   pieces_standins ARCH      copies both architectures' snapshot stand-ins of the tree into the
#                             system folders of WINEPREFIX (x64: system32, x86: syswow64 when the
#                             prefix has one), where Shadowkeep takes VSSAPI.DLL from with vssapi=n;
#                             the other architecture's is skipped, said on standard error, when
#                             it is not built

pieces_list() {
  local list=$root/build/$1/pieces.txt
  [ -f "$list" ] || { echo "pieces: build/$1 is not configured (no pieces.txt)" >&2; return 1; }
  printf '%s\n' "$list"
}

pieces_make() {
  local arch=$1 list name target targets=()
  shift
  [ -f "$root/build/$arch/build.ninja" ] || (cd "$root" && cmake --preset "$arch" >/dev/null) || return 1
  list=$(pieces_list "$arch") || return 1
  for name in "$@"; do
    target=$(awk -F'\t' -v n="$name" '$1 == n { print $2 }' "$list")
    [ -n "$target" ] || { echo "pieces: build/$arch names no piece $name" >&2; return 1; }
    targets+=("$target")
  done
  cmake --build "$root/build/$arch" --target "${targets[@]}" | tail -1
  return "${PIPESTATUS[0]}"
}

piece() {
  local list file
  list=$(pieces_list "$1") || return 1
  file=$(awk -F'\t' -v n="$2" '$1 == n { print $3 }' "$list")
  [ -n "$file" ] || { echo "pieces: build/$1 names no piece $2" >&2; return 1; }
  [ -f "$file" ] || { echo "pieces: $2 of build/$1 is not built ($file)" >&2; return 1; }
  printf '%s\n' "$file"
}

pieces_need() {
  local file
  if file=$(piece "$1" "$2" 2>/dev/null); then
    printf '%s\n' "$file"
    return 0
  fi
  if [ ! -f "$root/build/$1/build.ninja" ]; then
    "$root/tools/deps.sh" >&2 || return 1
  fi
  pieces_make "$1" "$2" >&2 || return 1
  piece "$1" "$2"
}

pieces_standins() {
  local arch=$1 standin dll folder
  for standin in x64:system32 x86:syswow64; do
    folder=$WINEPREFIX/drive_c/windows/${standin#*:}
    # A prefix without 32-bit support (a host that cannot run 32-bit programs) has no syswow64.
    [ -d "$folder" ] || continue
    if ! dll=$(piece "$arch" "vssapi-${standin%%:*}"); then
      # The tree's own stand-in is needed; the other architecture's (built in the other tree) is not:
      # without it only that architecture's server goes unshown.
      [ "${standin%%:*}" = "$arch" ] && return 1
      continue
    fi
    # A new file, not the old one rewritten: copies of a prefix share its files (prefix-copy.sh).
    cp --remove-destination "$dll" "$folder/vssapi.dll" || return 1
  done
}
