#!/usr/bin/env bash
# Builds the FAT clone test disks in OUTDIR:
#   fatmbr.img  MBR, 512-byte sectors: FAT12 primary, then an extended partition with a FAT16 and a
#               FAT32 logical partition (two EBRs).
#   fatgpt.img  GPT: one FAT32 EFI system partition.
# Every file system holds long names, a folder of 300 files, an empty folder, a volume label, a
# fragmented file (made by deleting between writes), a file to exclude by path, PAGEFILE.SYS and
# $RECYCLE.BIN in the root.
set -euo pipefail
out=${1:?usage: make-fat-disks.sh OUTDIR}
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
cd "$out"
tmp=$fx_tmp
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 LC_ALL=C.UTF-8

data() { fx_data "$@"; }

fill() {  # image
  local p=$1
  mmd -i "$p" ::/Documents ::/Documents/Deeper ::/Empty ::/Many ::/Excluded '::/$RECYCLE.BIN'
  data 70000 1 >"$tmp/a"; mcopy -i "$p" "$tmp/a" "::/A file with a rather long name.txt"
  data 1234 2 >"$tmp/b"; mcopy -i "$p" "$tmp/b" ::/README.TXT
  data 5000 3 >"$tmp/c"; mcopy -i "$p" "$tmp/c" "::/Documents/Deeper/Mixed Case Name.Data"
  data 3000 4 >"$tmp/d"; mcopy -i "$p" "$tmp/d" ::/Excluded/secret.bin
  data 800 5 >"$tmp/e"; mcopy -i "$p" "$tmp/e" '::/$RECYCLE.BIN/deleted.txt'
  data 9000 6 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/PAGEFILE.SYS
  : >"$tmp/empty"; mcopy -i "$p" "$tmp/empty" ::/Documents/empty.txt
  # Fragmented: two files around a gap that the third one fills and runs past.
  data 20000 7 >"$tmp/g1"; mcopy -i "$p" "$tmp/g1" ::/gap1.bin
  data 20000 8 >"$tmp/g2"; mcopy -i "$p" "$tmp/g2" ::/keep.bin
  mdel -i "$p" ::/gap1.bin
  # FAT32 allocators start at the FSInfo's next-free hint; point it back at the gap.
  if [ "$(dd if="$p" bs=1 skip=82 count=5 status=none)" = FAT32 ]; then
    printf '\x02\x00\x00\x00' | dd of="$p" bs=1 seek=$((512 + 492)) conv=notrunc status=none
  fi
  data 50000 9 >"$tmp/frag"; mcopy -i "$p" "$tmp/frag" ::/fragmented.bin
  (cd "$tmp/many" && mcopy -i "$p" entry\ number\ *.txt ::/Many/)
}

# The folder of 300 files every file system gets.
mkdir "$tmp/many"
python3 - "$tmp/many" <<'PY'
import sys
services = open("/etc/services", "rb").read()
for i in range(1, 301):
    with open("%s/entry number %d.txt" % (sys.argv[1], i), "wb") as f:
        f.write(b"file %d of many\n" % i + services[:i * 7])
PY

part() {  # file size-MiB label mkfs-options...
  local f=$1 mib=$2 label=$3
  shift 3
  rm -f "$f"
  truncate -s "${mib}M" "$f"
  mkfs.fat "$@" -n "$label" -i 12345678 "$f" >/dev/null
  fill "$f"
}

# MBR: FAT12 8 MiB at 2048; extended from 20480 holding FAT16 (24 MiB) and FAT32 (40 MiB).
rm -f fatmbr.img
truncate -s 96M fatmbr.img
fx_table fatmbr.img <<'SF'
label: dos
label-id: 0x0badf00d
start=2048, size=16384, type=1
start=20480, size=135168, type=f
start=22528, size=49152, type=6
start=73728, size=81920, type=c
SF
part "$tmp/p1" 8 FATTWELVE -F 12 -s 4 -h 2048
part "$tmp/p5" 24 FATSIXTEEN -F 16 -s 4 -h 22528
part "$tmp/p6" 40 FATTHIRTY2 -F 32 -s 1 -h 73728
fx_place fatmbr.img "$tmp/p1" 2048
fx_place fatmbr.img "$tmp/p5" 22528
fx_place fatmbr.img "$tmp/p6" 73728

# Where metadata and file data lie in each partition of fatmbr.img, for the metadata-read test:
#   partition-start folder-sector file-sector   (sectors of the partition)
first_sector() {
  istat -o "$1" fatmbr.img "$(ifind -o "$1" -n "$2" fatmbr.img)" | sed -n '/^Sectors:/{n;p}' | awk '{print $1}'
}
for s in 2048 22528 73728; do
  echo "$s $(first_sector $s Documents/Deeper) $(first_sector $s 'A file with a rather long name.txt')"
done >fatmbr-map.txt

# GPT: an EFI system partition, FAT32, 48 MiB.
rm -f fatgpt.img
truncate -s 64M fatgpt.img
fx_gpt fatgpt.img -U 5A5A5A5A-1111-2222-3333-444455556666 -n 1:2048:+48M -t 1:EF00 \
  -u 1:22222222-0000-0000-0000-000000000001
part "$tmp/esp" 48 EFISYSTEM -F 32 -s 1 -h 2048
fx_place fatgpt.img "$tmp/esp" 2048
# Windows writes the protective entry's size as all ones.
printf '\xff\xff\xff\xff' | dd of=fatgpt.img bs=1 seek=458 conv=notrunc status=none

# fatdamaged.img: MBR with one FAT16 partition (media 0xF0, marked in use) whose folders are damaged
# the ways a clone must survive: a zero-size file with a first cluster, a file whose chain is shorter
# than its size, a folder whose chain starts at a free cluster, a folder that contains itself, an
# entry after the end-of-folder mark, and a folder whose "." and ".." carry stray bits (case flags,
# attributes, the first cluster's high word) that leave them dot entries. fatdamaged-intact.img is
# the same file system undamaged.
rm -f fatdamaged.img
truncate -s 32M fatdamaged.img
fx_table fatdamaged.img <<'SF'
label: dos
label-id: 0x0dada000
start=2048, size=40960, type=6
SF
p=$tmp/dmg
rm -f "$p"
truncate -s 20M "$p"
mkfs.fat -F 16 -s 4 -M 0xF0 -n DAMAGED -i 87654321 -h 2048 "$p" >/dev/null
mmd -i "$p" ::/BADDIR ::/LOOPDIR ::/LOOPDIR/SELF ::/GOODDIR ::/DOTDIR
data 5000 11 >"$tmp/x"
for f in KEEP.BIN BADDIR/INSIDE.BIN LOOPDIR/INLOOP.BIN GOODDIR/FINE.BIN DOTDIR/DOTS.BIN; do mcopy -i "$p" "$tmp/x" "::/$f"; done
: >"$tmp/zero"; mcopy -i "$p" "$tmp/zero" ::/ZERO.TXT
data 3000 12 >"$tmp/s"; mcopy -i "$p" "$tmp/s" ::/SHORT.BIN
cp "$p" "$tmp/intact"
python3 - "$p" <<'PY'
import struct, sys
f = open(sys.argv[1], 'r+b')
boot = f.read(512)
bps, spc, res, nfats, rootents, spf = struct.unpack_from('<HBHBH', boot, 11) + (struct.unpack_from('<H', boot, 22)[0],)
fat = res * bps
root = (res + nfats * spf) * bps
data = root + rootents * 32
def entries(offset, count):
    for i in range(count):
        f.seek(offset + 32 * i)
        e = f.read(32)
        if e[0] == 0: return
        if e[11] != 0x0F and e[0] != 0xE5: yield offset + 32 * i, e
def find(offset, count, name):
    for at, e in entries(offset, count):
        if e[:11] == name: return at, e
    raise SystemExit('no ' + name.decode())
def cluster_at(c): return data + (c - 2) * spc * bps
keep_at, keep = find(root, rootents, b'KEEP    BIN')
keep_cluster = struct.unpack_from('<H', keep, 26)[0]
at, _ = find(root, rootents, b'ZERO    TXT'); f.seek(at + 26); f.write(struct.pack('<H', keep_cluster))
at, _ = find(root, rootents, b'SHORT   BIN'); f.seek(at + 28); f.write(struct.pack('<I', 100000))
at, _ = find(root, rootents, b'BADDIR     ')
free_cluster = 4000
f.seek(fat + 2 * free_cluster); assert f.read(2) == b'\0\0'
f.seek(at + 26); f.write(struct.pack('<H', free_cluster))
at, loop = find(root, rootents, b'LOOPDIR    ')
loop_cluster = struct.unpack_from('<H', loop, 26)[0]
self_at, _ = find(cluster_at(loop_cluster), spc * bps // 32, b'SELF       ')
f.seek(self_at + 26); f.write(struct.pack('<H', loop_cluster))
at, dots = find(root, rootents, b'DOTDIR     ')
dots_at = cluster_at(struct.unpack_from('<H', dots, 26)[0])
for offset, mask in ((12, 0x20), (32 + 12, 0x08), (32 + 11, 0x02), (32 + 20, 0x01)):
    f.seek(dots_at + offset); b = f.read(1)[0]; f.seek(dots_at + offset); f.write(bytes([b | mask]))
# A live-looking entry after the end of the root's entries.
last = max(a for a, _ in entries(root, rootents))
f.seek(last + 64); f.write(b'GHOST   TXT' + bytes([0x20]) + bytes(14) + struct.pack('<HI', keep_cluster, 5000))
# In use: the clean-shutdown bit of FAT entry 1 clear, in both FATs.
for n in range(nfats):
    f.seek(fat + n * spf * bps + 2); f.write(struct.pack('<H', 0x7FFF))
PY
fx_place fatdamaged.img "$p" 2048
cp fatdamaged.img fatdamaged-intact.img
fx_place fatdamaged-intact.img "$tmp/intact" 2048
