#!/usr/bin/env bash
# NTFS clone by file count: MBR disks (BENCH_DISK_GIB, default 4) with one NTFS partition holding the
# same data in 20,000, 150,000 and 300,000 files (bench/ntfs-tree.py through one ntfs-3g mount: 300
# fragmented files of 1 MiB, 600 MiB in small files in folders of 10 to 5,000 entries, hard links,
# named streams), written in folder order and shuffled, each cloned with the harness in fast mode and
# without, against `partclone.ntfs -b -O` and `ntfsclone --overwrite`; medians, ms per 1,000 files, the
# peak working set of each built architecture, and each contender's reads of its source (requests and
# seeks: ours from the emulator's trace, the peers' from strace, one untimed run each). Then the fast
# clone again with the source on the emulator's spinning disk (BENCH_SPIN), against a single pass over
# the used clusters: the peer's reads as that disk would take them. The clone of the largest volume is
# judged once per order (ntfsfix -n, ntfsresize -i -f -P, the `fls -r` tree and the `tsk_recover`
# contents against the source's). Two tables at the end.
#   BENCH_SCALE="N..."  the file counts (default "20000 150000 300000")
#   BENCH_ORDERS="..."  ordered, shuffled or both (the default)
#   BENCH_SHUFFLED=1    shuffled only (ntfs-tree.py --shuffled): each folder's records lie all over the
#                       MFT, its files' data all over the disk, and the second names go into other folders
#   BENCH_CACHE=DIR     the made volumes are kept there (default /var/tmp/zerk-bench-cache) and made
#                       again only when the generator changes
#   BENCH_JUDGE=0       no judging
#   BENCH_BEFORE=EXE    adds that build in fast mode as a contender "before" (see common.sh), and checks
#                       that ours gives its target images byte for byte (fast and normal mode, one
#                       target and two)
#   BENCH_SPIN          the spinning disk (common.sh); empty: no rows on it
# Needs root and about 8 GiB of free space per volume beside the cache. BENCH_RUNS, BENCH_TMP: common.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/bench/common.sh"
bench_need partclone ntfs-3g sleuthkit strace
# shellcheck source=tools/bench/scale-lib.sh
. "$root/tools/bench/scale-lib.sh"

# shellcheck source=tools/bench/ntfs-volume.sh
. "$root/tools/bench/ntfs-volume.sh"

scale_bench
