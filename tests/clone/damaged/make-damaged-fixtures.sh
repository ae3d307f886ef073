#!/usr/bin/env bash
# Builds the sources of the damaged-source campaign in OUTDIR, each an MBR disk with one partition
# at sector 2048:
#   ntfs.img   NTFS (4 KiB clusters) with a folder of 3000 files, nested folders, a few larger
#              files, made through ntfs-3g.
#   fat12.img, fat16.img, fat32.img   the same kind of tree, smaller, made with mtools.
#   exfat.img  exFAT (4 KiB clusters) with the same kind of tree, made through mount.exfat-fuse.
# The campaign damages copies of them; these stay intact.
set -euo pipefail
out=${1:?usage: make-damaged-fixtures.sh OUTDIR}
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
tmp=$fx_tmp mnt=$fx_mnt
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

# File contents are the same in every run, so a seed damages the same bytes each time: a folder chain
# the damage sends into file data reads that data as entries.
noise() { # bytes seed
  python3 -c "import random, sys; sys.stdout.buffer.write(random.Random($2).randbytes($1))"
}

disk() { # image partition-image type
  local sectors=$(($(stat -c %s "$2") / 512))
  rm -f "$1"
  truncate -s $(((2048 + sectors + 2048) * 512)) "$1"
  printf 'label: dos\nlabel-id: 0x0dada026\nstart=2048, size=%s, type=%s\n' "$sectors" "$3" | fx_table "$1"
  fx_place "$1" "$2" 2048
}

# NTFS: 48 MiB.
p=$tmp/ntfs.part
truncate -s 48M "$p"
mkfs.ntfs -F -q -Q -c 4096 -p 2048 -H 255 -S 63 -L damaged "$p" >/dev/null 2>&1
fx_mount ntfs "$p"
mkdir -p "$mnt/big" "$mnt/nest/one/two/three" "$mnt/nest/side"
(cd "$mnt/big" && for n in $(seq -w 1 3000); do echo "file $n" >"file number $n in the big folder.txt"; done)
for d in nest nest/one nest/one/two nest/one/two/three nest/side; do
  for n in $(seq 1 40); do echo "$d $n" >"$mnt/$d/entry $n.txt"; done
done
noise 300000 1 >"$mnt/nest/one/large.bin"
noise 70000 2 >"$mnt/nest/side/medium.bin"
echo top >"$mnt/top.txt"
fx_unmount
disk "$out/ntfs.img" "$p" 7

fat() { # name size-MiB partition-type mkfs-options...
  local name=$1 mib=$2 type=$3
  shift 3
  local f=$tmp/$name.part
  truncate -s "${mib}M" "$f"
  mkfs.fat "$@" -n DAMAGED -i 26262626 -h 2048 "$f" >/dev/null
  mmd -i "$f" ::/Big ::/Nest ::/Nest/One ::/Nest/One/Two ::/Nest/Side
  local i d
  (cd "$tmp" && mkdir -p many && cd many && for i in $(seq 1 400); do echo "big $i" >"A long file name number $i.txt"; done &&
   mcopy -i "$f" ./*.txt ::/Big/)
  for d in Nest Nest/One Nest/One/Two Nest/Side; do
    rm -rf "$tmp/few" && mkdir "$tmp/few"
    for i in $(seq 1 30); do echo "$d $i" >"$tmp/few/entry $i.txt"; done
    (cd "$tmp/few" && mcopy -i "$f" ./*.txt "::/$d/")
  done
  noise 60000 3 >"$tmp/large"; mcopy -i "$f" "$tmp/large" ::/Nest/One/LARGE.BIN
  echo top >"$tmp/top"; mcopy -i "$f" "$tmp/top" ::/TOP.TXT
  disk "$out/$name.img" "$f" "$type"
  rm -rf "$tmp/many"
}
fat fat12 8 1 -F 12 -s 4
fat fat16 24 6 -F 16 -s 4
fat fat32 40 c -F 32 -s 1

# exFAT: 24 MiB.
p=$tmp/exfat.part
truncate -s 24M "$p"
mkfs.exfat -c 4096 -L DAMAGED "$p" >/dev/null
fx_mount exfat "$p"
mkdir -p "$mnt/Big" "$mnt/Nest/One/Two" "$mnt/Nest/Side"
(cd "$mnt/Big" && for i in $(seq 1 400); do echo "big $i" >"A long file name number $i.txt"; done)
for d in Nest Nest/One Nest/One/Two Nest/Side; do
  for i in $(seq 1 30); do echo "$d $i" >"$mnt/$d/entry $i.txt"; done
done
noise 60000 3 >"$mnt/Nest/One/LARGE.BIN"
echo top >"$mnt/TOP.TXT"
fx_unmount
disk "$out/exfat.img" "$p" 7
