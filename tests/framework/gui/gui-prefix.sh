#!/usr/bin/env bash
# gui-prefix.sh setup|cleanup: the wineservers of the window tests' prefixes, gui-prefix-N beside the
# run's sandbox prefix for the Nth Xvfb display that the test command started (ZERK_GUI_DISPLAYS);
# the test command makes the prefixes, copies of its own (tools/lib/prefix-copy.sh).
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/../../.." && pwd)
read -r -a displays <<<"${ZERK_GUI_DISPLAYS:-}"
if [ ${#displays[@]} -eq 0 ]; then
  echo "gui-prefix: no display (run the tests with tools/test.sh)"
  exit 0
fi
run=$(dirname "$WINEPREFIX")
. "$root/tools/lib/wine-env.sh"
for ((id = 0; id < ${#displays[@]}; id++)); do
  prefix=$run/gui-prefix-$id
  case "${1:-}" in
    setup)
      [ -f "$prefix/.zerk-sandbox" ] || { echo "FAIL: gui-prefix: no prefix $prefix (the test command makes it)"; exit 1; }
      # The server and Wine's own services, detached from the test's output.
      WINEPREFIX=$prefix DISPLAY=${displays[id]} wineserver -p </dev/null >/dev/null 2>&1
      WINEPREFIX=$prefix DISPLAY=${displays[id]} "$ZERK_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
      # A command prompt reading a FIFO that nobody writes holds the display's desktop between the
      # tests (as tools/test.sh does for the run's prefix): otherwise the first program of each test
      # brings the desktop process up anew. The cleanup's wineserver -k ends it.
      rm -f "$run/gui-desktop-holder-$id"
      mkfifo "$run/gui-desktop-holder-$id"
      (WINEPREFIX=$prefix DISPLAY=${displays[id]} "$ZERK_WINE" cmd /k <>"$run/gui-desktop-holder-$id" >/dev/null 2>&1 &)
      ;;
    cleanup)
      WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
      ;;
  esac
done
