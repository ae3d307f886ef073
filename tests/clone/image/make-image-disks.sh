#!/usr/bin/env bash
# Builds the metadata-image test disks in OUTDIR, every file system holding a small tree (nested
# folders, long names, a folder of 60 files, files of a few KiB of random data):
#   imgmbr.img  MBR, 160 MiB: FAT12, FAT16 and NTFS primaries, an extended partition with a FAT32 and an
#               exFAT logical partition.
#   imggpt.img  GPT, 128 MiB: FAT32, NTFS and exFAT.
#   parts.txt   one line per partition: disk, start sector, kind.
# FAT is filled with mtools, NTFS through ntfs-3g and exFAT through mount.exfat-fuse on a loop device.
set -euo pipefail
out=${1:?usage: make-image-disks.sh OUTDIR}
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
cd "$out"
tmp=$fx_tmp
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
mkdir "$tmp/tree"
data() { fx_data "$@"; }

# The tree every file system gets.
t=$tmp/tree
mkdir -p "$t/Data/Deeper/Deepest" "$t/Data/Many" "$t/Empty folder"
data 9000 1 >"$t/Data/report with a long name.bin"
data 6000 2 >"$t/Data/Deeper/Deepest/note.bin"
data 20000 3 >"$t/top level file.bin"
for i in $(seq 1 60); do data 5000 $((i + 10)) >"$t/Data/Many/file $i.bin"; done

fill_mounted() {  # kind image
  fx_mount "$1" "$2"
  cp -r "$t/." "$fx_mnt/"
  fx_unmount
}

place() {  # disk start sectors kind
  local p=$tmp/p.img
  rm -f "$p"
  truncate -s $(($3 * 512)) "$p"
  case $4 in
    fat12|fat16|fat32)
      mkfs.fat -F "${4#fat}" -h "$2" -i 1234abcd -n "${4^^}" "$p" >/dev/null
      mcopy -s -i "$p" "$t/"* ::/ ;;
    ntfs) mkfs.ntfs -F -Q -q -p "$2" -L NTFSPART "$p" >/dev/null 2>&1; fill_mounted ntfs "$p" ;;
    exfat) mkfs.exfat -L EXFATPART "$p" >/dev/null; fill_mounted exfat "$p" ;;
  esac
  fx_place "$1" "$p" "$2"
  echo "$1 $2 $4" >>parts.txt
}

rm -f imgmbr.img imggpt.img parts.txt
truncate -s 160M imgmbr.img
fx_table imgmbr.img <<'SF'
label: dos
label-id: 0x1d2e3f40
start=2048, size=16384, type=1
start=18432, size=49152, type=6
start=67584, size=65536, type=7
start=133120, size=192512, type=f
start=135168, size=81920, type=c
start=219136, size=65536, type=7
SF
place imgmbr.img 2048 16384 fat12
place imgmbr.img 18432 49152 fat16
place imgmbr.img 67584 65536 ntfs
place imgmbr.img 135168 81920 fat32
place imgmbr.img 219136 65536 exfat

truncate -s 128M imggpt.img
fx_gpt imggpt.img -n 1:2048:+40M -t 1:0700 -n 2:0:+32M -t 2:0700 -n 3:0:+32M -t 3:0700
place imggpt.img 2048 81920 fat32
place imggpt.img 83968 65536 ntfs
place imggpt.img 149504 65536 exfat
