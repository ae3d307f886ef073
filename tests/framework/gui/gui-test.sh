#!/usr/bin/env bash
# gui-test.sh CASE TESTFORM.exe UIPROBE.exe SHOTDIR: starts the test form in the window-test prefix
# and checks one behaviour through the automation hook (tools/lib/uiprobe.sh) and the real mouse.
set -euo pipefail
what=${1:?}
exe=${2:?}
export UIPROBE_EXE=${3:?}
shots=${4:?}
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/gui-lib.sh"
gui_init
title="ZerkGui-$what-$$"
gui_window=$title gui_tries=40
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
start_form() {
  "$root/tools/lib/wine-run.sh" "$exe" "$title" >/dev/null 2>&1 &
  pids+=($!)
  for _ in {1..120}; do
    [ "$(field TestForm 7)" = 1 ] && return 0
    sleep 0.5
  done
  fail "the test form did not come up"
}
move_to() { xdotool mousemove --sync $(centre "$1"); }

# place NAME: the screen point the form gives for a tree node ("x y"). The form can show before it
# has laid its tree out: an empty answer would end the case without a word (read at end of input
# fails under set -e), so this waits for the point and fails aloud.
place() {
  local at
  for _ in {1..80}; do
    at=$(field places 9 | tr ' ' '\n' | awk -F= -v n="$1" '$1 == n { sub(",", " ", $2); print $2 }')
    [ -n "$at" ] && { echo "$at"; return 0; }
    sleep 0.25
  done
  fail "the form gives no place for tree node $1"
}

xdotool mousemove --sync 1 1
start_form
mkdir -p "$shots"

case "$what" in
  probe)
    # Every control with class, bounds, state, text, picture, check state and cursor.
    list=$(probe)
    grep -qP '^TestForm\tTTestForm\t40\t40\t760\t560\t1\t1\t' <<<"$list" || fail "form line: $list"
    grep -qP '^png\tTImage\t260\t90\t53\t53\t1\t1\t\t21462\t-1\t0$' <<<"$list" || fail "png line"
    grep -qP '^cover\tTLabel\t.*\t1\t0\tdisabled cover\t' <<<"$list" || fail "cover line"
    grep -qP '^hand\tTLabel\t.*\thand cursor\t-1\t-1\t-21$' <<<"$list" || fail "hand line"
    grep -qP '^bmp\tTImage\t440\t90\t16\t16\t' <<<"$list" || fail "bitmap line"
    grep -qP '^check\tTCheckBox\t.*\t1\t1\tcheck box\t-1\t1\t0$' <<<"$list" || fail "check box line"
    grep -qP '^list\tTListBox\t.*\t正體中文\t' <<<"$list" || fail "list box line"
    grep -qP '^combo\tTComboBox\t.*\t简体中文\t' <<<"$list" || fail "combo box line"
    [ "$(wc -l <<<"$list")" -ge 20 ] || fail "too few controls"
    ;;
  hover)
    move_to hover
    expect hover 9 "enter 1 leave 0"
    xdotool mousemove --sync 700 500
    expect hover 9 "enter 1 leave 1"
    move_to hover
    expect hover 9 "enter 2 leave 1"
    # Out of the window: Wine notices by polling. Without a window manager Wine sees no motion
    # outside its windows, so the way back passes a free spot of the form first.
    xdotool mousemove --sync 5 5
    expect hover 9 "enter 2 leave 2"
    xdotool mousemove --sync 700 500
    move_to hover
    expect hover 9 "enter 3 leave 2"
    ;;
  capture)
    # Pressed inside, released outside: the press keeps the control, and no click follows.
    move_to capture
    xdotool mousedown 1
    expect capture 9 "down"
    xdotool mousemove --sync 700 500
    xdotool mouseup 1
    expect capture 9 "down up-outside"
    move_to capture
    # A press at the same spot within the double-click time would be a double click, not a click.
    sleep 0.6
    xdotool click 1
    expect capture 9 "down up-inside click"
    ;;
  passthrough)
    # The disabled cover lies over "under": its click reaches the enabled control below.
    "$root/tools/lib/uiprobe.sh" --click cover "$title"
    expect under 9 "under clicked 1"
    ;;
  anchors)
    before=$(field anchored 3),$(field anchored 4)
    "$root/tools/lib/uiprobe.sh" --click grow "$title"
    expect TestForm 5 860
    expect anchored 3 $(( ${before%,*} + 100 ))
    expect anchored 4 $(( ${before#*,} + 50 ))
    expect frame 5 860
    expect band 5 860
    ;;
  instance)
    # A second start finds the first by its application title and restores it.
    "$root/tools/lib/uiprobe.sh" --click minimize "$title"
    expect TestForm 7 0
    rc=0
    "$root/tools/lib/wine-run.sh" "$exe" "$title" >/dev/null 2>&1 || rc=$?
    [ "$rc" = 3 ] || fail "second instance exit code $rc"
    expect TestForm 7 1
    ;;
  treecheck)
    # Check clicks on the state icon: 1 -> 2 -> 1, and a mixed 3 -> 1.
    at=$(place one)
    xdotool mousemove --sync $at click 1
    expect checklog 9 "one=2 mixed=3"
    at=$(place one)
    xdotool mousemove --sync $at click 1
    expect checklog 9 "one=1 mixed=3"
    at=$(place mixed)
    xdotool mousemove --sync $at click 1
    expect checklog 9 "one=1 mixed=1"
    ;;
  drag)
    # A node dragged from one tree onto a node of the other reaches the drop target.
    at=$(place file)
    read -r fx fy <<<"$at"
    at=$(place folder)
    read -r tx ty <<<"$at"
    # One xdotool run, paced as a hand would drag.
    steps=()
    for step in 4 8 12 16 24 40; do steps+=(mousemove --sync $((fx + step)) $((fy + step / 4)) sleep 0.1); done
    xdotool mousemove --sync "$fx" "$fy" mousedown 1 "${steps[@]}" mousemove --sync $(( (fx + tx) / 2 )) "$ty" sleep 0.2 \
      mousemove --sync "$tx" "$ty" sleep 0.2 mousemove --sync $((tx + 1)) "$ty" mouseup 1
    expect droplog 9 "dropped file.txt on folder, ended on target"
    ;;
  menu)
    # A right click on a node opens the tree's context menu; its item runs.
    at=$(place file)
    read -r fx fy <<<"$at"
    xdotool mousemove --sync "$fx" "$fy" click 3
    sleep 1
    xdotool key Down Return
    expect droplog 9 "menu Remove Copy"
    ;;
  save)
    # The save dialog returns the name with the default extension.
    "$root/tools/lib/uiprobe.sh" --click save "$title"
    sleep 2
    xdotool key Return
    expect droplog 9 'saved C:\\report.txt'
    ;;
  customdraw)
    # The tree's custom draw colours the text of "folder" (read again until painted: a busy display
    # paints a moment after the form shows).
    read -r x y w h < <(probe | awk -F'\t' '$1 == "target" { print $3, $4, $5, $6; exit }')
    for try in {1..20}; do
      import -window root "$shots/customdraw.png"
      red=$(convert "$shots/customdraw.png" -crop ${w}x${h}+$x+$y +repage -fuzz 20% -fill black \
            -opaque 'rgb(204,51,51)' -fill white +opaque black -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
      [ "$red" -ge 10 ] && break
      [ "$try" -lt 20 ] || fail "no red text in the target tree ($red)"
      sleep 0.5
    done
    ;;
  cjk)
    # Labels in character sets 128, 134 and 136 show glyphs: each of the first two characters
    # has ink, and they differ (a missing glyph is the same box every time). The screen is read
    # again while a label has no ink yet (a busy display paints a moment after the form shows).
    list=$(probe)
    for try in {1..20}; do
      import -window root "$shots/testform.png"
      unpainted=
      for name in cjk128a cjk128b cjk134a cjk134b cjk136a cjk136b; do
        read -r x y w h < <(awk -F'\t' -v n="$name" '$1 == n { print $3, $4, $5, $6; exit }' <<<"$list")
        cell=22
        for k in 0 1; do
          convert "$shots/testform.png" -crop ${cell}x${h}+$((x + k * cell))+$y +repage -colorspace Gray \
            -threshold 60% "$shots/$name-$k.png"
          ink=$(convert "$shots/$name-$k.png" -negate -format '%[fx:int(mean*w*h+0.5)]' info:)
          [ "$ink" -ge 15 ] || unpainted="$name character $k has no ink ($ink)"
        done
      done
      [ -z "$unpainted" ] && break
      [ "$try" -lt 20 ] || fail "$unpainted"
      sleep 0.5
    done
    for name in cjk128a cjk128b cjk134a cjk134b cjk136a cjk136b; do
      diff=$(compare -metric AE "$shots/$name-0.png" "$shots/$name-1.png" null: 2>&1 || true)
      [ "${diff%% *}" -ge 20 ] || fail "$name: its first two characters look alike ($diff)"
    done
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
