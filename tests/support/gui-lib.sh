# Shared helpers of the window scripts (sourced: tests/**/gui-*.sh, tools/screenshots.sh). Before
# sourcing, set root (the project) and UIPROBE_EXE. The window asked is named one of two ways:
# with gui_window set (a title or a class), the helpers ask that window and take no window argument;
# without it, each helper takes the window first. gui_tries is how many quarter-seconds expect
# waits (default 60).
#   gui_init                  the window-test prefix on the test command's display, or exit 77 without one
#   fail TEXT                 prints FAIL: TEXT and exits 1 (a script may define its own after sourcing)
#   probe [WINDOW]            the window's controls, one per line (tools/lib/uiprobe.sh); nothing when
#                             the window is not (yet) there
#   field [WINDOW] NAME COL   one column of a control's line (1 name ... 12 cursor)
#   expect [WINDOW] NAME COL VALUE   waits until the column reads VALUE, or fails
#   gui_wait WINDOW NAME COL VALUE   the same wait, returning 1 (gui_got: the last reading) instead
#   expect_all [WINDOW] "NAME COL VALUE"...   waits until every column reads its value at once (one
#                             probe a try instead of one a column), or fails naming the first that did not
#   centre [WINDOW] NAME      the control's middle on the screen, "X Y"
#   click [WINDOW] NAME       a real click at the control's middle (then gui_click_pause seconds, 0.3)
#   gui_press WINDOW NAME     the probe's own click at the control (uiprobe.sh --click), then 0.3 s
#   gui_geometry WINDOW       the window's "LEFT TOP WIDTH HEIGHT" (its first line)
#   gui_held_clicks HOLD "X Y" "X Y"   two real clicks taken inside one device poll of a test program
#                             started with --slow-polls HOLD (HOLD: the file's path here)
# Every reader takes the probe's whole output (no awk exit, no head): a reader that stops early would
# end the probe with SIGPIPE, which pipefail turns into the script's end.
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
gui_probe() { "$root/tools/lib/uiprobe.sh" "$1" 2>/dev/null || true; }
# gui_column NAME COL: that column of the first line of NAME in a probe's list on standard input.
gui_column() { awk -F'\t' -v n="$1" -v c="$2" '$1 == n && !done { print $c; done = 1 }'; }
gui_field() { gui_probe "$1" | gui_column "$2" "$3"; }
gui_centre() {
  gui_probe "$1" | awk -F'\t' -v n="$2" '$1 == n && !done { print $3 + int($5 / 2), $4 + int($6 / 2); done = 1 }'
}
gui_geometry() { gui_probe "$1" | awk -F'\t' 'NR == 1 { print $3, $4, $5, $6 }'; }
gui_wait() {
  gui_got=""
  for _ in $(seq 1 "${gui_tries:-60}"); do
    gui_got=$(gui_field "$1" "$2" "$3")
    [ "$gui_got" = "$4" ] && return 0
    sleep 0.25
  done
  return 1
}
gui_expect() { gui_wait "$@" || fail "$1 $2 column $3: expected '$4', got '$gui_got'"; }
gui_expect_all() {
  local window=$1 list row name col want got bad
  shift
  for _ in $(seq 1 "${gui_tries:-60}"); do
    list=$(gui_probe "$window")
    bad=
    for row in "$@"; do
      read -r name col want <<<"$row"
      got=$(gui_column "$name" "$col" <<<"$list")
      [ "$got" = "$want" ] || { bad="$name column $col: expected '$want', got '$got'"; break; }
    done
    [ -z "$bad" ] && return 0
    sleep 0.25
  done
  fail "$window $bad"
}
gui_click() {
  local at
  at=$(gui_centre "$1" "$2")
  [ -n "$at" ] || fail "no $2 in $1"
  xdotool mousemove --sync $at click 1
  sleep "${gui_click_pause:-0.3}"
}
gui_press() { "$root/tools/lib/uiprobe.sh" --click "$2" "$1"; sleep 0.3; }
# The program holds its next poll while HOLD exists and says so with HOLD.held; the clicks are made
# then, and the poll let go once they have reached the program.
gui_held_clicks() {
  local hold=$1
  rm -f "$hold.held"
  : >"$hold"
  for _ in $(seq 1 120); do
    [ -e "$hold.held" ] && break
    sleep 0.25
  done
  [ -e "$hold.held" ] || { rm -f "$hold"; fail "no device poll was held"; }
  # shellcheck disable=SC2086
  xdotool mousemove --sync $2 click 1 mousemove --sync $3 click 1
  sleep 2
  rm -f "$hold"
}
probe() { if [ -n "${gui_window:-}" ]; then gui_probe "$gui_window"; else gui_probe "$1"; fi; }
field() { if [ -n "${gui_window:-}" ]; then gui_field "$gui_window" "$@"; else gui_field "$@"; fi; }
expect() { if [ -n "${gui_window:-}" ]; then gui_expect "$gui_window" "$@"; else gui_expect "$@"; fi; }
expect_all() { if [ -n "${gui_window:-}" ]; then gui_expect_all "$gui_window" "$@"; else gui_expect_all "$@"; fi; }
centre() { if [ -n "${gui_window:-}" ]; then gui_centre "$gui_window" "$@"; else gui_centre "$@"; fi; }
click() { if [ -n "${gui_window:-}" ]; then gui_click "$gui_window" "$@"; else gui_click "$@"; fi; }
