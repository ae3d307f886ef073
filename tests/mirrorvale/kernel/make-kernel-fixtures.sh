#!/usr/bin/env bash
# Source disks for the clone kernel's end-to-end cases, made once per run in OUT:
#   gpt-source.img  GPT, 512-byte sectors: an EFI system partition (FAT32 with files), an NTFS data
#                   partition with a few hundred files, a recovery partition (NTFS, attribute bits
#                   "required" and "no drive letter") and an exFAT data partition with files
#   mbr-source.img  MBR: a FAT16 primary, then an extended partition with three NTFS logicals
# and for each its partitions' offsets in *.parts ("number start sectors") for the benches, and
# what sleuthkit recovers of each partition's files (recovered/SOURCE-START, tsk_recover -a), which
# every case's targets are compared with.
# usage: make-kernel-fixtures.sh OUT
set -euo pipefail
out=${1:?output folder}
. "$(dirname "$0")/../../support/fixture-lib.sh"
"$fx_lib_root/tools/lib/release-mounts.sh" "$out"
rm -rf "$out"
fixture_begin "$out"
cd "$out"
mnt=$fx_mnt

# files DIR COUNT: a small tree of COUNT files of varied sizes with contents that name them.
files() { fx_files "$@"; }

ntfs_part() { # image bytes label count
  truncate -s "$2" "$1"
  mkfs.ntfs -F -q -f -s 512 -L "$3" "$1" >/dev/null 2>&1
  if [ "$4" -gt 0 ]; then
    fx_mount ntfs "$1"
    files "$mnt" "$4"
    fx_unmount
  fi
}

# mtools copies the tree into FAT images without a mount.
fat_part() { # image bytes fatbits label count
  truncate -s "$2" "$1"
  mkfs.fat -F "$3" -s 1 -n "$4" -i 1234ABCD "$1" >/dev/null
  if [ "$5" -gt 0 ]; then
    rm -rf tree && files tree "$5"
    MTOOLS_SKIP_CHECK=1 mcopy -s -i "$1" tree/* ::/
    rm -rf tree
  fi
}

exfat_part() { # image bytes label count
  truncate -s "$2" "$1"
  mkfs.exfat -L "$3" "$1" >/dev/null
  # exfat-fuse mounts block devices only: on a loop device, and left empty when none is free.
  fx_attach "$1"
  if [ "$4" -gt 0 ] && [ -n "$fx_dev" ]; then
    fx_mount exfat "$1"
    files "$mnt" "$4"
  fi
  fx_unmount
}

place() { # disk part start-sector
  fx_place "$1" "$2" "$3"
  rm -f "$2"
}

# GPT source, 128 MiB.
truncate -s 128M gpt-source.img
fx_gpt gpt-source.img -n 1:2048:+34M -t 1:ef00 -c 1:EFI \
  -n 2:0:+48M -t 2:0700 -c 2:Data \
  -n 3:0:+12M -t 3:2700 -c 3:Recovery -A 3:set:0 -A 3:set:63 \
  -n 4:0:+20M -t 4:0700 -c 4:Exchange
sgdisk -v gpt-source.img >/dev/null
: >gpt-source.parts
for p in 1 2 3 4; do
  echo "$p $(fx_gpt_part gpt-source.img "$p")" >>gpt-source.parts
done
part() { awk -v p="$2" '$1 == p { print $'"$3"' }' "$1"; }
fat_part efi.img $(($(part gpt-source.parts 1 3) * 512)) 32 EFI 40
ntfs_part data.img $(($(part gpt-source.parts 2 3) * 512)) Data 300
ntfs_part recovery.img $(($(part gpt-source.parts 3 3) * 512)) Recovery 5
exfat_part exchange.img $(($(part gpt-source.parts 4 3) * 512)) Exchange 30
place gpt-source.img efi.img "$(part gpt-source.parts 1 2)"
place gpt-source.img data.img "$(part gpt-source.parts 2 2)"
place gpt-source.img recovery.img "$(part gpt-source.parts 3 2)"
place gpt-source.img exchange.img "$(part gpt-source.parts 4 2)"

# MBR source, 96 MiB: FAT16, then three NTFS logicals.
truncate -s 96M mbr-source.img
fx_table mbr-source.img <<'SFDISK'
label: dos
label-id: 0x1badcafe
start=2048, size=40960, type=6, bootable
start=43008, type=5
size=61440, type=7
size=40960, type=7
size=40960, type=7
SFDISK
fx_parts mbr-source.img >mbr-source.parts
fat_part fat16.img $(($(part mbr-source.parts 1 3) * 512)) 16 SMALL 60
ntfs_part log1.img $(($(part mbr-source.parts 5 3) * 512)) Logical1 80
ntfs_part log2.img $(($(part mbr-source.parts 6 3) * 512)) Logical2 40
ntfs_part log3.img $(($(part mbr-source.parts 7 3) * 512)) Logical3 20
place mbr-source.img fat16.img "$(part mbr-source.parts 1 2)"
place mbr-source.img log1.img "$(part mbr-source.parts 5 2)"
place mbr-source.img log2.img "$(part mbr-source.parts 6 2)"
place mbr-source.img log3.img "$(part mbr-source.parts 7 2)"

# The sources' files as sleuthkit recovers them, once for every case (the extended partition has none).
for name in gpt-source mbr-source; do
  while read -r n start sectors; do
    mkdir -p "recovered/$name-$start"
    tsk_recover -a -o "$start" "$name.img" "recovered/$name-$start" >/dev/null 2>&1 || [ "$name/$n" = mbr-source/2 ]
  done <"$name.parts"
done
