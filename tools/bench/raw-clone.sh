#!/usr/bin/env bash
# Raw clone throughput: the harness against `dd bs=1M` on the same disk image, alternately, page cache
# dropped before each run: the 4 GiB raw disk of common.sh (random data in a partition of unknown type)
# unless IMAGE is given. Prints the medians and the ratio harness / dd.
# BENCH_RUNS, BENCH_IMAGES, BENCH_TMP, BENCH_BEFORE: see common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"

w=$bench_work
image=${1:-}
if [ -z "$image" ]; then
  make_disk raw "$w/raw.img" "$w/raw-part.img"
  image=$w/raw.img
fi
size=$(stat -L -c %s "$image")
bench_warm=("$image")
load_line
ours=() prior=() plain=()
for run in $(seq 1 "$bench_runs"); do
  if [ -n "${BENCH_BEFORE:-}" ]; then
    fresh "$w/t.img" "$size"
    prior+=("$(timed before "$root/tools/diskclone.sh" "$image" "$w/t.img")")
  fi
  fresh "$w/t.img" "$size"
  ours+=("$(timed "$root/tools/diskclone.sh" "$image" "$w/t.img")")
  fresh "$w/t.img" "$size"
  plain+=("$(timed dd if="$image" of="$w/t.img" bs=1M conv=notrunc status=none)")
  drop_targets "$w/t.img"
done
h=$(median "${ours[@]}") d=$(median "${plain[@]}")
if [ -n "${BENCH_BEFORE:-}" ]; then
  b=$(median "${prior[@]}")
  echo "harness before median: ${b} s (runs: ${prior[*]}), before/dd: $(ratio "$b" "$d")"
fi
echo "harness median: ${h} s (runs: ${ours[*]})"
echo "dd bs=1M median: ${d} s (runs: ${plain[*]})"
echo "ratio harness/dd: $(ratio "$h" "$d")"
