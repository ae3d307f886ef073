#!/usr/bin/env bash
# Two targets for the price of one: the harness clones the same source onto one target and onto two,
# alternately, page cache dropped before each run, for an NTFS, a FAT32 and a raw partition (the
# volumes of ntfs-clone.sh and fat-clone.sh, and 4 GiB of random data under an unknown type). Prints
# each median and the ratio two / one. KINDS="ntfs fat32 raw" chooses. Needs root and about 20 GiB.
# For the storage itself, the raw kind also times `dd bs=1M` onto one target and two dd's side by side:
# when the targets share one disk, its two/one is what that disk allows any program.
# BENCH_WRITE_RATE=150M: each target writes at that speed (the emulator's write-rate), as a disk of
# its own; the dd contenders are then left out.
# BENCH_RUNS, BENCH_IMAGES, BENCH_TMP, BENCH_BEFORE: see common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need ntfs-3g mtools dosfstools

w=$bench_work
[ -z "${BENCH_WRITE_RATE:-}" ] || export DISKCLONE_WRITE_RATE=$BENCH_WRITE_RATE
for kind in ${KINDS:-ntfs fat32 raw}; do
  make_disk "$kind" "$w/$kind.img" "$w/$kind-part.img"
done
load_line
[ -z "${BENCH_WRITE_RATE:-}" ] || echo "targets write ${BENCH_WRITE_RATE}B a second each"
for kind in ${KINDS:-ntfs fat32 raw}; do
  disk=$(stat -L -c %s "$w/$kind.img")
  bench_warm=("$w/$kind.img")
  mode=()
  [ "$kind" = raw ] || mode=(--fast)
  one=() two=() bone=() btwo=() dd1=() dd2=()
  for run in $(seq 1 "$bench_runs"); do
    if [ -n "${BENCH_BEFORE:-}" ]; then
      fresh "$w/t.img" "$disk"
      bone+=("$(timed before "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "${mode[@]}")")
      fresh "$w/t.img" "$disk"
      fresh "$w/t2.img" "$disk"
      btwo+=("$(timed before "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "$w/t2.img" "${mode[@]}")")
    fi
    fresh "$w/t.img" "$disk"
    one+=("$(timed "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "${mode[@]}")")
    fresh "$w/t.img" "$disk"
    fresh "$w/t2.img" "$disk"
    two+=("$(timed "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "$w/t2.img" "${mode[@]}")")
    drop_targets "$w/t.img" "$w/t2.img"
    if [ "$kind" = raw ] && [ -z "${BENCH_WRITE_RATE:-}" ]; then
      fresh "$w/t.img" "$disk"
      dd1+=("$(timed dd if="$w/$kind.img" of="$w/t.img" bs=1M conv=notrunc status=none)")
      fresh "$w/t.img" "$disk"
      fresh "$w/t2.img" "$disk"
      dd2+=("$(timed bash -c 'dd if="$1" of="$2" bs=1M conv=notrunc status=none &
        dd if="$1" of="$3" bs=1M conv=notrunc status=none || exit 1; wait $!' \
        - "$w/$kind.img" "$w/t.img" "$w/t2.img")")
      drop_targets "$w/t.img" "$w/t2.img"
    fi
  done
  o=$(median "${one[@]}") t=$(median "${two[@]}")
  if [ -n "${BENCH_BEFORE:-}" ]; then
    o=$(median "${bone[@]}") t=$(median "${btwo[@]}")
    echo "$kind before: one target ${o} s (runs: ${bone[*]}), two targets ${t} s (runs: ${btwo[*]}), two/one: $(ratio "$t" "$o")"
    o=$(median "${one[@]}") t=$(median "${two[@]}")
  fi
  echo "$kind: one target ${o} s (runs: ${one[*]}), two targets ${t} s (runs: ${two[*]}), two/one: $(ratio "$t" "$o")"
  if [ "$kind" = raw ] && [ -z "${BENCH_WRITE_RATE:-}" ]; then
    o=$(median "${dd1[@]}") t=$(median "${dd2[@]}")
    echo "$kind storage (dd bs=1M): one target ${o} s (runs: ${dd1[*]}), two side by side ${t} s (runs: ${dd2[*]}), two/one: $(ratio "$t" "$o")"
  fi
done
