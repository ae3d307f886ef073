#!/usr/bin/env bash
# Source disks for the clone kernel's end-to-end cases, made once per run in OUT:
#   gpt-source.img  GPT, 512-byte sectors: an EFI system partition (FAT32 with files), an NTFS data
#                   partition with a few hundred files, a recovery partition (NTFS, attribute bits
#                   "required" and "no drive letter") and an exFAT data partition with files
#   mbr-source.img  MBR: a FAT16 primary, then an extended partition with three NTFS logicals
# and for each its partitions' offsets in *.parts ("number start sectors") for the benches.
# usage: make-kernel-fixtures.sh OUT
set -euo pipefail
out=${1:?output folder}
"$(dirname "$0")/../../../tools/lib/release-mounts.sh" "$out"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
mnt=$out/mnt
mkdir -p "$mnt"
unmount() { if mountpoint -q "$mnt"; then fusermount -u "$mnt" 2>/dev/null || fusermount -uz "$mnt"; fi; }
trap unmount EXIT

# files DIR COUNT: a small tree of COUNT files of varied sizes with contents that name them.
# One process writes them all (a process per file is slow on a loaded machine).
files() {
  python3 - "$1" "$2" <<'PY'
import ctypes, os, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
d, count = sys.argv[1], int(sys.argv[2])
for sub in ("Docs/Deep", "Pictures"):
    os.makedirs(os.path.join(d, sub), exist_ok=True)
for i in range(1, count + 1):
    sub = "Docs"
    if i % 3 == 0:
        sub = "Pictures"
    if i % 7 == 0:
        sub = "Docs/Deep"
    with open(os.path.join(d, sub, "file%d.txt" % i), "wb") as f:
        f.write(bytes([65 + i % 26]) * ((i * 977) % 20000 + 1) + b"file %d\n" % i)
PY
}

ntfs_part() { # image bytes label count
  truncate -s "$2" "$1"
  mkfs.ntfs -F -q -f -s 512 -L "$3" "$1" >/dev/null 2>&1
  if [ "$4" -gt 0 ]; then
    ntfs-3g "$1" "$mnt"
    files "$mnt" "$4"
    unmount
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
  local dev
  dev=$(losetup -f --show "$1" 2>/dev/null) || dev=
  if [ "$4" -gt 0 ] && [ -n "$dev" ]; then
    mount.exfat-fuse "$dev" "$mnt" >/dev/null
    files "$mnt" "$4"
    unmount
  fi
  [ -z "$dev" ] || losetup -d "$dev"
}

place() { # disk part start-sector
  dd if="$2" of="$1" bs=512 seek="$3" conv=notrunc,sparse status=none
  rm -f "$2"
}

# GPT source, 128 MiB.
truncate -s 128M gpt-source.img
sgdisk -n 1:2048:+34M -t 1:ef00 -c 1:EFI \
  -n 2:0:+48M -t 2:0700 -c 2:Data \
  -n 3:0:+12M -t 3:2700 -c 3:Recovery -A 3:set:0 -A 3:set:63 \
  -n 4:0:+20M -t 4:0700 -c 4:Exchange gpt-source.img >/dev/null
sgdisk -v gpt-source.img >/dev/null
: >gpt-source.parts
for p in 1 2 3 4; do
  first=$(sgdisk -i "$p" gpt-source.img | awk '/^First sector:/ { print $3 }')
  last=$(sgdisk -i "$p" gpt-source.img | awk '/^Last sector:/ { print $3 }')
  echo "$p $first $((last - first + 1))" >>gpt-source.parts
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
sfdisk -q mbr-source.img <<'SFDISK'
label: dos
label-id: 0x1badcafe
start=2048, size=40960, type=6, bootable
start=43008, type=5
size=61440, type=7
size=40960, type=7
size=40960, type=7
SFDISK
sfdisk -d mbr-source.img | awk '/^mbr-source.img[0-9]/ { n = substr($1, 15); gsub(/[^0-9]/, "", $4); gsub(/[^0-9]/, "", $6); print n, $4, $6 }' >mbr-source.parts
fat_part fat16.img $(($(part mbr-source.parts 1 3) * 512)) 16 SMALL 60
ntfs_part log1.img $(($(part mbr-source.parts 5 3) * 512)) Logical1 80
ntfs_part log2.img $(($(part mbr-source.parts 6 3) * 512)) Logical2 40
ntfs_part log3.img $(($(part mbr-source.parts 7 3) * 512)) Logical3 20
place mbr-source.img fat16.img "$(part mbr-source.parts 1 2)"
place mbr-source.img log1.img "$(part mbr-source.parts 5 2)"
place mbr-source.img log2.img "$(part mbr-source.parts 6 2)"
place mbr-source.img log3.img "$(part mbr-source.parts 7 2)"
rmdir "$mnt"
