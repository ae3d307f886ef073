#!/usr/bin/env bash
# The copy of shuffled volumes in disk order (clone/core/diskordercopy.h), end to end: disk-order.sh CASE
# DISKS_DIR DISKCLONE_EXE, DISKS_DIR made by make-shuffled-disks.sh. Every clone is judged by tools we
# did not write.
#   same       each volume (FAT32; NTFS in normal and fast mode; exFAT with --exfat) comes out byte for
#              byte as when every file is copied as the walk meets it (--as-met), on one target and on
#              two, and in long target sweeps; and the source is read in far fewer pieces than it
#              has files
#   readerror  a bad sector in marker.dat: the file is left out and named as the copy as met leaves it
#              out and names it, every other file arrives whole, the target is a sound file system
#              with the files the copy as met gives, and the bad sector is read twice at most
#   order      the read order the disks' seeks choose (what they say, or timed reads), the same target
#   losses     bad sectors in twelve files: the files, lines and flag of the copy as met, with passes at the
#              walk's end and all through it, on one target and two
#   leaveout   NTFS files left out where indexes are on the target already: a folder with data of its
#              own and a file in it, a file whose record needs an attribute list (on a target that held
#              an old list where that file's goes): the files of the copy as met, nothing else lost
#   damaged    NTFS in fast mode with a system file's record that fails its check ($BadClus, a reserved
#              one): named once, read as not in use after the walk too, every file of the volume there
#   cancel     a cancel in the middle of the data: the partition's file system is not written; cancels at a
#              table of reads and bytes of a clone from a disk with an unreadable sector: each ends
#              as cancelled, without a crash, the target without a table
#   hostile    metadata that names runs far past what the volume holds (make-hostile.py): the clone's
#              peak working set stays within 48 MiB of the sound volume's, and its target is sound
case_work=diskorder
. "$(dirname "$0")/case-lib.sh"

# clone SOURCE TARGET... [options]: the harness's log in $work/log, its exit code in $rc, the
# emulator's trace in $work/trace.
clone() {
  set +e
  DISKCLONE_TRACE=$work/trace "$root/tools/diskclone.sh" "$@" >"$work/log" 2>&1
  rc=$?
  set -e
}

# The same without the trace (a line a transfer: the walk of a damaged volume makes millions).
clone_untraced() {
  set +e
  "$root/tools/diskclone.sh" "$@" >"$work/log" 2>&1
  rc=$?
  set -e
}

# The peak working set that the harness's last clone reported (--report-memory).
peak() {
  sed -n 's/^Peak working set \[\([0-9]*\)\] bytes$/\1/p' "$work/log"
}

expect_rc() {
  [ "$rc" = "$1" ] || { cat "$work/log"; fail "harness exit code $rc, expected $1"; }
}

has_line() {
  grep -qF -- "$1" "$work/log" || { cat "$work/log"; fail "no log line with: $1"; }
}

target() {
  rm -f "$work/$1"
  truncate -s "$(stat -c %s "$2")" "$work/$1"
  echo "$work/$1"
}

# The partition (from sector 2048 to the end) alone.
partition() {
  dd if="$1" of="$2" bs=512 skip=2048 status=none
}

judge() {
  local kind=$1 img=$2 p=$work/judged.img
  partition "$img" "$p"
  case $kind in
    fat32) fsck.fat -n "$p" >"$work/fsck" 2>&1 || { cat "$work/fsck"; fail "fsck.fat -n"; } ;;
    ntfs)
      ntfsfix -n "$p" 2>&1 | grep -q 'processed successfully' || fail "ntfsfix -n"
      ntfsresize -i -f -P "$p" >/dev/null 2>&1 || fail "ntfsresize -i" ;;
    exfat) fsck.exfat -n "$p" >"$work/fsck" 2>&1 || { cat "$work/fsck"; fail "fsck.exfat -n"; } ;;
  esac
  rm -f "$p"
}

# The files of a partition as sleuthkit recovers them, into DIR.
files() {
  rm -rf "$2"
  tsk_recover -a -o 2048 "$1" "$2" >/dev/null
}

# kind:disk:harness options (the fast NTFS clone too)
volumes="fat32:fat32.img: ntfs:ntfs.img: ntfs:ntfs.img:--fast exfat:exfat.img:--exfat"

case $case_name in
  same)
    for v in $volumes; do
      IFS=: read -r kind img opt <<<"$v"
      src=$disks/$img
      files_in=$(files "$src" "$work/src-files"; find "$work/src-files" -type f | wc -l)
      met=$(target met.img "$src")
      clone "$src" "$met" --as-met $opt
      expect_rc 0
      met_reads=$(python3 "$root/tools/bench/requests.py" trace "$work/trace")
      one=$(target one.img "$src")
      clone "$src" "$one" $opt
      expect_rc 0
      reads=$(python3 "$root/tools/bench/requests.py" trace "$work/trace")
      echo "$kind $opt: planned: $reads; as met: $met_reads; $files_in files"
      cmp "$met" "$one" >/dev/null || fail "$kind $opt: the planned copy differs from the copy as met"
      judge "$kind" "$one"
      # Records read one by one (NTFS without fast mode) are a read a file whatever the data's order.
      if [ "$kind $opt" != "ntfs " ]; then
        seeks=$(awk '{ print $4 }' <<<"$reads")
        [ "$seeks" -lt $((files_in / 3)) ] || fail "$kind $opt: $seeks reads of the source that do not follow the one before"
      fi
      t1=$(target t1.img "$src")
      t2=$(target t2.img "$src")
      clone "$src" "$t1" "$t2" $opt
      expect_rc 0
      cmp "$met" "$t1" >/dev/null && cmp "$met" "$t2" >/dev/null || fail "$kind $opt: two targets differ"
      # Disk order in long target sweeps (where source and target seek) gives the same bytes.
      clone_untraced "$src" "$t1" $opt --read-order sweeps
      expect_rc 0
      cmp "$met" "$t1" >/dev/null || fail "$kind $opt: the copy in long target sweeps differs"
    done
    ;;
  order)
    # The read order comes from what the disks say of their seeks (the storage query: a disk with a
    # seek time says it seeks), or from a few timed reads when they say nothing; the target is the same.
    src=$disks/fat32.img
    spin="seek-time = 10; transfer-rate = 120M; pace = no"
    silent="seek-penalty = none; rotation = 0"
    paced="seek-time = 10; transfer-rate = 120M; $silent"
    ref=$(target ref.img "$src")
    clone_untraced "$src" "$ref" --read-order disk
    expect_rc 0
    while IFS='|' read -r source targets expected; do
      t=$(target t.img "$src")
      set +e
      DISKCLONE_SOURCE_KEYS=$source DISKCLONE_TARGET_KEYS=$targets "$root/tools/diskclone.sh" "$src" "$t" \
        --report-order >"$work/log" 2>&1
      rc=$?
      set -e
      expect_rc 0
      has_line "Read order [$expected]"
      cmp "$ref" "$t" >/dev/null || fail "the target differs when read in $expected"
    done <<CASES
$spin||disk order], source [seeks (it says)], targets [does not seek (it says)
|$spin|as met], source [does not seek (it says)], targets [seeks (it says)
$spin|$spin|disk order, long target sweeps], source [seeks (it says)], targets [seeks (it says)
$paced|$silent|disk order], source [seeks (timed reads)], targets [does not seek (timed reads)
$silent|$paced|as met], source [does not seek (timed reads)], targets [seeks (timed reads)
CASES
    ;;
  readerror)
    # One bad sector in marker.dat: the file is left out of its folder, named in the log as the copy as
    # met names it, and the target holds exactly the files the copy as met gives, each the source's.
    for v in $volumes; do
      IFS=: read -r kind img opt <<<"$v"
      src=$disks/$img
      at=$(grep -obUa ZERKMARKER "$src" | head -n 1 | cut -d: -f1)
      [ -n "$at" ] || fail "$kind: no marker in $img"
      met=$(target met.img "$src")
      clone_untraced "$src" "$met" $opt --as-met --source-read-errors "$((at / 512))"
      expect_rc 1
      cp "$work/log" "$work/met-log"
      t=$(target t.img "$src")
      clone "$src" "$t" $opt --source-read-errors "$((at / 512))"
      expect_rc 1
      has_line "** CopySectors read fail, Error(23)"
      text="Copy fail, file left out"
      [ "$kind" != ntfs ] || text="NTFS Clone File fail"
      grep -q "^\*\* \[.*\\\\marker\.dat\] - $text, Error(23)" "$work/log" || { cat "$work/log"; fail "$kind $opt: no line names marker.dat"; }
      [ "$(grep -c '^\*\* \[' "$work/log")" = 1 ] || { cat "$work/log"; fail "$kind $opt: other files named"; }
      diff <(grep '^\*\* \[' "$work/log") <(grep '^\*\* \[' "$work/met-log") ||
        fail "$kind $opt: the two copies name other files"
      ! grep -q '^Metadata problem flagged' "$work/met-log" || has_line "Metadata problem flagged"
      judge "$kind" "$t"
      files "$src" "$work/src-files"
      files "$t" "$work/tgt-files"
      files "$met" "$work/met-files"
      marker=$(cd "$work/src-files" && find . -name marker.dat)
      [ -n "$marker" ] || fail "$kind $opt: no marker.dat in the source"
      [ ! -e "$work/tgt-files/$marker" ] || fail "$kind $opt: marker.dat is on the target"
      # (the exFAT bitmap, a file to sleuthkit, differs with the layout)
      diff -r -x '$ALLOC_BITMAP' "$work/met-files" "$work/tgt-files" >"$work/diff" ||
        { head "$work/diff"; fail "$kind $opt: the copy as met gives other files"; }
      rm "$work/src-files/$marker"
      diff -r -x '$ALLOC_BITMAP' "$work/src-files" "$work/tgt-files" >"$work/diff" ||
        { head "$work/diff"; fail "$kind $opt: other files differ"; }
      # Nothing reads the bad sector more than twice: in its request, then alone.
      reads=$(awk -v b=$((at / 512 * 512)) '$1 == "read" && $3 == "source" {
                 split($4, o, "="); split($5, l, "="); if (o[2] <= b && b < o[2] + l[2]) n++ } END { print n + 0 }' "$work/trace")
      [ "$reads" -le 2 ] || fail "$kind $opt: the bad sector was read $reads times"
    done
    ;;
  losses)
    # Bad sectors in twelve files of each volume (on NTFS one with two names and a named stream among
    # them), the plan as made and one so small that passes run all through the walk (files lost while
    # being planned, in folders still walked, in folders on the target already): the copy in disk order
    # gives the files, lines and flag that the copy as met gives, on one target and on two, a sound
    # file system, and reads no bad sector more than twice.
    for v in $volumes; do
      IFS=: read -r kind img opt <<<"$v"
      src=$disks/$img
      bad=$(python3 "$root/tests/clone/disk/data-sectors.py" "$src" 7 12 2>/dev/null)
      [ "$(wc -w <<<"$bad")" = 12 ] || fail "$kind: no twelve files with data outside their records"
      met=$(target met.img "$src")
      clone_untraced "$src" "$met" $opt --as-met --source-read-errors "$bad"
      expect_rc 1
      cp "$work/log" "$work/met-log"
      files "$met" "$work/met-files"
      named=$(grep '^\*\* \[' "$work/met-log" | sort -u)
      [ "$(wc -l <<<"$named")" -ge 12 ] || { cat "$work/met-log"; fail "$kind $opt: the copy as met names fewer than 12 files"; }
      for plan in "" "--plan-bytes 1000"; do
        t1=$(target t1.img "$src")
        t2=$(target t2.img "$src")
        clone "$src" "$t1" "$t2" $opt $plan --source-read-errors "$bad"
        expect_rc 1
        [ "$(grep '^\*\* \[' "$work/log" | sort -u)" = "$named" ] ||
          { diff <(grep '^\*\* \[' "$work/log" | sort -u) <(echo "$named"); fail "$kind $opt $plan: other files named"; }
        [ "$(grep -c '^Metadata problem flagged' "$work/log")" = "$(grep -c '^Metadata problem flagged' "$work/met-log")" ] ||
          fail "$kind $opt $plan: the metadata flag differs"
        for lba in $bad; do
          reads=$(awk -v b=$((lba * 512)) '$1 == "read" && $3 == "source" {
                     split($4, o, "="); split($5, l, "="); if (o[2] <= b && b < o[2] + l[2]) n++ } END { print n + 0 }' "$work/trace")
          [ "$reads" -le 2 ] || fail "$kind $opt $plan: sector $lba read $reads times"
        done
        cmp "$t1" "$t2" >/dev/null || fail "$kind $opt $plan: the two targets differ"
        judge "$kind" "$t1"
        files "$t1" "$work/tgt-files"
        diff -r -x '$ALLOC_BITMAP' "$work/met-files" "$work/tgt-files" >"$work/diff" ||
          { head "$work/diff"; fail "$kind $opt $plan: the copy as met gives other files"; }
      done
      echo "$kind $opt: $(wc -l <<<"$named") names left out, as the copy as met leaves them out"
    done
    ;;
  leaveout)
    # Files left out afterwards where their folders' indexes are already on the target: a folder whose
    # own data and a file in it cannot be read, and a file whose record needs an attribute list, on a
    # target that held an old attribute list where that file's would go (the list of a file that is
    # left out never reaches the target: what lies there must not decide which records go).
    src=$disks/ntfs-lists.img
    lba() { # PATH: a disk LBA in the data of the file or stream PATH (sleuthkit's first cluster of it)
      local inode
      inode=$(fls -r -p -o 2048 "$src" | awk -F'\t' -v p="$1" '$2 == p { split($1, a, " "); sub(":", "", a[2]); print a[2] }')
      [ -n "$inode" ] || fail "no $1 in ntfs-lists.img"
      echo $((2048 + $(istat -o 2048 "$src" "$inode" | awk '/Non-Resident/ { getline; print $1; exit }') * 8))
    }
    cases="folder-and-child|$(lba sdir:meta) $(lba sdir/child1.bin)
attribute-list|$(lba f/frag1.bin)"
    while IFS='|' read -r name bad; do
      met=$(target met.img "$src")
      clone_untraced "$src" "$met" --as-met --source-read-errors "$bad"
      expect_rc 1
      files "$met" "$work/met-files"
      for opt in "" --fast; do
        t=$(target t.img "$src")
        clone_untraced "$src" "$t" $opt --source-read-errors "$bad"
        expect_rc 1
        judge ntfs "$t"
        files "$t" "$work/tgt-files"
        diff -r "$work/met-files" "$work/tgt-files" >"$work/diff" ||
          { head "$work/diff"; fail "$name $opt: the copy as met gives other files"; }
      done
    done <<<"$cases"
    # Where frag1.bin's list lands (the same in every clone), an old list naming records of other files.
    clean=$(target clean.img "$src")
    clone_untraced "$src" "$clean"
    expect_rc 0
    record=$(fls -r -p -o 2048 "$clean" | awk -F'[ -]' '/\tf\/frag1.bin$/ { print $2 }')
    cluster=$(istat -o 2048 "$clean" "$record" | awk '/ATTRIBUTE_LIST \(32/ { getline; print $1 }')
    others=$(fls -r -p -o 2048 "$clean" | awk -F'[ -]' '/\tf\/other0[0-4].bin$/ { print $2 }' | tr '\n' ' ')
    [ -n "$record" ] && [ -n "$cluster" ] && [ -n "$others" ] || fail "no attribute list of frag1.bin on the target"
    t=$(target t.img "$src")
    python3 - "$t" "$record" "$cluster" $others <<'PY'
import struct, sys
target, record, cluster, others = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), [int(x) for x in sys.argv[4:]]
def entry(kind, ref):
    return struct.pack('<IHBBQQH', kind, 32, 0, 26, 0, ref | (1 << 48), 0) + b'\0' * 6
with open(target, 'r+b') as f:
    f.seek((2048 + cluster * 8) * 512)
    f.write((entry(0x10, record) + b''.join(entry(0x80, r) for r in others)).ljust(192, b'\0'))
PY
    clone_untraced "$src" "$t" --source-read-errors "$(lba f/frag1.bin)"
    expect_rc 1
    judge ntfs "$t"
    files "$t" "$work/tgt-files"
    files "$src" "$work/src-files"
    rm -f "$work/src-files/f/frag1.bin" "$work/src-files/g/frag1-link.bin"
    diff -r "$work/src-files" "$work/tgt-files" >"$work/diff" || { head "$work/diff"; fail "files other than frag1.bin are lost"; }
    ;;
  damaged)
    # Fast mode blanks a record that fails its check while it holds the MFT; read again after the walk
    # (the system files copied last), it still reads as not in use: named once, the volume sound.
    src=$disks/ntfs.img
    files "$src" "$work/src-files"
    for n in 8 13; do
      cp "$src" "$work/damaged.img"
      python3 - "$work/damaged.img" "$n" <<'PY'
import struct, sys
f = open(sys.argv[1], "r+b")
n, part = int(sys.argv[2]), 2048 * 512
f.seek(part)
boot = f.read(512)
cluster = struct.unpack_from("<H", boot, 11)[0] * boot[13]
at = part + struct.unpack_from("<Q", boot, 48)[0] * cluster + n * 1024 + 510  # the first sector's update word
f.seek(at)
v = f.read(2)
f.seek(at)
f.write(bytes([v[0] ^ 0xFF, v[1]]))
PY
      t=$(target t.img "$src")
      clone_untraced "$work/damaged.img" "$t" --fast
      expect_rc 1
      [ "$(grep -c "FileRecord\[$n\] convert fail" "$work/log")" = 1 ] || { cat "$work/log"; fail "record $n not named once"; }
      ! grep -qE "ReadFileRecords fail|read FileRecord fail" "$work/log" || { cat "$work/log"; fail "record $n read again after the walk"; }
      # Without $BadClus's record ntfsresize refuses the volume; ntfsfix takes it.
      partition "$t" "$work/judged.img"
      ntfsfix -n "$work/judged.img" 2>&1 | grep 'processed successfully' >/dev/null || fail "record $n: ntfsfix -n"
      files "$t" "$work/t-files"
      diff -r "$work/src-files" "$work/t-files" >/dev/null || fail "record $n: the files differ from the source's"
    done
    ;;
  cancel)
    for v in fat32:fat32.img: ntfs:ntfs.img:--fast; do
      IFS=: read -r kind img opt <<<"$v"
      src=$disks/$img
      t=$(target t.img "$src")
      # About half of the files' data is written when the cancel comes, in the pass over the source
      # (the walk writes a few MiB of folders and the NTFS log before it).
      clone "$src" "$t" $opt --abort-after 12000000
      expect_rc 1
      has_line "** Clone Aborted, Error(1223)"
      has_line "CopySectors Cancelled"
      [ "$kind" != ntfs ] || has_line "** NTFS Clone - , Error(1223)"
      if [ "$kind" = fat32 ]; then
        cmp -n 512 -i $((2048 * 512)):0 "$t" /dev/zero >/dev/null || fail "$kind: the boot sector was written"
      else
        # $Boot's data (the source's boot sector) lands at cluster 0 with the files; the MFT does not.
        partition "$t" "$work/judged.img"
        ! ntfsfix -n "$work/judged.img" 2>&1 | grep -q 'processed successfully' || fail "$kind: the MFT was written"
      fi
    done
    # A cancel at any moment of a clone from a disk with an unreadable sector among the data that the
    # folders' read-ahead reads through: at a table of the source's reads (between a pass's requests
    # and its reads of pieces alone among them) and of bytes written. Each clone ends as cancelled, in
    # one start of the harness: a crash ends the start (Wine's debugger then waits: the timeout).
    src=$disks/ordered-fat32.img
    at=$(grep -obUa ZERKMARKER "$src" | head -n 1 | cut -d: -f1)
    [ -n "$at" ] || fail "no marker in ordered-fat32.img"
    points="--abort-at-read:8 --abort-at-read:16 --abort-at-read:24 --abort-at-read:32 --abort-at-read:40
            --abort-at-read:52 --abort-at-read:64 --abort-at-read:76 --abort-at-read:88 --abort-at-read:100
            --abort-after:500000 --abort-after:2000000 --abort-after:6000000"
    : >"$work/batch"
    k=0
    for point in $points; do
      target "t$k.img" "$src" >/dev/null
      echo "$src $work/t$k.img --source-read-errors $((at / 512)) ${point%:*} ${point#*:}" >>"$work/batch"
      k=$((k + 1))
    done
    set +e
    timeout 300 "$root/tools/diskclone.sh" --batch "$work/batch" >"$work/log" 2>&1
    rc=$?
    set -e
    ! grep -q Unhandled "$work/log" || { cat "$work/log"; fail "a cancelled clone crashed"; }
    expect_rc 1
    k=0
    for point in $points; do
      awk -v k=$k '$0 == "== clone " k { on = 1; next } /^== exit / { if (on) print; on = 0 } on' "$work/log" >"$work/one"
      grep -qx "== exit $k 1" "$work/log" || { cat "$work/log"; fail "$point: no exit 1"; }
      grep -qF "** Clone Aborted, Error(1223)" "$work/one" || { cat "$work/one"; fail "$point: not cancelled"; }
      sed -n '/Clone Aborted/,$p' "$work/one" | grep -qx "Clone Stop" || { cat "$work/one"; fail "$point: no Clone Stop"; }
      # The table stays removed: nothing looks like a finished clone.
      ! sfdisk -d "$work/t$k.img" 2>/dev/null | grep -q "start=" || fail "$point: the target has a partition table"
      rm -f "$work/t$k.img"
      k=$((k + 1))
    done
    ;;
  hostile)
    # The read-ahead of metadata holds what one pass of it reads, whatever the damaged metadata names.
    for v in fat32:hostile-fat32: ntfs:hostile-ntfs:--fast; do
      IFS=: read -r kind img opt <<<"$v"
      t=$(target t.img "$disks/$img-sound.img")
      clone_untraced "$disks/$img-sound.img" "$t" $opt --report-memory
      expect_rc 0
      sound=$(peak)
      t=$(target t.img "$disks/$img.img")
      clone_untraced "$disks/$img.img" "$t" $opt --report-memory
      expect_rc 1
      damaged=$(peak)
      [ -n "$sound" ] && [ -n "$damaged" ] || { cat "$work/log"; fail "$kind: no peak working set"; }
      echo "$kind $opt: peak working set $damaged bytes, $sound bytes of the sound volume"
      [ "$damaged" -le $((sound + (48 << 20))) ] ||
        fail "$kind $opt: peak working set $damaged bytes, $sound bytes of the sound volume"
      judge "$kind" "$t"
    done
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
