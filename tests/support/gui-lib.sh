# Shared helpers of the window scripts (sourced: tests/**/gui-*.sh, tools/screenshots.sh). Before
# sourcing, set root (the project) and UIPROBE_EXE. The window asked is named one of two ways:
# with gui_window set (a title or a class), the helpers ask that window and take no window argument;
# without it, each helper takes the window first. gui_tries is how many quarter-seconds expect
# waits (default 60).
#   gui_init                  the window-test prefix and display of this test's slot (gui_slot), or exit
#                             77 without displays; starts the probe server (gui_probe_serve)
#   gui_probe_serve           one probe program for the rest of the script, which every probe and
#                             tools/lib/uiprobe.sh call asks instead of starting one of its own (each Wine
#                             start costs seconds on a busy machine); it ends with the script
#   fail TEXT                 prints FAIL: TEXT and exits 1 (a script may define its own after sourcing)
#   probe [WINDOW]            the window's controls, one per line (tools/lib/uiprobe.sh); nothing when
#                             the window is not (yet) there
#   gui_read WINDOW           the same list in gui_list, without a process of its own
#   gui_pick NAME COL [LIST]  one column of a control's line in LIST (gui_list) into gui_got
#   field [WINDOW] NAME COL   one column of a control's line (1 name ... 12 cursor)
#   expect [WINDOW] NAME COL VALUE   waits until the column reads VALUE, or fails
#   gui_wait WINDOW NAME COL VALUE   the same wait, returning 1 (gui_got: the last reading) instead
#   expect_all [WINDOW] "NAME COL VALUE"...   waits until every column reads its value at once (one
#                             probe a try instead of one a column), or fails naming the first that did not
#   centre [WINDOW] NAME      the control's middle on the screen, "X Y"
#   click [WINDOW] NAME       a real click at the control's middle once it is there (then
#                             gui_click_pause seconds, 0.3)
#   gui_press WINDOW NAME     the same with a pause of 0.3 s
#   gui_geometry WINDOW       the window's "LEFT TOP WIDTH HEIGHT" (its first line); nothing when it does
#                             not answer
#   gui_place WINDOW [NAME]   waits until the window answers with the control (or at all): its place in
#                             gui_x, gui_y, gui_w, gui_h; fails naming what it saw
#   gui_gone WINDOW NAME      waits until the control is hidden or gone, or fails
#   gui_nap SECONDS           a pause without a process of its own
#   gui_held_clicks HOLD "X Y" "X Y"   two real clicks taken inside one device poll of a test program
#                             started with --slow-polls HOLD (HOLD: the file's path here)
#   row_find BROWSER TEXT     a row of one of Bayrunner's disk browsers: its point in row_x, row_y
# A reader of probe's output may stop early (head, awk's exit): probe takes the broken pipe quietly.
. "$root/tools/lib/errtrap.sh"
gui_init() {
  gui_slot
  gui_probe_serve
}
# gui_slot: DISPLAY and WINEPREFIX of the display that ctest gave this test (its resource "gui", in
# CTEST_RESOURCE_GROUP_0_GUI "id:N,slots:1"; the first without one), or exit 77 without displays.
gui_slot() {
  local displays id=0
  read -r -a displays <<<"${ZERK_GUI_DISPLAYS:-}"
  if [ ${#displays[@]} -eq 0 ]; then
    echo "$(basename "$0"): no display (run the tests with tools/test.sh)"
    exit 77
  fi
  [[ ${CTEST_RESOURCE_GROUP_0_GUI:-} =~ id:([0-9]+) ]] && id=${BASH_REMATCH[1]}
  [ -n "${displays[id]:-}" ] || fail "no display $id among ${displays[*]}"
  gui_slot_id=$id
  export WINEPREFIX=$(dirname "$WINEPREFIX")/gui-prefix-$id DISPLAY=${displays[id]}
}
# The server reads requests from one FIFO and answers on another (tools/lib/uiprobe.sh); a watcher
# ends it once this script has ended. Without an answer to the first request within two minutes
# the probes start a program each, as without a server.
gui_probe_serve() {
  local dir line
  dir=$(mktemp -d "${TMPDIR:-/tmp}/uiprobe.XXXXXX")
  mkfifo "$dir/in" "$dir/out"
  exec {gui_probe_in}<>"$dir/in" {gui_probe_out}<>"$dir/out"
  # Started from a subshell, so that it is no job of the script's (a script's clean-up may wait for
  # its jobs).
  ( (
    "$root/tools/lib/wine-run.sh" "${UIPROBE_EXE:-$root/build/x64/tools/uiprobe/uiprobe.exe}" --serve \
      <"$dir/in" >"$dir/out" 2>/dev/null &
    server=$!
    while kill -0 $$ 2>/dev/null && kill -0 "$server" 2>/dev/null; do gui_nap 1; done
    kill "$server" 2>/dev/null || true
    wait || true
    rm -rf "$dir"
  ) </dev/null >/dev/null 2>&1 & )
  printf '\n' >&"$gui_probe_in"
  if IFS= read -r -t 120 -u "$gui_probe_out" line && [ "${line%$'\r'}" = $'\x1e0' ]; then
    export ZERK_UIPROBE_SERVER="$gui_probe_in $gui_probe_out $dir/lock"
  else
    echo "$(basename "$0"): the probe server did not start; each probe starts the probe program" >&2
    unset ZERK_UIPROBE_SERVER
  fi
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
. "$root/tools/lib/uiprobe.sh"
# gui_read WINDOW: the window's probe list in gui_list (empty when it does not answer), without a
# process of its own once the probe server runs.
gui_read() {
  uiprobe_request "$1" 2>/dev/null
  gui_list=
  [ "$uiprobe_rc" != 0 ] || gui_list=$uiprobe_out
}
# A reader that stops early (head, awk's exit) is no failure: in a pipeline or a command
# substitution, where it runs in a subshell of its own, gui_probe ignores a broken pipe.
gui_probe() {
  gui_read "$1"
  [ -n "$gui_list" ] || return 0
  if ((BASH_SUBSHELL)); then trap '' PIPE; fi
  printf '%s\n' "$gui_list" 2>/dev/null || true
}
# gui_pick NAME COL [LIST]: that column of the first line of NAME in LIST (default gui_list), in
# gui_got.
gui_pick() {
  local row i
  gui_got=
  while IFS= read -r row; do
    [ "${row%%$'\t'*}" = "$1" ] || continue
    for ((i = 1; i < $2; i++)); do
      [[ $row == *$'\t'* ]] || { row=; break; }
      row=${row#*$'\t'}
    done
    gui_got=${row%%$'\t'*}
    return 0
  done <<<"${3-$gui_list}"
  return 1
}
# gui_column NAME COL: that column of the first line of NAME in a probe's list on standard input.
gui_column() { local list; list=$(cat); gui_pick "$1" "$2" "$list" || true; [ -z "$gui_got" ] || printf '%s\n' "$gui_got"; }
gui_field() { gui_read "$1"; gui_pick "$2" "$3" || true; [ -z "$gui_got" ] || printf '%s\n' "$gui_got"; }
gui_centre() {
  local x y w h
  gui_read "$1"
  gui_pick "$2" 3 || return 0
  x=$gui_got; gui_pick "$2" 4; y=$gui_got; gui_pick "$2" 5; w=$gui_got; gui_pick "$2" 6; h=$gui_got
  echo "$((x + w / 2)) $((y + h / 2))"
}
gui_geometry() {
  local first
  gui_read "$1"
  [ -n "$gui_list" ] || return 0
  first=${gui_list%%$'\n'*}
  IFS=$'\t' read -r _ _ x y w h _ <<<"$first"
  echo "$x $y $w $h"
}
# gui_place WINDOW [NAME]: waits (gui_tries quarter-seconds) until WINDOW answers with the control
# NAME (without NAME: the window itself, its first line); its left, top, width and height in gui_x,
# gui_y, gui_w, gui_h. Fails saying what it saw otherwise.
gui_place() {
  local try what=${2:-the window}
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    gui_read "$1"
    if [ -n "$gui_list" ]; then
      if [ $# -lt 2 ]; then
        IFS=$'\t' read -r _ _ gui_x gui_y gui_w gui_h _ <<<"${gui_list%%$'\n'*}"
        return 0
      fi
      if gui_pick "$2" 3; then
        gui_x=$gui_got
        gui_pick "$2" 4; gui_y=$gui_got
        gui_pick "$2" 5; gui_w=$gui_got
        gui_pick "$2" 6; gui_h=$gui_got
        return 0
      fi
    fi
    gui_nap 0.25
  done
  if [ -z "$gui_list" ]; then
    fail "waited $(( ${gui_tries:-60} / 4 )) s for $what in $1: the window did not answer"
  fi
  fail "waited $(( ${gui_tries:-60} / 4 )) s for $what in $1: not among its controls ($(cut -f1 <<<"$gui_list" | paste -sd' '))"
}
# gui_gone WINDOW NAME: waits until the control (a window's own line) is hidden or gone, or fails.
gui_gone() {
  local try
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    gui_read "$1"
    gui_pick "$2" 7 || true
    [ "$gui_got" = 1 ] || return 0
    gui_nap 0.25
  done
  fail "$1 $2 stays shown after $(( ${gui_tries:-60} / 4 )) s"
}
# gui_nap SECONDS: a pause without a process of its own (tools/lib/nap.sh).
. "$root/tools/lib/nap.sh"
gui_nap() { nap "$1"; }
# The scripts' own pauses take no process either.
sleep() { if [ $# -eq 1 ]; then gui_nap "$1"; else command sleep "$@"; fi; }
gui_wait() {
  local try
  gui_got=""
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    gui_read "$1"
    gui_pick "$2" "$3" || true
    [ "$gui_got" = "$4" ] && return 0
    gui_nap 0.25
  done
  return 1
}
gui_expect() { gui_wait "$@" || fail "$1 $2 column $3: expected '$4', got '$gui_got'"; }
gui_expect_all() {
  local window=$1 row name col want bad try
  shift
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    gui_read "$window"
    bad=
    for row in "$@"; do
      read -r name col want <<<"$row"
      gui_pick "$name" "$col" || true
      [ "$gui_got" = "$want" ] || { bad="$name column $col: expected '$want', got '$gui_got'"; break; }
    done
    [ -z "$bad" ] && return 0
    gui_nap 0.25
  done
  fail "$window $bad"
}
gui_click() {
  gui_place "$1" "$2"
  xdotool mousemove --sync $((gui_x + gui_w / 2)) $((gui_y + gui_h / 2)) click 1
  gui_nap "${gui_click_pause:-0.3}"
}
gui_press() {
  gui_place "$1" "$2"
  xdotool mousemove --sync $((gui_x + gui_w / 2)) $((gui_y + gui_h / 2)) click 1
  gui_nap 0.3
}
# The program holds its next poll while HOLD exists and says so with HOLD.held; the clicks are made
# then, and the poll let go once they have reached the program.
gui_held_clicks() {
  local hold=$1
  rm -f "$hold.held"
  : >"$hold"
  for _ in {1..120}; do
    [ -e "$hold.held" ] && break
    gui_nap 0.25
  done
  [ -e "$hold.held" ] || { rm -f "$hold"; fail "no device poll was held"; }
  rm -f "$hold.clicks"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $2 click 1 mousemove --sync $3 click 1
  # The program counts the clicks it took (and handled) in HOLD.clicks.
  local took=0
  for _ in {1..240}; do
    [ ! -e "$hold.clicks" ] || read -r took <"$hold.clicks" || true
    [ "${took:-0}" -ge 2 ] && break
    gui_nap 0.25
  done
  rm -f "$hold"
  [ "${took:-0}" -ge 2 ] || fail "the held device poll took ${took:-0} of the two clicks in 60 s"
}
probe() { if [ -n "${gui_window:-}" ]; then gui_probe "$gui_window"; else gui_probe "$1"; fi; }
field() { if [ -n "${gui_window:-}" ]; then gui_field "$gui_window" "$@"; else gui_field "$@"; fi; }
expect() { if [ -n "${gui_window:-}" ]; then gui_expect "$gui_window" "$@"; else gui_expect "$@"; fi; }
expect_all() { if [ -n "${gui_window:-}" ]; then gui_expect_all "$gui_window" "$@"; else gui_expect_all "$@"; fi; }
centre() { if [ -n "${gui_window:-}" ]; then gui_centre "$gui_window" "$@"; else gui_centre "$@"; fi; }
click() { if [ -n "${gui_window:-}" ]; then gui_click "$gui_window" "$@"; else gui_click "$@"; fi; }

# row_find BROWSER TEXT: the screen point of a visible row of one of Bayrunner's disk browsers in
# row_x and row_y (empty when it is not there; row_sel=1 when it is the selected row), read without a
# process of its own; a drive root shows the shell's display name ("LABEL (G:)"), which "G:" finds
row_find() {
  local r name rest left top rows
  row_x= row_y= row_sel=
  gui_read TFormBayrunner
  gui_pick "$1" 3 || return 0
  left=$gui_got
  gui_pick "$1" 4; top=$gui_got
  gui_pick "$1" 9
  IFS='|' read -r -a rows <<<"$gui_got"
  for r in "${rows[@]}"; do
    row_sel=
    [[ $r != \** ]] || { row_sel=1; r=${r#?}; }
    name=${r%%@*} rest=${r#*@}
    if [ "$name" = "$2" ] || [[ $2 =~ ^[A-Z]:$ && $name == *"($2)"* ]]; then
      row_x=$((left + ${rest#*,} + 8)) row_y=$((top + ${rest%%,*}))
      return 0
    fi
  done
  row_sel=
}
