#!/usr/bin/env python3
# Fills a mounted NTFS volume (ntfs-3g, streams as user.* extended attributes) with FILES files of
# the same total size whatever FILES is: a few hundred fragmented files of 1 MiB, the rest small
# ones in folders of 10 to 5,000 entries, every 150th small file with a second name (hard link)
# in "links", every 250th with a named stream. One process writes everything: no process per file.
# --shuffled writes the small files (and makes their folders) in a random order over all folders,
# as years of use leave a volume: a folder's records lie all over the MFT, not side by side; the
# second names then go into another folder of the tree instead of "links".
#   ntfs-tree.py MOUNT FILES [SMALL_MIB] [--shuffled]
import os
import random
import sys

args = [a for a in sys.argv[1:] if a != "--shuffled"]
shuffled = "--shuffled" in sys.argv[1:]
top, files = args[0], int(args[1])
small_bytes = int(args[2] if len(args) > 2 else 600) << 20
rng = random.Random(1209)
pool = os.urandom(16 << 20)


def data(n):
    at = rng.randrange(0, len(pool) - n) if n < len(pool) else 0
    return pool[at:at + n]


# Fragmented files: written side by side, 32 KiB at a time, so that each gets many extents.
fragmented, piece, side = 300, 32 << 10, 12
os.makedirs(os.path.join(top, "fragmented"), exist_ok=True)
for first in range(0, fragmented, side):
    handles = [open(os.path.join(top, "fragmented", "frag %03d.bin" % i), "wb")
               for i in range(first, min(first + side, fragmented))]
    for _ in range((1 << 20) // piece):
        for h in handles:
            h.write(data(piece))
    for h in handles:
        h.close()

# Folders of 10 to 5,000 entries, mostly small ones, a few large.
sizes = []
left = files - fragmented
while left > 0:
    n = min(left, rng.choice([10, 25, 60, 100, 150, 300, 800, 2000, 5000]))
    sizes.append(n)
    left -= n
mean = small_bytes // max(1, files - fragmented)
folders = [os.path.join(top, "group %02d" % (d % 40), "folder %05d" % d) for d in range(len(sizes))]
order = [(d, i) for d, n in enumerate(sizes) for i in range(n)]
if shuffled:
    rng.shuffle(order)
else:
    os.makedirs(os.path.join(top, "links"), exist_ok=True)
made = set()
count = 0
for d, i in order:
    folder = folders[d]
    if d not in made:
        os.makedirs(folder, exist_ok=True)
        made.add(d)
    path = os.path.join(folder, "file %05d.dat" % i)
    with open(path, "wb") as f:
        f.write(data(rng.randint(mean // 4, mean * 7 // 4)))
    count += 1
    if count % 150 == 0:
        if shuffled:
            other = rng.choice(sorted(made - {d}) or [d])
            os.link(path, os.path.join(folders[other], "link %06d.dat" % count))
        else:
            os.link(path, os.path.join(top, "links", "link %06d.dat" % count))
    if count % 250 == 0:
        os.setxattr(path, "user.meta", data(rng.choice([40, 3000, 9000])))
print("%d files in %d folders" % (count + fragmented, len(sizes) + 42))
