#!/usr/bin/env bash
# FAT32 clone by file count, as ntfs-scale.sh for NTFS: MBR disks (BENCH_DISK_GIB, default 4) with one
# FAT32 partition of 4 KiB clusters holding the same data in 20,000, 150,000 and 300,000 files
# (bench/fat-tree.py, written into the image: 300 fragmented files of 1 MiB, 600 MiB in small files in
# folders of 10 to 5,000 entries), in folder order and shuffled, each cloned with the harness in fast
# mode and without (FAT has no fast mode: two runs of the same), against `partclone.fat32 -b -O`;
# medians, the peak working set, each contender's reads of its source (requests and seeks), and the
# fast clone with the source on the emulator's spinning disk against a single pass over the used
# clusters. The clone of the largest volume is judged once per order (fsck.fat -n, the `fls -r` tree
# and the `tsk_recover` contents against the source's).
#   BENCH_SCALE, BENCH_ORDERS, BENCH_SHUFFLED, BENCH_CACHE, BENCH_JUDGE, BENCH_BEFORE, BENCH_SPIN: as
#   ntfs-scale.sh. Needs root. BENCH_RUNS, BENCH_TMP: common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone dosfstools sleuthkit strace
# shellcheck source=tools/bench/scale-lib.sh
. "$root/tools/bench/scale-lib.sh"

# scale_volume N: $cache/fat32-ORDER-N-KEY.img (the disk) and -part.img (the partition alone), made when
# missing; KEY changes with the generator and this function, and stale volumes of N go.
scale_volume() {
  local n=$1 key base sectors=$(((gib * 1024 - 1) * 2048))
  key=$( { cat "$root/tools/bench/fat-tree.py"; declare -f scale_volume; echo "$gib"; } | sha256sum | cut -c1-12)
  base=$cache/fat32-$order-$n-$key
  volume=$base.img partition=$base-part.img
  [ -f "$volume" ] && [ -f "$partition" ] && return 0
  rm -f "$cache/fat32-$order-$n-"*.img
  truncate -s $((sectors * 512)) "$base.tmp"
  mkfs.fat -F 32 -s 8 -h 2048 -n SCALE "$base.tmp" >/dev/null
  local made=$SECONDS
  python3 "$root/tools/bench/fat-tree.py" "$base.tmp" "$n" ${BENCH_SHUFFLED:+--shuffled} >&2
  echo "volume of $n files ($order) written in $((SECONDS - made)) s" >&2
  truncate -s "${gib}G" "$base.disk.tmp"
  printf 'label: dos\nstart=2048, size=%d, type=c\n' "$sectors" | sfdisk -q --no-reread "$base.disk.tmp"
  dd if="$base.tmp" of="$base.disk.tmp" bs=1M seek=1 conv=notrunc,sparse status=none
  mv "$base.tmp" "$partition"
  mv "$base.disk.tmp" "$volume"
}

# The clone's partition as fsck.fat sees it.
judge_fs() {
  if fsck.fat -n "$1" >"$w/judge.fsck" 2>&1; then echo "fsck.fat -n: passed"
  else echo "fsck.fat -n: FAILED"; tail -n 3 "$w/judge.fsck" || true; fi
}
# Without sleuthkit's inode numbers: on FAT they are where the entries lie, which a clone may change.
fls_names() { sed 's/[0-9]*:/:/'; }
tsk_flag=-a
partclone=partclone.fat32

scale_bench
