#!/usr/bin/env bash
# gui-prefix.sh setup|cleanup: the Wine prefixes of the window tests beside the run's sandbox prefix,
# gui-prefix-N for the Nth Xvfb display that the test command started (ZERK_GUI_DISPLAYS), each with
# its wineserver. The first is made by tools/lib/wine-prefix.sh, the others are copies of it: Wine's
# programs and libraries as hard links (nothing writes them), every other file a copy of its own.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/../../.." && pwd)
read -r -a displays <<<"${ZERK_GUI_DISPLAYS:-}"
if [ ${#displays[@]} -eq 0 ]; then
  echo "gui-prefix: no display (run the tests with tools/test.sh)"
  exit 0
fi
run=$(dirname "$WINEPREFIX")
export ZERK_WINE_GRAPHICS=x11
. "$root/tools/lib/wine-env.sh"
case "${1:-}" in
  setup)
    first=$run/gui-prefix-0
    if [ ! -f "$first/.zerk-sandbox" ]; then
      WINEPREFIX=$first DISPLAY=${displays[0]} ZERK_PREFIX_NO_SERVER=1 "$root/tools/lib/wine-prefix.sh"
    fi
    for ((id = 0; id < ${#displays[@]}; id++)); do
      prefix=$run/gui-prefix-$id
      if [ ! -f "$prefix/.zerk-sandbox" ]; then
        rm -rf "$prefix" "$prefix.part"
        mkdir -p "$prefix.part"
        (cd "$first" && find . -type f ! -iregex '.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|tlb\|nls\|ax\|com\|ds\|vxd\|msstyles\)' -print0 |
          tar -c --null -T - -f -) | tar -x -C "$prefix.part" -f -
        cp -a -l -n "$first/." "$prefix.part/"
        mv "$prefix.part" "$prefix"
      fi
      # The server and Wine's own services, detached from the test's output.
      WINEPREFIX=$prefix DISPLAY=${displays[id]} wineserver -p </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix DISPLAY=${displays[id]} "$ZERK_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    done
    ;;
  cleanup)
    for ((id = 0; id < ${#displays[@]}; id++)); do
      WINEPREFIX=$run/gui-prefix-$id wineserver -k 2>/dev/null || true
    done
    ;;
esac
