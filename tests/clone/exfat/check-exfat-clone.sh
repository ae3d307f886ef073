#!/usr/bin/env bash
# One end-to-end exFAT clone with the harness (--exfat), judged by tools we did not write.
#   check-exfat-clone.sh CASE FIXTURES WORKDIR
# The target partition must pass fsck.exfat -n, list the source's tree (sleuthkit's fls) minus the
# excluded and built-in excluded items, hold the same file contents (tsk_recover, diff -r), keep every
# file's data in one run with a FAT chain exactly as long as its size needs, and carry a clean boot
# region (not dirty, percent in use filled in). Without --exfat (case raw) the partition is copied
# byte for byte; a cancelled clone (case cancel) leaves the boot regions and the FAT unwritten.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
case_name=${1:?usage: check-exfat-clone.sh CASE FIXTURES WORKDIR}
fixtures=${2:?}
work=${3:?}/$case_name
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

# Sectors of the disk (ss), the source partition's start and size (s, sn) and the target's (t, n).
src=exfatmbr.img size=80M layout= excludes=() ss=512 s=2048 sn=131072 t=2048 n=131072 flags=(--exfat)
case $case_name in
  equal) ;;
  larger) size=160M layout="2048:300000" n=300000 ;;
  smaller) size=40M layout="2048:65536" n=65536 ;;
  exclude) excludes=(--exclude '\Excluded\' --exclude '\keep.bin') ;;
  damaged) src=exfatdamaged.img ;;
  raw) flags=() ;;
  cancel) flags+=(--abort-after 150000) ;;
  sector4k) src=exfat4k.img ss=4096 s=256 sn=16384 t=256 n=16384
            flags+=(--source-sector-size 4096 --target-sector-size 4096) ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

source=$fixtures/$src
target=$work/target.img
truncate -s "$size" "$target"
args=("${flags[@]}")
[ -z "$layout" ] || args+=(--layout "$layout")
args+=("${excludes[@]}")
set +e
"$root/tools/diskclone.sh" "$source" "$target" "${args[@]}" >"$work/log.txt" 2>&1
rc=$?
set -e
cat "$work/log.txt"

if [ "$case_name" = raw ]; then
  [ "$rc" -eq 0 ] || { echo "the clone exited $rc"; exit 1; }
  cmp -n $((sn * ss)) -i $((s * ss)):$((t * ss)) "$source" "$target" ||
    { echo "the raw copy differs"; exit 1; }
  echo "raw: the partition was copied byte for byte"
  exit 0
fi

if [ "$case_name" = cancel ]; then
  # Stopped among the files: the boot regions, the FAT and the root are never written, so the target
  # holds no file system that could be taken for a finished one.
  [ "$rc" -eq 1 ] || { echo "the cancelled clone exited $rc"; exit 1; }
  grep -q '^\*\* Clone Aborted, Error(1223)' "$work/log.txt" || { echo "no Clone Aborted line"; exit 1; }
  fat=$(python3 -c "import struct; b=open('$source','rb').read(2048*512+512)[2048*512:]; print(struct.unpack_from('<I', b, 80)[0])")
  if [ -n "$(dd if="$target" bs=512 skip="$t" count=$((fat + 64)) status=none | tr -d '\0' | head -c 1)" ]; then
    echo "the cancelled partition's boot regions or FAT were written"; exit 1
  fi
  echo "cancel: nothing of the file system's metadata written"
  exit 0
fi

if [ "$case_name" = damaged ]; then
  # The damaged set is left out with a line naming it and what is wrong with it, and counted.
  [ "$rc" -eq 1 ] || { echo "the damaged clone exited $rc"; exit 1; }
  for line in '** [\Documents\report.bin] - FDT copy - entry damaged, left out (set checksum)' \
              '** [\Documents\Deeper\Deepest\note.txt] - FDT copy - entry damaged, left out (no file entry)'; do
    grep -q -x -F -- "$line" "$work/log.txt" || { echo "no line: $line"; exit 1; }
  done
  # Judged against the file system before it was damaged, without that file.
  source=$fixtures/exfatmbr.img
else
  [ "$rc" -eq 0 ] || { echo "the clone counted errors"; exit 1; }
fi

bad=0
dd if="$target" of="$work/part.img" bs="$ss" skip="$t" count="$n" status=none
fsck.exfat -n "$work/part.img" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; echo "fsck.exfat failed"; bad=1; }
grep -q ': clean\.' "$work/fsck.txt" || { cat "$work/fsck.txt"; echo "fsck.exfat does not call it clean"; bad=1; }

# Lines of fls without inode numbers; sleuthkit's virtual files left out. Offsets in disk sectors.
tree() {
  fls -r -p -u -b "$ss" -o "$2" "$1" | grep -v -e '^[vV]/[vV] ' | sed -E 's/^([^ ]+) [0-9]+:\t/\1 /' | sort
}
drop() {
  local pattern='^(r/r|d/d) (PAGEFILE\.SYS|\$RECYCLE\.BIN)(/|$)'
  [ ${#excludes[@]} -eq 0 ] || pattern="$pattern|^(r/r|d/d) (Excluded|keep\.bin)(/|$)"
  [ "$case_name" != damaged ] || pattern="$pattern|^r/r Documents/(report\.bin|Deeper/Deepest/note\.txt)$"
  grep -v -E "$pattern"
}
tree "$source" "$s" | drop >"$work/expected.txt"
tree "$target" "$t" >"$work/actual.txt"
diff "$work/expected.txt" "$work/actual.txt" || { echo "trees differ"; bad=1; }

rm -rf "$work/src" "$work/dst"
tsk_recover -a -b "$ss" -o "$s" "$source" "$work/src" >/dev/null
tsk_recover -a -b "$ss" -o "$t" "$target" "$work/dst" >/dev/null
# The allocation bitmap is the target's own.
rm -rf "$work/src/PAGEFILE.SYS" "$work/src/\$RECYCLE.BIN" "$work/src/\$ALLOC_BITMAP" "$work/dst/\$ALLOC_BITMAP"
[ ${#excludes[@]} -eq 0 ] || rm -rf "$work/src/Excluded" "$work/src/keep.bin"
[ "$case_name" != damaged ] || rm -f "$work/src/Documents/report.bin" "$work/src/Documents/Deeper/Deepest/note.txt"
# tsk_recover makes folders only for the files it writes.
find "$work/src" -type d -empty -delete
diff -r "$work/src" "$work/dst" || { echo "contents differ"; bad=1; }

# Every stream in one run, chained on the FAT exactly as far as its size needs.
python3 "$here/exfatpatch.py" "$work/part.img" list >"$work/streams.txt"
awk '{ for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
       if (f["runs"] > 1 || f["nofatchain"] == "True" || f["chain"] != f["clusters"]) { print "bad stream: " $0; bad = 1 } }
     END { exit bad }' FS='\t| ' "$work/streams.txt" || bad=1

# The boot region: the layout of this partition, clean, with the share of the heap in use.
python3 - "$work/part.img" "$t" "$n" "$here" <<'PY' || bad=1
import struct, sys
img, start, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
from exfatpatch import Volume
f = open(img, 'rb')
bps = 1 << f.read(512)[108]
f.seek(0)
main, backup = f.read(bps * 12), f.read(bps * 12)
assert main == backup, 'backup boot region differs from the main one'
offset, length = struct.unpack_from('<QQ', main, 64)
flags, = struct.unpack_from('<H', main, 106)
assert offset == start, f'partition offset {offset}'
assert length == total, f'volume length {length}'
assert flags & 3 == 0, f'volume flags {flags:#x}'
v = Volume(img)
used = v.bitmap_used()
assert main[112] == used * 100 // v.count, f'percent in use {main[112]}, {used} of {v.count} clusters used'
PY
[ "$bad" -eq 0 ] && echo "$case_name: the exFAT partition checks out"
exit "$bad"
