#!/usr/bin/env bash
# tools/lib/uiprobe.sh TITLE-OR-CLASS             prints every control of a framework window, one per line:
#   name, class, screen left, top, width, height, visible, enabled, caption or hint, picture id,
#   check state, cursor (tab-separated; the form first)
# tools/lib/uiprobe.sh --click NAME TITLE-OR-CLASS  clicks the control NAME with the real mouse (xdotool)
# Runs in the prefix WINEPREFIX names, on DISPLAY. UIPROBE_EXE names the probe (default: x64 build).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=${UIPROBE_EXE:-$root/build/x64/tools/uiprobe/uiprobe.exe}

click=""
if [ "${1:-}" = --click ]; then
  click=${2:?usage: uiprobe.sh --click NAME TITLE-OR-CLASS}
  shift 2
fi
target=${1:?usage: uiprobe.sh [--click NAME] TITLE-OR-CLASS}

list=$("$root/tools/lib/wine-run.sh" "$exe" "$target" | tr -d '\r')
if [ -z "$click" ]; then
  printf '%s\n' "$list"
  exit 0
fi
line=$(awk -F'\t' -v n="$click" '$1 == n { print; exit }' <<<"$list")
if [ -z "$line" ]; then
  echo "uiprobe: no control named $click" >&2
  exit 1
fi
IFS=$'\t' read -r _ _ left top width height _ <<<"$line"
xdotool mousemove --sync $((left + width / 2)) $((top + height / 2)) click 1
