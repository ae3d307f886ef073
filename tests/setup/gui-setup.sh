#!/usr/bin/env bash
# gui-setup.sh CASE SETUP.exe UIPROBE.exe SHOTDIR: drives Setup's wizard in the window-test prefix
# with real clicks at the buttons' places in the window, and judges it through the automation hook
# (tools/lib/uiprobe.sh) and the prefix's files.
#   pages: the title fits its band; every page from the drawn buttons, the link and the language box
#          (no picture beside the licence box); Next > does nothing until the licence box is ticked; a
#          new language relabels the pages.
#   install: an install through the window ends on the completed page with the programs in
#          Program Files and Setting.bin in the chosen language.
set -euo pipefail
what=${1:?}
exe=${2:?}
export UIPROBE_EXE=${3:?}
shots=${4:?}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/gui-lib.sh"
gui_init
gui_window=TSetupForm
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
# click X Y: a real click at a point of the window
click() {
  xdotool mousemove --sync $((fx + $1)) $((fy + $2)) click 1
  sleep 0.3
}
# The buttons' middles: button 0 at (16,365), 1 at (279,365), 2 at (388,365), each 95 x 25.
button() {
  local left=(16 279 388)
  click $((${left[$1]} + 47)) 377
}
# language K: the language box opened and its item K clicked in the list (rows of 14 pixels from
# y 269 under the box at (x, 240))
language() {
  click 350 250
  sleep 0.5
  click 250 $((269 + 14 * $1))
}
# page BUTTON0 BUTTON1 BUTTON2: the captions of the shown buttons ("-" for a hidden one), all read
# from one probe a try
page() {
  local i want rows=()
  for i in 0 1 2; do
    want=$(eval echo "\${$((i + 1))}")
    if [ "$want" = - ]; then rows+=("b$i 7 0"); else rows+=("b$i 7 1" "b$i 9 $want"); fi
  done
  expect_all "${rows[@]}"
}

machine=$(od -An -tx2 -j $(( $(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ') + 4 )) -N2 "$exe" | tr -d ' ')
program_files="$WINEPREFIX/drive_c/Program Files"
[ "$machine" = 014c ] && program_files="$program_files (x86)"
folder="$program_files/Zerk/Wipestead"
rm -rf "$folder"

xdotool mousemove --sync 1 1
"$root/tools/lib/wine-run.sh" "$exe" >/dev/null 2>&1 &
pid=$!
for _ in {1..120}; do
  [ "$(field b2 7)" = 1 ] && break
  sleep 0.5
done
read -r fx fy < <(probe | awk -F'\t' '$1 == "SetupForm" { print $3, $4; exit }')
[ -n "${fy:-}" ] || fail "the wizard did not come up"
mkdir -p "$shots"

# green PNG X Y WIDTH HEIGHT: how many pixels of that area have a bright green channel (the title's
# white text; the red band has none)
green() {
  convert "$1" -crop "${4}x${5}+$2+$3" +repage -channel G -separate -threshold 50% -format "%[fx:round(mean*w*h)]" info:
}

case "$what" in
  pages)
    # The title is drawn whole inside the red band: white on its rows, none on its last row, where
    # a taller title would be cut off by the grey band under it.
    # A busy display paints the window a moment after its buttons show: read again until painted.
    for try in {1..20}; do
      import -window root -crop "500x18+$fx+$fy" +repage "$shots/title.png"
      [ "$(green "$shots/title.png" 10 0 200 17)" -gt 50 ] && break
      [ "$try" -lt 20 ] || fail "no title in the red band"
      sleep 0.5
    done
    [ "$(green "$shots/title.png" 0 17 500 1)" -eq 0 ] || fail "the title runs past the red band's last row"
    page Options "Next >" Quit
    expect PageLabel 9 "Select your language"
    button 0                                   # Options
    page "< Back" - -
    expect PageLabel 9 "Setup will install to"
    expect LinkLabel 9 "Create desktop shortcut"
    expect CheckBox 11 1
    button 0                                   # < Back
    page Options "Next >" Quit
    click 100 275                              # the link: the licence page
    expect Licence 7 1
    expect PictureA 7 0                        # hidden, not sticking out beside the licence box
    expect PictureB 7 0
    page - - OK
    expect CheckBox 7 0
    button 2                                   # OK
    expect Licence 7 0
    expect PictureB 7 1
    page Options "Next >" Quit
    button 1                                   # Next > without the licence accepted
    sleep 1
    page Options "Next >" Quit
    expect LinkLabel 9 "Yes, I have read and accepted the Licensing Agreement"
    # Another language from the box relabels the page and the others.
    language 2
    page 选项 "下一步 >" 离开
    expect PageLabel 9 选择语言
    button 0
    page "< 上一步" - -
    expect LinkLabel 9 在桌面建立快捷方式
    button 0
    button 2                                   # Quit
    for _ in {1..240}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$pid" 2>/dev/null && fail "Quit did not end Setup"
    pid=
    ;;
  install)
    language 1
    page 選項 "下一步 >" 離開
    click 55 276                               # the licence box
    expect CheckBox 11 1
    button 1                                   # Next >: the install
    page - - 完成
    import -window root "$shots/completed.png"
    for f in Wipestead.exe Uninstall.exe; do [ -s "$folder/$f" ] || fail "no $f in $folder"; done
    [ "$(od -An -tx1 "$folder/Setting.bin" | tr -d ' \n')" = 310d0a300d0a300d0a ] || fail "Setting.bin"
    button 2                                   # Done
    for _ in {1..240}; do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$pid" 2>/dev/null && fail "Done did not end Setup"
    pid=
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
