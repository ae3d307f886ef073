#!/usr/bin/env bash
# Makes small FAT, exFAT and NTFS images with Debian's formatters and, for each FAT
# one, a line of what fsck.fat reads from it:
#   name bytes/sector bytes/cluster reserved fat-bytes fats root-sector root-entries
#   data-sector data-clusters total-sectors fat-bits
# Images are sparse; only their first sectors matter to the geometry tests.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
out=${1:?usage: make-geometry-fixtures.sh OUTDIR}
rm -rf "$out"
mkdir -p "$out"
cd "$out"

fat() {  # name size-MiB mkfs.fat-options...
  local name=$1 size=$2
  shift 2
  truncate -s "${size}M" "$name.img"
  mkfs.fat "$@" "$name.img" >/dev/null
  fsck.fat -n -v "$name.img" | awk -v name="$name" '
    /bytes per logical sector/ { bps = $1 }
    /bytes per cluster/ { bpc = $1 }
    /reserved sector/ { res = $1 }
    /FATs, .* bit entries/ { fats = $1; bits = $3 }
    /bytes per FAT/ { fatb = $1 }
    /^Root directory starts at byte/ { rs = $NF; gsub(/\)/, "", rs) }
    /root directory entries/ { re = $1 }
    /^Data area starts at byte/ { ds = $NF; gsub(/\)/, "", ds) }
    /data clusters/ { dc = $1 }
    /sectors total/ { ts = $1 }
    END { print name, bps, bpc, res, fatb, fats, rs + 0, re + 0, ds, dc, ts, bits }' >>geometry.txt
}

fat f12-512-1 1 -F 12 -S 512 -s 1
fat f12-512-8 12 -F 12 -S 512 -s 8
fat f12-2048-2 12 -F 12 -S 2048 -s 2 -r 112
fat f12-4096-1 8 -F 12 -S 4096 -s 1 -M 0xF0
fat f16-512-4 20 -F 16 -S 512 -s 4
fat f16-1024-4 20 -F 16 -S 1024 -s 4
fat f16-512-64 300 -F 16 -S 512 -s 64
fat f16-4096-1 40 -F 16 -S 4096 -s 1 -f 1
fat f16-512-4-h63 20 -F 16 -S 512 -s 4 -h 63 -R 9
fat f32-512-1 40 -F 32 -S 512 -s 1
fat f32-512-8 300 -F 32 -S 512 -s 8
fat f32-4096-1 300 -F 32 -S 4096 -s 1
fat f32-512-64 2100 -F 32 -S 512 -s 64 -f 1

truncate -s 16M ntfs-4k.img
mkfs.ntfs -Q -F -q -c 4096 ntfs-4k.img >/dev/null 2>&1
truncate -s 16M ntfs-512.img
mkfs.ntfs -Q -F -q -c 512 ntfs-512.img >/dev/null 2>&1
truncate -s 64M exfat-32k.img
mkfs.exfat -c 32K exfat-32k.img >/dev/null
