#!/usr/bin/env bash
# Builds the disks of the six-bay copy tests in OUTDIR (sparse image files, one MBR partition at 1 MiB):
#   fatsrc.img   FAT32, 512-byte clusters: the sizes around the cluster sizes, 8 MiB, 20 MiB, a fragmented
#                file, long and deep names, PAGEFILE.SYS in a subfolder.
#   ntfssrc.img  NTFS, 4 KiB clusters: sizes, a sparse file, CJK and deep names, a 4.2 GiB sparse file.
#   fat12.img fat16.img fat32.img fat32big.img ntfs.img: empty targets of other cluster sizes.
#   fatsrc4k.img ntfs4k.img: FAT32 source and NTFS target on disks of 4 KiB sectors.
#   ntfsfrag.img: nearly full NTFS with frag.bin (about 8 MiB) behind a non-resident attribute list;
#   fragsrc.img: FAT32 source with a larger FRAG.BIN.
#   ntfsmulti.img: multi.bin and links.bin held in several records; multismall.img, multilarge.img,
#                multiequal.img: FAT32 sources with a smaller, larger and equal-cluster MULTI.BIN.
#   fat16old.img: FAT16 target already holding larger and equal files of the source's names, and a file
#                the copy does not select.
#   oversrc.img (FAT32), oversrcntfs.img (NTFS): the new files of the overwrite table (over.txt, lines
#                NAME OLD-SIZE NEW-SIZE); ntfsold.img, fat12old.img, fat16over.img, fat32old.img: targets of
#                4 KiB clusters holding the old files of its names; ntfsold.img also holds PACKED.BIN,
#                compressed in its uncompressed root, and oversrc.img a new PACKED.BIN.
#   ntfssplit.img: NTFS of 512-byte clusters whose folder D has index records (4 KiB) split between runs
#                of its index allocation, written into the holes of a nearly full volume.
#   sums.txt: md5sum's lines of the sources whose bytes the cases prove unchanged, made once here.
set -euo pipefail
out=${1:?usage: make-bay-disks.sh OUTDIR}
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
cd "$out"
tmp=$fx_tmp mnt=$fx_mnt
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
data() { fx_data "$@"; }

disk() {  # image size type
  rm -f "$1"
  truncate -s "$2" "$1"
  printf 'label: dos\nstart=2048, type=%s\n' "$3" | fx_table "$1"
}

fat() {  # image size bits sectors-per-cluster
  disk "$1" "$2" "$([ "$3" = 32 ] && echo c || echo 6)"
  mkfs.fat -F "$3" -s "$4" -i 12345678 --offset 2048 "$1" >/dev/null
}

ntfs() {  # image size cluster-bytes
  disk "$1" "$2" 7
  fx_attach_at "$1" 1048576
  mkfs.ntfs -Q -F -c "$3" -s 512 "$fx_dev" >/dev/null 2>&1
}

# The FAT32 source.
fat fatsrc.img 100M 32 1
p=fatsrc.img@@1M
sizes=(0 1 511 512 513 1024 1025 4095 4096 4097 8388608 8388609 20971520)
# Names that fit 8.3 are upper case: the FUSE driver of the tests ignores the lower-case flags.
mmd -i "$p" ::/SIZES "::/A folder with a long name" ::/D1 ::/D1/D2 ::/D1/D2/D3 ::/D1/D2/D3/D4 ::/D1/D2/D3/D4/D5 ::/SUB
# Made once: the NTFS source holds the same files.
for i in "${!sizes[@]}"; do
  data "${sizes[$i]}" "$i" >"$tmp/size$i"
  mcopy -i "$p" "$tmp/size$i" "::/SIZES/Size-${sizes[$i]}.bin"
done
data 70000 40 >"$tmp/f"; mcopy -i "$p" "$tmp/f" "::/A folder with a long name/A file with a rather long name.data"
data 30000 41 >"$tmp/f"; mcopy -i "$p" "$tmp/f" "::/D1/D2/D3/D4/D5/deep file.bin"
data 9000 42 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/SUB/PAGEFILE.SYS
# Fragmented: a file written into a gap left between two others, running past it.
data 20000 43 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/gap.bin
data 20000 44 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/KEEP.BIN
mdel -i "$p" ::/gap.bin
printf '\x02\x00\x00\x00' | dd of=fatsrc.img bs=1 seek=$((1048576 + 512 + 492)) conv=notrunc status=none
data 60000 45 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/fragmented.bin

# The NTFS source, written by ntfs-3g.
ntfs ntfssrc.img 128M 4096
fx_mount ntfs "$fx_dev"
mkdir -p "$mnt/sizes" "$mnt/长名字的文件夹/深/更深" "$mnt/d1/d2/d3/d4/d5"
for i in "${!sizes[@]}"; do cp "$tmp/size$i" "$mnt/sizes/size-${sizes[$i]}.bin"; done
data 3000 50 >"$mnt/长名字的文件夹/深/更深/文件.bin"
data 50000 51 >"$mnt/d1/d2/d3/d4/d5/deep file.bin"
truncate -s 10M "$mnt/sparse.bin"
data 131072 52 | dd of="$mnt/sparse.bin" bs=64K seek=40 conv=notrunc status=none
truncate -s 4200M "$mnt/huge.bin"
data 4096 53 | dd of="$mnt/huge.bin" bs=4096 seek=1000 conv=notrunc status=none
fx_unmount

# Targets.
fat fat12.img 16M 12 8
fat fat16.img 128M 16 8
fat fat32.img 300M 32 8
fat fat32big.img 5G 32 8
ntfs ntfs.img 128M 4096; fx_detach
fat fat16old.img 128M 16 4
p=fat16old.img@@1M
mmd -i "$p" ::/SIZES
data 30000000 60 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/SIZES/Size-8388608.bin
data 8388609 61 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/SIZES/Size-8388609.bin
data 100000 62 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/SIZES/Size-4097.bin
data 12345 63 >"$tmp/f"; mcopy -i "$p" "$tmp/f" ::/UNTOUCH.BIN
# Disks of 4 KiB sectors: their tables count in 4 KiB sectors (the partition still starts at 1 MiB).
disk4k() {  # image size
  rm -f "$1"
  truncate -s "$2" "$1"
  printf 'label: dos\nstart=256, size=%d, type=%s\n' $(( ($(stat -c %s "$1") - 1048576) / 4096 )) "$3" |
    fx_table "$1" 2>/dev/null
  fx_attach_at "$1" 1048576
}
disk4k fatsrc4k.img 300M c
mkfs.fat -F 32 -S 4096 -s 1 "$fx_dev" >/dev/null
fx_detach
p=fatsrc4k.img@@1M
mmd -i "$p" ::/SIZES
for s in 1000 1025 4097 8388609; do data "$s" "$s" >"$tmp/f"; mcopy -i "$p" "$tmp/f" "::/SIZES/Size-$s.bin"; done
disk4k ntfs4k.img 128M 7
mkfs.ntfs -Q -F -c 4096 -s 4096 "$fx_dev" >/dev/null 2>&1
fx_detach
# A nearly full NTFS volume whose frag.bin lies in a thousand pieces between small files, so that
# its $DATA spans several records behind a non-resident attribute list; and a FAT32 source with a
# larger FRAG.BIN to overwrite it.
ntfs ntfsfrag.img 25M 4096
fx_mount ntfs "$fx_dev"
(python3 - "$mnt" <<'PY'
import ctypes, os, random, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
m = sys.argv[1]
n = 0
try:
    while os.path.ismount(m):
        with open(os.path.join(m, 'f%05d' % n), 'wb') as f:
            f.write(b'x' * 4096)
        n += 1
except OSError:
    pass
for i in range(0, n, 2):
    try:
        os.remove(os.path.join(m, 'f%05d' % i))
    except OSError:
        pass
# The free space's first half lies in one piece: frag.bin takes nearly all of it.
st = os.statvfs(m)
r = random.Random(70)
count = st.f_bavail * st.f_frsize // 4096 - 24
with open(os.path.join(m, 'frag.bin'), 'wb') as f:
    for _ in range(count):
        f.write(r.randbytes(4096))
print(count * 4096)
PY
) >"$tmp/fragsize"

fx_unmount
fx_attach_at ntfsfrag.img 1048576
ntfsinfo -v -F frag.bin "$fx_dev" >"$tmp/info.txt"
fx_detach
grep -A3 'Dumping attribute \$ATTRIBUTE_LIST' "$tmp/info.txt" | grep -q 'Resident:.*No' ||
  { echo "frag.bin has no non-resident attribute list" >&2; exit 1; }
fat fragsrc.img 100M 32 1
data $(($(cat "$tmp/fragsize") + 16384)) 71 >"$tmp/f"; mcopy -i fragsrc.img@@1M "$tmp/f" ::/FRAG.BIN

# Targets held in several records. ntfsmulti.img: on a volume whose free space lies in single
# clusters, multi.bin has a cluster of data at every other cluster (about 600 runs) so that its
# $DATA spans the base and an extension record behind a non-resident attribute list; links.bin has
# twelve more names of 200 characters, which push its $FILE_NAMEs into a dozen extension records
# (ntfs-3g writes both lists non-resident). multismall/multilarge/multiequal.img: FAT32 sources with a smaller MULTI.BIN, a
# larger one (more records than before), one of the same clusters, and a larger LINKS.BIN.
ntfs ntfsmulti.img 16M 4096
fx_mount ntfs "$fx_dev"
python3 - "$mnt" <<'PY'
import ctypes, os, random, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
m = sys.argv[1]
r = random.Random(81)
with open(os.path.join(m, 'links.bin'), 'wb') as f:
    f.write(r.randbytes(20000))
for i in range(12):
    os.link(os.path.join(m, 'links.bin'), os.path.join(m, 'link %02d ' % i + 'n' * 190 + '.bin'))
# Room for the deletions' own index changes, given back first.
with open(os.path.join(m, 'reserve'), 'wb') as f:
    f.write(b'r' * 65536)
n = 0
try:
    while os.path.ismount(m):
        with open(os.path.join(m, 'h%05d' % n), 'wb') as f:
            f.write(b'h' * 4096)
        n += 1
except OSError:
    pass
os.remove(os.path.join(m, 'reserve'))
for i in range(0, n, 2):
    os.remove(os.path.join(m, 'h%05d' % i))
r = random.Random(80)
with open(os.path.join(m, 'multi.bin'), 'wb') as f:
    for i in range(300):
        f.seek(2 * i * 4096)
        f.write(r.randbytes(4096))
    f.truncate(600 * 4096 - 123)
PY
fx_unmount
fx_attach_at ntfsmulti.img 1048576
ntfsinfo -v -F multi.bin "$fx_dev" >"$tmp/multi.txt"
ntfsinfo -v -F links.bin "$fx_dev" >"$tmp/links.txt"
fx_detach
grep -A3 'Dumping attribute \$ATTRIBUTE_LIST' "$tmp/multi.txt" | grep -q 'Resident:.*No' &&
  [ "$(grep -c 'Dumping attribute \$DATA' "$tmp/multi.txt")" -ge 2 ] ||
  { echo "multi.bin's \$DATA does not span records behind a non-resident list" >&2; exit 1; }
[ "$(grep 'Dumping attribute \$FILE_NAME' "$tmp/links.txt" | sort -u | wc -l)" -ge 10 ] ||
  { echo "links.bin's names are not spread over extension records" >&2; exit 1; }
for s in small:40000 large:4500000 equal:2453600; do
  fat "multi${s%%:*}.img" 100M 32 1
  data "${s#*:}" 82 >"$tmp/f"; mcopy -i "multi${s%%:*}.img@@1M" "$tmp/f" ::/MULTI.BIN
  data 300000 83 >"$tmp/f"; mcopy -i "multi${s%%:*}.img@@1M" "$tmp/f" ::/LINKS.BIN
done

# Overwrites, each old size against its new one with 4 KiB clusters: the same cluster count smaller
# and larger, a resident NTFS file made non-resident, more and fewer clusters, the same size with
# other bytes, an empty file. New sizes stay above 1024 bytes: the dock copies them.
cat >over.txt <<'EOF'
SHRINK.BIN 6000 4097
GROW.BIN 4097 8000
RESIDENT.BIN 300 20000
MORE.BIN 5000 20000
LESS.BIN 20000 5000
EQUAL.BIN 8192 8192
EMPTY.BIN 0 3000
EOF
fat oversrc.img 100M 32 1
ntfs oversrcntfs.img 64M 4096
fx_mount ntfs "$fx_dev"
while read -r name old new; do
  data "$new" "$((new + 9))" >"$tmp/f"
  mcopy -i oversrc.img@@1M "$tmp/f" "::/$name"
  cp "$tmp/f" "$mnt/$name"
done <over.txt
fx_unmount
ntfs ntfsold.img 64M 4096
ntfs-3g -o compression "$fx_dev" "$mnt"
while read -r name old new; do data "$old" "$((old + 7))" >"$mnt/$name"; done <over.txt
# A compressed file in the uncompressed root: written in a folder marked for compression, moved out.
mkdir "$mnt/packing"
setfattr -h -v 0x00000810 -n system.ntfs_attrib_be "$mnt/packing"
python3 -c 'import sys; sys.stdout.buffer.write(b"compressible text " * 2000)' >"$mnt/packing/PACKED.BIN"
mv "$mnt/packing/PACKED.BIN" "$mnt/PACKED.BIN"
rmdir "$mnt/packing"
fx_unmount
data 30000 97 >"$tmp/f"
mcopy -i oversrc.img@@1M "$tmp/f" ::/PACKED.BIN
fat fat12old.img 16M 12 8
fat fat16over.img 128M 16 8
fat fat32old.img 300M 32 8
for img in fat12old.img fat16over.img fat32old.img; do
  while read -r name old new; do
    data "$old" "$((old + 7))" >"$tmp/f"
    mcopy -i "$img@@1M" "$tmp/f" "::/$name"
  done <over.txt
done

# Fill with files of two clusters, free every other one, then grow D's index into those holes.
ntfs ntfssplit.img 8M 512
fx_mount ntfs "$fx_dev"
python3 - "$mnt" <<'PY'
import os, sys
m = sys.argv[1]
n = 0
try:
    while True:
        with open('%s/f%05d' % (m, n), 'wb') as f:
            f.write(b'%05d' % n * 180)
        n += 1
except OSError:
    pass
if os.path.exists('%s/f%05d' % (m, n)):
    os.remove('%s/f%05d' % (m, n))
for i in range(0, n, 2):
    os.remove('%s/f%05d' % (m, i))
os.mkdir(m + '/D')
for k in range(80):
    with open('%s/D/A file with a rather long name number %03d.bin' % (m, k), 'wb') as f:
        f.write(b'%03d' % k)
PY
fx_unmount
fx_attach_at ntfssplit.img 1048576
# The case is only worth running when a run of D's index allocation ends inside an index record.
ntfsinfo -v -F /D "$fx_dev" 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read().split("Dumping attribute $INDEX_ALLOCATION")[1].split("Dumping attribute")[0]
starts = [int(v, 16) for v in re.findall(r"^\t\t\t(0x[0-9a-f]+)\t", text, re.M)]
sys.exit(0 if any(v % 8 for v in starts) else 1)' || { echo "ntfssplit.img: no index record of D is split" >&2; exit 1; }
fx_detach
md5sum fatsrc.img ntfssrc.img ntfsfrag.img >sums.txt
echo done
