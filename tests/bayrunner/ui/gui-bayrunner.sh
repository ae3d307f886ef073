#!/usr/bin/env bash
# gui-bayrunner.sh CASE BAYRUNNER.exe UIPROBE.exe BAYQUERY.exe SHOTDIR: drives Bayrunner's window
# on demo six-bay docks (tools/baydemo.sh) in the window-test prefix with real clicks and drags,
# and judges it through the automation hook, the instance query, the prefix's files and the
# targets' images checked by fsck.fat and ntfsfix.
#   nodock:    no dock disk: "Docking not found." and the program ends, its registrations ended;
#              the data folder exists. Then one start for each of six pictures made missing: the
#              start-up failure box, and the program ends without a crash.
#   instances: two docks; a third start while the first shows "Select Disk" brings it to the
#              front and ends; the second instance takes the other dock by itself.
#   copy:      drag and drop selection (bin, refused drop, context menu), then one run to two
#              targets with power-off ticked: progress, speed chart, result, result file.
#   cancel:    a run cancelled while bay 1's lock is refused, with power-off ticked: the result
#              page stays, usable, nothing powers off, and Close selects the files again.
#   shell:     a file created, renamed and deleted on bay 1's drive, each change announced to the
#              shell inside the program (Wine delivers SHChangeNotify to the calling process only):
#              the browser follows; the deleted file's copy on bay 0 goes and Start is disabled.
#   nousb:     bay 0's disk has no USB device above it and the disks of another dock answer the
#              bay query: none of them enters the bay table, so no drive of theirs shows in a bay.
set -euo pipefail
what=${1:?}
exe=$(realpath "${2:?}")
export UIPROBE_EXE=$(realpath "${3:?}")
query=$(realpath "${4:?}")
shots=${5:?}
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/gui-lib.sh"
gui_init
# The windows are named at each call; a copy can take its time. Each click is followed by a wait for
# what it causes, so no pause after it.
gui_tries=120 gui_click_pause=0
work=$(mktemp -d "$(dirname "$WINEPREFIX")/baygui.XXXXXX")
# The program runs from a folder of the case's own: the test build records a power-off beside itself,
# and the cases run side by side on their displays.
mkdir "$work/bin"
cp "$exe" "$(dirname "$exe")/deviceemu.dll" "$work/bin/"
exe=$work/bin/$(basename "$exe")
pids=()
server=
cleanup() {
  # The program runs as a child of each started shell: the whole tree goes.
  for p in "${pids[@]}"; do
    pkill -KILL -P "$(pgrep -P "$p" | tr '\n' ',' | sed 's/,$//')" 2>/dev/null || true
    pkill -KILL -P "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  "$root/tools/lib/fusevolume.sh" remove-all "$work/mounts" >/dev/null 2>&1 || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  mkdir -p "$shots"
  import -window root "$shots/fail-$what.png" 2>/dev/null || true
  cp "$work/trace.txt" "$shots/fail-$what-trace.txt" 2>/dev/null || true
  exit 1
}

row() { row_find "$@"; [ -z "$row_x" ] || echo "$row_x $row_y"; }  # row BROWSER TEXT: "x y"
no_row() {  # no_row BROWSER TEXT: waits until the row is gone
  for _ in {1..80}; do
    row_find "$1" "$2"
    [ -z "$row_x" ] && return 0
    sleep 0.25
  done
  fail "row $2 stays in $1: $(field TFormBayrunner "$1" 9)"
}
# announce EVENT PATH [PATH2]: the program tells its shell of a change (SHCNE_* number)
announce() {
  "$root/tools/lib/uiprobe.sh" --shell-change TFormBayrunner "$@" >/dev/null 2>&1 ||
    fail "the shell change $* was not announced"
}
wait_row() {  # wait_row BROWSER TEXT: waits until the row shows; its point in row_x and row_y
  for _ in {1..80}; do
    row_find "$1" "$2"
    [ -z "$row_x" ] || return 0
    sleep 0.25
  done
  fail "no row $2 in $1: $(field TFormBayrunner "$1" 9)"
}
# expand BROWSER TEXT [CHILD]: the row selected with a click and, once it shows selected, opened with
# the keyboard; with CHILD, opened again until CHILD shows (a press that meets the browser still busy
# with an earlier folder is dropped, as on Windows): every 10 s, six times at most
expand() {
  local try
  for try in 1 2 3 4 5 6; do
    wait_row "$1" "$2"
    xdotool mousemove --sync "$row_x" "$row_y" click 1
    # The key goes to the browser that has the focus once the click has been taken: the row shows
    # selected then (a row selected before shows nothing new: a pause instead).
    if [ -n "$row_sel" ]; then
      sleep 0.4
    else
      for _ in {1..40}; do
        row_find "$1" "$2"
        [ -z "$row_sel" ] || break
        sleep 0.25
      done
    fi
    xdotool key Right
    if [ $# -lt 3 ]; then
      sleep 1
      return 0
    fi
    for _ in {1..40}; do
      row_find "$1" "$3"
      [ -z "$row_x" ] || return 0
      sleep 0.25
    done
  done
  fail "$3 does not show in $1 after opening $2 six times: $(field TFormBayrunner "$1" 9)"
}
# drag X1 Y1 X2 Y2: one xdotool run, paced as a hand would drag; what the drop causes is waited for
# by the caller (a drop that shows nothing is followed by a pause of its own)
drag() {
  local i steps=()
  for i in 1 2 3 4 5 6 7 8; do
    steps+=(mousemove --sync $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8)) sleep 0.1)
  done
  xdotool mousemove --sync "$1" "$2" mousedown 1 sleep 0.3 "${steps[@]}" sleep 0.3 mouseup 1
}
start() {  # start [ARGS...]: one instance in the background
  (cd "$work" && DEVICE_BENCH="T:\\$(basename "$work")\\bench.txt" "$root/tools/lib/wine-run.sh" "$exe" "$@" >/dev/null 2>&1) &
  pids+=($!)
}
alive() { kill -0 "$1" 2>/dev/null; }
wait_gone() {  # a minute: a busy machine ends Wine programs slowly
  for _ in {1..240}; do alive "$1" || return 0; sleep 0.25; done
  return 1
}
answers() { "$root/tools/lib/wine-run.sh" "$query" 2>/dev/null | tr -d '\r' | sort -n | tr '\n' ' ' | sed 's/ $//'; }
number_of() { awk -v n="[disk $1]" '$0 == n { f = 1 } f && /^device-number/ { print $3; exit }' "$work/bench.txt"; }

docks=1
case "$what" in nodock) docks=0 ;; instances) docks=2 ;; esac
lock_busy=
[ "$what" != copy ] || lock_busy=dock0bay2:60
[ "$what" != cancel ] || lock_busy=dock0bay1:100000
server=$(BAYDEMO_LOCK_BUSY=$lock_busy "$root/tools/baydemo.sh" "$work" "$docks" | tail -1)
if [ "$what" = nousb ]; then
  # Bay 0's disk taken off the USB device; the other disks moved to another dock.
  sed -i -e 's/^disk = dock0bay0 /disk = /' \
    -e '/^\[disk dock0bay[1-5]\]$/,/^dock = /s/^dock = dock0$/dock = dock9/' "$work/bench.txt"
  grep -q '^disk = dock0bay1 ' "$work/bench.txt" && [ "$(grep -c '^dock = dock9$' "$work/bench.txt")" = 5 ] ||
    fail "the bench was not rewritten: $(cat "$work/bench.txt")"
fi
xdotool mousemove --sync 1 1
mkdir -p "$shots"
exedir=$(dirname "$exe")
rm -f "$exedir/poweroff.txt"

case "$what" in
  nodock)
    start
    expect TBayMessageForm MessageText 9 "Docking not found."
    click TBayMessageForm MessageLeft
    wait_gone "${pids[0]}" || fail "the program did not end after Docking not found."
    pids=()
    # At exit the device registry ends its registrations: the shell's and the devices'.
    grep -q 'shell deregister [0-9]* -> 1' "$work/trace.txt" || fail "the shell registration outlived the program"
    grep -q 'notify unregister -> 0' "$work/trace.txt" || fail "no device notification was unregistered at exit"
    # The data folder is made at the first start; the settings file only when a language is chosen.
    data=$WINEPREFIX/drive_c/ProgramData/ZERK/ZerkBayrunner6
    [ -d "$data" ] || fail "no data folder $data"
    [ ! -e "$data/ZerkBayrunner6_S6.ini" ] || fail "a settings file without a language choice"
    # A picture missing or damaged (the test build's --hide-picture) fails the window that shows it:
    # the start-up says so in its box and the program ends, nothing crashes. The pictures: the
    # wait form's busy animation, the main window's logo and title, the selector's OK and Cancel,
    # the selection panel's bin.
    for picture in 21430 21401 21402 21422 21423 21416; do
      start --hide-picture "$picture"
      gui_wait TBayMessageForm MessageText 9 "Memory allocation failed." ||
        fail "picture $picture missing: no start-up failure box (saw '$gui_got'; the program $(alive "${pids[0]}" && echo runs || echo ended))"
      click TBayMessageForm MessageLeft
      wait_gone "${pids[0]}" || fail "picture $picture missing: the program did not end after its box"
      pids=()
    done
    ;;
  instances)
    start
    expect TFormSelector SelectorTitle 9 "Select Disk"
    [ "$(answers)" = -1 ] || fail "an instance at Select Disk answers '$(answers)'"
    start
    wait_gone "${pids[1]}" || fail "the instance started while Select Disk is up did not end"
    [ "$(answers)" = -1 ] || fail "after the third start: '$(answers)'"
    click TFormSelector OkLabel
    expect TFormBayrunner StartButton 7 1
    bay0=$(number_of dock0bay0)
    [ "$(answers)" = "$bay0" ] || fail "the first instance answers '$(answers)', not $bay0"
    start
    other=$(number_of dock1bay0)
    want=$(printf '%s\n' "$bay0" "$other" | sort -n | tr '\n' ' ' | sed 's/ $//')
    # Each answer is a Wine start of the query: the last one read is the one judged.
    for _ in {1..120}; do got=$(answers); [ "$got" = "$want" ] && break; sleep 0.25; done
    [ "$got" = "$want" ] || fail "two instances answer '$got', not '$want'"
    ;;
  copy)
    rm -f "$WINEPREFIX/drive_c/users/Public/Desktop/Bayrunner Result "*.txt
    start
    expect TFormSelector SelectorTitle 9 "Select Disk"
    click TFormSelector OkLabel
    expect TFormBayrunner StartButton 8 0
    import -window root "$shots/selection.png"
    # Bay 0's FAT32 drive opened; its Photos folder dropped on bay 1's root.
    expand Browser0 E: Photos
    expand Browser0 Photos 2024
    wait_row Browser1 G:; gx=$row_x gy=$row_y
    wait_row Browser0 Photos; px=$row_x py=$row_y
    drag "$px" "$py" "$gx" "$gy"
    expect TFormBayrunner StartButton 8 1
    expand Browser1 G: Photos
    # The new folder, not on the disk yet, opens on its copies.
    expand Browser1 Photos SMALL.DAT
    # Photos on the bin: the copy goes, Start is disabled again.
    wait_row Browser1 Photos; px2=$row_x py2=$row_y
    gui_place TFormBayrunner Bin; bx=$((gui_x + gui_w / 2)) by=$((gui_y + gui_h / 2))
    drag "$px2" "$py2" "$bx" "$by"
    expect TFormBayrunner StartButton 8 0
    row_find Browser1 Photos; [ -z "$row_x" ] || fail "Photos is still on bay 1 after the bin"
    # README.TXT dropped on a file is refused; dropped on the root it is taken.
    wait_row Browser0 README.TXT; rx=$row_x ry=$row_y
    wait_row Browser1 G:; gx=$row_x gy=$row_y
    drag "$rx" "$ry" "$gx" "$gy"
    expand Browser1 G: README.TXT
    wait_row Browser1 README.TXT; tx=$row_x ty=$row_y
    wait_row Browser0 Docs; dx=$row_x dy=$row_y
    drag "$dx" "$dy" "$tx" "$ty"
    # A refused drop shows nothing to wait for: a pause before the check.
    sleep 1
    row_find Browser1 Docs; [ -z "$row_x" ] || fail "a drop onto a file was taken"
    # The context menu's Remove Copy takes README.TXT away (a second for the menu to come up).
    xdotool mousemove --sync "$tx" "$ty" click 3 sleep 1 mousemove --sync $((tx + 30)) $((ty + 10)) click 1
    for _ in {1..80}; do
      row_find Browser1 README.TXT
      [ -n "$row_x" ] || break
      sleep 0.25
    done
    [ -z "$row_x" ] || fail "Remove Copy left README.TXT"
    expect TFormBayrunner StartButton 8 0
    # Run 1: Photos onto bay 1 (FAT32); the result page shows the counts, the chart and the report.
    wait_row Browser1 G:; gx=$row_x gy=$row_y
    drag "$px" "$py" "$gx" "$gy"
    expect TFormBayrunner StartButton 8 1
    # The picture once the browser work that the drop began has ended (its wait form gone, the
    # browsers enabled again).
    expect_all TFormBayrunner "Browser0 8 1" "Browser1 8 1"
    import -window root "$shots/selection-dropped.png"
    click TFormBayrunner StartButton
    expect TFormBayrunner ResultTitle 9 "Copy completed."
    expect TFormBayrunner CopiedValue 9 "2 Files (3.00M Bytes)"
    expect TFormBayrunner ToCopyValue 9 "2 Files (3.00M Bytes)"
    expect TFormBayrunner SpeedChart 7 1
    [ -n "$(field TFormBayrunner SpeedLabel 9)" ] || fail "the speed chart shows no speed"
    field TFormBayrunner CopyReport 9 | grep "Exit Copy$" >/dev/null || fail "report: $(field TFormBayrunner CopyReport 9)"
    import -window root "$shots/result.png"
    [ ! -e "$exedir/poweroff.txt" ] || fail "power-off without the option"
    # Run 2: Photos\2024 onto bay 1 and bay 2 (NTFS) with the power-off option ticked while bay
    # 2's lock is still refused (lock-busy in the bench).
    click TFormBayrunner CloseResultButton
    expect TFormBayrunner StartButton 8 0
    expand Browser0 E: Photos
    expand Browser0 Photos 2024
    wait_row Browser0 2024; yx=$row_x yy=$row_y
    wait_row Browser1 G:; gx=$row_x gy=$row_y
    drag "$yx" "$yy" "$gx" "$gy"
    expect TFormBayrunner StartButton 8 1
    click TFormBayrunner TargetTab2
    expect TFormBayrunner Browser2 7 1
    wait_row Browser2 H:; hx=$row_x hy=$row_y
    drag "$yx" "$yy" "$hx" "$hy"
    expect TFormBayrunner StartButton 8 1
    # Start is enabled since the drop on G:; the one on H: shows nothing else: a pause before Start.
    sleep 1
    click TFormBayrunner StartButton
    expect TFormBayrunner CancelButton 8 1
    click TFormBayrunner PowerOffBox
    wait_gone "${pids[0]}" || fail "the program did not end after the copy with power-off"
    pids=()
    grep -q "power off" "$exedir/poweroff.txt" || fail "the power-off call was not recorded"
    result=$(ls "$WINEPREFIX/drive_c/users/Public/Desktop/Bayrunner Result "*.txt 2>/dev/null | head -1)
    [ -n "$result" ] || fail "no result file on the public desktop"
    text=$(iconv -f UTF-16 -t UTF-8 "$result" | tr -d '\r')
    grep -q "^Copy completed.$" <<<"$text" || fail "result file: $text"
    grep -q "^File(s) Copyed :2 Files" <<<"$text" || fail "result file counts: $text"
    # The targets judged by the file-system checkers and their contents.
    "$root/tools/lib/fusevolume.sh" remove-all "$work/mounts" >/dev/null 2>&1 || true
    kill "$server" 2>/dev/null || true
    server=
    off=$((2048 * 512))
    MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/dock0bay1.img@@$off" ::/Photos/2024/video.bin "$work/v1.bin" ||
      fail "no video.bin on bay 1"
    MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/dock0bay0.img@@$off" ::/Photos/2024/video.bin "$work/v0.bin"
    cmp -s "$work/v0.bin" "$work/v1.bin" || fail "video.bin differs on bay 1"
    dd if="$work/dock0bay1.img" of="$work/p1.img" bs=1M skip=1 count=62 status=none
    fsck.fat -n "$work/p1.img" >"$work/fsck.txt" 2>&1 || fail "fsck.fat on bay 1: $(cat "$work/fsck.txt")"
    dd if="$work/dock0bay2.img" of="$work/p2.img" bs=1M skip=1 count=62 status=none
    ntfsfix -n "$work/p2.img" >"$work/ntfsfix.txt" 2>&1 || fail "ntfsfix on bay 2: $(cat "$work/ntfsfix.txt")"
    MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/dock0bay1.img@@$off" ::/2024/video.bin "$work/v1b.bin" ||
      fail "no 2024/video.bin on bay 1"
    cmp -s "$work/v0.bin" "$work/v1b.bin" || fail "2024/video.bin differs on bay 1"
    ntfscat "$work/p2.img" 2024/VIDEO.BIN >"$work/v2.bin" 2>/dev/null || fail "no 2024/VIDEO.BIN on bay 2"
    cmp -s "$work/v0.bin" "$work/v2.bin" || fail "VIDEO.BIN differs on bay 2"
    ;;
  cancel)
    # A second between lock tries: the 100 tries outlast the clicks that cancel on a busy machine
    # (at the program's own 50 ms they were over before the question was answered).
    start --lock-pause 1000
    expect TFormSelector SelectorTitle 9 "Select Disk"
    click TFormSelector OkLabel
    expect TFormBayrunner StartButton 8 0
    expand Browser0 E: Photos
    wait_row Browser1 G:; gx=$row_x gy=$row_y
    wait_row Browser0 Photos; px=$row_x py=$row_y
    drag "$px" "$py" "$gx" "$gy"
    expect TFormBayrunner StartButton 8 1
    click TFormBayrunner StartButton
    expect TFormBayrunner CancelButton 8 1
    click TFormBayrunner PowerOffBox
    # The cancel comes while the program tries the lock that bay 1 refuses.
    for _ in {1..240}; do
      grep -q 'lock volume .* -> 5\b' "$work/trace.txt" && break
      sleep 0.25
    done
    grep -q 'lock volume .* -> 5\b' "$work/trace.txt" || fail "no refused lock of bay 1 in a minute"
    click TFormBayrunner CancelButton
    expect TBayMessageForm MessageText 9 "Do you want to cancel ?"
    click TBayMessageForm MessageLeft
    expect TFormBayrunner ResultTitle 9 "Enter Bayrunner Mode Failed"
    expect TFormBayrunner SaveResultButton 8 1
    # Ended by the cancel, not by running out of lock tries (100 of them).
    refused=$(grep -c 'lock volume .* -> 5\b' "$work/trace.txt" || true)
    [ "$refused" -gt 0 ] && [ "$refused" -lt 100 ] || fail "the run ended after $refused refused locks, not by the cancel"
    sleep 2
    alive "${pids[0]}" || fail "the program ended after a cancelled run with power-off ticked"
    [ ! -e "$exedir/poweroff.txt" ] || fail "power-off after a cancel"
    import -window root "$shots/cancel-result.png"
    # The result page still works: Close leads back to the selection, where the unfinished files
    # are selected again.
    click TFormBayrunner CloseResultButton
    expect TFormBayrunner StartButton 7 1
    expect TFormBayrunner StartButton 8 1
    expand Browser1 G: Photos
    expand Browser1 Photos 2024
    expand Browser1 2024 VIDEO.BIN
    [ ! -e "$exedir/poweroff.txt" ] || fail "power-off after a cancel"
    ;;
  shell)
    start
    expect TFormSelector SelectorTitle 9 "Select Disk"
    click TFormSelector OkLabel
    expect TFormBayrunner StartButton 8 0
    expand Browser0 E: Photos
    g=$work/mounts/G.mnt
    [ -d "$g" ] || fail "no mount of G: at $g"
    # G: is empty: opening it leaves it closed, with the new file it opens.
    expand Browser1 G:
    echo created >"$g/SHELLNEW.TXT"
    announce 2 'G:\SHELLNEW.TXT'
    expand Browser1 G: SHELLNEW.TXT
    mv "$g/SHELLNEW.TXT" "$g/SHELLREN.TXT"
    announce 1 'G:\SHELLNEW.TXT' 'G:\SHELLREN.TXT'
    wait_row Browser1 SHELLREN.TXT; sx=$row_x sy=$row_y
    no_row Browser1 SHELLNEW.TXT
    # The renamed file dropped on bay 0's E: becomes a copy there, then goes from its disk.
    wait_row Browser0 E:; ex=$row_x ey=$row_y
    drag "$sx" "$sy" "$ex" "$ey"
    expect TFormBayrunner StartButton 8 1
    wait_row Browser0 SHELLREN.TXT
    expect_all TFormBayrunner "Browser0 8 1" "Browser1 8 1"
    import -window root "$shots/shell-copy.png"
    rm "$g/SHELLREN.TXT"
    announce 4 'G:\SHELLREN.TXT'
    no_row Browser1 SHELLREN.TXT
    no_row Browser0 SHELLREN.TXT
    expect TFormBayrunner StartButton 8 0
    ;;
  nousb)
    start
    expect TFormSelector SelectorTitle 9 "Select Disk"
    click TFormSelector OkLabel
    expect TFormBayrunner StartButton 7 1
    wait_row Browser0 E:
    wait_row Browser0 F:
    sleep 2
    for letter in G H I J K; do
      for b in 1 2 3 4 5; do
        row_find Browser$b $letter:; [ -z "$row_x" ] || fail "$letter: of another dock shows in bay $b"
      done
    done
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
