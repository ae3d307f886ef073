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
# shellcheck source=tools/bench/scale-lib.sh
. "$root/tools/bench/scale-lib.sh"

# shellcheck source=tools/bench/fat32-volume.sh
. "$root/tools/bench/fat32-volume.sh"

scale_bench
