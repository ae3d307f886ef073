#!/usr/bin/env bash
# Runs a Windows program under Wine in the sandbox prefix made by wine-prefix.sh.
# Used as CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs every test program through it.
set -euo pipefail

exe=${1:?usage: wine-run.sh PROGRAM.exe [ARGS...]}
shift

if [ -z "${WINEPREFIX:-}" ] || [ ! -f "$WINEPREFIX/.zerk-sandbox" ]; then
  echo "wine-run: WINEPREFIX must name a sandbox prefix made by tools/lib/wine-prefix.sh" >&2
  exit 126
fi

# The PE header tells the machine: 0x14c is x86, 0x8664 is x64.
pe_offset=$(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ')
machine=$(od -An -tx2 -j $((pe_offset + 4)) -N2 "$exe" | tr -d ' ')
if [ "$machine" = 014c ]; then
  # Without the 32-bit loader Wine runs a 32-bit program as a silent no-op that exits 0.
  loader32=${ZERK_WINE_LOADER32:-/usr/lib/wine/wine}
  if [ ! -x "$loader32" ]; then
    echo "wine-run: cannot run 32-bit $exe: the 32-bit Wine loader is missing (install wine32:i386)" >&2
    exit 127
  fi
fi
. "$(dirname "$0")/wine-env.sh"
if [ "$machine" = 014c ] && [ "$ZERK_HOST32" != yes ]; then
  echo "wine-run: cannot run 32-bit $exe: $ZERK_HOST32_WHY" >&2
  exit 127
fi

# The prefix reaches the host only through P: (the project) and T: (the run's temporary folder).
winpath() {
  local path
  path=$(realpath -m "$1")
  local project tmp
  project=$(realpath "$(readlink "$WINEPREFIX/dosdevices/p:")")
  tmp=$(realpath "$(readlink "$WINEPREFIX/dosdevices/t:")")
  case "$path" in
    "$project"/*) path="P:${path#"$project"}" ;;
    "$tmp"/*) path="T:${path#"$tmp"}" ;;
    *) echo "wine-run: $1 is outside the folders the prefix can see" >&2; return 1 ;;
  esac
  printf '%s' "${path//\//\\}"
}
winexe=$(winpath "$exe") || exit 126

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec "$ZERK_WINE" "$winexe" "$@"
