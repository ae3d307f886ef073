#!/usr/bin/env bash
# Where a clone's time goes: one clone of SOURCE.img with the harness (further arguments go to
# diskclone.sh, e.g. --fast), page cache dropped first, with every pread and pwrite of the program
# recorded (iolog.c, preloaded into Wine). Prints the run's seconds, then per thread and file the
# transfers, the seconds spent inside them and the MiB moved, and the size classes of the reads of
# the most-read file (the source image). A thread that spends most of the run inside its reads is
# waiting for the source. Needs root, g++'s C compiler and the source's size free in BENCH_TMP.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: io-profile.sh SOURCE.img [diskclone.sh options]" >&2; exit 2; }
. "$root/tools/bench/common.sh"

source=$1
shift
w=$bench_work
bench_warm=("$source")
gcc -O2 -shared -fPIC -o "$w/iolog.so" "$root/tools/bench/iolog.c" -ldl
mkdir -p "$w/io"
fresh "$w/t.img" "$(stat -L -c %s "$source")"
seconds=$(IOLOG_DIR=$w/io LD_PRELOAD=$w/iolog.so timed "$root/tools/diskclone.sh" "$source" "$w/t.img" "$@")
echo "clone: $seconds s"
python3 - "$w/io" <<'PY'
import collections, glob, os, sys
# The program's own record is the one that read the most.
best = None
for path in glob.glob(os.path.join(sys.argv[1], "io.*")):
    files, rows = {}, []
    for line in open(path):
        if line.startswith("#"):
            _, index, name = line.rstrip("\n").split(" ", 2)
            files[int(index)] = os.path.basename(name) or "?"
            continue
        start, secs, thread, f, kind, offset, n = line.split()
        rows.append((float(start), float(secs), int(thread), files.get(int(f), "?"), kind, int(n)))
    moved = sum(r[5] for r in rows if r[5] > 0)
    if best is None or moved > best[0]:
        best = (moved, rows)
if best is None:
    sys.exit("io-profile: no record was written")
rows = [r for r in best[1] if r[5] > 0]
t0 = min(r[0] for r in rows)
print("%-8s %-28s %4s %8s %9s %8s %8s %8s" % ("thread", "file", "kind", "count", "seconds", "MiB", "from", "to"))
groups = collections.defaultdict(list)
for r in rows:
    groups[(r[2], r[3], r[4])].append(r)
for (thread, name, kind), g in sorted(groups.items(), key=lambda x: min(r[0] for r in x[1])):
    if sum(r[5] for r in g) < 1 << 20:
        continue
    print("%-8d %-28s %4s %8d %9.3f %8d %8.3f %8.3f" % (thread, name[:28], kind, len(g), sum(r[1] for r in g),
          sum(r[5] for r in g) >> 20, min(r[0] for r in g) - t0, max(r[0] + r[1] for r in g) - t0))
reads = collections.Counter()
for r in rows:
    if r[4] == "R":
        reads[r[3]] += r[5]
source = reads.most_common(1)[0][0]
print("reads of %s by size:" % source)
classes = [("up to 4 KiB", 4 << 10), ("up to 64 KiB", 64 << 10), ("under 1 MiB", (1 << 20) - 1),
           ("1 MiB", 1 << 20), ("over 1 MiB", 1 << 62)]
sized = collections.defaultdict(list)
for r in rows:
    if r[4] == "R" and r[3] == source:
        sized[next(label for label, limit in classes if r[5] <= limit)].append(r)
for label, _ in classes:
    g = sized[label]
    if g:
        secs = sum(r[1] for r in g)
        mib = sum(r[5] for r in g) / 1048576
        print("  %-13s %8d reads %9.3f s %8.0f MiB %6.0f MB/s" % (label, len(g), secs, mib, mib * 1.048576 / secs if secs else 0))
PY
