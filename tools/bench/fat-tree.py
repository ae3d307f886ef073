#!/usr/bin/env python3
# Fills a FAT32 file system that mkfs.fat just made (an image file, not mounted) with FILES files of the
# same total size whatever FILES is, as ntfs-tree.py fills an NTFS volume: a few hundred fragmented files
# of 1 MiB, the rest small ones in folders of 10 to 5,000 entries (long names with generated short ones).
# No FAT driver is fast enough to write 300,000 files (fusefat takes about 50 ms a file), so this writes
# the tables, folders and data into the image itself, allocating clusters the way a driver does: from
# a cursor that moves on, each folder growing by a cluster when it is full.
# --shuffled writes the small files (and makes their folders) in one random order over all folders, as
# years of use leave a volume: a folder's files lie all over the disk and its own clusters in pieces.
#   fat-tree.py IMAGE FILES [SMALL_MIB [FRAGMENTED]] [--shuffled]   (defaults 600 MiB, 300 fragmented files)
import os
import random
import struct
import sys
from array import array

args = [a for a in sys.argv[1:] if a != "--shuffled"]
shuffled = "--shuffled" in sys.argv[1:]
image, files = args[0], int(args[1])
small_bytes = int(args[2] if len(args) > 2 else 600) << 20
fragmented = int(args[3] if len(args) > 3 else 300)
rng = random.Random(1209)
pool = os.urandom(16 << 20)

fd = os.open(image, os.O_RDWR)
boot = os.pread(fd, 512, 0)
sector = struct.unpack_from("<H", boot, 11)[0]
cluster = sector * boot[13]
reserved = struct.unpack_from("<H", boot, 14)[0]
fats = boot[16]
fat_sectors = struct.unpack_from("<I", boot, 36)[0]
root_cluster = struct.unpack_from("<I", boot, 44)[0]
fsinfo = struct.unpack_from("<H", boot, 48)[0]
total = struct.unpack_from("<I", boot, 32)[0]
data_start = (reserved + fats * fat_sectors) * sector
clusters = (total * sector - data_start) // cluster
fat = array("I", os.pread(fd, fat_sectors * sector, reserved * sector))
end_of_chain = 0x0FFFFFFF
cursor = root_cluster + 1


def take():
    """The next free cluster from the cursor on, as a driver hands them out."""
    global cursor
    for _ in range(clusters):
        if cursor >= clusters + 2:
            cursor = 2
        c = cursor
        cursor += 1
        if fat[c] == 0:
            fat[c] = end_of_chain
            return c
    sys.exit("fat-tree: volume full")


def offset(c):
    return data_start + (c - 2) * cluster


class Folder:
    def __init__(self, parent):
        self.short = 0
        if parent is None:
            # The root as mkfs left it: its one cluster, holding the volume label's entry.
            self.chain = [root_cluster]
            content = os.pread(fd, cluster, offset(root_cluster))
            used = next((at for at in range(0, cluster, 32) if content[at] == 0), cluster)
            self.entries = bytearray(content[:used])
            return
        self.chain = [take()]
        self.entries = bytearray(dot_entry(b".          ", self.chain[0]) + dot_entry(b"..         ", parent.first()))

    def first(self):
        return 0 if self.chain[0] == root_cluster else self.chain[0]

    def add(self, group):
        while len(self.entries) + len(group) > len(self.chain) * cluster:
            c = take()
            fat[self.chain[-1]] = c
            self.chain.append(c)
        self.entries += group


def dot_entry(name, first):
    return struct.pack("<11sBBBHHHHHHHI", name, 0x10, 0, 0, 0x6000, 0x5A21, 0x5A21, first >> 16, 0x6000, 0x5A21,
                       first & 0xFFFF, 0)


def entry_group(folder, name, attributes, first, size):
    """Long-name entries and a generated short entry (F and seven digits) for name."""
    folder.short += 1
    short = b"F%07d" % folder.short + (b"DAT" if attributes != 0x10 else b"   ")
    checksum = 0
    for ch in short:
        checksum = (((checksum & 1) << 7) + (checksum >> 1) + ch) & 0xFF
    units = list(name.encode("utf-16-le"))
    chars = [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)]
    pieces = (len(chars) + 12) // 13
    chars += [0] + [0xFFFF] * 13
    group = bytearray()
    for n in range(pieces, 0, -1):
        part = chars[(n - 1) * 13:n * 13]
        group += struct.pack("<B5HBBB6HH2H", n | (0x40 if n == pieces else 0), *part[0:5], 0x0F, 0, checksum,
                             *part[5:11], 0, *part[11:13])
    group += struct.pack("<11sBBBHHHHHHHI", short, attributes, 0, 0, 0x6000, 0x5A21, 0x5A21, first >> 16, 0x6000,
                         0x5A21, first & 0xFFFF, size)
    return bytes(group)


def data(n):
    at = rng.randrange(0, len(pool) - n) if n < len(pool) else 0
    return pool[at:at + n]


root = Folder(None)
folders = {}


def folder(path):
    """The folder at path (a tuple of names), made with its parents when missing."""
    if path == ():
        return root
    if path not in folders:
        parent = folder(path[:-1])
        made = Folder(parent)
        folders[path] = made
        parent.add(entry_group(parent, path[-1], 0x10, made.chain[0], 0))
    return folders[path]


def write_file(where, name, content):
    chain = []
    for at in range(0, len(content), cluster):
        c = take()
        if chain:
            fat[chain[-1]] = c
        chain.append(c)
        os.pwrite(fd, content[at:at + cluster], offset(c))
    where.add(entry_group(where, name, 0x20, chain[0] if chain else 0, len(content)))


# Fragmented files: written side by side, 32 KiB at a time, so that each gets many extents.
piece, side = 32 << 10, 12
frag = folder(("fragmented",))
for first in range(0, fragmented, side):
    group = list(range(first, min(first + side, fragmented)))
    chains = {i: [] for i in group}
    for _ in range((1 << 20) // piece):
        for i in group:
            for at in range(0, piece, cluster):
                c = take()
                if chains[i]:
                    fat[chains[i][-1]] = c
                chains[i].append(c)
                os.pwrite(fd, data(cluster), offset(c))
    for i in group:
        frag.add(entry_group(frag, "frag %03d.bin" % i, 0x20, chains[i][0], 1 << 20))

# Folders of 10 to 5,000 entries, mostly small ones, a few large.
sizes = []
left = files - fragmented
while left > 0:
    n = min(left, rng.choice([10, 25, 60, 100, 150, 300, 800, 2000, 5000]))
    sizes.append(n)
    left -= n
mean = small_bytes // max(1, files - fragmented)
paths = [("group %02d" % (d % 40), "folder %05d" % d) for d in range(len(sizes))]
order = [(d, i) for d, n in enumerate(sizes) for i in range(n)]
if shuffled:
    rng.shuffle(order)
for d, i in order:
    write_file(folder(paths[d]), "file %05d.dat" % i, data(rng.randint(mean // 4, mean * 7 // 4)))

for f in [root] + list(folders.values()):
    content = bytes(f.entries) + bytes(len(f.chain) * cluster - len(f.entries))
    for k, c in enumerate(f.chain):
        os.pwrite(fd, content[k * cluster:(k + 1) * cluster], offset(c))
table = fat.tobytes()
for k in range(fats):
    os.pwrite(fd, table, (reserved + k * fat_sectors) * sector)
free = sum(1 for c in range(2, clusters + 2) if fat[c] == 0)
info = bytearray(os.pread(fd, sector, fsinfo * sector))
struct.pack_into("<II", info, 488, free, cursor if cursor < clusters + 2 else 2)
os.pwrite(fd, bytes(info), fsinfo * sector)
os.close(fd)
print("%d files in %d folders" % (len(order) + fragmented, len(folders)))
