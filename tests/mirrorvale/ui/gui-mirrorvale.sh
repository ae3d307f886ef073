#!/usr/bin/env bash
# gui-mirrorvale.sh MIRRORVALE2.exe UIPROBE.exe DEVICEEMU.dll FAULTSTART.exe SHOTDIR CASE: Mirrorvale2
# in the window-test prefix on the demo bench (tools/demo-bench.sh), judged through the automation
# hook and real clicks.
#   demo     makes the demo bench of this architecture (once per run)
#   startup  the window after start-up, the panel following disks (a target unplugged during the
#            overwrite question: the Yes starts nothing), a second instance, Exit
#   faults   start-up failures at three steps show their boxes over the waiting panel at that
#            step and end the program
#   clone    Start, the question, the progress panel (the target paced while it is read), the end
#            box; the target checked by fsck.fat, ntfsfix and sgdisk, every partition starting on 1 MiB
#   cancel   on the demo bench with a slow target: Escape and No lets the clone run to its end
#            (the target unpaced once the No is taken);
#            a click on Cancel and Yes ends it cancelled, with the result folder and its log kept
#   close    on a slow target: Alt+F4, WM_CLOSE and Exit during the clone are refused with a box
#            and the target goes on being written; a cancel then ends it
#   progress on a target paced to 16 KiB/s: the percentage never runs ahead of the bytes on the
#            target (the bench's trace) by more than one disk write; a Cancel answered Yes shows
#            "Clone aborted!" at once and ends within seconds, the bar not falling, the target
#            without a table; then at 128 KiB/s the bar read up to 100 % (never while the target
#            still takes data), and a Yes given after the clone has ended is told in the end box
#   targetfail two targets in the dock's bays, bay 2's refusing a sector of the first partition (both
#            paced, the failure lands mid-clone): the clone goes on with bay 1's disk, the end box
#            names bay 2's disk; bay 1's disk judged whole, bay 2's first partition without a boot
#            sector and its NTFS partition whole; the end box in the other languages (screenshots)
#   presses  two presses in one slow device poll (faultstart.exe --slow-polls HOLD): Start and Source,
#            the disk list waits for the question's answer (No: it opens after; Yes: it is dropped,
#            the clone runs to its end on the confirmed disks); Filter and Start, the question waits
#            until the Filter window has closed
set -euo pipefail
exe=${1:?}
export UIPROBE_EXE=${2:?}
emu=${3:?}
faultexe=${4:?}
shots=${5:?}
what=${6:?}
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/gui-lib.sh"
machine=$(od -An -tx2 -j $(( $(od -An -tu4 -j 60 -N4 "$exe" | tr -d ' ') + 4 )) -N2 "$exe" | tr -d ' ')
arch=x64
[ "$machine" = 014c ] && arch=x86
# The prefix's T: drive is the folder of the run's prefixes.
T=$(dirname "$WINEPREFIX")
if [ "$what" = demo ]; then
  rm -rf "$T/mvdemo-$arch"
  "$root/tools/demo-bench.sh" "$T/mvdemo-$arch" 600 >/dev/null
  exit 0
fi
[ -f "$T/mvdemo-$arch/bench.txt" ] || fail "no demo bench in $T/mvdemo-$arch"
gui_init
gui_window=TFormMirrorvale
# Each display has its own copy of the demo bench and of the programs (the cases write the target and
# unplug disks), made by the first case that runs there; the cases of one display take turns.
demo=$T/mvdemo-$arch-$gui_slot_id
bin=$T/mvbin-$arch-$gui_slot_id
[ -f "$demo/bench.txt" ] || { rm -rf "$demo"; cp -a --sparse=always "$T/mvdemo-$arch" "$demo"; }
bench="T:\\mvdemo-$arch-$gui_slot_id\\bench.txt"
ini=$WINEPREFIX/drive_c/ProgramData/ZERK/Mirrorvale2
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
# Shadowkeep loads VSSAPI.DLL from the system folder: the snapshot stand-in of each architecture,
# taken with vssapi=n.
. "$root/tools/lib/pieces.sh"
pieces_standins "$arch" || fail "the snapshot stand-ins"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=};vssapi=n"
mkdir -p "$bin" "$shots"
cp "$exe" "$emu" "$faultexe" "$bin/"

# write_ini [LANG]: copy-machine mode with bay 1 as the last source
write_ini() {
  mkdir -p "$ini"
  printf '[Display]\r\nLang=%s\r\n[HWD2]\r\nSource=%s\r\nCopyMechine=TRUE\r\n' "${1:-ENG}" \
    "$(sed -n '/^\[disk source\]/,/^\[/s/^driver-key = //p' "$demo/bench.txt")" >"$ini/Mirrorvale2.ini"
}
waiting_seen=
# start [LANG [BENCH [EXE [ARGS...]]]]: starts Mirrorvale2 (or EXE, a test build of it from the bin
# folder) and waits until start-up has ended (the waiting panel hidden)
start() {
  write_ini "${1:-ENG}"
  xdotool mousemove --sync 1 1
  (cd "$bin" && DEVICE_BENCH=${2:-$bench} exec "$root/tools/lib/wine-run.sh" "$bin/${3:-Mirrorvale2.exe}" "${@:4}") \
    >/dev/null 2>&1 &
  pid=$!
  waiting_seen=
  local shown value form
  for _ in {1..160}; do
    gui_read TFormMirrorvale
    shown= value= form=
    gui_pick WaitingPercent 7 && shown=$gui_got && gui_pick WaitingPercent 9 && value=$gui_got
    [ "$shown" = 1 ] && [ -n "$value" ] && [ "$value" != "1" ] && waiting_seen="$waiting_seen $value"
    [ -z "$gui_list" ] || IFS=$'\t' read -r _ _ _ _ _ _ form _ <<<"${gui_list%%$'\n'*}"
    if [ "$form" = 1 ] && [ "$shown" = 0 ]; then return 0; fi
    sleep 0.25
  done
  fail "Mirrorvale2 did not come up"
}
ended() {  # waits until the program has ended by itself (a minute: a busy machine ends Wine slowly)
  for _ in {1..240}; do kill -0 "$pid" 2>/dev/null || { pid=; return 0; }; sleep 0.25; done
  fail "the program did not end"
}
box() { gui_field TFormMessageBox "$1" "$2"; }
# box_up: one reading of the message box, without a process of its own: box_shown (its MessageBox
# column 7) and box_text (its Message column 9); true when the box shows
box_up() {
  box_shown= box_text=
  gui_read TFormMessageBox
  gui_pick MessageBox 7 && box_shown=$gui_got
  gui_pick Message 9 && box_text=$gui_got
  [ "$box_shown" = 1 ]
}
expect_box() {  # expect_box TEXT [SECONDS]: the message box comes up with this text (line breaks as \n)
  local got="" try
  for ((try = 0; try < ${2:-20} * 4; try++)); do
    box_up && got=$box_text && [ "$got" = "$1" ] && return 0
    sleep 0.25
  done
  fail "message box: expected '$1', got '$got'"
}
click_box() { gui_press TFormMessageBox "$1"; }
click() { gui_press TFormMirrorvale "$1"; }
pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info:; }
rgb() { convert "$1" -format "%[fx:int(255*p{$2,$3}.r+.5)],%[fx:int(255*p{$2,$3}.g+.5)],%[fx:int(255*p{$2,$3}.b+.5)]" info:; }
# paced_bench NAME RATE: bench-NAME.txt, the demo bench with the target writing RATE bytes a second and
# a control file of its own (control-NAME.txt, empty), so that the lines written to it reach only the
# programs started on this bench; pace_target NAME RATE sets the target's rate from then on (0: unpaced).
paced_bench() {
  sed -e "/^\[disk target\]/a write-rate = $2" -e "s/^control = .*/control = control-$1.txt/" \
    "$demo/bench.txt" >"$demo/bench-$1.txt"
  : >"$demo/control-$1.txt"
}
pace_target() { echo "write-rate target $2" >>"$demo/control-$1.txt"; }

case "$what" in
  startup)
    start
    # The waiting panel counted up through the start-up steps, then went (the percentages that the
    # probe caught; the faults case reads the panel at three steps for certain).
    prev=0
    for v in $waiting_seen; do
      grep -qw -- "$v" <<<"10 15 20 25 30 35 40 45 50 60 65 70 75 90 100" || fail "waiting panel showed $v"
      [ "$v" -ge "$prev" ] || fail "waiting panel went back: $waiting_seen"
      prev=$v
    done
    expect WaitingSpinner 7 0
    # 750 x 550 without a frame, in the middle of the screen, with rounded corners.
    read -r sw sh < <(xdotool getdisplaygeometry)
    line=$(probe | head -1)
    grep -qP "^Mirrorvale\tTFormMirrorvale\t$(( (sw - 750) / 2 ))\t$(( (sh - 550) / 2 ))\t750\t550\t1\t1\t" <<<"$line" ||
      fail "main window: $line"
    read -r wx wy < <(cut -f3,4 <<<"$line")
    import -window root "$shots/startup.png"
    [ "$(pixel "$shots/startup.png" $((wx + 1)) $((wy + 1)))" = "$(pixel "$shots/startup.png" $((wx - 5)) $((wy - 5)))" ] ||
      fail "the top-left corner is not cut round"
    [ "$(pixel "$shots/startup.png" $((wx + 40)) $((wy + 40)))" != "$(pixel "$shots/startup.png" $((wx - 5)) $((wy - 5)))" ] ||
      fail "no background inside the window"
    # The dock's bay 1 is the source (copy-machine mode), bay 2 the target: ready.
    expect_all "Version 9 Ver 3.08.00" "SourceCaption 9 Disk 1 - 448M / HR DOCK BAY1" "CopyMachineMarker 7 1"
    # The mode in force is told by its picture: Copy lit in the hot colour, Normal grey (a busy
    # display may show the pictures a moment after the marker).
    list=$(probe)
    for try in $(seq 1 20); do
      import -window root "$shots/startup-mode.png"
      wrong=
      for row in "ModeRight|140,198,63" "ModeLeft|77,77,77"; do
        read -r mx my < <(awk -F'\t' -v n="${row%%|*}" '$1 == n { print $3, $4; exit }' <<<"$list")
        got=$(rgb "$shots/startup-mode.png" $((mx + 3)) $((my + 10)))
        [ "$got" = "${row#*|}" ] || wrong+="${row%%|*}: $got, expected ${row#*|}; "
      done
      [ -z "$wrong" ] && break
      [ "$try" -lt 20 ] || fail "$wrong"
      sleep 0.5
    done
    expect_all "TargetItem1 7 0" "TargetItem2 9 Disk 2 - 384M / HR DOCK BAY2" "StatusLine 9 Ready to clone." \
      "StartButton 8 1" "StartButton 12 -21"
    # The target unplugged and plugged again while the program runs.
    echo "unplug target" >>"$demo/control.txt"
    expect_all "StatusLine 9 Target disk not found." "TargetItem2 10 21482" "StartButton 8 0"
    echo "plug target" >>"$demo/control.txt"
    expect_all "StatusLine 9 Ready to clone." "TargetItem2 10 21472"
    # The target unplugged while the overwrite question is up: the Yes starts nothing (the device
    # changes wait while the box is up, and are applied before the answer is acted on).
    target_sum=$(md5sum <"$demo/target.img")
    click StartButton
    expect_box 'All data on the target disk will be overwritten, \nDo you want start clone ?'
    echo "unplug target" >>"$demo/control.txt"
    sleep 3
    click_box LeftButton
    expect_all "StatusLine 9 Target disk not found." "StartButton 8 0"
    sleep 2
    [ "$(box MessageBox 7)" != 1 ] || fail "a box after Yes on an unplugged target: $(box Message 9)"
    [ "$(field CancelButton 7)" != 1 ] || fail "a clone started on an unplugged target"
    echo "plug target" >>"$demo/control.txt"
    expect StatusLine 9 "Ready to clone."
    [ "$(md5sum <"$demo/target.img")" = "$target_sum" ] || fail "the target was written after the question"
    # A second start restores the first and ends; one window stays.
    rc=0
    (cd "$bin" && DEVICE_BENCH=$bench timeout 60 "$root/tools/lib/wine-run.sh" "$bin/Mirrorvale2.exe") >/dev/null 2>&1 || rc=$?
    [ "$rc" = 0 ] || fail "second instance exit code $rc"
    [ "$(xdotool search --onlyvisible --name '^Mirrorvale2$' | wc -l)" = 1 ] || fail "not one main window"
    # Exit asks first: No keeps the program, Yes ends it.
    click ExitButton
    expect_box "Are you sure you want to quit?"
    expect DialogMask 7 1
    click_box RightButton
    expect DialogMask 7 0
    kill -0 "$pid" || fail "No ended the program"
    click ExitButton
    expect_box "Are you sure you want to quit?"
    click_box LeftButton
    ended
    ;;
  faults)
    # Before the language tables the fixed English text; later the table's text (German here).
    write_ini DEU
    for row in "10|Memory allocation failed." "45|Speicherzuweisung fehlgeschlagen." \
               "75|Mirrorvale2  unterstützt "; do
      step=${row%%|*} text=${row#*|}
      rm -f "$bin/record.txt"
      (cd "$bin" && DEVICE_BENCH=$bench exec "$root/tools/lib/wine-run.sh" "$bin/faultstart.exe" "$step" record.txt) \
        >/dev/null 2>&1 &
      pid=$!
      ended
      [ -f "$bin/record.txt" ] || fail "step $step showed no box"
      [ "$(wc -l <"$bin/record.txt")" = 1 ] || fail "step $step: $(cat "$bin/record.txt")"
      grep -qF -- "$text" "$bin/record.txt" || fail "step $step: $(cat "$bin/record.txt")"
      # The waiting panel shows the step that failed.
      grep -qF -- "[$step] " "$bin/record.txt" || fail "step $step: waiting panel $(cat "$bin/record.txt")"
    done
    grep -q " nicht!$" "$bin/record.txt" || fail "20012 not formatted: $(cat "$bin/record.txt")"
    ;;
  clone)
    # The target paced to 64 KiB a second while the running window is read (the 6.5 MiB would take
    # 100 s), then unpaced: on a busy machine an unpaced clone could end between two readings.
    paced_bench clone 64K
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    start ENG "T:\\mvdemo-$arch-$gui_slot_id\\bench-clone.txt"
    expect StatusLine 9 "Ready to clone."
    click StartButton
    expect_box 'All data on the target disk will be overwritten, \nDo you want start clone ?'
    click_box LeftButton
    # While it runs: the progress panel, Cancel, Settings out of reach.
    expect_all "CancelButton 7 1" "ProgressBar 7 1" "SettingsButton 8 0" "StartButton 7 0"
    import -window root "$shots/clone-running.png"
    [ "$(field CancelButton 7)" = 1 ] || fail "the clone ended before its window was read"
    pace_target clone 0
    expect_box "Clone completed." 300
    click_box LeftButton
    expect_all "StartButton 7 1" "CancelButton 7 0" "BusyPicture 10 21450" "SettingsButton 8 1"
    click ExitButton
    expect_box "Are you sure you want to quit?"
    click_box LeftButton
    ended
    # The target judged by tools we did not write.
    sgdisk -v "$demo/target.img" | grep "No problems found" >/dev/null || fail "sgdisk: $(sgdisk -v "$demo/target.img")"
    parts=$(sfdisk -d "$demo/target.img" | grep -c 'start=')
    [ "$parts" = 3 ] || fail "target partitions: $(sfdisk -d "$demo/target.img")"
    for start in $(sfdisk -d "$demo/target.img" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p'); do
      [ $((start % 2048)) = 0 ] || fail "a target partition starts at $start, not on a 1 MiB boundary"
    done
    read -r efi_start efi_size < <(sfdisk -d "$demo/target.img" | awk -F'[=,]' '/target.img1 /{ print $2+0, $4+0 }')
    read -r ntfs_start ntfs_size < <(sfdisk -d "$demo/target.img" | awk -F'[=,]' '/target.img2 /{ print $2+0, $4+0 }')
    dd if="$demo/target.img" of="$demo/efi.part" bs=512 skip="$efi_start" count="$efi_size" status=none
    dd if="$demo/target.img" of="$demo/ntfs.part" bs=512 skip="$ntfs_start" count="$ntfs_size" status=none
    out=$(fsck.fat -n "$demo/efi.part" 2>&1) || fail "fsck.fat: $out"
    grep -qi "warning\|differ" <<<"$out" && fail "fsck.fat: $out"
    out=$(ntfsfix -n "$demo/ntfs.part" 2>&1) || fail "ntfsfix: $out"
    [ "$(fls -r "$demo/ntfs.part" | grep -c 'file[0-9]*\.txt')" = 600 ] || fail "the NTFS files are not all on the target"
    rm -f "$demo/efi.part" "$demo/ntfs.part"
    ;;
  cancel)
    # The target writes 64 KiB a second: the demo clone's 6.5 MiB take 100 s, long enough to act on
    # it half-way and answer the question while each reading of the window takes seconds. Once No
    # has been answered and the clone seen going on, the target is unpaced to let it end.
    desktop=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Desktop | head -1)
    [ -n "$desktop" ] || fail "no desktop folder in the prefix"
    rm -rf "$desktop"/Mirrorvale2_result*  # left by a run that was stopped half-way
    before=$(ls "$desktop")
    percent() { gui_read TFormMirrorvale; gui_pick ProgressPercent 9 || true; [ -z "$gui_got" ] || { local v=${gui_got%%[.,]*}; echo "${v//[!0-9]/}"; }; }  # "55.20 %" -> 55
    running_past() {  # waits until the bar shows at least $1 %
      for _ in {1..240}; do
        [ "$(percent)" -ge "$1" ] 2>/dev/null && return 0
        box_up && fail "a box came while waiting for $1 %: $box_text"
        sleep 0.25
      done
      fail "the clone did not reach $1 % (at '$(percent)')"
    }
    for answer in No Yes; do
      paced_bench slow 64K
      rm -f "$demo/target.img"
      truncate -s 384M "$demo/target.img"
      start ENG "T:\\mvdemo-$arch-$gui_slot_id\\bench-slow.txt"
      expect StatusLine 9 "Ready to clone."
      click StartButton
      expect_box 'All data on the target disk will be overwritten, \nDo you want start clone ?'
      click_box LeftButton
      running_past 10
      # Cancel by its key (Escape) for No, by the mouse for Yes.
      if [ $answer = No ]; then
        xdotool key Escape
      else
        click CancelButton
      fi
      expect_box "Do you want to cancel clone ?" 20
      expect CancelButton 8 0
      import -window root "$shots/cancel-question.png"
      if [ $answer = No ]; then
        click_box RightButton
        expect CancelButton 8 1
        [ "$(field CancelButton 7)" = 1 ] || fail "the clone ended before No was seen taken"
        pace_target slow 0
        expect_box "Clone completed." 300
        click_box LeftButton
        expect StartButton 7 1  # the clone's end has run: the folder of a clean clone is gone
        [ "$(ls "$desktop")" = "$before" ] || fail "a result folder was left: $(ls "$desktop")"
        sgdisk -v "$demo/target.img" | grep -q "No problems found" || fail "sgdisk: $(sgdisk -v "$demo/target.img")"
      else
        click_box LeftButton
        for _ in {1..240}; do box_up && break; sleep 0.25; done
        text=$(box Message 9)
        [[ "$text" == 'Clone aborted!\r\nThe details have been saved in the desktop folder "'*'".' ]] ||
          fail "end box: '$text'"
        [ "$(percent)" -lt 100 ] || fail "the clone was not stopped: $(percent) %"
        click_box RightButton  # Close (the left one is "View detail")
        folder=$(comm -13 <(echo "$before") <(ls "$desktop"))
        [ -n "$folder" ] && [ "$(wc -l <<<"$folder")" = 1 ] || fail "result folders: '$folder'"
        grep -qF "$folder" <<<"$text" || fail "the end box does not name $folder: '$text'"
        [ -f "$desktop/$folder/Log.TXT" ] || fail "no log in the result folder: $(ls "$desktop/$folder")"
        log=$(iconv -f UTF-16LE -t UTF-8 "$desktop/$folder/Log.TXT" | tr -d '\r')
        grep -q "Clone Aborted" <<<"$log" || fail "the log lacks the cancel: $(tail -5 <<<"$log")"
        grep -q "Clone Stop" <<<"$log" || fail "the log lacks Clone Stop: $(tail -5 <<<"$log")"
        # Cancelled: the engine wrote no partition table.
        [ "$(od -An -tx1 -j510 -N2 "$demo/target.img" | tr -d ' ')" != 55aa ] ||
          fail "the cancelled target has a partition table: $(sfdisk -d "$demo/target.img" 2>&1)"
        rm -rf "${desktop:?}/$folder"
      fi
      expect_all "StartButton 7 1" "CancelButton 7 0"
      click ExitButton
      expect_box "Are you sure you want to quit?"
      click_box LeftButton
      ended
    done
    ;;
  close)
    # A running clone on a slow target: Alt+F4, Exit answered Yes and a WM_CLOSE each get the box
    # "Please stop copy before quit." and leave the window and the clone running (the target goes
    # on being written); a cancel then ends it, and the idle window closes.
    # 24 KiB a second: the clone would last over four minutes, more than the three tries take on a
    # loaded machine.
    sed '/^\[disk target\]/a write-rate = 24K' "$demo/bench.txt" >"$demo/bench-close.txt"
    percent() { gui_read TFormMirrorvale; gui_pick ProgressPercent 9 || true; [ -z "$gui_got" ] || { local v=${gui_got%%[.,]*}; echo "${v//[!0-9]/}"; }; }
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    start ENG "T:\\mvdemo-$arch-$gui_slot_id\\bench-close.txt"
    expect StatusLine 9 "Ready to clone."
    click StartButton
    expect_box 'All data on the target disk will be overwritten, \nDo you want start clone ?'
    click_box LeftButton
    for _ in {1..240}; do [ "$(percent)" -ge 5 ] 2>/dev/null && break; sleep 0.25; done
    [ "$(percent)" -ge 5 ] 2>/dev/null || fail "the clone did not reach 5 % (at '$(percent)')"
    for how in alt-f4 exit wm-close; do
      # Still running: the worker hides Cancel when it ends (the bar can stand at 100 % while the
      # targets are still written).
      [ "$(field CancelButton 7)" = 1 ] || fail "the clone ended before $how could be tried"
      case $how in
        alt-f4) xdotool key alt+F4 ;;  # the main window has the keyboard since the box before
        wm-close) "$root/tools/lib/uiprobe.sh" --close TFormMirrorvale >/dev/null 2>&1 ||
                    fail "uiprobe --close did not reach the main window" ;;
        exit)
          click ExitButton
          expect_box "Are you sure you want to quit?"
          click_box LeftButton ;;
      esac
      expect_box "Please stop copy before quit."
      [ $how = alt-f4 ] && import -window root "$shots/close-refused.png"
      at=$(percent)
      click_box LeftButton
      kill -0 "$pid" 2>/dev/null || fail "the program ended on $how"
      expect ProgressPercent 7 1
      expect CancelButton 7 1
      # The clone goes on (up to its end): the target keeps being written. The percentage alone can
      # stand still for long on a loaded machine (a step that counts no bytes).
      blocks=$(stat -c %b "$demo/target.img")
      for _ in {1..240}; do
        [ "$(field CancelButton 7)" = 1 ] || break
        [ "$(stat -c %b "$demo/target.img")" -gt "$blocks" ] && break
        sleep 0.25
      done
      [ "$(stat -c %b "$demo/target.img")" -gt "$blocks" ] || [ "$(field CancelButton 7)" != 1 ] ||
        fail "the clone stopped after $how at $at % (target not written for 60 s)"
    done
    [ "$(field CancelButton 7)" = 1 ] || fail "the clone ended before it could be cancelled"
    click CancelButton
    expect_box "Do you want to cancel clone ?" 20
    click_box LeftButton
    for _ in {1..240}; do box_up && [ "$box_text" != "Do you want to cancel clone ?" ] && break; sleep 0.25; done
    text=$(box Message 9)
    [[ "$text" == 'Clone aborted!\r\nThe details have been saved in the desktop folder "'*'".' ]] || fail "end box: '$text'"
    click_box RightButton
    rm -rf "$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Desktop | head -1)"/Mirrorvale2_result*
    expect StartButton 7 1
    [ "$(od -An -tx1 -j510 -N2 "$demo/target.img" | tr -d ' ')" != 55aa ] ||
      fail "the cancelled target has a partition table: $(sfdisk -d "$demo/target.img" 2>&1)"
    # Idle again, the window closes on Alt+F4.
    xdotool key alt+F4
    ended
    ;;
  progress)
    # 16 KiB a second: the program's queue of writes (24 MiB, more than the demo clone's 6.5 MiB)
    # fills in seconds, so a bar that counted what was read would run far ahead; and a disk write
    # lasts seconds, so the window shows its "cancelling" state long enough to be read.
    sed '/^\[disk target\]/a write-rate = 16K' "$demo/bench.txt" >"$demo/bench-pace.txt"
    # 128 KiB a second for the late cancel: under a minute, long enough to ask mid-way on a loaded
    # machine, short enough to end behind the question.
    sed '/^\[disk target\]/a write-rate = 128K' "$demo/bench.txt" >"$demo/bench-late.txt"
    desktop=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Desktop | head -1)
    [ -n "$desktop" ] || fail "no desktop folder in the prefix"
    rm -rf "$desktop"/Mirrorvale2_result*
    trace=$demo/trace.txt
    percent() {  # "55.20 %" -> 55.20
      gui_read TFormMirrorvale
      gui_pick ProgressPercent 9 || true
      [ -n "$gui_got" ] || return 0
      local v=$gui_got
      if [[ $v == *%* ]]; then v=${v%%%*}; v=${v%"${v##*[! ]}"}; fi
      echo "${v/,/.}"
    }
    # Bytes the target has taken: the emulator's trace of its writes.
    on_target() { awk '/^write disk target / && / -> 0 moved=/ { sub(/.*moved=/, ""); n += $0 } END { print n + 0 }' "$trace"; }
    log_text() { { iconv -f UTF-16LE -t UTF-8 "$desktop"/Mirrorvale2_result*/Log.TXT 2>/dev/null || true; } | tr -d '\r'; }
    below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
    # A byte counts once it is on the target: on the paced stretch the bar leads the trace by at most
    # one disk write (a block of the queue, 4 MiB; the trace is read after the bar), measured against
    # the planned total (which counts reads the target never takes, so the bar's share of it only
    # overstates the lead). Once at 100 %, the target takes no more than its table and boot code
    # (1 MiB at most).
    lead=$((4 * 1024 * 1024)) after_full=$((1024 * 1024))
    worst=-999999999 worst_at= samples=0 top=0 full_at=
    reading() {  # reading: one reading of the bar against the trace; $p is the bar
      p=$(percent)
      [ -n "$p" ] || return 0
      local written ahead
      written=$(on_target)
      if [ -n "$full_at" ] && [ "$written" -gt $((full_at + after_full)) ]; then
        fail "the bar stood at 100 % with $full_at bytes on the target, which then took more ($written)"
      fi
      [ -z "$full_at" ] && awk -v p="$p" 'BEGIN { exit !(p >= 100) }' && full_at=$written
      ahead=$(awk -v p="$p" -v t="$total" -v w="$written" 'BEGIN { printf "%d", p / 100 * t - w }')
      if [ "$ahead" -gt "$worst" ]; then
        worst=$ahead
        worst_at="at $p % of $total bytes the target had $written"
      fi
      samples=$((samples + 1))
      top=$p
    }
    # clone_started: Start answered Yes; $total is the planned total from the log
    clone_started() {
      click StartButton
      expect_box 'All data on the target disk will be overwritten, \nDo you want start clone ?'
      click_box LeftButton
      total=
      for _ in {1..240}; do
        total=$(log_text | sed -n 's/.*DiskClone TotalBytes = \[\([0-9]*\)\].*/\1/p' | head -1)
        [ -n "$total" ] && break
        sleep 0.25
      done
      [ -n "$total" ] || fail "no DiskClone TotalBytes in the log"
    }
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    : >"$trace"
    start ENG "T:\\mvdemo-$arch-$gui_slot_id\\bench-pace.txt"
    expect StatusLine 9 "Ready to clone."
    clone_started
    # 40 s of the copy.
    end=$((SECONDS + 40))
    while [ $SECONDS -lt $end ]; do
      reading
      box_up && fail "a box came during the copy: $box_text"
      sleep 0.5
    done
    # Each reading asks the window twice (a few seconds on a loaded machine).
    [ "$samples" -ge 3 ] || fail "only $samples readings of the bar"
    awk -v p="$top" 'BEGIN { exit !(p > 0) }' || fail "the bar did not move in 40 s"
    echo "progress: $samples readings, at most $worst bytes ahead of the target ($worst_at), bar at $top %"
    [ "$worst" -le "$lead" ] || fail "the bar ran $worst bytes ahead of the target: $worst_at"
    # The cancel: "Clone aborted!" while it takes effect, and its end box within seconds; the writes
    # it drops never reached the target, and the bar does not fall below where it stood.
    before=$(percent)
    [ -n "$before" ] || fail "no reading of the bar before the cancel"
    click CancelButton
    expect_box "Do you want to cancel clone ?" 20
    # The window is read by two probes in turn while the cancel takes effect, so that its short
    # "cancelling" state is caught on a loaded machine.
    watch=$demo/cancel-watch.txt stop=$demo/cancel-watch.stop watchers=()
    : >"$watch"
    rm -f "$stop"
    for lag in 0 1; do
      (
        sleep "$lag"
        while [ ! -f "$stop" ]; do
          probe | awk -F'\t' '$1 == "Phase" || $1 == "ProgressPercent" { print $1 "\t" $7 "\t" $9 }' >>"$watch"
        done
      ) &
      watchers+=($!)
    done
    click_box LeftButton
    asked=$SECONDS
    for _ in {1..240}; do box_up && break; sleep 0.25; done
    took=$((SECONDS - asked))
    touch "$stop"
    wait "${watchers[@]}" 2>/dev/null || true
    [ "$(box MessageBox 7)" = 1 ] || fail "no end box 60 s after the cancel"
    text=$(box Message 9)
    [[ "$text" == 'Clone aborted!\r\nThe details have been saved in the desktop folder "'*'".' ]] || fail "end box: '$text'"
    seen=$(awk -F'\t' '$1 == "Phase" && $2 == 1 && $3 == "Clone aborted!" { print "yes"; exit }' "$watch")
    lowest=$(awk -F'\t' -v b="$before" '$1 == "ProgressPercent" { v = $3; sub(/ *%.*/, "", v); sub(/,/, ".", v); if (v != "" && v + 0 < b + 0) b = v } END { print b }' "$watch")
    [ -n "$seen" ] || fail "the window did not say it was cancelling"
    p=$(percent)
    [ -n "$p" ] && below "$p" "$lowest" && lowest=$p
    below "$lowest" "$before" && fail "the bar fell after the cancel: $before % before it, then $lowest %"
    echo "progress: the end box came ${took} s after Yes, the bar at $p % (at $before % before the cancel)"
    [ "$took" -le 20 ] || fail "the cancel took $took s"
    import -window root "$shots/progress-cancelled.png"
    log=$(log_text)
    in_log_order() { awk -v a="$1" -v b="$2" 'index($0, a) && !x { x = NR } index($0, b) && x && !y { y = NR } END { exit !(x && y) }' <<<"$log"; }
    in_log_order "Clone Aborted" "Clone Stop" || fail "log: $(tail -5 <<<"$log")"
    click_box RightButton
    [ "$(od -An -tx1 -j510 -N2 "$demo/target.img" | tr -d ' ')" != 55aa ] ||
      fail "the cancelled target has a table: $(sfdisk -d "$demo/target.img" 2>&1)"
    sfdisk -d "$demo/target.img" >/dev/null 2>&1 && fail "the cancelled target has a table: $(sfdisk -d "$demo/target.img")"
    sgdisk -v "$demo/target.img" 2>&1 | grep -qi "GPT.*damaged\|Problem:" && fail "sgdisk: $(sgdisk -v "$demo/target.img")"
    rm -rf "$desktop"/Mirrorvale2_result*
    expect StartButton 7 1
    click ExitButton
    expect_box "Are you sure you want to quit?"
    click_box LeftButton
    ended
    # Too late, at 128 KiB a second: Cancel pressed mid-way, the question is up while the clone ends;
    # Yes then cannot cancel, and the end box says there were errors and points to the log that tells
    # why. The bar is read all along, up to 100 % at the end.
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    : >"$trace"
    start ENG "T:\\mvdemo-$arch-$gui_slot_id\\bench-late.txt"
    expect StatusLine 9 "Ready to clone."
    clone_started
    worst=-999999999 worst_at= samples=0 top=0 full_at=
    for _ in {1..240}; do
      reading
      [ -n "$p" ] && ! below "$p" 30 && break
      box_up && fail "a box came during the copy: $box_text"
      sleep 0.25
    done
    [ -n "$p" ] && ! below "$p" 30 || fail "the clone did not reach 30 % (at '$p')"
    click CancelButton
    expect_box "Do you want to cancel clone ?" 20
    for _ in {1..600}; do
      reading
      log_text | grep "Clone Stop" >/dev/null && break
      sleep 0.25
    done
    log_text | grep "Clone Stop" >/dev/null || fail "the clone did not end behind the question"
    sleep 3
    click_box LeftButton
    for _ in {1..240}; do box_up && [ "$box_text" != "Do you want to cancel clone ?" ] && break; sleep 0.25; done
    text=$(box Message 9)
    [[ "$text" == 'Clone finished, there are error(s) during clone.\r\nThe details have been saved in the desktop folder "'*'".' ]] ||
      fail "end box after a late Yes: '$text'"
    reading
    echo "progress: late cancel, $samples readings, 100 % with ${full_at:-no} bytes on the target"
    [ -n "$full_at" ] || fail "the bar never showed 100 % (at $top %)"
    log=$(log_text)
    grep -q "Clone Cancel came too late, the clone was not cancelled" <<<"$log" || fail "log: $(tail -5 <<<"$log")"
    grep -q "Clone Aborted" <<<"$log" && fail "a late cancel aborted: $(tail -5 <<<"$log")"
    click_box RightButton
    sgdisk -v "$demo/target.img" | grep -q "No problems found" || fail "sgdisk: $(sgdisk -v "$demo/target.img")"
    [ "$(sfdisk -d "$demo/target.img" | grep -c 'start=')" = 3 ] || fail "sfdisk: $(sfdisk -d "$demo/target.img" 2>&1)"
    rm -rf "$desktop"/Mirrorvale2_result*
    expect StartButton 7 1
    click ExitButton
    expect_box "Are you sure you want to quit?"
    click_box LeftButton
    ended
    ;;
  targetfail)
    # Two targets in the dock's bays (the source a disk of its own, normal mode). Bay 2's disk refuses
    # a sector of the first partition's FAT (the EFI partition at 2048, its FAT from 32 sectors on),
    # both disks paced so that the failure lands mid-clone: the clone goes on with bay 1's disk and
    # then with both, and the end box names bay 2's disk. Bay 1's disk is judged whole by tools we
    # did not write; on bay 2's the first partition has no boot sector, the NTFS partition is whole.
    # Then the same clone, unpaced, in every other language: the end box's text in that language,
    # its label inside the box, and a screenshot each (targetfail-LANG.png).
    desktop=$(find "$WINEPREFIX/drive_c/users" -maxdepth 2 -type d -name Desktop | head -1)
    [ -n "$desktop" ] || fail "no desktop folder in the prefix"
    rm -rf "$desktop"/Mirrorvale2_result*
    key=$(sed -n '/^\[disk source\]/,/^\[/s/^driver-key = //p' "$demo/bench.txt")
    refused=2100
    # twin_bench NAME RATE: the demo bench with the source out of the dock and an empty disk in bay 1,
    # both bays' disks writing RATE bytes a second (0: as fast as they can), bay 2's refusing the
    # sector; a control file of its own.
    twin_bench() {
      awk -v rate="$2" -v refused="$refused" -v control="control-$1.txt" '
        /^\[/ { section = $0 }
        /^control = / { print "control = " control; next }
        section == "[disk source]" && /^bus = / { print "bus = sata"; next }
        section == "[disk source]" && /^(inquiry-code|dock-bay) = / { next }
        section == "[disk source]" && /^product = / { print "product = SOURCE DISK"; next }
        section == "[usb-device bay1]" && /^disk = / { print "disk = target1"; next }
        { print }
        section == "[disk target]" && /^image = / {
          if (rate != "0") print "write-rate = " rate
          print "write-errors = " refused
        }
        END {
          print "\n[disk target1]\nimage = target1.img\nbus = usb\nvendor = HR\nproduct = DOCK BAY1"
          print "serial = DEMO0003\ndevice-number = 3\ninquiry-code = HRD2\ndock-bay = 0"
          print "driver-key = {4d36e967-e325-11ce-bfc1-08002be10318}\\0103"
          if (rate != "0") print "write-rate = " rate
        }' "$demo/bench.txt" >"$demo/bench-$1.txt"
      : >"$demo/control-$1.txt"
    }
    fresh_targets() {
      rm -f "$demo/target.img" "$demo/target1.img"
      truncate -s 384M "$demo/target.img"
      truncate -s 384M "$demo/target1.img"
    }
    # start_normal LANG BENCH: the program in normal mode, the source chosen by its key, ready
    start_normal() {
      mkdir -p "$ini"
      printf '[Display]\r\nLang=%s\r\n[HWD2]\r\nSource=%s\r\nCopyMechine=FALSE\r\n' "$1" "$key" >"$ini/Mirrorvale2.ini"
      xdotool mousemove --sync 1 1
      (cd "$bin" && DEVICE_BENCH="T:\\mvdemo-$arch-$gui_slot_id\\$2" exec "$root/tools/lib/wine-run.sh" "$bin/Mirrorvale2.exe") \
        >/dev/null 2>&1 &
      pid=$!
      gui_place TFormMirrorvale StartButton
      expect_all "TargetItem1 9 Disk 3 - 384M / HR DOCK BAY1" "TargetItem2 9 Disk 2 - 384M / HR DOCK BAY2" "StartButton 8 1"
    }
    # run_clone: Start and Yes (the question in any language), then waits for the end box (its text
    # in box_text); until then when_running is called at each reading
    when_running() { :; }
    run_clone() {
      click StartButton
      for _ in {1..80}; do box_up && break; sleep 0.25; done
      [ "$box_shown" = 1 ] || fail "no question after Start"
      local question=$box_text
      click_box LeftButton
      for _ in {1..1600}; do
        when_running
        box_up && [ "$box_text" != "$question" ] && return 0
        sleep 0.25
      done
      fail "no end box"
    }
    quit() {
      expect StartButton 7 1
      click ExitButton
      for _ in {1..80}; do box_up && break; sleep 0.25; done
      click_box LeftButton
      ended
    }
    log_text() { { iconv -f UTF-16LE -t UTF-8 "$desktop"/Mirrorvale2_result*/Log.TXT 2>/dev/null || true; } | tr -d '\r'; }
    name='Disk 2 - 384M / HR DOCK BAY2'

    twin_bench fail 48K
    fresh_targets
    start_normal ENG bench-fail.txt
    seen_running=
    when_running() {
      [ -z "$seen_running" ] || return 0
      log_text | grep -q "Target Disk \[1\] Write fail" || return 0
      # The failure is in the log while the clone still runs: the rest of it goes at full pace.
      if [ "$(field CancelButton 7)" = 1 ]; then seen_running=1; else seen_running=late; fi
      pace_target fail 0
      echo "write-rate target1 0" >>"$demo/control-fail.txt"
    }
    run_clone
    [ "$seen_running" = 1 ] || fail "the failure was not seen while the clone ran (${seen_running:-never})"
    import -window root "$shots/targetfail-eng.png"
    [[ "$box_text" == 'Clone finished, there are error(s) during clone.\r\nThe details have been saved in the desktop folder "'*'".\r\nThe clone on the disk in bay 2 is not complete: '"$name" ]] ||
      fail "end box: '$box_text'"
    [ "$(box LeftButton 9)" = "View detail" ] && [ "$(box RightButton 9)" = Close ] || fail "end box buttons"
    log=$(log_text)
    grep -qF "Disk=[Bay 2 - $name]" <<<"$log" || fail "the log does not name bay 2's disk: $(grep 'Target Disk' <<<"$log")"
    ! grep -q "Target Disk \[0\]" <<<"$log" || fail "the log names bay 1's disk: $(grep 'Target Disk' <<<"$log")"
    click_box RightButton
    rm -rf "$desktop"/Mirrorvale2_result*
    quit
    # judge TARGET WHOLE-EFI: the table, the EFI partition (whole, or without a boot sector) and the
    # NTFS partition with its 600 files, by tools we did not write.
    judge() {
      local t=$demo/$1.img efi_start efi_size ntfs_start ntfs_size out
      sgdisk -v "$t" | grep -q "No problems found" || fail "$1: sgdisk: $(sgdisk -v "$t")"
      read -r efi_start efi_size < <(sfdisk -d "$t" | awk -F'[=,]' -v p="$1.img1 " 'index($0, p) { print $2+0, $4+0 }')
      read -r ntfs_start ntfs_size < <(sfdisk -d "$t" | awk -F'[=,]' -v p="$1.img2 " 'index($0, p) { print $2+0, $4+0 }')
      dd if="$t" of="$demo/efi.part" bs=512 skip="$efi_start" count="$efi_size" status=none
      dd if="$t" of="$demo/ntfs.part" bs=512 skip="$ntfs_start" count="$ntfs_size" status=none
      if [ "$2" = whole ]; then
        out=$(fsck.fat -n "$demo/efi.part" 2>&1) || fail "$1: fsck.fat: $out"
        ! grep -qi "warning\|differ" <<<"$out" || fail "$1: fsck.fat: $out"
      else
        [ -z "$(head -c 512 "$demo/efi.part" | tr -d '\0' | head -c 1)" ] || fail "$1: the EFI partition keeps a boot sector"
      fi
      out=$(ntfsfix -n "$demo/ntfs.part" 2>&1) || fail "$1: ntfsfix: $out"
      [ "$(fls -r "$demo/ntfs.part" | grep -c 'file[0-9]*\.txt')" = 600 ] || fail "$1: the NTFS files are not all there"
      rm -f "$demo/efi.part" "$demo/ntfs.part"
    }
    judge target1 whole
    judge target cleared

    # The end box in the other languages: its last line is the table's text for bay 2's disk.
    twin_bench fast 0
    when_running() { :; }
    for lang in CHT CHS JPN DEU; do
      line=$(sed -n 's/^20048\t//p' "$root/resources/mirrorvale/lang/${lang,,}.txt")
      line=${line/\%i/2}
      line=${line/\%s/$name}
      fresh_targets
      start_normal "$lang" bench-fast.txt
      run_clone
      import -window root "$shots/targetfail-${lang,,}.png"
      [[ "$box_text" == *'\r\n'"$line" ]] || fail "$lang end box: '$box_text'"
      # The text is not cut: the label lies inside the box, above its buttons.
      gui_read TFormMessageBox
      read -r fx fy fw fh < <(awk -F'\t' '$1 == "MessageBox" { print $3, $4, $5, $6 }' <<<"$gui_list")
      read -r lx ly lw lh < <(awk -F'\t' '$1 == "Message" { print $3, $4, $5, $6 }' <<<"$gui_list")
      read -r by < <(awk -F'\t' '$1 == "RightButton" { print $4 }' <<<"$gui_list")
      [ -n "$fw" ] && [ -n "$lw" ] && [ -n "$by" ] || fail "$lang: the box's parts: $gui_list"
      [ $((lx + lw)) -le $((fx + fw)) ] && [ "$lx" -ge "$fx" ] && [ $((ly + lh)) -le "$by" ] ||
        fail "$lang: the label ($lx $ly $lw x $lh) does not fit the box ($fx $fy $fw x $fh, buttons at $by)"
      click_box RightButton
      rm -rf "$desktop"/Mirrorvale2_result*
      quit
    done
    ;;
  presses)
    # Two clicks taken by one device poll's pump (the test program holds the poll while the file
    # exists), where each press waits for the poll's end.
    at() { local p; p=$(centre "$1"); [ -n "$p" ] || fail "no $1"; echo "$p"; }
    two_presses() {
      local a b
      a=$(at "$1") b=$(at "$2")
      gui_held_clicks "$demo/hold-poll" "$a" "$b"
    }
    up() { local shown=; gui_read "$1"; [ -z "$gui_list" ] || IFS=$'\t' read -r _ _ _ _ _ _ shown _ <<<"${gui_list%%$'\n'*}"; [ "$shown" = 1 ]; }
    stays_away() {  # stays_away CLASS SECONDS WHY: the window does not come up meanwhile
      local try
      for ((try = 0; try < $2 * 4; try++)); do
        up "$1" && fail "$1 came up $3"
        sleep 0.25
      done
    }
    rm -f "$demo/target.img"
    truncate -s 384M "$demo/target.img"
    start ENG "$bench" faultstart.exe --slow-polls "T:\\mvdemo-$arch-$gui_slot_id\\hold-poll"
    expect StatusLine 9 "Ready to clone."
    question='All data on the target disk will be overwritten, \nDo you want start clone ?'
    # Start, then Source: the question first; the disk list waits for its answer.
    two_presses StartButton SourceButton
    expect_box "$question"
    stays_away TChildDialogForm 3 "over the question"
    click_box RightButton
    # No: the disk list still applies and opens now.
    gui_expect TChildDialogForm DiskListDialog 7 1
    gui_press TChildDialogForm CancelButton
    gui_wait TChildDialogForm DiskListDialog 7 0 || fail "the disk list stays open"
    # Again, and Yes: the clone starts on the disks confirmed; the waiting disk list is dropped
    # (never over the clone, nor after it).
    two_presses StartButton SourceButton
    expect_box "$question"
    stays_away TChildDialogForm 2 "over the question"
    click_box LeftButton
    ended_box=
    for _ in {1..1200}; do
      up TChildDialogForm && fail "the disk list came up during the clone"
      if box_up; then
        ended_box=$box_text
        [ "$ended_box" = "$question" ] || break
      fi
      sleep 0.25
    done
    [ "$ended_box" = "Clone completed." ] || fail "end box: '$ended_box'"
    click_box LeftButton
    expect StartButton 7 1
    stays_away TChildDialogForm 2 "after the clone"
    expect SourceCaption 9 "Disk 1 - 448M / HR DOCK BAY1"
    sgdisk -v "$demo/target.img" | grep -q "No problems found" || fail "sgdisk: $(sgdisk -v "$demo/target.img")"
    [ "$(sfdisk -d "$demo/target.img" | grep -c 'start=')" = 3 ] || fail "target: $(sfdisk -d "$demo/target.img")"
    # Filter, then Start: the Filter window first; the question waits until it has closed, so no
    # clone runs inside the window's loop.
    two_presses FilterButton StartButton
    gui_expect TFilterForm FilterWindow 7 1
    stays_away TFormMessageBox 3 "over the Filter window"
    gui_press TFilterForm CancelButton
    expect_box "$question"
    up TFilterForm && fail "the question came with the Filter window up"
    click_box RightButton
    expect StartButton 7 1
    expect CancelButton 7 0
    click ExitButton
    expect_box "Are you sure you want to quit?"
    click_box LeftButton
    ended
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
