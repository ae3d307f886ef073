#!/bin/sh
# The volumes that the NTFS partition clone's randomized-input pass starts from, in OUTDIR: mkntfs's
# smallest useful size with 4 KiB and 512-byte clusters (no files: nothing to mount).
set -e
out=${1:?usage: make-ntfs-volumes.sh OUTDIR}
mkdir -p "$out"
for cluster in 4096:4k 512:512; do
  f=$out/ntfs-${cluster#*:}.img
  rm -f "$f"
  truncate -s 1536K "$f"
  mkntfs -F -q -Q -c "${cluster%:*}" -p 2048 -H 255 -S 63 -L random "$f" >/dev/null 2>&1
done
