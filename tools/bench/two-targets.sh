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
  bench_reset
  if [ -n "${BENCH_BEFORE:-}" ]; then
    bench_contender bone "$w/t.img" "$disk" before "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "${mode[@]}"
    bench_contender btwo "$w/t.img $w/t2.img" "$disk" \
      before "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "$w/t2.img" "${mode[@]}"
  fi
  bench_contender one "$w/t.img" "$disk" "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "${mode[@]}"
  bench_contender two "$w/t.img $w/t2.img" "$disk" \
    "$root/tools/diskclone.sh" "$w/$kind.img" "$w/t.img" "$w/t2.img" "${mode[@]}"
  storage=
  if [ "$kind" = raw ] && [ -z "${BENCH_WRITE_RATE:-}" ]; then
    storage=yes
    bench_contender dd1 "$w/t.img" "$disk" dd if="$w/$kind.img" of="$w/t.img" bs=1M conv=notrunc status=none
    bench_contender dd2 "$w/t.img $w/t2.img" "$disk" bash -c 'dd if="$1" of="$2" bs=1M conv=notrunc status=none &
        dd if="$1" of="$3" bs=1M conv=notrunc status=none || exit 1; wait $!' \
      - "$w/$kind.img" "$w/t.img" "$w/t2.img"
  fi
  bench_race
  runs() { echo "${bench_times[$1]% }"; }
  if [ -n "${BENCH_BEFORE:-}" ]; then
    o=$(bench_median bone) t=$(bench_median btwo)
    echo "$kind before: one target ${o} s (runs: $(runs bone)), two targets ${t} s (runs: $(runs btwo)), two/one: $(ratio "$t" "$o")"
  fi
  o=$(bench_median one) t=$(bench_median two)
  echo "$kind: one target ${o} s (runs: $(runs one)), two targets ${t} s (runs: $(runs two)), two/one: $(ratio "$t" "$o")"
  if [ -n "$storage" ]; then
    o=$(bench_median dd1) t=$(bench_median dd2)
    echo "$kind storage (dd bs=1M): one target ${o} s (runs: $(runs dd1)), two side by side ${t} s (runs: $(runs dd2)), two/one: $(ratio "$t" "$o")"
  fi
done
