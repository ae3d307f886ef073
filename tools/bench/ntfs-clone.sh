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

bench_harness_contenders "$w/source.img" "$w/t.img" "$disk"
bench_contender pc "$w/tp.img" "$part" partclone.ntfs -q -b -s "$w/part.img" -O "$w/tp.img"
bench_contender nc "$w/tp.img" "$part" ntfsclone -q --overwrite "$w/tp.img" "$w/part.img"
bench_contender dd "$w/tp.img" "$part" dd if="$w/part.img" of="$w/tp.img" bs=1M conv=notrunc status=none
bench_race
bench_line fast "ours, fast mode"
bench_line slow "ours, without fast"
bench_line pc "partclone.ntfs"
bench_line nc "ntfsclone"
bench_line dd "dd bs=1M partition"
bench_harness_ratios pc partclone nc ntfsclone
peak_memory "$w/source.img" --fast
