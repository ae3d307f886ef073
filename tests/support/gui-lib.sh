# Shared helpers of the window test scripts (sourced). Before sourcing, set root (the project) and
# UIPROBE_EXE; then gui_window names the window to ask (a title or a class) and gui_tries how many
# quarter-seconds expect waits (default 60).
#   gui_init          the window-test prefix on the test command's display, or exit 77 without one
#   fail TEXT         prints FAIL: TEXT and exits 1
#   probe             the window's controls, one per line (tools/lib/uiprobe.sh)
#   field NAME COL    one column of a control's line (1 name ... 12 cursor)
#   expect NAME COL VALUE   waits until the column reads VALUE
gui_init() {
  if [ -z "${ZERK_GUI_DISPLAY:-}" ]; then
    echo "$(basename "$0"): no display (run the tests with tools/test.sh)"
    exit 77
  fi
  export WINEPREFIX=$(dirname "$WINEPREFIX")/gui-prefix DISPLAY=$ZERK_GUI_DISPLAY
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# A window that is not (yet) there lists nothing.
probe() { "$root/tools/lib/uiprobe.sh" "$gui_window" 2>/dev/null || true; }
field() { probe | awk -F'\t' -v n="$1" -v c="$2" '$1 == n { print $c; exit }'; }
expect() {
  local got=""
  for _ in $(seq 1 "${gui_tries:-60}"); do
    got=$(field "$1" "$2")
    [ "$got" = "$3" ] && return 0
    sleep 0.25
  done
  fail "$1 column $2: expected '$3', got '$got'"
}
