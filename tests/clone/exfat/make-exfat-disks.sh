#!/usr/bin/env bash
# Builds the exFAT clone test disks in OUTDIR, filled through mount.exfat-fuse on a loop device:
#   exfatmbr.img      MBR, 80 MiB: one exFAT partition of 64 MiB at sector 2048 holding nested folders,
#                     long and CJK names, a folder of 200 files, an empty folder, a folder of 0 bytes
#                     (no cluster at all), an empty file, a
#                     fragmented file, files stored without a FAT chain (the driver's way for
#                     contiguous files), a file whose chain is longer than its size, a folder to exclude
#                     by path, PAGEFILE.SYS and $RECYCLE.BIN in the root.
#   exfat4k.img       the same tree in an exFAT of 4096-byte sectors on a disk of 4096-byte sectors.
#   exfatdamaged.img  the same with the set checksum of \Documents\report.bin damaged, and the file entry
#                     of \Documents\Deeper\Deepest\note.txt lost (its stream and name entries left).
set -euo pipefail
out=${1:?usage: make-exfat-disks.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/fixture-lib.sh"
fixture_begin "$out"
cd "$out"
tmp=$fx_tmp
export LC_ALL=C.UTF-8
data() { fx_data "$@"; }

# Makes an exFAT in file PART (on a loop device of SECTOR-byte sectors) and fills it: fill PART SECTOR.
fill() {
  local part=$1 sector=$2 m=$fx_mnt
  truncate -s 64M "$part"
  # Formatted on a loop device as a disk would be (straight on the file when none is free, 512-byte
  # sectors only), and filled through it.
  fx_attach "$part" "$sector"
  mkfs.exfat -L EXFATSRC "$fx_target" >/dev/null
  fx_mount exfat "$part" "$sector"
  # Fragmented: two files around a gap that the third one fills and runs past.
  data 20000 1 >"$m/gap.bin"
  data 20000 2 >"$m/keep.bin"
  rm "$m/gap.bin"
  data 50000 3 >"$m/fragmented.bin"
  mkdir -p "$m/Documents/Deeper/Deepest" "$m/Empty" "$m/Zero bytes" "$m/Many" "$m/Excluded" "$m/\$RECYCLE.BIN" "$m/中文文件夹"
  data 100000 4 >"$m/Documents/report.bin"
  data 3000 5 >"$m/Documents/Deeper/Deepest/note.txt"
  data 7000 6 >"$m/A file with a rather long name that goes well beyond eight characters.txt"
  data 5000 7 >"$m/日本語のファイル名.txt"
  data 4000 8 >"$m/中文文件夹/说明.txt"
  data 12345 9 >"$m/longchain.bin"
  data 3000 10 >"$m/Excluded/secret.bin"
  data 800 11 >"$m/\$RECYCLE.BIN/deleted.txt"
  data 9000 12 >"$m/PAGEFILE.SYS"
  : >"$m/empty.txt"
  for i in $(seq 1 200); do printf 'file %d of many\n' "$i" >"$m/Many/entry number $i.txt"; done
  fx_unmount
  python3 "$here/exfatpatch.py" "$part" longchain longchain.bin
  python3 "$here/exfatpatch.py" "$part" zerofolder "Zero bytes"
}

part=$tmp/part.img
fill "$part" 512

rm -f exfatmbr.img
truncate -s 80M exfatmbr.img
fx_table exfatmbr.img <<'SF'
label: dos
label-id: 0x0e0fa700
start=2048, size=131072, type=7
SF
fx_place exfatmbr.img "$part" 2048

python3 "$here/exfatpatch.py" "$part" badchecksum Documents/report.bin
python3 "$here/exfatpatch.py" "$part" nofileentry Documents/Deeper/Deepest/note.txt
cp exfatmbr.img exfatdamaged.img
fx_place exfatdamaged.img "$part" 2048

# exfat4k.img: the same tree in an exFAT of 4096-byte sectors, on a disk of 4096-byte sectors; its MBR
# is written by hand (sfdisk counts an image file in 512-byte sectors): one entry from sector 256.
fill "$tmp/part4k.img" 4096
rm -f exfat4k.img
truncate -s 80M exfat4k.img
fx_mbr_entry exfat4k.img 0 0x07 256 16384
fx_mbr_seal exfat4k.img 4b344b34
fx_place exfat4k.img "$tmp/part4k.img" 256 4096
