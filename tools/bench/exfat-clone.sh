#!/usr/bin/env bash
# exFAT clone throughput: the clone harness with --exfat against `dd bs=1M` of the same partition, page
# cache dropped before each run, alternating, three runs each. Prints the medians and the ratio
# harness / dd. Without IMAGE a 2 GiB disk is made with one exFAT partition holding about 1.5 GiB of
# files (a few large, many small, in folders) written through mount.exfat-fuse. Needs root (page
# cache, loop device) and about 8 GiB of free space.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/exfat-clone.XXXXXX)
dev=
cleanup() {
  mountpoint -q "$work/m" 2>/dev/null && umount "$work/m"
  [ -z "$dev" ] || losetup -d "$dev" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

image=${1:-}
start=2048
if [ -z "$image" ]; then
  image=$work/source.img
  truncate -s 2G "$image"
  printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q --no-reread "$image"
  dev=$(losetup -f --show -o $((start * 512)) "$image")
  mkfs.exfat -L BENCH "$dev" >/dev/null
  mkdir "$work/m"
  mount.exfat-fuse "$dev" "$work/m"
  for i in 1 2 3 4; do head -c 256M /dev/urandom >"$work/m/large $i.bin"; done
  for d in $(seq 1 20); do
    mkdir "$work/m/folder $d"
    for f in $(seq 1 100); do head -c $(((f * 997) % 200000 + 1000)) /dev/urandom >"$work/m/folder $d/file $f.bin"; done
  done
  umount "$work/m"
  losetup -d "$dev"
  dev=
fi
sectors=$(sfdisk -d "$image" | sed -n 's/.*start= *'"$start"', size= *\([0-9]*\).*/\1/p')
size=$(stat -c %s "$image")

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

timed() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null
  e=$(date +%s.%N)
  awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -n | sed -n 2p
}

# The harness makes its Wine prefix once, outside the timed runs.
. "$root/tools/lib/sandbox.sh"
sandbox_make_prefix "$work"

harness=()
plain=()
for run in 1 2 3; do
  rm -f "$work/t.img"
  truncate -s "$size" "$work/t.img"
  drop_caches
  harness+=("$(timed "$root/tools/diskclone.sh" "$image" "$work/t.img" --exfat)")
  rm -f "$work/t.img"
  drop_caches
  plain+=("$(timed dd if="$image" of="$work/t.img" bs=1M skip=$((start / 2048)) count=$((sectors / 2048)) status=none)")
done
h=$(median "${harness[@]}")
d=$(median "${plain[@]}")
echo "exFAT clone (harness --exfat) median: ${h} s (runs: ${harness[*]})"
echo "dd bs=1M of the partition median: ${d} s (runs: ${plain[*]})"
echo "ratio harness/dd: $(awk -v a="$h" -v b="$d" 'BEGIN { printf "%.2f", a / b }')"
