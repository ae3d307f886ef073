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
if [ -n "${BENCH_BEFORE:-}" ]; then
  bench_contender prior "$w/t.img" "$size" before "$root/tools/diskclone.sh" "$image" "$w/t.img"
fi
bench_contender ours "$w/t.img" "$size" "$root/tools/diskclone.sh" "$image" "$w/t.img"
bench_contender plain "$w/t.img" "$size" dd if="$image" of="$w/t.img" bs=1M conv=notrunc status=none
bench_race
h=$(bench_median ours) d=$(bench_median plain)
if [ -n "${BENCH_BEFORE:-}" ]; then
  b=$(bench_median prior)
  echo "harness before median: ${b} s (runs: ${bench_times[prior]% }), before/dd: $(ratio "$b" "$d")"
fi
echo "harness median: ${h} s (runs: ${bench_times[ours]% })"
echo "dd bs=1M median: ${d} s (runs: ${bench_times[plain]% })"
echo "ratio harness/dd: $(ratio "$h" "$d")"
