#!/usr/bin/env bash
# Metadata image cost: the clone harness with --metadata-image on a disk with one 4 GiB NTFS partition
# holding 20,000 files in 100 folders (written through ntfs-3g when no IMAGE is given). Prints the time
# of the clone alone and of the clone with the image (medians of three, page cache dropped), and the
# image's size side by side with the raw metadata bytes it holds. Needs root and about 10 GiB of space.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/metadata-image.XXXXXX)
cleanup() {
  mountpoint -q "$work/m" 2>/dev/null && umount "$work/m"
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

image=${1:-}
if [ -z "$image" ]; then
  image=$work/source.img
  truncate -s 4100M "$image"
  printf 'label: dos\nstart=2048, size=8388608, type=7\n' | sfdisk -q --no-reread "$image"
  part=$work/part.img
  truncate -s 4G "$part"
  mkfs.ntfs -F -Q -q -p 2048 -L BENCH "$part" >/dev/null 2>&1
  mkdir "$work/m"
  ntfs-3g "$part" "$work/m"
  for d in $(seq 1 100); do
    mkdir "$work/m/folder $d"
    for f in $(seq 1 200); do head -c $(((f * 131) % 6000 + 1)) /dev/urandom >"$work/m/folder $d/file $f.txt"; done
  done
  umount "$work/m"
  dd if="$part" of="$image" bs=1M seek=1 conv=notrunc,sparse status=none
  rm -f "$part"
fi
size=$(stat -c %s "$image")

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

timed() {
  local s e
  s=$(date +%s.%N)
  "$@" >"$work/last.log"
  e=$(date +%s.%N)
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -n | sed -n 2p
}

. "$root/tools/lib/sandbox.sh"
sandbox_make_prefix "$work"

plain=()
imaged=()
for run in 1 2 3; do
  rm -f "$work/t.img" "$work/image.zkv"
  truncate -s "$size" "$work/t.img"
  drop_caches
  plain+=("$(timed "$root/tools/diskclone.sh" "$image" "$work/t.img")")
  rm -f "$work/t.img"
  truncate -s "$size" "$work/t.img"
  drop_caches
  imaged+=("$(timed "$root/tools/diskclone.sh" "$image" "$work/t.img" --metadata-image "$work/image.zkv")")
done
line=$(grep '^Metadata image \[' "$work/last.log")
bytes=$(sed -E 's/^Metadata image \[([0-9]+)\].*/\1/' <<<"$line")
held=$(sed -E 's/.*bytes, \[([0-9]+)\] bytes of metadata.*/\1/' <<<"$line")
p=$(median "${plain[@]}")
m=$(median "${imaged[@]}")
echo "clone median: ${p} s (runs: ${plain[*]})"
echo "clone and metadata image median: ${m} s (runs: ${imaged[*]}); the image alone about $(awk -v a="$m" -v b="$p" 'BEGIN { printf "%.3f", a - b }') s"
echo "image file: ${bytes} bytes   raw metadata held: ${held} bytes   ratio: $(awk -v a="$bytes" -v b="$held" 'BEGIN { printf "%.3f", a / b }')"
