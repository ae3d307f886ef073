#!/usr/bin/env bash
# The metadata image end to end: check-metadata-image.sh DISK FIXTURES WORKDIR. The harness clones the
# disk with --exfat and --metadata-image; tools/metadata-extract.sh expands the image; sleuthkit's fls
# must then list, for every partition, exactly the tree of the source, while the data of the files
# (larger than an NTFS record can hold) reads as zeros. Records of NTFS that are not in use are no part
# of the tree and are not compared. The image must be smaller than the metadata it
# holds, and a truncated or damaged copy of it must be refused, not crash the reader.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
disk=${1:?usage: check-metadata-image.sh DISK FIXTURES WORKDIR}
fixtures=${2:?}
work=${3:?}/${disk%.img}
root=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

source=$fixtures/$disk
truncate -s "$(stat -c %s "$source")" "$work/target.img"
"$root/tools/diskclone.sh" "$source" "$work/target.img" --exfat --metadata-image "$work/image.zkv" >"$work/log.txt" 2>&1 ||
  { cat "$work/log.txt"; echo "the clone counted errors"; exit 1; }
cat "$work/log.txt"
line=$(grep '^Metadata image \[' "$work/log.txt") || { echo "no metadata image line"; exit 1; }
read -r size held < <(sed -E 's/^Metadata image \[([0-9]+)\] bytes, \[([0-9]+)\] bytes of metadata.*/\1 \2/' <<<"$line")
[ "$(stat -c %s "$work/image.zkv")" -eq "$size" ] || { echo "the image file is not $size bytes"; exit 1; }
[ "$size" -lt "$held" ] || { echo "the image ($size bytes) is not smaller than its metadata ($held bytes)"; exit 1; }

"$root/tools/metadata-extract.sh" "$work/image.zkv" "$work/expanded.img" ||
  { echo "metadata-extract failed"; exit 1; }
[ "$(stat -c %s "$work/expanded.img")" -eq "$(stat -c %s "$source")" ] || { echo "expanded image size"; exit 1; }

bad=0
# The partition tables came along: the MBR and its EBRs, or both GPT headers with their arrays.
table() { sfdisk -d "$1" | sed -e '/^device:/d' -e 's/^[^ ]*img\([0-9]*\) :/p\1 :/'; }
[ "$(table "$source")" = "$(table "$work/expanded.img")" ] || { table "$work/expanded.img"; echo "tables differ"; bad=1; }
if [ "$disk" = imggpt.img ]; then
  sgdisk -v "$work/expanded.img" | grep 'No problems found' >/dev/null || { sgdisk -v "$work/expanded.img"; echo "sgdisk -v"; bad=1; }
fi
while read -r d start kind; do
  [ "$d" = "$disk" ] || continue
  echo "== $kind at $start"
  # NTFS records that are not in use hold no file of the tree: sleuthkit's orphans are left out.
  fls -r -p -o "$start" "$source" | grep -v 'OrphanFiles/' >"$work/source.txt"
  fls -r -p -o "$start" "$work/expanded.img" 2>"$work/fls.err" | grep -v 'OrphanFiles/' >"$work/expanded.txt" || true
  diff "$work/source.txt" "$work/expanded.txt" >"$work/diff.txt" ||
    { head -20 "$work/diff.txt"; cat "$work/fls.err"; echo "$kind at $start: trees differ"; bad=1; continue; }
  grep -q 'Data/Many/file 60.bin' "$work/expanded.txt" || { echo "$kind at $start: tree incomplete"; bad=1; }
  rm -rf "$work/files"
  tsk_recover -a -o "$start" "$work/expanded.img" "$work/files" >/dev/null 2>&1 || true
  checked=0
  while IFS= read -r -d '' f; do
    cmp -s -n "$(stat -c %s "$f")" "$f" /dev/zero || { echo "$kind at $start: data of ${f#$work/files/} stored"; bad=1; }
    checked=$((checked + 1))
  done < <(find "$work/files/Data" "$work/files/top level file.bin" -type f -size +1k -print0 2>/dev/null)
  [ "$checked" -ge 60 ] || { echo "$kind at $start: only $checked files recovered"; bad=1; }
done <"$fixtures/parts.txt"

# Damaged copies: cut short, and with a block entry that points past the file.
head -c $(($(stat -c %s "$work/image.zkv") - 100)) "$work/image.zkv" >"$work/short.zkv"
cp "$work/image.zkv" "$work/wild.zkv"
python3 - "$work/wild.zkv" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
f.seek(-512, 2)
trailer = f.read(512)
index, = struct.unpack_from('<Q', trailer, 0x20)
f.seek(index + 8)
f.write(struct.pack('<Q', 1 << 40))
PY
for broken in short wild; do
  set +e
  "$root/tools/metadata-extract.sh" "$work/$broken.zkv" "$work/$broken.img" >"$work/$broken.txt" 2>&1
  rc=$?
  set -e
  cat "$work/$broken.txt"
  [ "$rc" -eq 1 ] && grep -q '^\*\* Open metadata image fail' "$work/$broken.txt" ||
    { echo "the $broken image was not refused (exit $rc)"; bad=1; }
done
[ "$bad" -eq 0 ] && echo "$disk: the metadata image holds every tree and no file data"
exit "$bad"
