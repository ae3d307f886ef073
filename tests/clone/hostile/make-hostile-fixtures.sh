#!/usr/bin/env bash
# Builds the small sources of the hostile-metadata table in OUTDIR, each an MBR disk with one
# partition at sector 2048 and 2048 free sectors after it (a clone writes nothing there):
#   ntfs.img                 NTFS, 4 KiB clusters, made through ntfs-3g
#   fat12.img fat16.img fat32.img   made with mtools
#   exfat.img                exFAT, 4 KiB clusters, made through mount.exfat-fuse
# Each holds a label, a folder with a few small files and a subfolder, and one file of several clusters.
# hostile.py damages copies of them; these stay intact.
set -euo pipefail
out=${1:?usage: make-hostile-fixtures.sh OUTDIR}
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
tmp=$fx_tmp mnt=$fx_mnt
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

disk() { # image partition-image type
  local sectors=$(($(stat -c %s "$2") / 512))
  rm -f "$1"
  truncate -s $(((2048 + sectors + 2048) * 512)) "$1"
  printf 'label: dos\nlabel-id: 0x0405a1ed\nstart=2048, size=%s, type=%s\n' "$sectors" "$3" | fx_table "$1"
  fx_place "$1" "$2" 2048
}

fill_dir() { # folder
  mkdir -p "$1/Folder/Inner"
  local i
  for i in 1 2 3 4 5 6; do echo "small file $i" >"$1/Folder/small $i.txt"; done
  echo inner >"$1/Folder/Inner/inner.txt"
  fx_data 30000 7 >"$1/several clusters.bin"
  echo top >"$1/top.txt"
}

p=$tmp/ntfs.part
truncate -s 12M "$p"
mkfs.ntfs -F -q -Q -c 4096 -p 2048 -H 255 -S 63 -L hostile "$p" >/dev/null 2>&1
fx_mount ntfs "$p"
fill_dir "$mnt"
fx_unmount
disk "$out/ntfs.img" "$p" 7

fat() { # name size-MiB partition-type mkfs-options...
  local name=$1 mib=$2 type=$3
  shift 3
  local f=$tmp/$name.part
  truncate -s "${mib}M" "$f"
  mkfs.fat "$@" -n HOSTILE -i 405a1ed0 -h 2048 "$f" >/dev/null
  rm -rf "$tmp/tree" && mkdir "$tmp/tree"
  fill_dir "$tmp/tree"
  mcopy -s -i "$f" "$tmp/tree/"* ::/
  disk "$out/$name.img" "$f" "$type"
}
fat fat12 2 1 -F 12 -s 4
fat fat16 8 6 -F 16 -s 2
fat fat32 36 c -F 32 -s 1

p=$tmp/exfat.part
truncate -s 8M "$p"
mkfs.exfat -c 4096 -L HOSTILE "$p" >/dev/null
fx_mount exfat "$p"
fill_dir "$mnt"
fx_unmount
disk "$out/exfat.img" "$p" 7
