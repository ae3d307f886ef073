#!/usr/bin/env bash
# One end-to-end clone case: clone-case.sh CASE DISKS_DIR DISKCLONE_EXE. The source is cloned with
# tools/diskclone.sh and the result judged by tools we did not write.
. "$(dirname "$0")/case-lib.sh"

# Runs the harness; keeps its log in $work/log and its exit code in $rc, and checks that the source
# image did not change.
clone() {
  local source=$1
  shift
  local before after
  before=$(sha256sum <"$source")
  set +e
  "$root/tools/diskclone.sh" "$source" "$@" >"$work/log" 2>&1
  rc=$?
  set -e
  cat "$work/log"
  after=$(sha256sum <"$source")
  [ "$before" = "$after" ] || fail "the source image changed"
}

expect_rc() {
  [ "$rc" = "$1" ] || fail "harness exit code $rc, expected $1"
}

has_line() {
  grep -qxF -- "$1" "$work/log" || fail "no log line: $1"
}

has_line_starting() {
  grep -q -- "^$(printf '%s' "$1" | sed 's/[][\.*^$]/\\&/g')" "$work/log" || fail "no log line starting: $1"
}

new_target() {
  truncate -s "$2" "$work/$1"
  echo "$work/$1"
}

# The table as sfdisk dumps it, without the device names.
table() {
  sfdisk -d "$1" | sed -e '/^device:/d' -e 's/^[^ ]*img\([0-9]*\) :/p\1 :/'
}

# extract IMG START SECTORS SECTOR_BYTES OUT
extract() {
  dd if="$1" of="$5" bs="$4" skip="$2" count="$3" status=none
}

# same_range SOURCE TARGET SOURCE_START TARGET_START SECTORS [SECTOR_BYTES]
same_range() {
  local ss=${6:-512}
  cmp -n $(($5 * ss)) -i $(($3 * ss)):$(($4 * ss)) "$1" "$2" >/dev/null || fail "partition at $3 differs"
}

untouched() {
  cmp -n $(($3 * 512)) -i $(($2 * 512)):0 "$1" /dev/zero >/dev/null || fail "sectors at $2 were written"
}

# A FAT partition: clean for fsck.fat and the same names and file contents as the source's.
same_fat() {
  local src=$1 tgt=$2 s=$3 t=$4 n=$5 ss=${6:-512}
  extract "$src" "$s" "$n" "$ss" "$work/fat-src"
  extract "$tgt" "$t" "$n" "$ss" "$work/fat-tgt"
  fsck.fat -n "$work/fat-tgt" >"$work/fsck" 2>&1 || { cat "$work/fsck"; fail "fsck.fat at $t"; }
  grep -qi 'warning' "$work/fsck" && { cat "$work/fsck"; fail "fsck.fat warns at $t"; }
  [ "$(mdir -/ -b -i "$work/fat-src" ::)" = "$(mdir -/ -b -i "$work/fat-tgt" ::)" ] || fail "FAT names at $t"
  rm -rf "$work/tree-src" "$work/tree-tgt"
  mkdir "$work/tree-src" "$work/tree-tgt"
  mcopy -s -n -i "$work/fat-src" '::*' "$work/tree-src" 2>/dev/null || true
  mcopy -s -n -i "$work/fat-tgt" '::*' "$work/tree-tgt" 2>/dev/null || true
  diff -r "$work/tree-src" "$work/tree-tgt" >/dev/null || fail "FAT contents at $t"
}

# An exFAT partition copied raw: byte for byte, and clean for fsck.exfat.
same_exfat() {
  same_range "$@"
  local ss=${6:-512}
  extract "$2" "$4" "$5" "$ss" "$work/exfat"
  fsck.exfat -n "$work/exfat" >/dev/null 2>&1 || fail "fsck.exfat at $4"
}

# An NTFS partition copied file by file: clean for ntfsfix and ntfsresize, the same tree for
# sleuthkit (name types and the source's orphan records aside).
same_ntfs() {
  local src=$1 tgt=$2 s=$3 t=$4 n=$5 ss=${6:-512}
  extract "$src" "$s" "$n" "$ss" "$work/ntfs-src"
  extract "$tgt" "$t" "$n" "$ss" "$work/ntfs-tgt"
  ntfsfix -n "$work/ntfs-tgt" 2>&1 | grep 'processed successfully' >/dev/null || fail "ntfsfix at $t"
  ntfsresize -i -f -P "$work/ntfs-tgt" >/dev/null 2>&1 || fail "ntfsresize -i at $t"
  local tree='s/^.\/(.) [*]?[ ]?[0-9]+(-[0-9]+-[0-9]+)?:\t/\1 /'
  [ "$(fls -r -p -u "$work/ntfs-src" | sed -E "$tree" | grep -v OrphanFiles | sort)" = \
    "$(fls -r -p -u "$work/ntfs-tgt" | sed -E "$tree" | grep -v OrphanFiles | sort)" ] || fail "NTFS tree at $t"
}

# The MBR fixture's partitions on a target where they kept their places.
check_mbr_target() {
  local tgt=$1
  [ "$(table "$disks/mbr.img")" = "$(table "$tgt")" ] || { table "$tgt"; fail "table differs"; }
  same_fat "$disks/mbr.img" "$tgt" 2048 2048 16384
  same_ntfs "$disks/mbr.img" "$tgt" 18432 18432 32768
  same_fat "$disks/mbr.img" "$tgt" 53248 53248 73728
  same_exfat "$disks/mbr.img" "$tgt" 129024 129024 32768
  untouched "$tgt" 163840 32768                           # ext4: laid out, not copied
}

case $case_name in
  mbr)
    t=$(new_target t.img 96M)
    clone "$disks/mbr.img" "$t"
    expect_rc 0
    has_line "Clone Start"
    has_line "DiskClone TotalBytes = [79691776]"
    has_line "Clone Stop"
    check_mbr_target "$t"
    ;;
  layout)
    # The exFAT partition moves and grows, the ext4 one moves behind it. The planner writes the table
    # of a rebuilt layout: the first three partitions primary, the extended container from the fourth
    # partition's EBR (2048 sectors before it) to the end of the disk, each logical partition behind its
    # EBR, the links in partition order.
    t=$(new_target t.img 128M)
    clone "$disks/mbr.img" "$t" --layout "-,-,-,133120:40960,176128:32768"
    expect_rc 0
    want=$'p1 : start=        2048, size=       16384, type=6, bootable
p2 : start=       18432, size=       32768, type=7
p3 : start=       53248, size=       73728, type=c
p4 : start=      131072, size=      131072, type=f
p5 : start=      133120, size=       40960, type=7
p6 : start=      176128, size=       32768, type=83'
    [ "$(table "$t" | grep '^p[0-9]')" = "$want" ] || { table "$t"; fail "rebuilt table"; }
    sfdisk -V "$t" >"$work/v" 2>&1 || { cat "$work/v"; fail "sfdisk -V"; }
    # sfdisk -V does not read the CHS fields; fdisk's verify in DOS-compatible mode does (only for the
    # primary entries that are not extended). This target's table is written through the disk layout
    # call, so its CHS fields are the system's (here the emulator's); those our own table writer puts
    # on an image are checked by DiskClone.MbrCloneCopiesPartitionsLoaderAndTable.
    printf 'c\nv\nq\n' | fdisk "$t" >"$work/v" 2>&1 || true
    grep -q "errors detected\|No errors detected" "$work/v" || { cat "$work/v"; fail "fdisk did not verify"; }
    ! grep -E "different physical/logical|disagrees with C/H/S" "$work/v" || fail "CHS fields of the rebuilt table"
    same_exfat "$disks/mbr.img" "$t" 129024 133120 32768
    same_fat "$disks/mbr.img" "$t" 53248 53248 73728
    same_ntfs "$disks/mbr.img" "$t" 18432 18432 32768
    untouched "$t" 129024 2048
    ;;
  gpt)
    t=$(new_target t.img 128M)
    clone "$disks/gpt.img" "$t"
    expect_rc 0
    sgdisk -v "$t" >"$work/v" 2>&1
    grep -q "No problems found" "$work/v" || { cat "$work/v"; fail "sgdisk -v"; }
    [ "$(sgdisk -p "$disks/gpt.img" | sed -n '/^Number/,$p')" = "$(sgdisk -p "$t" | sed -n '/^Number/,$p')" ] ||
      fail "partition list differs"
    sgdisk -p "$t" | grep "5A5A5A5A-1111-2222-3333-444455556666" >/dev/null || fail "disk GUID"
    last=$(($(stat -c %s "$t") / 512 - 1))
    [ "$(dd if="$t" bs=512 skip=$last count=1 status=none | head -c 8)" = "EFI PART" ] || fail "backup header"
    same_fat "$disks/gpt.img" "$t" 2048 2048 73728
    same_exfat "$disks/gpt.img" "$t" 75776 75776 32768
    same_range "$disks/gpt.img" "$t" 108544 108544 16384   # BitLocker-like, raw

    # The same disk with the protective entry as sgdisk and parted write it (the disk's size less
    # one) is a GPT disk too, not an MBR disk with one unknown partition.
    cp "$disks/gpt.img" "$work/gpt-uefi.img"
    perl -e 'print pack("V", shift)' $(($(stat -c %s "$work/gpt-uefi.img") / 512 - 1)) |
      dd of="$work/gpt-uefi.img" bs=1 seek=458 conv=notrunc status=none
    t=$(new_target t2.img 128M)
    clone "$work/gpt-uefi.img" "$t"
    expect_rc 0
    sgdisk -v "$t" >"$work/v" 2>&1
    grep -q "No problems found" "$work/v" || { cat "$work/v"; fail "sgdisk -v (UEFI protective size)"; }
    same_fat "$work/gpt-uefi.img" "$t" 2048 2048 73728

    # A source whose backup header is wiped (its signature, or the whole sector) still gives a target
    # with a sound backup header: the source's backup sector is read but never trusted.
    for damage in signature sector; do
      cp "$disks/gpt.img" "$work/gpt-backup.img"
      last=$(($(stat -c %s "$work/gpt-backup.img") / 512 - 1))
      if [ $damage = signature ]; then
        printf 'XXXXXXXX' | dd of="$work/gpt-backup.img" bs=512 seek=$last conv=notrunc status=none
      else
        dd if=/dev/zero of="$work/gpt-backup.img" bs=512 seek=$last count=1 conv=notrunc status=none
      fi
      t=$(new_target t3.img 128M)
      clone "$work/gpt-backup.img" "$t"
      expect_rc 0
      sgdisk -v "$t" >"$work/v" 2>&1
      grep -q "No problems found" "$work/v" && ! grep -qi "caution\|error\|warning" "$work/v" ||
        { cat "$work/v"; fail "sgdisk -v (source backup header: $damage wiped)"; }
      same_fat "$work/gpt-backup.img" "$t" 2048 2048 73728
      same_exfat "$work/gpt-backup.img" "$t" 75776 75776 32768
    done
    ;;
  superfloppy)
    t=$(new_target t.img 32M)
    clone "$disks/superfloppy.img" "$t"
    expect_rc 0
    same_fat "$disks/superfloppy.img" "$t" 0 0 65536
    ;;
  twotargets)
    t1=$(new_target t1.img 96M)
    t2=$(new_target t2.img 128M)
    clone "$disks/mbr.img" "$t1" "$t2"
    expect_rc 0
    check_mbr_target "$t1"
    cmp -n $((96 * 1048576)) "$t1" "$t2" >/dev/null || fail "the two targets differ"
    ;;
  cancel)
    t=$(new_target t.img 96M)
    # Written bytes: the FAT and NTFS partitions copy only their few files, so this stops inside
    # the raw copy of the exFAT one, well before its last 4 MiB.
    clone "$disks/mbr.img" "$t" --abort-after 10000000
    expect_rc 1
    has_line_starting "** Clone Aborted, Error(1223)"
    has_line "CopySectors Cancelled"
    has_line "Clone Stop"
    if sfdisk -d "$t" >/dev/null 2>&1 && [ -n "$(sfdisk -d "$t" 2>/dev/null | grep ' : start=')" ]; then
      fail "a table was written"
    fi
    untouched "$t" $((129024 + 24576)) 8192
    ;;
  readerror)
    t=$(new_target t.img 96M)
    # In the exFAT partition, which is copied raw: the copy goes on past the sector, zeros in its place.
    clone "$disks/mbr.img" "$t" --source-read-errors 140000
    expect_rc 1
    has_line_starting "** CopySectors read fail, LBA=[140000], Count=[1], written as zeros, Error(23)"
    has_line "Clone Stop"
    [ "$(table "$disks/mbr.img")" = "$(table "$t")" ] || fail "table differs"
    same_fat "$disks/mbr.img" "$t" 53248 53248 73728
    same_ntfs "$disks/mbr.img" "$t" 18432 18432 32768
    extract "$disks/mbr.img" 129024 32768 512 "$work/exfat-want"
    dd if=/dev/zero of="$work/exfat-want" bs=512 seek=$((140000 - 129024)) count=1 conv=notrunc status=none
    extract "$t" 129024 32768 512 "$work/exfat-got"
    cmp "$work/exfat-want" "$work/exfat-got" >/dev/null || fail "the exFAT partition is not the source's with one sector of zeros"
    ;;
  sector4k)
    t=$(new_target t.img 320M)
    clone "$disks/mbr4k.img" "$t" --source-sector-size 4096 --target-sector-size 4096
    expect_rc 0
    # Signature, boot flags, types, starts and sizes (the CHS fields are the writer's own).
    for field in 440:6 446:1 450:1 454:8 462:1 466:1 470:8 510:2; do
      off=${field%:*} n=${field#*:}
      [ "$(od -An -tx1 -j "$off" -N "$n" "$disks/mbr4k.img")" = "$(od -An -tx1 -j "$off" -N "$n" "$t")" ] ||
        fail "table sector differs at $off"
    done
    same_fat "$disks/mbr4k.img" "$t" 256 256 70000 4096
    same_exfat "$disks/mbr4k.img" "$t" 70400 70400 8192 4096
    ;;
  sectorsizes)
    # Disks of different sector sizes cannot take a clone: it is refused before the target is
    # touched, whichever way round.
    for way in "mbr.img 512 4096" "mbr4k.img 4096 512"; do
      read -r image from to <<<"$way"
      t=$(new_target "t$to.img" 320M)
      head -c 1M /dev/urandom >"$work/pattern"
      for at in 0 1 8 32 160 319; do
        dd if="$work/pattern" of="$t" bs=1M seek="$at" conv=notrunc status=none
      done
      before=$(sha256sum <"$t")
      clone "$disks/$image" "$t" --source-sector-size "$from" --target-sector-size "$to"
      expect_rc 1
      has_line "** Clone refused - BytesPerSector is different, source [$from], target [$to]"
      ! grep -qxF "Clone Start" "$work/log" || fail "$image onto $to-byte sectors: the clone started"
      [ "$before" = "$(sha256sum <"$t")" ] || fail "$image onto $to-byte sectors: the target was written"
    done
    ;;
  refused)
    # A clone refused because a partition gets no strategy (the NTFS boot sector's bytes per sector
    # wiped: no geometry) is refused before its first write: the target keeps its own table and
    # every other byte.
    src=$work/ntfs-damaged.img
    cp "$disks/mbr.img" "$src"
    printf '\0\0' | dd of="$src" bs=1 seek=$((18432 * 512 + 11)) conv=notrunc status=none
    t=$(new_target t.img 96M)
    printf 'label: dos\nstart=2048, size=40960, type=7\nstart=43008, size=81920, type=c\n' |
      sfdisk -q "$t" >/dev/null
    head -c 1M /dev/urandom >"$work/pattern"
    for at in 1 8 32 64 95; do
      dd if="$work/pattern" of="$t" bs=1M seek="$at" conv=notrunc status=none
    done
    before=$(sha256sum <"$t")
    table_before=$(table "$t")
    clone "$src" "$t"
    expect_rc 1
    has_line "Clone Start"
    has_line "** Create DriveCloneObject [1] fail"
    ! grep -qxF "Clone Stop" "$work/log" || fail "the refused clone ran to its end"
    table_after=$(table "$t" 2>&1) || table_after="sfdisk finds no table: $table_after"
    [ "$table_before" = "$table_after" ] || { echo "$table_after"; fail "the target's table changed"; }
    [ "$before" = "$(sha256sum <"$t")" ] || fail "the target was written"
    ;;
  gptbound)
    # A GPT disk whose last partition ends on the last usable sector (gdisk's and sgdisk's default
    # end) fits a target of its own size, its table kept or rebuilt (--layout), and a larger one; a
    # target one sector smaller, or a layout one sector past the last usable one, is refused before
    # anything is written. Sectors of 512 and 4096 bytes; the tables judged by sgdisk -v and sfdisk -d
    # (through a loop device of the disk's sector size), the FAT partitions by fsck.fat and mtools.
    loops=()
    trap 'for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done; rm -rf "$work"' EXIT
    on_device() {  # IMG SS COMMAND...: COMMAND with the device of IMG in place of @
      local img=$1 ss=$2 dev
      shift 2
      dev=$(losetup -r -b "$ss" -f --show "$img")
      loops+=("$dev")
      local args=() a
      for a in "$@"; do args+=("${a//@/$dev}"); done
      "${args[@]}"
      losetup -d "$dev"
    }
    gpt_table() {  # IMG SS: the entries as sfdisk dumps them
      on_device "$1" "$2" sfdisk -d @ | grep ' : start=' | sed 's/^[^ ]* :/p :/'
    }
    gpt_sound() {  # IMG SS
      on_device "$1" "$2" sgdisk -v @ >"$work/v" 2>&1 || true
      grep -q "No problems found" "$work/v" || { cat "$work/v"; fail "sgdisk -v on $1"; }
    }
    for ss in 512 4096; do
      n=$((64 * 1048576 / ss))
      src=$work/bound$ss.img
      truncate -s $((n * ss)) "$src"
      dev=$(losetup -b "$ss" -f --show "$src")
      loops+=("$dev")
      sgdisk -n 1:0:+4M -t 1:0700 -n 2:0:0 -t 2:0700 "$dev" >/dev/null
      losetup -d "$dev"
      read -r s1 l1 < <(on_device "$src" "$ss" sgdisk -i 1 @ |
        awk '/^First sector:/ { f = $3 } /^Last sector:/ { l = $3 } END { print f, l }')
      read -r s2 l2 < <(on_device "$src" "$ss" sgdisk -i 2 @ |
        awk '/^First sector:/ { f = $3 } /^Last sector:/ { l = $3 } END { print f, l }')
      last=$(on_device "$src" "$ss" sgdisk -p @ | sed -n 's/.*last usable sector is \([0-9]*\).*/\1/p')
      [ "$l2" = "$last" ] || fail "fixture: partition 2 ends at $l2, the last usable sector is $last"
      for p in "1 $s1 $l1 12" "2 $s2 $l2 16"; do
        read -r k s l bits <<<"$p"
        part=$work/p$k.vol
        rm -f "$part"
        truncate -s $(((l - s + 1) * ss)) "$part"
        mkfs.fat -F "$bits" -S "$ss" -s $((ss == 512 ? 4 : 1)) -n "BOUND$k" "$part" >/dev/null
        mmd -i "$part" ::/Folder
        head -c $((5000 * k)) /etc/services >"$work/f"
        mcopy -i "$part" "$work/f" "::/Folder/file $k.txt"
        dd if="$part" of="$src" bs="$ss" seek="$s" conv=notrunc status=none
      done
      judge_bound() {  # TARGET: the source's table and both partitions
        gpt_sound "$1" "$ss"
        [ "$(gpt_table "$src" "$ss")" = "$(gpt_table "$1" "$ss")" ] || { gpt_table "$1" "$ss"; fail "table of $1"; }
        same_fat "$src" "$1" "$s1" "$s1" $((l1 - s1 + 1)) "$ss"
        same_fat "$src" "$1" "$s2" "$s2" $((l2 - s2 + 1)) "$ss"
      }
      for how in kept moved larger; do
        size=$((n * ss))
        [ $how = larger ] && size=$(((n + 2048) * ss))
        t=$(new_target "t$ss-$how.img" "$size")
        layout=()
        [ $how = moved ] && layout=(--layout "-,$s2:$((l2 - s2 + 1))")
        clone "$src" "$t" --source-sector-size "$ss" "${layout[@]}"
        expect_rc 0
        judge_bound "$t"
      done
      for how in smaller past; do
        size=$((n * ss))
        [ $how = smaller ] && size=$(((n - 1) * ss))
        t=$(new_target "t$ss-$how.img" "$size")
        head -c 1M /dev/urandom | dd of="$t" bs=1M seek=0 conv=notrunc status=none
        before=$(sha256sum <"$t")
        layout=()
        [ $how = past ] && layout=(--layout "-,$s2:$((l2 - s2 + 2))")
        clone "$src" "$t" --source-sector-size "$ss" "${layout[@]}"
        expect_rc 1
        has_line "** Layout: a partition does not fit the target"
        [ "$before" = "$(sha256sum <"$t")" ] || fail "$how: the refused clone wrote to the target"
      done
    done
    ;;
  superfloppy-raw)
    # An exFAT superfloppy is copied sector by sector; its boot sector comes last, so a copy stopped
    # part-way (a cancel) leaves a target on which no checker finds a volume. A sector that cannot be
    # read stops nothing: it is zeros on the target, named, and the volume is whole.
    src=$work/exfat-floppy.img
    truncate -s 64M "$src"
    mkfs.exfat -L FLOPPY "$src" >/dev/null
    head -c 40M /dev/urandom | dd of="$src" bs=1M seek=16 conv=notrunc status=none
    fsck.exfat -n "$src" >/dev/null 2>&1 || fail "the exFAT superfloppy fixture is not clean"
    for stop in none cancel readerror; do
      t=$(new_target "t-$stop.img" 64M)
      case $stop in
        none) clone "$src" "$t" ;;
        cancel) clone "$src" "$t" --abort-after 20000000 ;;
        readerror) clone "$src" "$t" --source-read-errors 100000 ;;
      esac
      if [ $stop = none ]; then
        expect_rc 0
        cmp "$src" "$t" >/dev/null || fail "the whole copy differs"
        fsck.exfat -n "$t" >/dev/null 2>&1 || fail "fsck.exfat on the whole copy"
        continue
      fi
      expect_rc 1
      if [ $stop = readerror ]; then
        has_line_starting "** CopySectors read fail, LBA=[100000], Count=[1], written as zeros, Error(23)"
        cp "$src" "$work/floppy-want"
        dd if=/dev/zero of="$work/floppy-want" bs=512 seek=100000 count=1 conv=notrunc status=none
        cmp "$work/floppy-want" "$t" >/dev/null || fail "readerror: not the source with one sector of zeros"
        fsck.exfat -n "$t" >/dev/null 2>&1 || fail "readerror: fsck.exfat on the copy"
        continue
      fi
      has_line "CopySectors Cancelled"
      untouched "$t" 0 1
      if fsck.exfat -n "$t" >/dev/null 2>&1; then fail "$stop: fsck.exfat takes the half-copied target"; fi
      [ -z "$(blkid -p -o value -s TYPE "$t" 2>/dev/null)" ] || fail "$stop: blkid finds a volume on the target"
    done
    ;;
  *)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
