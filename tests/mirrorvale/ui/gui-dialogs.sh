#!/usr/bin/env bash
# gui-dialogs.sh CASE DIALOGHOST.exe UIPROBE.exe SHOTDIR: the dialogs on a stand-in main window in
# the window-test prefix, driven with real clicks and keys, read through the automation hook.
#   disklist: item texts with and without drive letters; OK on an empty choice; a double click
#             accepts; the current disk again changes and writes nothing.
#   filter:   roots per partition of mounted fixtures; lazy listing; an empty folder loses its
#             button; a running count that Cancel stops; Cancel restores; mixed nodes; resizing;
#             a volume arriving while the window is up; the sizes on the main window.
#   settings: the languages in order; Traditional Chinese relabels everything; Lang and Fast saved.
#   presses:  two presses in one slow device poll open one dialog after the other, in the order
#             pressed, never one over the other; a press of a kind that waits already is dropped.
#   unplug:   a disk unplugged while the disk list is open with it chosen, then OK; the source
#             unplugged while the Filter window counts, then Cancel: its roots leave the open
#             window, no crash, the disks as they are now.
set -euo pipefail
what=${1:?}
exe=${2:?}
export UIPROBE_EXE=${3:?}
shots=${4:?}
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/gui-lib.sh"
gui_init
run=$(dirname "$WINEPREFIX")
# Where tools/lib/fusevolume.sh mounts this prefix's letters.
vols=$run/volumes-$(basename "$WINEPREFIX")
work=$run/dialogs-$what
pid=
letters=()
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  for l in "${letters[@]}"; do "$root/tools/lib/fusevolume.sh" unmount "$l" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT
mkdir -p "$shots"
rm -rf "$work"
mkdir -p "$work"
ini="$WINEPREFIX/drive_c/ProgramData/ZERK/Mirrorvale2/Mirrorvale2.ini"

shot() {  # shot WINDOW NAME: the window alone
  local geo
  geo=$(probe "$1" | awk -F'\t' 'NR == 1 { printf "%dx%d+%d+%d", $5, $6, $3, $4 }')
  sleep 0.4
  import -window root -crop "$geo" +repage "$shots/$2.png"
}
gone() {  # gone WINDOW: waits until the window is hidden
  local shown
  for _ in {1..60}; do
    gui_read "$1"
    shown=
    [ -z "$gui_list" ] || IFS=$'\t' read -r _ _ _ _ _ _ shown _ <<<"${gui_list%%$'\n'*}"
    [ "$shown" != 1 ] && return 0
    sleep 0.25
  done
  fail "$1 stays open"
}
start_host() {  # start_host BENCH [ARGS...]
  xdotool mousemove --sync 1 1
  DEVICE_BENCH="$(sed "s|^$run|T:|; s|/|\\\\|g" <<<"$1")" "$root/tools/lib/wine-run.sh" "$exe" "${@:2}" >/dev/null 2>&1 &
  pid=$!
  for _ in {1..120}; do
    [ "$(field TDialogHostForm HostForm 7)" = 1 ] && return 0
    sleep 0.5
  done
  fail "the host window did not come up"
}
stop_host() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# The tree's nodes from its probe text, one a line: depth;left;top;state;button;expanded;text
nodes() { field TFilterForm FolderTree 9 | sed 's/\\n/\n/g'; }
# node_get TEXT-PREFIX COLUMN: that column (1 depth ... 7 text) of the first node whose text starts
# with TEXT-PREFIX, in node_got (empty without one; all its columns in node_fields), from one probe
# and without a process of its own
node_get() {
  local rest line fields
  node_got= node_fields=()
  gui_read TFilterForm
  gui_pick FolderTree 9 || return 0
  rest=$gui_got
  while [ -n "$rest" ]; do
    line=${rest%%\\n*}
    if [[ $rest == *\\n* ]]; then rest=${rest#*\\n}; else rest=; fi
    IFS=';' read -r -a fields <<<"$line"
    if [[ ${fields[6]-} == "$1"* ]]; then
      node_fields=("${fields[@]}")
      node_got=${fields[$2 - 1]-}
      return 0
    fi
  done
}
node() { node_get "$@"; printf '%s\n' "$node_got"; }  # node TEXT-PREFIX COLUMN
expect_node() {  # expect_node TEXT-PREFIX COLUMN VALUE (gui_tries quarter-seconds, 60 unless set)
  local got="" try
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    node_get "$1" "$2"
    got=$node_got
    [ "$got" = "$3" ] && return 0
    sleep 0.25
  done
  fail "node $1 column $2: expected '$3', got '$got' in: $(nodes | tr '\n' '|')"
}
node_click() {  # node_click TEXT-PREFIX text|state [more xdotool]
  local tx ty left top try
  # The node may show a moment after the key that opened its parent.
  for ((try = 0; try < ${gui_tries:-60}; try++)); do
    node_get "$1" 2
    [ -z "$node_got" ] || break
    sleep 0.25
  done
  left=$node_got top=${node_fields[2]-}
  [ -n "$left" ] || fail "no node $1 in $(( ${gui_tries:-60} / 4 )) s: $(nodes | tr '\n' '|')"
  gui_pick FolderTree 3 && tx=$((gui_got + 1))
  gui_pick FolderTree 4 && ty=$((gui_got + 1))
  local x=$((tx + left + 10))
  [ "$2" = state ] && x=$((tx + left - 22))
  xdotool mousemove --sync "$x" $((ty + top + 9)) click 1
  sleep 0.3
}
# drag X Y DX DY: pressed at (X, Y), moved in steps, released, in one xdotool run paced as a hand
# would drag; the caller waits for what it causes
drag() {
  local step steps=()
  for step in 1 2 3 4; do
    steps+=(mousemove --sync $(($1 + $3 * step / 4)) $(($2 + $4 * step / 4)) sleep 0.1)
  done
  xdotool mousemove --sync "$1" "$2" mousedown 1 sleep 0.2 "${steps[@]}" mouseup 1
}
rm -f "$ini"

case "$what" in
  disklist)
    truncate -s 64M "$work/system.img" "$work/lettered.img"
    truncate -s 3G "$work/bare.img"
    cat > "$work/bench.txt" <<BENCH
[disk system]
image = T:\\dialogs-disklist\\system.img
bus = sata
vendor = ATA
product = SYSTEM
device-number = 0
[disk lettered]
image = T:\\dialogs-disklist\\lettered.img
bus = sata
friendly-name = Lettered Disk
device-number = 1
[disk bare]
image = T:\\dialogs-disklist\\bare.img
bus = sata
friendly-name = Bare Disk
device-number = 2
[volume c]
disk = system
offset = 1M
letter = C
[volume d]
disk = lettered
offset = 1M
length = 16M
letter = D
[volume e]
disk = lettered
offset = 17M
letter = E
BENCH
    start_host "$work/bench.txt" --source 0
    expect TDialogHostForm Source 9 "Disk 0 - 64M / ATA SYSTEM"
    click TDialogHostForm SourceButton
    expect TChildDialogForm Title 9 "Select source"
    expect TDialogHostForm Mask 9 "mask on"
    # Both item forms; the current source is the selected one.
    expect TChildDialogForm DiskList 9 '*Disk 0 - 64M / ATA SYSTEM (C:)\nDisk 1 - 64M / Lettered Disk (D:, E:)\nDisk 2 - 3G / Bare Disk\n'
    shot TChildDialogForm mirrorvale2-disklist-eng
    # A double click on a row accepts it at once: the new source is shown and saved.
    read -r lx ly < <(probe TChildDialogForm | awk -F'\t' '$1 == "DiskList" { print $3 + 60, $4 + 24 }')
    xdotool mousemove --sync "$lx" "$ly" click --repeat 2 --delay 80 1
    gone TChildDialogForm
    expect TDialogHostForm Source 9 "Disk 1 - 64M / EMU DISK lettered"
    expect TDialogHostForm Counts 9 "shown 1 refreshed 4 relabelled 0"
    expect TDialogHostForm Mask 9 "mask off"
    grep -q '^Source=' "$ini" || fail "the new source was not saved: $(cat "$ini" 2>/dev/null)"
    saved=$(md5sum < "$ini")
    # The current disk again: OK changes nothing and writes nothing.
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 9 'Disk 0 - 64M / ATA SYSTEM (C:)\n*Disk 1 - 64M / Lettered Disk (D:, E:)\nDisk 2 - 3G / Bare Disk\n'
    click TChildDialogForm OkButton
    gone TChildDialogForm
    expect TDialogHostForm Counts 9 "shown 1 refreshed 4 relabelled 0"
    [ "$(md5sum < "$ini")" = "$saved" ] || fail "choosing the current source wrote the settings"
    # Another row, then Cancel: nothing changes either.
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 7 1
    xdotool mousemove --sync "$lx" $((ly + 16)) click 1
    expect TChildDialogForm DiskList 9 'Disk 0 - 64M / ATA SYSTEM (C:)\nDisk 1 - 64M / Lettered Disk (D:, E:)\n*Disk 2 - 3G / Bare Disk\n'
    click TChildDialogForm CancelButton
    gone TChildDialogForm
    expect TDialogHostForm Source 9 "Disk 1 - 64M / EMU DISK lettered"
    [ "$(md5sum < "$ini")" = "$saved" ] || fail "Cancel wrote the settings"
    stop_host
    # With no usable disk the list is empty and OK makes no choice.
    echo "# no disks" > "$work/empty.txt"
    start_host "$work/empty.txt"
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 9 ""
    click TChildDialogForm OkButton
    gone TChildDialogForm
    expect TDialogHostForm Source 9 ""
    expect TDialogHostForm Counts 9 "shown 0 refreshed 0 relabelled 0"
    ;;
  filter)
    # filter.img: an NTFS partition (M:, a small tree, an empty folder and a big one of many
    # files) and a FAT16 one (N:, which arrives while the window is open), mounted read-only.
    mountvol=$root/tools/lib/fusevolume.sh
    img=$work/filter.img
    truncate -s 96M "$img"
    printf 'label: dos\nstart=2048, size=81920, type=7\nstart=83968, type=6\n' | sfdisk -q "$img"
    nt_at=$((2048 * 512)) nt_len=$((81920 * 512)) fat_at=$((83968 * 512)) fat_len=$((96 * 1048576 - 83968 * 512))
    loop=$(losetup -f --show -o "$nt_at" --sizelimit "$nt_len" "$img")
    mkfs.ntfs -F -Q -q -L FILTERNT "$loop" >/dev/null 2>&1 || { losetup -d "$loop"; fail "mkfs.ntfs"; }
    losetup -d "$loop"
    loop=$(losetup -f --show -o "$fat_at" --sizelimit "$fat_len" "$img")
    mkfs.fat -F 16 -n FILTERFAT "$loop" >/dev/null || { losetup -d "$loop"; fail "mkfs.fat"; }
    losetup -d "$loop"
    letters=(m n)
    "$mountvol" mount "$img" "$nt_at" "$nt_len" m --rw
    m=$vols/volume-m
    mkdir -p "$m/Docs/Deep" "$m/Empty" "$m/Big"
    head -c 1000 /dev/zero > "$m/Docs/a.txt"
    head -c 70000 /dev/zero > "$m/Docs/Deep/c.dat"
    head -c 10 /dev/zero > "$m/top.txt"
    python3 - "$m/Big" <<'PY'
import os, sys
for d in range(20):
    p = os.path.join(sys.argv[1], "F%03d" % d)
    os.mkdir(p)
    for f in range(200):
        open(os.path.join(p, "file%04d.bin" % f), "wb").write(b"x" * 100)
PY
    "$mountvol" unmount m
    "$mountvol" mount "$img" "$fat_at" "$fat_len" n --rw
    mkdir -p "$vols/volume-n/MUSIC"
    head -c 5000 /dev/zero > "$vols/volume-n/MUSIC/SONG1.MP3"
    "$mountvol" unmount n
    "$mountvol" mount "$img" "$nt_at" "$nt_len" m
    "$mountvol" mount "$img" "$fat_at" "$fat_len" n
    : > "$work/control.txt"
    cat > "$work/bench.txt" <<BENCH
control = T:\\dialogs-filter\\control.txt
[disk system]
image = T:\\dialogs-filter\\system.img
size = 8M
bus = sata
device-number = 0
[disk filter]
image = T:\\dialogs-filter\\filter.img
bus = sata
friendly-name = Filter Disk
device-number = 1
write-protected = yes
[disk target]
image = T:\\dialogs-filter\\target.img
bus = sata
device-number = 2
[volume c]
disk = system
offset = 1M
letter = C
[volume nt]
disk = filter
offset = $nt_at
length = $nt_len
letter = M
probe = yes
[volume fat]
disk = filter
offset = $fat_at
length = $fat_len
letter = N
probe = yes
present = no
BENCH
    truncate -s 1M "$work/system.img"
    truncate -s 200M "$work/target.img"
    start_host "$work/bench.txt" --source 1 --slow-counts
    before=$(field TDialogHostForm SelectedSize 9)
    click TDialogHostForm FilterButton
    expect TFilterForm FilterWindow 7 1
    # One root per partition, not listed yet.
    expect_node " (M:)" 1 0
    [ "$(nodes | awk -F';' '$1 == 0' | wc -l)" = 2 ] || fail "roots: $(nodes | tr '\n' '|')"
    expect_node " (M:)" 5 1
    opened=$(field TFilterForm SelectedValue 9)
    shot TFilterForm mirrorvale2-filter-eng
    # Expanding lists one level: folders first, then files.
    node_click " (M:)" text
    xdotool key Right
    expect_node " (M:)" 6 1
    [ "$(nodes | awk -F';' '$1 == 1 { printf "%s,", $7 }')" = "Big,Docs,Empty,top.txt," ] ||
      fail "children: $(nodes | tr '\n' '|')"
    # A folder that lists empty loses its button.
    expect_node Empty 5 1
    node_click Empty text
    xdotool key Right
    expect_node Empty 5 0
    # Unchecking the big folder counts its subtree first, with a running count; Cancel stops it.
    expect_node Big 4 2
    node_click Big state
    for _ in {1..40}; do
      nodes | grep ';Big (.* Bytes)$' >/dev/null && break
      sleep 0.1
    done
    nodes | grep ';Big (.* Bytes)$' >/dev/null || fail "no running count: $(nodes | tr '\n' '|')"
    expect TFilterForm OkButton 7 0
    expect TFilterForm CancelButton 8 1
    click TFilterForm CancelButton
    expect TFilterForm OkButton 7 1
    expect_node Big 7 Big
    expect_node Big 4 2
    expect TFilterForm FilterWindow 7 1
    # Docs unchecked: the root turns mixed and the selected size drops.
    node_click Docs state
    expect_node Docs 4 1
    expect_node " (M:)" 4 3
    [ "$(field TFilterForm SelectedValue 9)" != "$opened" ] || fail "selected size did not follow"
    # A click on the mixed root excludes the whole partition.
    node_click " (M:)" state
    expect_node " (M:)" 4 1
    expect_node Big 4 1
    # A click on a name changes nothing.
    node_click top.txt text
    expect_node top.txt 4 1
    # The grip and the strips resize; 600 x 480 stays the least.
    # The three resize strips: the grip's square, the right edge and the bottom edge.
    strip() { probe TFilterForm | awk -F'\t' -v w="$1" '$2 == "TclFormResize" && (w == "grip" && $5 == $6 || w == "right" && $6 > 3 * $5 || w == "bottom" && $5 > 3 * $6) { print $3 + int($5 / 2), $4 + int($6 / 2), $4; exit }'; }
    read -r gx gy _ < <(strip grip)
    drag "$gx" "$gy" 100 60
    expect TFilterForm FilterWindow 5 850
    expect TFilterForm FilterWindow 6 560
    # The right strip beside the header band: lower down the tree window covers it.
    read -r rx _ rtop < <(strip right)
    ry=$((rtop + 95))
    drag "$rx" "$ry" -400 0
    expect TFilterForm FilterWindow 5 600
    read -r bx by _ < <(strip bottom)
    drag "$bx" "$by" 0 -300
    expect TFilterForm FilterWindow 6 480
    expect TFilterForm CancelButton 3 $(( $(field TFilterForm FilterWindow 3) + 600 - 120 ))
    # A volume arriving while the window is up gets its root at once.
    echo "plug-volume fat" >> "$work/control.txt"
    # Through the emulator's control file, the device message and the next poll: more than 15 s once,
    # on two loaded cores.
    gui_tries=200 expect_node " (N:)" 1 0
    shot TFilterForm mirrorvale2-filter-resized
    # Cancel restores the opening state (the arrived partition now counts by its letter).
    click TFilterForm CancelButton
    gone TFilterForm
    expect TDialogHostForm Counts 9 "shown 0 refreshed 4 relabelled 0"
    before=$(field TDialogHostForm SelectedSize 9)
    # Again: everything back in; Docs out, then Alt+F4 counts as Cancel; then Docs out and OK
    # keeps it.
    click TDialogHostForm FilterButton
    expect_node " (M:)" 4 2
    expect_node " (N:)" 4 2
    node_click " (M:)" text
    xdotool key Right
    node_click Docs state
    expect_node Docs 4 1
    xdotool key alt+F4
    gone TFilterForm
    expect TDialogHostForm SelectedSize 9 "$before"
    click TDialogHostForm FilterButton
    node_click " (M:)" text
    xdotool key Right
    node_click Docs state
    expect_node Docs 4 1
    click TFilterForm OkButton
    gone TFilterForm
    after=$(field TDialogHostForm SelectedSize 9)
    [ "$after" -lt "$before" ] || fail "OK kept nothing: $before -> $after"
    ;;
  unplug)
    # source.img: one NTFS partition (M:) with a big folder whose count lasts (--slow-counts).
    mountvol=$root/tools/lib/fusevolume.sh
    img=$work/source.img
    truncate -s 64M "$img"
    printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$img"
    nt_at=$((2048 * 512)) nt_len=$((64 * 1048576 - 2048 * 512))
    loop=$(losetup -f --show -o "$nt_at" --sizelimit "$nt_len" "$img")
    mkfs.ntfs -F -Q -q -L UNPLUG "$loop" >/dev/null 2>&1 || { losetup -d "$loop"; fail "mkfs.ntfs"; }
    losetup -d "$loop"
    letters=(m)
    "$mountvol" mount "$img" "$nt_at" "$nt_len" m --rw
    python3 - "$vols/volume-m/Big" <<'PY'
import os, sys
for d in range(20):
    p = os.path.join(sys.argv[1], "F%03d" % d)
    os.makedirs(p)
    for f in range(200):
        open(os.path.join(p, "file%04d.bin" % f), "wb").write(b"x" * 100)
PY
    "$mountvol" unmount m
    "$mountvol" mount "$img" "$nt_at" "$nt_len" m
    truncate -s 8M "$work/system.img"
    truncate -s 3G "$work/spare.img"
    : > "$work/control.txt"
    cat > "$work/bench.txt" <<BENCH
control = T:\\dialogs-unplug\\control.txt
[disk system]
image = T:\\dialogs-unplug\\system.img
bus = sata
vendor = ATA
product = SYSTEM
device-number = 0
[disk source]
image = T:\\dialogs-unplug\\source.img
bus = sata
friendly-name = Source Disk
device-number = 1
write-protected = yes
[disk spare]
image = T:\\dialogs-unplug\\spare.img
bus = sata
friendly-name = Spare Disk
device-number = 2
[volume c]
disk = system
offset = 1M
letter = C
[volume nt]
disk = source
offset = $nt_at
length = $nt_len
letter = M
probe = yes
BENCH
    # Slow polls: the clicks that open the dialogs land in a poll's message pump.
    start_host "$work/bench.txt" --source 1 --slow-counts --slow-polls 'T:\dialogs-unplug\no-hold'
    expect TDialogHostForm Source 9 "Disk 1 - 64M / EMU DISK source"
    # The spare disk chosen in the list, unplugged, then OK: it is gone, the source stays.
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 9 'Disk 0 - 8M / ATA SYSTEM (C:)\n*Disk 1 - 64M / Source Disk (M:)\nDisk 2 - 3G / Spare Disk\n'
    read -r lx ly < <(probe TChildDialogForm | awk -F'\t' '$1 == "DiskList" { print $3 + 60, $4 + 40 }')
    xdotool mousemove --sync "$lx" "$ly" click 1
    expect TChildDialogForm DiskList 9 'Disk 0 - 8M / ATA SYSTEM (C:)\nDisk 1 - 64M / Source Disk (M:)\n*Disk 2 - 3G / Spare Disk\n'
    echo "unplug spare" >> "$work/control.txt"
    sleep 3  # past the poll's quiet spell: the removal would have been applied by now
    click TChildDialogForm OkButton
    gone TChildDialogForm
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the host ended after OK on an unplugged disk"
    expect TDialogHostForm Source 9 "Disk 1 - 64M / EMU DISK source"
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 9 'Disk 0 - 8M / ATA SYSTEM (C:)\n*Disk 1 - 64M / Source Disk (M:)\n'
    click TChildDialogForm CancelButton
    gone TChildDialogForm
    # The source unplugged while the Filter window counts its big folder.
    click TDialogHostForm FilterButton
    expect TFilterForm FilterWindow 7 1
    expect_node " (M:)" 1 0
    node_click " (M:)" text
    xdotool key Right
    expect_node Big 4 2
    node_click Big state
    for _ in {1..40}; do
      nodes | grep ';Big (.* Bytes)$' >/dev/null && break
      sleep 0.1
    done
    nodes | grep ';Big (.* Bytes)$' >/dev/null || fail "no running count: $(nodes | tr '\n' '|')"
    echo "unplug source" >> "$work/control.txt"
    sleep 3
    kill -0 "$pid" 2>/dev/null || fail "the host ended while counting"
    nodes | grep ';Big (.* Bytes)$' >/dev/null || fail "the count did not run on: $(nodes | tr '\n' '|')"
    click TFilterForm CancelButton
    # The count stopped; the removal applies after it while the window stays open: the unplugged
    # source's roots leave the tree. Only the window's own tree row, shown, counts as empty: a
    # window or a probe that is not there is no answer.
    expect TFilterForm OkButton 7 1
    emptied=
    for _ in {1..200}; do
      row=$(probe TFilterForm | awk -F'\t' '$1 == "FolderTree"')
      if [ -n "$row" ] && [ "$(cut -f7 <<<"$row")" = 1 ] && [ -z "$(cut -f9 <<<"$row")" ]; then
        emptied=1
        break
      fi
      sleep 0.25
    done
    [ -n "$emptied" ] || fail "the unplugged source's roots stay: $(nodes | tr '\n' '|')"
    expect TFilterForm FilterWindow 7 1
    kill -0 "$pid" 2>/dev/null || fail "the host ended after the count"
    click TFilterForm CancelButton
    gone TFilterForm
    kill -0 "$pid" 2>/dev/null || fail "the host ended after the Filter window"
    # The held removal is applied by the first poll after the window let go; on a loaded machine
    # that took more than 15 s once.
    gui_tries=200 expect TDialogHostForm Source 9 ""
    expect TDialogHostForm SelectedSize 9 0
    click TDialogHostForm SourceButton
    expect TChildDialogForm DiskList 9 '*Disk 0 - 8M / ATA SYSTEM (C:)\n'
    click TChildDialogForm CancelButton
    gone TChildDialogForm
    kill -0 "$pid" 2>/dev/null || fail "the host ended"
    ;;
  settings)
    truncate -s 64M "$work/system.img"
    printf '[disk system]\nimage = T:\\dialogs-settings\\system.img\nbus = sata\ndevice-number = 0\n[volume c]\ndisk = system\noffset = 1M\nletter = C\n' > "$work/bench.txt"
    start_host "$work/bench.txt"
    click TDialogHostForm SettingsButton
    expect TSettingsForm LanguageCaption 9 "Select your language"
    expect TSettingsForm LanguageCombo 9 '*English\n正體中文\n简体中文\n日本語\nDeutsch\n'
    expect TSettingsForm FastLabel 9 "Enable fast mode"
    expect TSettingsForm FastCheck 11 1
    expect TDialogHostForm Mask 9 "mask on"
    shot TSettingsForm mirrorvale2-settings-eng
    # Closed unchanged, the fast mode is still written; the language is not.
    click TSettingsForm CloseButton
    gone TSettingsForm
    expect TDialogHostForm Mask 9 "mask off"
    grep -qx 'Fast=TRUE' <(tr -d '\r' < "$ini") || fail "Fast not written: $(cat "$ini")"
    grep -q '^Lang=' "$ini" && fail "Lang written without a change"
    # Traditional Chinese from the opened list relabels the dialog, the main window and the
    # hidden dialogs at once; the title stays English.
    click TDialogHostForm SettingsButton
    expect TSettingsForm LanguageCombo 7 1
    read -r cx cy cb < <(probe TSettingsForm | awk -F'\t' '$1 == "LanguageCombo" { print $3 + 40, $4 + 10, $4 + 22 }')
    xdotool mousemove --sync "$cx" "$cy" click 1
    sleep 0.6
    import -window root "$work/list.png"
    xdotool mousemove --sync "$cx" $((cb + 8 + 16)) click 1
    expect TSettingsForm LanguageCombo 9 'English\n*正體中文\n简体中文\n日本語\nDeutsch\n'
    expect TSettingsForm LanguageCaption 9 "選擇您的語言"
    expect TSettingsForm FastLabel 9 "啟用快速模式"
    expect TSettingsForm CloseButton 9 "關閉"
    expect TSettingsForm Title 9 "Settings"
    expect TDialogHostForm SourceButton 9 "選擇來源"
    expect TDialogHostForm Counts 9 "shown 0 refreshed 1 relabelled 1"
    expect TChildDialogForm OkButton 9 "確定"
    expect TChildDialogForm CancelButton 9 "取消"
    expect TChildDialogForm Title 9 "選擇來源"
    expect TFilterForm CancelButton 9 "取消"
    expect TFilterForm SourceButton 9 "來源"
    expect TFilterForm TargetCaption 9 "目標大小"
    expect TFilterForm SelectedCaption 9 "已選擇來源"
    xdotool mousemove --sync 1 1
    shot TSettingsForm mirrorvale2-settings-cht
    # The fast mode off, then Close: both settings saved.
    click TSettingsForm FastCheck
    expect TSettingsForm FastCheck 11 0
    click TSettingsForm CloseButton
    gone TSettingsForm
    tr -d '\r' < "$ini" | grep -x 'Lang=CHT' >/dev/null || fail "Lang not saved: $(cat "$ini")"
    tr -d '\r' < "$ini" | grep -x 'Fast=FALSE' >/dev/null || fail "Fast not saved: $(cat "$ini")"
    ;;
  presses)
    truncate -s 8M "$work/system.img"
    truncate -s 64M "$work/source.img"
    printf '[disk system]\nimage = T:\\dialogs-presses\\system.img\nbus = sata\ndevice-number = 0\n[volume c]\ndisk = system\noffset = 1M\nletter = C\n[disk source]\nimage = T:\\dialogs-presses\\source.img\nbus = sata\nfriendly-name = Source Disk\ndevice-number = 1\n' > "$work/bench.txt"
    # Slow polls: two clicks made at once are both taken by one poll's pump (held while the file
    # exists).
    start_host "$work/bench.txt" --source 1 --slow-polls 'T:\dialogs-presses\hold-poll'
    two_presses() {
      local a b
      a=$(centre TDialogHostForm "$1") b=$(centre TDialogHostForm "$2")
      [ -n "$a" ] && [ -n "$b" ] || fail "no $1 or $2"
      gui_held_clicks "$work/hold-poll" "$a" "$b"
    }
    up() { local shown=; gui_read "$1"; [ -z "$gui_list" ] || IFS=$'\t' read -r _ _ _ _ _ _ shown _ <<<"${gui_list%%$'\n'*}"; [ "$shown" = 1 ]; }
    stays_away() {  # stays_away CLASS SECONDS
      local try
      for ((try = 0; try < $2 * 4; try++)); do
        up "$1" && fail "$1 came up over the dialog before it"
        sleep 0.25
      done
    }
    # Each row: the two buttons, the classes, the windows' names and their closing buttons.
    for row in "SourceButton FilterButton TChildDialogForm DiskListDialog CancelButton TFilterForm FilterWindow CancelButton" \
               "FilterButton SettingsButton TFilterForm FilterWindow CancelButton TSettingsForm SettingsDialog CloseButton" \
               "SettingsButton SourceButton TSettingsForm SettingsDialog CloseButton TChildDialogForm DiskListDialog CancelButton"; do
      read -r b1 b2 c1 w1 x1 c2 w2 x2 <<<"$row"
      two_presses "$b1" "$b2"
      expect "$c1" "$w1" 7 1
      stays_away "$c2" 3
      click "$c1" "$x1"
      gone "$c1"
      expect "$c2" "$w2" 7 1
      up "$c1" && fail "$c1 is up again"
      click "$c2" "$x2"
      gone "$c2"
    done
    # The same button twice: one disk list, and none after it.
    two_presses SourceButton SourceButton
    expect TChildDialogForm DiskListDialog 7 1
    click TChildDialogForm CancelButton
    gone TChildDialogForm
    stays_away TChildDialogForm 2
    kill -0 "$pid" 2>/dev/null || fail "the host ended"
    ;;
  *)
    fail "unknown case $what"
    ;;
esac
echo "ok $what"
