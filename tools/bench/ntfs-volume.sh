# shellcheck shell=bash
# Sourced by the NTFS benchmarks after common.sh and scale-lib.sh: the volume of N files (scale_volume),
# the clone's checks and sleuthkit's options for judging it, and the peers.

# scale_volume N: $cache/ntfs-N-KEY.img (the disk) and -part.img (the partition alone), made when
# missing; KEY changes with the generator and this function, and stale volumes of N go.
scale_volume() {
  local n=$1 key base m=$w/m sectors=$(((gib * 1024 - 1) * 2048))
  key=$( { cat "$root/tools/bench/ntfs-tree.py"; declare -f scale_volume; echo "$gib"; } | sha256sum | cut -c1-12)
  base=$cache/ntfs-$order-$n-$key
  volume=$base.img partition=$base-part.img
  [ -f "$volume" ] && [ -f "$partition" ] && return 0
  rm -f "$cache/ntfs-$order-$n-"*.img
  truncate -s $((sectors * 512)) "$base.tmp"
  mkfs.ntfs -F -Q -q -p 2048 -L SCALE "$base.tmp" >/dev/null 2>&1
  mkdir -p "$m"
  ntfs-3g -o big_writes "$base.tmp" "$m"
  bench_mounts+=("$m")
  local made=$SECONDS
  python3 "$root/tools/bench/ntfs-tree.py" "$m" "$n" ${BENCH_SHUFFLED:+--shuffled} >&2
  echo "volume of $n files ($order) written in $((SECONDS - made)) s" >&2
  umount "$m"
  truncate -s "${gib}G" "$base.disk.tmp"
  printf 'label: dos\nstart=2048, size=%d, type=7\n' "$sectors" | sfdisk -q --no-reread "$base.disk.tmp"
  dd if="$base.tmp" of="$base.disk.tmp" bs=1M seek=1 conv=notrunc,sparse status=none
  mv "$base.tmp" "$partition"
  mv "$base.disk.tmp" "$volume"
}

# The clone's partition as ntfsfix and ntfsresize see it.
judge_fs() {
  if ntfsfix -n "$1" 2>&1 | grep -q 'processed successfully'; then echo "ntfsfix -n: passed"
  else echo "ntfsfix -n: FAILED"; ntfsfix -n "$1" 2>&1 | tail -n 3 || true; fi
  if ntfsresize -i -f -P "$1" >"$w/judge.resize" 2>&1; then echo "ntfsresize -i: passed"
  else echo "ntfsresize -i: FAILED"; tail -n 3 "$w/judge.resize" || true; fi
}
fls_names() { cat; }
tsk_flag=-e
partclone=partclone.ntfs
peer2=(ntfsclone -q --overwrite) peer2_name=ntfsclone peer2_head=nclone
