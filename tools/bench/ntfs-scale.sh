#!/usr/bin/env bash
# NTFS clone by file count: MBR disks (BENCH_DISK_GIB, default 4) with one NTFS partition holding the
# same data in 20,000, 100,000 and 300,000 files (bench/ntfs-tree.py through one ntfs-3g mount: 300
# fragmented files of 1 MiB, 600 MiB in small files in folders of 10 to 5,000 entries, hard links,
# named streams), each cloned with the harness in fast mode and without, against `partclone.ntfs -b
# -O` and `ntfsclone --overwrite`; medians, ms per 1,000 files and the peak working set of each built
# architecture, then one table. The clone of the largest volume is judged once (ntfsfix -n,
# ntfsresize -i -f -P, the `fls -r` tree and the `tsk_recover` contents against the source's).
#   BENCH_SCALE="N..."  the file counts (default "20000 100000 300000")
#   BENCH_CACHE=DIR     the made volumes are kept there (default /var/tmp/zerk-bench-cache) and made
#                       again only when the generator changes
#   BENCH_JUDGE=0       no judging
#   BENCH_BEFORE=EXE    adds that build in fast mode as a contender "before" (see common.sh)
#   BENCH_SHUFFLED=1    the volumes written in shuffled order (ntfs-tree.py --shuffled): each folder's
#                       records lie all over the MFT, and the second names go into other folders
# Needs root and about 8 GiB of free space per volume beside the cache. BENCH_RUNS, BENCH_TMP: common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone ntfs-3g sleuthkit

w=$bench_work
gib=${BENCH_DISK_GIB:-4}
order=${BENCH_SHUFFLED:+shuffled}
order=${order:-ordered}
cache=${BENCH_CACHE:-/var/tmp/zerk-bench-cache}
mkdir -p "$cache"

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

# mib LINE: the MiB of a peak_memory line.
mib() { sed -nE 's/.*\(([0-9]+) MiB\)$/\1/p' <<<"$1"; }

judge() {
  local source=$1 target=$2 tp=$w/judge-part.img s=$w/judge-s t=$w/judge-t
  echo "judging the clone of $n files"
  dd if="$target" of="$tp" bs=1M skip=1 conv=sparse status=none
  if ntfsfix -n "$tp" 2>&1 | grep -q 'processed successfully'; then echo "ntfsfix -n: passed"
  else echo "ntfsfix -n: FAILED"; ntfsfix -n "$tp" 2>&1 | tail -n 3 || true; fi
  if ntfsresize -i -f -P "$tp" >"$w/judge.resize" 2>&1; then echo "ntfsresize -i: passed"
  else echo "ntfsresize -i: FAILED"; tail -n 3 "$w/judge.resize" || true; fi
  rm -f "$tp"
  # The orphan list (records of the source in use but in no folder) is sleuthkit's, not the tree.
  fls -r -p -o 2048 "$source" | grep -v '\$OrphanFiles' | sort >"$s.fls"
  fls -r -p -o 2048 "$target" | grep -v '\$OrphanFiles' | sort >"$t.fls"
  if cmp -s "$s.fls" "$t.fls"; then echo "fls -r: the same $(wc -l <"$s.fls") entries"
  else echo "fls -r: DIFFERS"; diff "$s.fls" "$t.fls" | head -n 20 || true; fi
  tsk_recover -e -o 2048 "$source" "$s" >/dev/null
  tsk_recover -e -o 2048 "$target" "$t" >/dev/null
  if diff -r -q "$s" "$t" >"$w/judge.diff"; then echo "tsk_recover: the same contents ($(find "$s" -type f | wc -l) files)"
  else echo "tsk_recover: DIFFERS"; head -n 20 "$w/judge.diff" || true; fi
  rm -rf "$s" "$t" "$s.fls" "$t.fls"
}

counts=(${BENCH_SCALE:-20000 100000 300000})
judged=${counts[${#counts[@]} - 1]}
[ "${BENCH_JUDGE:-1}" != 0 ] || judged=
table=()
[ -z "$bench_in_memory" ] || echo "work folder in memory: the page cache is not dropped before the runs"
for n in "${counts[@]}"; do
  scale_volume "$n"
  bench_warm=("$volume" "$partition")
  disk=$(stat -c %s "$volume") part=$(stat -c %s "$partition")
  echo "== $n files ($order)"
  load_line
  bench_reset
  bench_contender fast "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast
  bench_contender slow "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$volume" "$w/t.img"
  [ -z "${BENCH_BEFORE:-}" ] ||
    bench_contender bf "$w/t.img" "$disk" before "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast
  bench_contender pc "$w/tp.img" "$part" partclone.ntfs -q -b -s "$partition" -O "$w/tp.img"
  bench_contender nc "$w/tp.img" "$part" ntfsclone -q --overwrite "$w/tp.img" "$partition"
  bench_race
  f=$(bench_median fast) s=$(bench_median slow) p=$(bench_median pc) c=$(bench_median nc)
  bench_line fast "ours, fast mode"
  bench_line slow "ours, without fast"
  bench_line pc "partclone.ntfs"
  bench_line nc "ntfsclone"
  [ -z "${BENCH_BEFORE:-}" ] || bench_line bf "before, fast mode"
  perk() { awk -v t="$1" -v n="$n" 'BEGIN { printf "%.1f", t * 1e6 / n }'; }
  echo "ms per 1,000 files: fast $(perk "$f"), without fast $(perk "$s"), partclone $(perk "$p")"
  echo "fast/partclone: $(ratio "$f" "$p")  without fast/partclone: $(ratio "$s" "$p")  fast/ntfsclone: $(ratio "$f" "$c")"
  memory=$(peak_memory "$volume" --fast; peak_memory "$volume")
  echo "$memory"
  m64=$(mib "$(grep '^x64 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x64 :' <<<"$memory" || true)")
  m86=$(mib "$(grep '^x86 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x86 :' <<<"$memory" || true)")
  table+=("$(printf '%8s %8s %8s %9s %9s %12s %12s %11s %11s' "$n" "$f" "$s" "$p" "$c" "$(perk "$f")" "$(perk "$s")" "$m64" "$m86")")
  if [ "$n" = "$judged" ]; then
    fresh "$w/t.img" "$disk"
    "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast >"$w/judged.log" 2>&1 || { cat "$w/judged.log"; exit 1; }
    judge "$volume" "$w/t.img"
    rm -f "$w/t.img"
  fi
done
echo "machine load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "volumes written in $order order"
printf '%8s %8s %8s %9s %9s %12s %12s %11s %11s\n' files fast normal partclone ntfsclone "ms/1k fast" "ms/1k norm" "x64 MiB" "x86 MiB"
printf '%s\n' "${table[@]}"
echo "(seconds, medians of $bench_runs; memory: fast/normal mode)"
