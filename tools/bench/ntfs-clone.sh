#!/usr/bin/env bash
# NTFS clone against its peers: a 4 GiB MBR disk with one NTFS partition holding about 1.5 GiB (300 large
# random files, 20,000 small ones, written through ntfs-3g) cloned with the harness in fast mode and
# without, against `partclone.ntfs -b -O` and `ntfsclone --overwrite` partition to partition and `dd bs=1M`
# of the partition. Runs alternate, page cache dropped before each; prints medians and ratios.
# Needs root and about 16 GiB of free space. BENCH_RUNS, BENCH_IMAGES: see common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone ntfs-3g

w=$bench_work
make_disk ntfs "$w/source.img" "$w/part.img"
bench_warm=("$w/source.img" "$w/part.img")
disk=$(stat -L -c %s "$w/source.img")
part=$(stat -L -c %s "$w/part.img")
load_line

fast=() slow=() pc=() nc=() dd=() bf=() bs=()
for run in $(seq 1 "$bench_runs"); do
  if [ -n "${BENCH_BEFORE:-}" ]; then
    fresh "$w/t.img" "$disk"
    bf+=("$(timed before "$root/tools/diskclone.sh" "$w/source.img" "$w/t.img" --fast)")
    fresh "$w/t.img" "$disk"
    bs+=("$(timed before "$root/tools/diskclone.sh" "$w/source.img" "$w/t.img")")
  fi
  fresh "$w/t.img" "$disk"
  fast+=("$(timed "$root/tools/diskclone.sh" "$w/source.img" "$w/t.img" --fast)")
  fresh "$w/t.img" "$disk"
  slow+=("$(timed "$root/tools/diskclone.sh" "$w/source.img" "$w/t.img")")
  drop_targets "$w/t.img"
  fresh "$w/tp.img" "$part"
  pc+=("$(timed partclone.ntfs -q -b -s "$w/part.img" -O "$w/tp.img")")
  fresh "$w/tp.img" "$part"
  nc+=("$(timed ntfsclone -q --overwrite "$w/tp.img" "$w/part.img")")
  fresh "$w/tp.img" "$part"
  dd+=("$(timed dd if="$w/part.img" of="$w/tp.img" bs=1M conv=notrunc status=none)")
  drop_targets "$w/tp.img"
done
f=$(median "${fast[@]}") s=$(median "${slow[@]}") p=$(median "${pc[@]}") n=$(median "${nc[@]}") d=$(median "${dd[@]}")
echo "ours, fast mode:      ${f} s (runs: ${fast[*]})"
echo "ours, without fast:   ${s} s (runs: ${slow[*]})"
echo "partclone.ntfs:       ${p} s (runs: ${pc[*]})"
echo "ntfsclone:            ${n} s (runs: ${nc[*]})"
echo "dd bs=1M partition:   ${d} s (runs: ${dd[*]})"
if [ -n "${BENCH_BEFORE:-}" ]; then
  echo "before, fast mode:    $(median "${bf[@]}") s (runs: ${bf[*]})  fast/partclone: $(ratio "$(median "${bf[@]}")" "$p")"
  echo "before, without fast: $(median "${bs[@]}") s (runs: ${bs[*]})  without fast/partclone: $(ratio "$(median "${bs[@]}")" "$p")"
fi
echo "fast/partclone: $(ratio "$f" "$p")  fast/ntfsclone: $(ratio "$f" "$n")  without fast/partclone: $(ratio "$s" "$p")"
peak_memory "$w/source.img" --fast
