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
mkdir -p "$out"
"$(dirname "$0")/../../../tools/lib/release-mounts.sh" "$out"
cd "$out"
tmp=$(mktemp -d "$out/.build.XXXXXX")
dev=
cleanup() {
  mountpoint -q "$tmp/m" 2>/dev/null && umount "$tmp/m"
  [ -z "$dev" ] || losetup -d "$dev" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
export LC_ALL=C.UTF-8

# Deterministic bytes: N bytes of pattern SEED.
data() { python3 -c "import sys,random; r=random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"; }

# Makes an exFAT in file PART (on a loop device of SECTOR-byte sectors) and fills it: fill PART SECTOR.
fill() {
  local part=$1 sector=$2 m=$tmp/m
  truncate -s 64M "$part"
  # On a loop device as a disk would be; straight on the file when no loop device is free (512-byte
  # sectors only).
  dev=$(losetup -b "$sector" -f --show "$part" 2>/dev/null) || dev=
  [ -n "$dev" ] || [ "$sector" = 512 ] || { echo "no loop device for $sector-byte sectors" >&2; exit 1; }
  mkfs.exfat -L EXFATSRC "${dev:-$part}" >/dev/null
  mount.exfat-fuse "${dev:-$part}" "$m"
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
  umount "$m"
  [ -z "$dev" ] || losetup -d "$dev"
  dev=
  python3 "$here/exfatpatch.py" "$part" longchain longchain.bin
  python3 "$here/exfatpatch.py" "$part" zerofolder "Zero bytes"
}

mkdir "$tmp/m"
part=$tmp/part.img
fill "$part" 512

rm -f exfatmbr.img
truncate -s 80M exfatmbr.img
sfdisk -q --no-reread exfatmbr.img <<'SF'
label: dos
label-id: 0x0e0fa700
start=2048, size=131072, type=7
SF
dd if="$part" of=exfatmbr.img bs=512 seek=2048 conv=notrunc,sparse status=none

python3 "$here/exfatpatch.py" "$part" badchecksum Documents/report.bin
python3 "$here/exfatpatch.py" "$part" nofileentry Documents/Deeper/Deepest/note.txt
cp exfatmbr.img exfatdamaged.img
dd if="$part" of=exfatdamaged.img bs=512 seek=2048 conv=notrunc,sparse status=none

# exfat4k.img: the same tree in an exFAT of 4096-byte sectors, on a disk of 4096-byte sectors; its MBR
# is written by hand (sfdisk counts an image file in 512-byte sectors): one entry from sector 256.
fill "$tmp/part4k.img" 4096
rm -f exfat4k.img
truncate -s 80M exfat4k.img
{ printf '\x00\xfe\xff\xff\x07\xfe\xff\xff'; printf '\x00\x01\x00\x00\x00\x40\x00\x00'; } |
  dd of=exfat4k.img bs=1 seek=446 conv=notrunc status=none
printf '\x4b\x34\x4b\x34' | dd of=exfat4k.img bs=1 seek=440 conv=notrunc status=none
printf '\x55\xaa' | dd of=exfat4k.img bs=1 seek=510 conv=notrunc status=none
dd if="$tmp/part4k.img" of=exfat4k.img bs=4096 seek=256 conv=notrunc,sparse status=none
