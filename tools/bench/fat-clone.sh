#!/usr/bin/env bash
# FAT32 clone against its peer: a 4 GiB MBR disk with one FAT32 partition holding the NTFS benchmark's
# mix (300 large random files, 20,000 small ones, written with mtools) cloned with the harness in fast
# mode and without, against `partclone.fat32 -b -O` partition to partition and `dd bs=1M` of the
# partition. Runs alternate, page cache dropped before each; prints medians and ratios.
# Needs root and about 16 GiB of free space. BENCH_RUNS, BENCH_IMAGES: see common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone mtools dosfstools

w=$bench_work
make_disk fat32 "$w/source.img" "$w/part.img"
bench_warm=("$w/source.img" "$w/part.img")
disk=$(stat -L -c %s "$w/source.img")
part=$(stat -L -c %s "$w/part.img")
load_line

bench_harness_contenders "$w/source.img" "$w/t.img" "$disk"
bench_contender pc "$w/tp.img" "$part" partclone.fat32 -q -b -s "$w/part.img" -O "$w/tp.img"
bench_contender dd "$w/tp.img" "$part" dd if="$w/part.img" of="$w/tp.img" bs=1M conv=notrunc status=none
bench_race
bench_line fast "ours, fast mode"
bench_line slow "ours, without fast"
bench_line pc "partclone.fat32"
bench_line dd "dd bs=1M partition"
bench_harness_ratios pc partclone
peak_memory "$w/source.img" --fast
