#!/usr/bin/env bash
# gui-prefix.sh setup|cleanup: the Wine prefix of the window tests, beside the run's sandbox
# prefix, drawing on the Xvfb display that the test command started (ZERK_GUI_DISPLAY).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
if [ -z "${ZERK_GUI_DISPLAY:-}" ]; then
  echo "gui-prefix: no display (run the tests with tools/test.sh)"
  exit 0
fi
export WINEPREFIX=$(dirname "$WINEPREFIX")/gui-prefix DISPLAY=$ZERK_GUI_DISPLAY ZERK_WINE_GRAPHICS=x11
. "$root/tools/lib/wine-env.sh"
case "${1:-}" in
  setup)
    if [ -f "$WINEPREFIX/.zerk-sandbox" ]; then
      wineserver -p </dev/null >/dev/null 2>&1
      "$ZERK_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    else
      "$root/tools/lib/wine-prefix.sh"
    fi
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
esac
