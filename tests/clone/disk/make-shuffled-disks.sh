#!/usr/bin/env bash
# Builds the disks of the disk-order tests in the folder given (made if missing): volumes that years of
# use left shuffled, whose folders' files lie all over the disk, each an MBR disk with one partition
# from sector 2048:
#   fat32.img   FAT32 of 512-byte clusters, 2,400 files (12 fragmented) written in one random order over
#               60 folders by tools/bench/fat-tree.py
#   ntfs.img    NTFS, 1,500 files written in one random order through ntfs-3g, some fragmented, hard
#               links into other folders, named streams and a sparse file
#   exfat.img   exFAT, 800 files written in one random order through exfat-fuse
#   ordered-fat32.img   FAT32 of 512-byte clusters, 3,000 files written folder by folder with mcopy,
#               each folder's clusters among its files' data
#   ntfs-lists.img  NTFS with a folder that has data of its own and files whose records need attribute
#               lists (one with two names)
#   hostile-fat32.img, hostile-ntfs.img   damaged by make-hostile.py: FAT32 whose 100 root folders all
#               start in one fragmented chain of 20,000 clusters; NTFS whose 40,000 records all name 230
#               index runs (hostile-*-sound.img: each volume before the damage)
# Each volume holds marker.dat, whose first bytes are "ZERKMARKER" and found nowhere else, in a folder
# written in the middle of the order (the read-error tests put a bad sector there). Needs root.
set -euo pipefail
out=${1:?usage: make-shuffled-disks.sh OUTDIR}
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/fixture-lib.sh"
fixture_begin "$out"
cd "$out"
tmp=$fx_tmp

# shuffled_tree DIR FILES SEED [links]: files of 1 to 24 KiB in 40 folders, written in one random order,
# with a dozen fragmented ones written side by side; with "links", every 50th file gets a second name in
# another folder and every 70th a named stream, and one file is sparse.
shuffled_tree() {
  python3 - "$@" <<'PY'
import ctypes, os, random, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
top, files, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
links = len(sys.argv) > 4
rng = random.Random(seed)
folders = [os.path.join(top, "g%d" % (d % 5), "folder %02d" % d) for d in range(40)]
order = [(rng.randrange(len(folders)), i) for i in range(files)]
made = set()
marker_at = files // 2
for n, (d, i) in enumerate(order):
    if d not in made:
        os.makedirs(folders[d], exist_ok=True)
        made.add(d)
    name = "marker.dat" if n == marker_at else "file %05d.dat" % i
    path = os.path.join(folders[d], name)
    body = rng.randbytes(rng.randint(1024, 24 << 10))
    with open(path, "wb") as f:
        f.write(b"ZERKMARKER" + body[10:] if n == marker_at else body)
    if links and n % 50 == 49:
        os.link(path, os.path.join(folders[rng.randrange(len(folders))], "link %05d.dat" % n))
    if links and n % 70 == 69:
        os.setxattr(path, "user.meta", rng.randbytes(rng.choice([40, 3000])))
os.makedirs(os.path.join(top, "frag"), exist_ok=True)
handles = [open(os.path.join(top, "frag", "frag %02d.bin" % i), "wb") for i in range(12)]
for _ in range(12):
    for h in handles:
        h.write(rng.randbytes(8 << 10))
for h in handles:
    h.close()
if links:
    with open(os.path.join(top, "sparse.bin"), "wb") as f:
        f.write(rng.randbytes(5000))
        f.seek(3 << 20)
        f.write(rng.randbytes(7000))
PY
}

# disk OUT PART TYPE: a 2048-sector gap, PART from sector 2048, an MBR entry of TYPE over it.
disk() {
  local sectors=$(($(stat -c %s "$2") / 512))
  rm -f "$1"
  truncate -s $(((sectors + 2048) * 512)) "$1"
  printf 'label: dos\nlabel-id: 0x5a5a0055\nstart=2048, size=%d, type=%s\n' "$sectors" "$3" | fx_table "$1"
  fx_place "$1" "$2" 2048
}

part=$tmp/part.img
rm -f "$part"
truncate -s 96M "$part"
mkfs.fat -F 32 -s 1 -i 55555555 -n SHUFFLED -h 2048 "$part" >/dev/null
python3 "$root/tools/bench/fat-tree.py" "$part" 2400 30 12 --shuffled >/dev/null
# fat-tree.py names its files "file N.dat": the marker takes the place of one in the middle of the list.
python3 - "$part" <<'PY'
import subprocess, sys
part = sys.argv[1]
env = {"MTOOLS_SKIP_CHECK": "1", "PATH": "/usr/bin:/bin"}
listing = subprocess.run(["mdir", "-/", "-b", "-i", part, "::"], capture_output=True, text=True, env=env).stdout
names = sorted(l for l in listing.splitlines() if l.endswith(".dat"))
victim = names[len(names) // 2]
data = subprocess.run(["mtype", "-i", part, victim], capture_output=True, env=env, check=True).stdout
subprocess.run(["mdel", "-i", part, victim], check=True, env=env)
with open(part + ".marker", "wb") as f:
    f.write(b"ZERKMARKER" + data[10:])
subprocess.run(["mcopy", "-i", part, part + ".marker", victim.rsplit("/", 1)[0] + "/marker.dat"], check=True, env=env)
PY
rm -f "$part.marker"
fsck.fat -n "$part" >/dev/null
disk fat32.img "$part" c

# A FAT32 of 512-byte clusters written folder by folder: each folder's clusters lie among its files'
# data, so the read-ahead of the folders reads through that data.
rm -f "$part"
truncate -s 40M "$part"
mkfs.fat -F 32 -s 1 -i 55555557 -n ORDERED -h 2048 "$part" >/dev/null
rm -rf "$tmp/ordered"
python3 - "$tmp/ordered" <<'PY'
import os, random, sys
rng = random.Random(58)
for d in range(30):
    folder = os.path.join(sys.argv[1], "d%02d" % d)
    os.makedirs(folder)
    for i in range(100):
        name = "marker.dat" if (d, i) == (15, 50) else "f%03d.bin" % i
        body = rng.randbytes(rng.randint(100, 20000))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"ZERKMARKER" + body[10:] if name == "marker.dat" else body)
PY
MTOOLS_SKIP_CHECK=1 mcopy -s -i "$part" "$tmp/ordered"/* ::/
rm -rf "$tmp/ordered"
fsck.fat -n "$part" >/dev/null
disk ordered-fat32.img "$part" c

rm -f "$part"
truncate -s 64M "$part"
mkfs.ntfs -F -Q -q -p 2048 -L SHUFFLED "$part" >/dev/null 2>&1
fx_mount ntfs "$part"
shuffled_tree "$fx_mnt" 1500 56 links
fx_unmount
disk ntfs.img "$part" 7

rm -f "$part"
truncate -s 64M "$part"
mkfs.exfat -L SHUFFLED "$part" >/dev/null
fx_mount exfat "$part"
shuffled_tree "$fx_mnt" 800 57
fx_unmount
disk exfat.img "$part" 7

rm -f "$part"
truncate -s 200M "$part"
mkfs.fat -F 32 -s 1 -i 55555556 -n HOSTILE "$part" >/dev/null
MTOOLS_SKIP_CHECK=1 mmd -i "$part" $(for k in $(seq 0 99); do echo "::/folder$k"; done)
disk hostile-fat32-sound.img "$part" c
python3 "$root/tests/clone/disk/make-hostile.py" fat-chain "$part" 20000
disk hostile-fat32.img "$part" c

rm -f "$part"
truncate -s 400M "$part"
mkfs.ntfs -F -Q -q -c 4096 -p 2048 -L HOSTILE "$part" >/dev/null 2>&1
fx_mount ntfs "$part"
python3 - "$fx_mnt" <<'PY'
import os, sys
for d in range(40):
    folder = os.path.join(sys.argv[1], "folder %02d" % d)
    os.mkdir(folder)
    for i in range(1000):
        open(os.path.join(folder, "empty %d" % i), "w").close()
PY
fx_unmount
disk hostile-ntfs-sound.img "$part" 7
python3 "$root/tests/clone/disk/make-hostile.py" ntfs-runs "$part" 230
disk hostile-ntfs.img "$part" 7

# NTFS whose folder "sdir" carries its own data (a named stream too long for its record) and whose files
# in "f" are scattered over one-cluster holes (hundreds of runs each: their records need attribute lists
# and extension records), one of them with a second name in "g".
rm -f "$part"
truncate -s 64M "$part"
mkfs.ntfs -F -Q -q -p 2048 -L LISTS "$part" >/dev/null 2>&1
fx_mount ntfs "$part"
python3 - "$fx_mnt" <<'PY'
import errno, os, random, sys
top = sys.argv[1]
rng = random.Random(5)
os.makedirs(os.path.join(top, "sdir", "inner"))
for i in range(6):
    with open(os.path.join(top, "sdir", "child%d.bin" % i), "wb") as f:
        f.write(rng.randbytes(9000 + i * 100))
with open(os.path.join(top, "sdir", "inner", "deep.bin"), "wb") as f:
    f.write(rng.randbytes(12000))
os.setxattr(os.path.join(top, "sdir"), "user.meta", rng.randbytes(20000))
for d in ("f", "g"):
    os.makedirs(os.path.join(top, d))
made = 0
try:
    while True:
        with open(os.path.join(top, "g", "tmp%05d" % made), "wb") as f:
            f.write(rng.randbytes(4000))
        made += 1
except OSError as e:
    if e.errno != errno.ENOSPC:
        raise
for i in range(0, made + 1, 2):
    if os.path.exists(os.path.join(top, "g", "tmp%05d" % i)):
        os.remove(os.path.join(top, "g", "tmp%05d" % i))
for n in range(3):
    with open(os.path.join(top, "f", "frag%d.bin" % n), "wb") as f:
        f.write(rng.randbytes(600 * 4096))
os.link(os.path.join(top, "f", "frag1.bin"), os.path.join(top, "g", "frag1-link.bin"))
for i in range(30):
    with open(os.path.join(top, "f", "other%02d.bin" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(3000, 30000)))
PY
fx_unmount
record=$(fls -r -p "$part" | awk -F'[ -]' '/\tf\/frag1.bin$/ { print $2 }')
# grep reads all of istat's lines: one that stops at the first match leaves istat to die of SIGPIPE.
istat "$part" "$record" | grep ATTRIBUTE_LIST >/dev/null || { echo "ntfs-lists: f/frag1.bin has no attribute list" >&2; exit 1; }
disk ntfs-lists.img "$part" 7
rm -f "$part"
