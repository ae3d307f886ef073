#!/usr/bin/env bash
# tools/screenshots.sh DIR: screenshots of the programs' pages in each language, saved as
# DIR/PROGRAM-PAGE-LANGUAGE.png (the window only), from the x64 build in a fresh sandbox prefix
# on an Xvfb display of its own. Installs what is missing (tools/deps.sh) and builds what it runs.
# A program adds its pages as a function shots_PROGRAM below; SCREENSHOTS=PROGRAM takes only that
# program's, SCREENSHOTS_LANGUAGES=N only each program's first N languages. Bayrunner's demo dock
# needs root (loop devices, FUSE).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:?usage: screenshots.sh DIR}" && cd "$1" && pwd)
programs=${SCREENSHOTS:-mirrorvale2 mirrorvale2_dialogs setup bayrunner}
languages=${SCREENSHOTS_LANGUAGES:-99}
"$root/tools/deps.sh"
. "$root/tools/lib/pieces.sh"
need=(uiprobe)
for program in $programs; do
  case $program in
    mirrorvale2) need+=(mirrorvale2 deviceemu vssapi-x64 vssapi-x86) ;;
    mirrorvale2_dialogs) need+=(dialoghost) ;;
    setup) need+=(setup) ;;
    bayrunner) need+=(bayrunner_test) ;;
  esac
done
pieces_make x64 "${need[@]}"
UIPROBE_EXE=$(piece x64 uiprobe)
export UIPROBE_EXE
work=$(mktemp -d "${TMPDIR:-/tmp}/zerk-shots.XXXXXX")
export ZERK_ROOT=$root HOME=$work/home WINEPREFIX=$work/prefix ZERK_WINE_GRAPHICS=x11
read -r DISPLAY xvfb_pid < <("$root/tools/lib/xvfb.sh" start)
export DISPLAY
pid=
demo_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ ! -d "$work/demo" ] || "$root/tools/lib/fusevolume.sh" remove-all "$work/demo/mounts" >/dev/null 2>&1 || true
  "$root/tools/lib/xvfb.sh" stop "$xvfb_pid"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
"$root/tools/lib/wine-prefix.sh"

# The window helpers (probe WINDOW, field WINDOW NAME COLUMN, centre WINDOW NAME, gui_wait ...).
. "$root/tests/support/gui-lib.sh"
gui_tries=80
gui_probe_serve
wait_for() {  # wait_for WINDOW NAME COLUMN VALUE
  gui_wait "$@" && return 0
  echo "screenshots: $1 $2 never read '$4'" >&2
  return 1
}
# shot FILE: the window at (wx, wy) of size (ww, wh), once it has been painted (on a loaded machine a
# window can show for seconds before it draws: an unpainted one is one or two flat colours). With
# shot_window set, its place is read again at each try (a window centres itself after it shows).
shot_window=
shot() {
  sleep 0.5
  for _ in {1..40}; do
    if [ -n "$shot_window" ]; then
      local place
      place=$(gui_geometry "$shot_window")
      [ -z "$place" ] || read -r wx wy ww wh <<<"$place"
    fi
    import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/$1.png"
    [ "$(identify -format '%k' "$out/$1.png")" -ge 4 ] && break
    sleep 0.5
  done
  echo "$out/$1.png"
}
click() { xdotool mousemove --sync $((wx + $1)) $((wy + $2)) click 1; sleep 0.3; }

shots_setup() {
  local exe names=(english traditional-chinese simplified-chinese) lang
  local dones=(Done 完成 完成) language_names=(English 繁體中文 简体中文)
  exe=$(piece x64 setup)
  for lang in $(seq 0 $((languages < 3 ? languages - 1 : 2))); do
    xdotool mousemove --sync 1 1
    "$root/tools/lib/wine-run.sh" "$exe" >/dev/null 2>&1 &
    pid=$!
    wait_for TSetupForm b2 7 1
    gui_place TSetupForm SetupForm
    wx=$gui_x wy=$gui_y ww=$gui_w wh=$gui_h
    # The language box, then the language's row of its list; again while the box does not show it
    # (on a busy machine the list can open after the second click).
    local try chosen=
    for try in 1 2 3 4 5; do
      click 350 250
      gui_nap 0.5
      click 250 $((269 + 14 * lang))
      gui_tries=20 gui_wait TSetupForm LanguageBox 9 "${language_names[$lang]}" && { chosen=1; break; }
    done
    [ -n "$chosen" ] || fail "the language box shows '$gui_got' after five choices of ${language_names[$lang]}"
    xdotool mousemove --sync 1 1
    shot setup-language-${names[$lang]}
    click 100 275                       # the link: licence page
    wait_for TSetupForm Licence 7 1
    shot setup-licence-${names[$lang]}
    click 435 377                       # OK
    click 63 377                        # Options
    wait_for TSetupForm b1 7 0
    xdotool mousemove --sync 1 1
    shot setup-options-${names[$lang]}
    click 63 377                        # < Back
    click 55 276                        # accept the licence
    xdotool mousemove --sync $((wx + 326)) $((wy + 377)) click 1
    # The installing page lasts as long as the install: frames until one shows the progress frame.
    local n=0 caught=
    while [ $n -lt 60 ] && [ -z "$caught" ]; do
      import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$work/frame.png"
      if [ "$(convert "$work/frame.png" -format '%[pixel:p{71,238}]' info:)" != "srgb(255,255,255)" ] &&
         [ "$(convert "$work/frame.png" -format '%[pixel:p{300,238}]' info:)" = "srgb(255,255,255)" -o \
           "$(convert "$work/frame.png" -format '%[pixel:p{100,238}]' info:)" != "srgb(255,255,255)" ]; then
        cp "$work/frame.png" "$out/setup-installing-${names[$lang]}.png"
        caught=1
      fi
      n=$((n + 1))
    done
    [ -n "$caught" ] && echo "$out/setup-installing-${names[$lang]}.png" || echo "screenshots: installing page not caught" >&2
    wait_for TSetupForm b2 9 "${dones[$lang]}"
    sleep 1
    shot setup-completed-${names[$lang]}
    click 435 377                       # Done
    wait "$pid" 2>/dev/null || true
    pid=
  done
}

# Mirrorvale2's dialogs on their stand-in main window (tests/mirrorvale/ui/dialoghost), over a
# source disk with a FAT partition, in each language of the program.
shots_mirrorvale2_dialogs() {
  local exe code lang
  local ini=$WINEPREFIX/drive_c/ProgramData/ZERK/Mirrorvale2/Mirrorvale2.ini
  exe=$(piece x64 dialoghost)
  truncate -s 64M "$work/source.img"
  truncate -s 8M "$work/system.img"
  printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q "$work/source.img"
  mkfs.fat -F 16 --offset 2048 -n SOURCE "$work/source.img" >/dev/null
  printf '[disk system]\nimage = T:\\system.img\nbus = sata\ndevice-number = 0\n[volume c]\ndisk = system\noffset = 1M\nletter = C\n[disk source]\nimage = T:\\source.img\nbus = sata\nfriendly-name = Source Disk\ndevice-number = 1\nwrite-protected = yes\n' > "$work/bench.txt"
  for code in $(printf '%s\n' ENG CHT CHS JPN DEU | head -n "$languages"); do
    lang=${code,,}
    mkdir -p "$(dirname "$ini")"
    printf '[Display]\r\nLang=%s\r\n' "$code" > "$ini"
    xdotool mousemove --sync 1 1
    DEVICE_BENCH='T:\bench.txt' "$root/tools/lib/wine-run.sh" "$exe" --source 1 >/dev/null 2>&1 &
    pid=$!
    wait_for TDialogHostForm HostForm 7 1
    local page window cls close
    for page in disklist filter settings; do
      case $page in
        disklist) cls=TChildDialogForm window=DiskListDialog button=SourceButton close=CancelButton ;;
        filter) cls=TFilterForm window=FilterWindow button=FilterButton close=CancelButton ;;
        settings) cls=TSettingsForm window=SettingsDialog button=SettingsButton close=CloseButton ;;
      esac
      gui_place TDialogHostForm "$button"
      xdotool mousemove --sync $((gui_x + 40)) $((gui_y + 15)) click 1
      wait_for $cls $window 7 1
      gui_place $cls
      wx=$gui_x wy=$gui_y ww=$gui_w wh=$gui_h shot_window=$cls
      xdotool mousemove --sync 1 1
      shot mirrorvale2-$page-$lang
      gui_place $cls $close
      xdotool mousemove --sync $((gui_x + 40)) $((gui_y + 15)) click 1
      gui_gone $cls $window
      shot_window=
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  done
}

# Mirrorvale2 on the demo bench in copy-machine mode: start-up (a frame caught while the waiting
# panel is up), the idle window, a running clone and the end box, in its five languages.
shots_mirrorvale2() {
  local codes=(ENG CHT CHS JPN DEU) names=(eng cht chs jpn deu) i n caught
  local demo=$work/mvdemo bin=$work/mvbin ini=$WINEPREFIX/drive_c/ProgramData/ZERK/Mirrorvale2
  "$root/tools/demo-bench.sh" "$demo" >/dev/null
  mkdir -p "$bin" "$ini"
  cp "$(piece x64 mirrorvale2)" "$(piece x64 deviceemu)" "$bin/"
  # Without the other tree's 32-bit stand-in the 32-bit server is not shown; the command goes on.
  pieces_standins x64
  local key
  key=$(sed -n '/^\[disk source\]/,/^\[/s/^driver-key = //p' "$demo/bench.txt")
  read -r sw sh < <(xdotool getdisplaygeometry)
  wx=$(( (sw - 750) / 2 )) wy=$(( (sh - 550) / 2 )) ww=750 wh=550
  for i in $(seq 0 $((languages < 5 ? languages - 1 : 4))); do
    printf '[Display]\r\nLang=%s\r\n[HWD2]\r\nSource=%s\r\nCopyMechine=TRUE\r\n' "${codes[$i]}" "$key" >"$ini/Mirrorvale2.ini"
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    xdotool mousemove --sync 1 1
    (cd "$bin" && WINEDLLOVERRIDES="mscoree,mshtml=;vssapi=n" DEVICE_BENCH='T:\mvdemo\bench.txt' \
      exec "$root/tools/lib/wine-run.sh" "$bin/Mirrorvale2.exe") >/dev/null 2>&1 &
    pid=$!
    # Start-up: frames until one shows the spinner's green in the middle of the window.
    n=0 caught=
    while [ $n -lt 200 ] && [ -z "$caught" ]; do
      import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$work/frame.png" 2>/dev/null || true
      if [ -f "$work/frame.png" ] && [ "$(convert "$work/frame.png" -crop 60x60+345+245 +repage -fuzz 15% \
            -fill black +opaque '#8CC63F' -fill white -opaque '#8CC63F' -format '%[fx:int(mean*w*h+0.5)]' info:)" -ge 40 ]; then
        cp "$work/frame.png" "$out/mirrorvale2-startup-${names[$i]}.png"
        echo "$out/mirrorvale2-startup-${names[$i]}.png"
        caught=1
      fi
      n=$((n + 1))
    done
    [ -n "$caught" ] || echo "screenshots: start-up not caught" >&2
    wait_for TFormMirrorvale WaitingBackground 7 0
    wait_for TFormMirrorvale StartButton 8 1
    shot "mirrorvale2-idle-${names[$i]}"
    "$root/tools/lib/uiprobe.sh" --click StartButton TFormMirrorvale
    wait_for TFormMessageBox MessageBox 7 1
    "$root/tools/lib/uiprobe.sh" --click LeftButton TFormMessageBox
    xdotool mousemove --sync 1 1
    # The running clone: frames until one shows the progress bar's frame and no box over the window.
    n=0 caught=
    while [ $n -lt 200 ] && [ -z "$caught" ]; do
      import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$work/frame.png" 2>/dev/null || true
      if [ -f "$work/frame.png" ] && [ "$(convert "$work/frame.png" -format '%[pixel:p{36,419}]' info:)" = "srgb(141,141,141)" ] &&
         [ "$(convert "$work/frame.png" -format '%[pixel:p{375,275}]' info:)" != "srgb(230,230,230)" ] &&
         [ "$(convert "$work/frame.png" -format '%[pixel:p{560,419}]' info:)" != "srgb(141,141,141)" ]; then
        cp "$work/frame.png" "$out/mirrorvale2-clone-${names[$i]}.png"
        echo "$out/mirrorvale2-clone-${names[$i]}.png"
        caught=1
      fi
      n=$((n + 1))
    done
    [ -n "$caught" ] || echo "screenshots: running clone not caught" >&2
    for _ in 1 2 3 4 5 6; do wait_for TFormMessageBox MessageBox 7 1 2>/dev/null && break; done
    xdotool mousemove --sync 1 1
    shot "mirrorvale2-end-${names[$i]}"
    "$root/tools/lib/uiprobe.sh" --click LeftButton TFormMessageBox
    wait_for TFormMirrorvale StartButton 7 1
    "$root/tools/lib/uiprobe.sh" --click ExitButton TFormMirrorvale
    wait_for TFormMessageBox MessageBox 7 1
    "$root/tools/lib/uiprobe.sh" --click LeftButton TFormMessageBox
    wait "$pid" 2>/dev/null || true
    pid=
  done
}

# Bayrunner on the demo dock (tools/baydemo.sh; needs root): Select Disk, the selection page with
# copies, the language list, the progress page (bay 1's lock is refused for a while), the result
# page and the quit question, in each language from the settings file; and the selection page in
# the right-to-left reading order (the test build's --right-to-left).
shots_bayrunner() {
  local exe names=(english traditional-chinese simplified-chinese)
  local codes=(ENG CHT CHS) lang ini=$WINEPREFIX/drive_c/ProgramData/ZERK/ZerkBayrunner6
  exe=$(piece x64 bayrunner_test)
  press() { gui_press "$1" "$2"; gui_nap 0.2; }
  window() { shot_window=$1; gui_place "$1"; wx=$gui_x wy=$gui_y ww=$gui_w wh=$gui_h; }
  # Opening a folder is browser work: the browsers are disabled and the wait form shows until it ends.
  row_at() {  # row_at BROWSER TEXT: waits until the row shows; its point in row_xy
    local try
    for ((try = 0; try < gui_tries; try++)); do
      row_find "$1" "$2"
      row_xy="$row_x $row_y"
      [ -z "$row_x" ] || return 0
      gui_nap 0.25
    done
    fail "waited $((gui_tries / 4)) s for the row $2 in $1"
  }
  open_row() {
    row_at "$1" "$2"; xdotool mousemove --sync $row_xy click 1; xdotool key Right; sleep 0.5
    wait_for TFormBayrunner "$1" 8 1; sleep 0.5
  }
  start_bay() {
    (cd "$work" && DEVICE_BENCH='T:\demo\bench.txt' "$root/tools/lib/wine-run.sh" "$exe" "$@" >/dev/null 2>&1) &
    pid=$!
  }
  # The three languages, then the right-to-left page.
  local langs
  langs=$(seq 0 $((languages < 3 ? languages - 1 : 2)))
  [ "$languages" -lt 3 ] || langs="$langs 3"
  for lang in $langs; do
    local name=${names[$((lang % 3))]}
    # Fresh disks for every run.
    [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
    "$root/tools/lib/fusevolume.sh" remove-all "$work/demo/mounts" >/dev/null 2>&1 || true
    rm -rf --one-file-system "$work/demo"
    demo_pid=$(BAYDEMO_LOCK_BUSY=dock0bay1:60 "$root/tools/baydemo.sh" "$work/demo" | tail -1)
    mkdir -p "$ini"
    printf '[Display]\r\nLang=%s\r\n' "${codes[$((lang % 3))]}" >"$ini/ZerkBayrunner6_S6.ini"
    xdotool mousemove --sync 1 1
    if [ $lang -eq 3 ]; then start_bay --right-to-left; name=right-to-left; else start_bay; fi
    wait_for TFormSelector SelectorTitle 7 1
    window TFormSelector
    [ $lang -eq 3 ] || shot bayrunner-selectdisk-$name
    press TFormSelector OkLabel
    wait_for TFormBayrunner StartButton 7 1
    window TFormBayrunner
    open_row Browser0 E:
    open_row Browser0 Photos
    local p g
    row_at Browser0 Photos; p=$row_xy; row_at Browser1 G:; g=$row_xy
    xdotool mousemove --sync $p mousedown 1 mousemove --sync $((${p% *} + 40)) ${p#* } mousemove --sync $g mouseup 1
    sleep 1
    open_row Browser1 G:
    open_row Browser1 Photos
    xdotool mousemove --sync 1 1
    shot bayrunner-selection-$name
    if [ $lang -eq 3 ]; then
      kill "$pid" 2>/dev/null || true; wineserver -k 2>/dev/null || true; pid=
      break
    fi
    press TFormBayrunner LanguageButton
    wait_for TFormSelector SelectorTitle 7 1
    window TFormSelector
    shot bayrunner-language-$name
    press TFormSelector CancelLabel
    window TFormBayrunner
    press TFormBayrunner StartButton
    wait_for TFormBayrunner CancelButton 8 1
    sleep 1
    shot bayrunner-progress-$name
    wait_for TFormBayrunner CloseResultButton 7 1
    wait_for TFormBayrunner CloseResultButton 8 1
    shot bayrunner-result-$name
    press TFormBayrunner CloseButton
    wait_for TBayMessageForm MessageText 7 1
    window TBayMessageForm
    shot bayrunner-quit-$name
    press TBayMessageForm MessageLeft
    wait "$pid" 2>/dev/null || true
    pid=
  done
}

for program in $programs; do
  shot_window=
  "shots_$program"
done
