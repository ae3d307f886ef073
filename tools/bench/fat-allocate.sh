#!/usr/bin/env bash
# Chain allocation on a fragmented FAT32 target, as Bayrunner's FAT layout does it for every file:
# a table for a 4 GiB volume of 4 KiB clusters with every other cluster free, then 1,000 chains of
# 1 MiB. Builds tools/bench/fatallocate.cpp natively (g++ -O2) with the tree's FAT table code, and with
# BENCH_BEFORE_REV=REV a second time with that revision's clone/fat/fattable.cpp as "before". A contender
# stops after BENCH_ALLOC_SECONDS (default 120) and reports the files it placed by then.
#   BENCH_VOLUME_MIB (4096), BENCH_CLUSTER (4096), BENCH_FILES (1000), BENCH_FILE_MIB (1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/fat-allocate.XXXXXX)
trap 'rm -rf "$work"' EXIT

build() {  # OUT FATTABLE.cpp
  g++ -std=c++17 -O2 -I"$root" -I"$root/tests/native/compat" -include "$root/tests/native/compat/msvcrt.h" \
    -o "$1" "$root/tools/bench/fatallocate.cpp" "$2" "$root/clone/core/runlist.cpp" "$root/clone/core/bitmap.cpp"
}

args=("${BENCH_VOLUME_MIB:-4096}" "${BENCH_CLUSTER:-4096}" "${BENCH_FILES:-1000}" "${BENCH_FILE_MIB:-1}"
      "${BENCH_ALLOC_SECONDS:-120}")
echo "machine load before the runs: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
echo "FAT32 ${args[0]} MiB, ${args[1]}-byte clusters, every other one free; ${args[2]} files of ${args[3]} MiB"
if [ -n "${BENCH_BEFORE_REV:-}" ]; then
  git -C "$root" show "$BENCH_BEFORE_REV:clone/fat/fattable.cpp" >"$work/fattable-before.cpp"
  build "$work/before" "$work/fattable-before.cpp"
  echo "before ($BENCH_BEFORE_REV): $("$work/before" "${args[@]}")"
fi
build "$work/now" "$root/clone/fat/fattable.cpp"
echo "now: $("$work/now" "${args[@]}")"
