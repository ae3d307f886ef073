# shellcheck shell=bash
# Sourced by the FAT32 benchmarks after common.sh and scale-lib.sh: the volume of N files (scale_volume),
# the clone's checks and sleuthkit's options for judging it, and the peers.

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
