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

w=$bench_work
gib=${BENCH_DISK_GIB:-4}
cache=${BENCH_CACHE:-/var/tmp/zerk-bench-cache}
mkdir -p "$cache"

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

# mib LINE: the MiB of a peak_memory line.
mib() { sed -nE 's/.*\(([0-9]+) MiB\)$/\1/p' <<<"$1"; }

judge() {
  local source=$1 target=$2 tp=$w/judge-part.img s=$w/judge-s t=$w/judge-t
  echo "judging the clone of $n files"
  dd if="$target" of="$tp" bs=1M skip=1 conv=sparse status=none
  if fsck.fat -n "$tp" >"$w/judge.fsck" 2>&1; then echo "fsck.fat -n: passed"
  else echo "fsck.fat -n: FAILED"; tail -n 3 "$w/judge.fsck" || true; fi
  rm -f "$tp"
  fls -r -p -o 2048 "$source" | grep -v '\$OrphanFiles' | sed 's/[0-9]*:/:/' | sort >"$s.fls"
  fls -r -p -o 2048 "$target" | grep -v '\$OrphanFiles' | sed 's/[0-9]*:/:/' | sort >"$t.fls"
  if cmp -s "$s.fls" "$t.fls"; then echo "fls -r: the same $(wc -l <"$s.fls") entries"
  else echo "fls -r: DIFFERS"; diff "$s.fls" "$t.fls" | head -n 20 || true; fi
  tsk_recover -a -o 2048 "$source" "$s" >/dev/null
  tsk_recover -a -o 2048 "$target" "$t" >/dev/null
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
    bench_contender pc "$w/tp.img" "$part" partclone.fat32 -q -b -s "$partition" -O "$w/tp.img"
    bench_race
    f=$(bench_median fast) s=$(bench_median slow) p=$(bench_median pc)
    bench_line fast "ours, fast mode"
    bench_line slow "ours, without fast"
    bench_line pc "partclone.fat32"
    [ -z "${BENCH_BEFORE:-}" ] || bench_line bf "before, fast mode"
    best=$(least "$f" "$s")
    echo "ms per 1,000 files: fast $(perk "$f" "$n"), without fast $(perk "$s" "$n"), partclone $(perk "$p" "$n")"
    echo "fast/partclone: $(ratio "$f" "$p")  without fast/partclone: $(ratio "$s" "$p")  best/partclone: $(ratio "$best" "$p")"
    rf=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img" --fast)
    rs=$(ours_reads "$w/t.img" "$disk" "$volume" "$w/t.img")
    rp=$(peer_reads "$partition" "$w/tp.img" "$part" partclone.fat32 -q -b -s "$partition" -O "$w/tp.img")
    echo "source reads: fast: $rf; without fast: $rs; partclone: $rp"
    spin=- pass=- sr=-
    if [ -n "$bench_spin" ]; then
      # FAT has no fast mode: one of the two is timed.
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
    table+=("$(printf '%8s %-9s %7s %7s %7s %8s %8s %11s %11s' "$n" "$order" "$f" "$s" "$p" \
      "$(ratio "$best" "$p")" "$(perk "$f" "$n")" "$m64" "$m86")")
    reads+=("$(printf '%8s %-9s %15s %15s %15s %8s %8s %6s' "$n" "$order" \
      "$(field requests "$rf")/$(field seeks "$rf")" "$(field requests "$rs")/$(field seeks "$rs")" \
      "$(field requests "$rp")/$(field seeks "$rp")" "$spin" "$pass" "$sr")")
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
printf '%8s %-9s %7s %7s %7s %8s %8s %11s %11s\n' files order fast normal pclone best/pc "ms/1k f" "x64 MiB" "x86 MiB"
printf '%s\n' "${table[@]}"
echo "(seconds, medians of $bench_runs; best/pc: the better of our modes to partclone; memory: fast/normal mode)"
printf '%8s %-9s %15s %15s %15s %8s %8s %6s\n' files order "fast req/seek" "normal req/seek" "pclone req/seek" \
  "spin s" "1 pass" ratio
printf '%s\n' "${reads[@]}"
echo "(reads of the source in one run; spinning disk $bench_spin: ours fast in seconds, medians of $bench_runs,"
echo " against a single pass over the used clusters: partclone's reads on that disk)"
