#!/usr/bin/env bash
# NTFS clone by file count: MBR disks (BENCH_DISK_GIB, default 4) with one NTFS partition holding the
# same data in 20,000, 150,000 and 300,000 files (bench/ntfs-tree.py through one ntfs-3g mount: 300
# fragmented files of 1 MiB, 600 MiB in small files in folders of 10 to 5,000 entries, hard links,
# named streams), written in folder order and shuffled, each cloned with the harness in fast mode and
# without, against `partclone.ntfs -b -O` and `ntfsclone --overwrite`; medians, ms per 1,000 files, the
# peak working set of each built architecture, and each contender's reads of its source (requests and
# seeks: ours from the emulator's trace, the peers' from strace, one untimed run each). Then the fast
# clone again with the source on the emulator's spinning disk (BENCH_SPIN), against a single pass over
# the used clusters: the peer's reads as that disk would take them. The clone of the largest volume is
# judged once per order (ntfsfix -n, ntfsresize -i -f -P, the `fls -r` tree and the `tsk_recover`
# contents against the source's). Two tables at the end.
#   BENCH_SCALE="N..."  the file counts (default "20000 150000 300000")
#   BENCH_ORDERS="..."  ordered, shuffled or both (the default)
#   BENCH_SHUFFLED=1    shuffled only (ntfs-tree.py --shuffled): each folder's records lie all over the
#                       MFT, its files' data all over the disk, and the second names go into other folders
#   BENCH_CACHE=DIR     the made volumes are kept there (default /var/tmp/zerk-bench-cache) and made
#                       again only when the generator changes
#   BENCH_JUDGE=0       no judging
#   BENCH_BEFORE=EXE    adds that build in fast mode as a contender "before" (see common.sh), and checks
#                       that ours gives its target images byte for byte (fast and normal mode, one
#                       target and two)
#   BENCH_SPIN          the spinning disk (common.sh); empty: no rows on it
# Needs root and about 8 GiB of free space per volume beside the cache. BENCH_RUNS, BENCH_TMP: common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone ntfs-3g sleuthkit strace

w=$bench_work
gib=${BENCH_DISK_GIB:-4}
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

counts=(${BENCH_SCALE:-20000 150000 300000})
orders=(${BENCH_ORDERS:-ordered shuffled})
[ -z "${BENCH_SHUFFLED:-}" ] || orders=(shuffled)
judged=${counts[${#counts[@]} - 1]}
[ "${BENCH_JUDGE:-1}" != 0 ] || judged=
table=() reads=()
[ -z "$bench_in_memory" ] || echo "work folder in memory: the page cache is not dropped before the runs"
perk() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.1f", t * 1e6 / n }'; }
least() { printf '%s\n' "$@" | sort -n | head -n 1; }
for order in "${orders[@]}"; do
  # scale_volume reads both, as it did when one run made one order.
  if [ "$order" = shuffled ]; then export BENCH_SHUFFLED=1; else unset BENCH_SHUFFLED; fi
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
    best=$(least "$f" "$s")
    echo "ms per 1,000 files: fast $(perk "$f" "$n"), without fast $(perk "$s" "$n"), partclone $(perk "$p" "$n")"
    echo "fast/partclone: $(ratio "$f" "$p")  without fast/partclone: $(ratio "$s" "$p")  best/partclone: $(ratio "$best" "$p")  fast/ntfsclone: $(ratio "$f" "$c")"
    rf=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img" --fast)
    rs=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img")
    rp=$(peer_reads "$partition" "$w/tp.img" "$part" partclone.ntfs -q -b -s "$partition" -O "$w/tp.img")
    rc=$(peer_reads "$partition" "$w/tp.img" "$part" ntfsclone -q --overwrite "$w/tp.img" "$partition")
    echo "source reads: fast: $rf; without fast: $rs; partclone: $rp; ntfsclone: $rc"
    spin=- pass=- sr=-
    if [ -n "$bench_spin" ]; then
      # Normal mode reads every record alone, a seek a file on a shuffled volume: fast mode is the
      # mode for such a disk, and the only one timed on it.
      bench_reset
      bench_contender sfast "$w/t.img" "$disk" env DISKCLONE_SOURCE_SPIN="$bench_spin" "$root/tools/diskclone.sh" \
        "$volume" "$w/t.img" --fast
      bench_race
      spin=$(bench_median sfast) pass=$(field model "$rp")
      bench_line sfast "ours, fast, spinning"
      sr=$(ratio "$spin" "$pass")
      echo "spinning disk ($bench_spin): ours fast $spin s, a single pass over the used clusters (partclone's reads) $pass s: $sr"
    fi
    memory=$(peak_memory "$volume" --fast; peak_memory "$volume")
    echo "$memory"
    m64=$(mib "$(grep '^x64 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x64 :' <<<"$memory" || true)")
    m86=$(mib "$(grep '^x86 --fast:' <<<"$memory" || true)")/$(mib "$(grep '^x86 :' <<<"$memory" || true)")
    table+=("$(printf '%8s %-9s %7s %7s %7s %7s %8s %8s %11s %11s' "$n" "$order" "$f" "$s" "$p" "$c" \
      "$(ratio "$best" "$p")" "$(perk "$f" "$n")" "$m64" "$m86")")
    reads+=("$(printf '%8s %-9s %15s %15s %15s %15s %8s %8s %6s' "$n" "$order" \
      "$(field requests "$rf")/$(field seeks "$rf")" "$(field requests "$rs")/$(field seeks "$rs")" \
      "$(field requests "$rp")/$(field seeks "$rp")" "$(field requests "$rc")/$(field seeks "$rc")" "$spin" "$pass" "$sr")")
    if [ -n "${BENCH_BEFORE:-}" ]; then
      for mode in --fast ""; do
        for t in a b c d; do fresh "$w/$t.img" "$disk"; done
        before "$root/tools/diskclone.sh" "$volume" "$w/a.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
        "$root/tools/diskclone.sh" "$volume" "$w/b.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
        "$root/tools/diskclone.sh" "$volume" "$w/c.img" "$w/d.img" $mode >"$w/last.log" 2>&1 || { cat "$w/last.log"; exit 1; }
        same_images "target images, ${mode:-normal mode}: before, ours, ours on two targets" \
          "$w/a.img" "$w/b.img" "$w/c.img" "$w/d.img"
        rm -f "$w/a.img" "$w/b.img" "$w/c.img" "$w/d.img"
      done
    fi
    if [ "$n" = "$judged" ]; then
      fresh "$w/t.img" "$disk"
      "$root/tools/diskclone.sh" "$volume" "$w/t.img" --fast >"$w/judged.log" 2>&1 || { cat "$w/judged.log"; exit 1; }
      judge "$volume" "$w/t.img"
      rm -f "$w/t.img"
    fi
  done
done
echo "machine load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%8s %-9s %7s %7s %7s %7s %8s %8s %11s %11s\n' files order fast normal pclone nclone best/pc "ms/1k f" "x64 MiB" "x86 MiB"
printf '%s\n' "${table[@]}"
echo "(seconds, medians of $bench_runs; best/pc: the better of our modes to partclone; memory: fast/normal mode)"
printf '%8s %-9s %15s %15s %15s %15s %8s %8s %6s\n' files order "fast req/seek" "normal req/seek" "pclone req/seek" \
  "nclone req/seek" "spin s" "1 pass" ratio
printf '%s\n' "${reads[@]}"
echo "(reads of the source in one run; spinning disk $bench_spin: ours fast in seconds, medians of $bench_runs,"
echo " against a single pass over the used clusters: partclone's reads on that disk)"
