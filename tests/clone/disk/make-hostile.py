#!/usr/bin/env python3
"""Damage a volume (a partition image) so that its metadata names far more runs than the volume holds
data, for the tests of the metadata read-ahead's memory (disk-order.sh hostile):
  make-hostile.py ntfs-runs PART RUNS   every MFT record from 64 on becomes a folder whose $I30
                                        allocation is RUNS runs of one cluster each
  make-hostile.py fat-chain PART LENGTH the root's folders (FAT32) all start in one chain of LENGTH
                                        clusters, every other cluster, each from another cluster of it
The records and entries stay well-formed: a walk meets them as damaged folders, and reports them."""
import struct
import sys


def ntfs_runs(path, nruns):
    with open(path, 'r+b') as f:
        boot = f.read(512)
        cluster = struct.unpack_from('<H', boot, 11)[0] * boot[13]
        per_record = struct.unpack_from('<b', boot, 0x40)[0]
        size = cluster * per_record if per_record > 0 else 1 << -per_record

        def unfix(r):
            r = bytearray(r)
            usa, n = struct.unpack_from('<HH', r, 4)
            for i in range(1, n):
                r[i * 512 - 2:i * 512] = r[usa + 2 * i:usa + 2 * i + 2]
            return r

        def fix(r):
            usa, n = struct.unpack_from('<HH', r, 4)
            for i in range(1, n):
                r[usa + 2 * i:usa + 2 * i + 2] = r[i * 512 - 2:i * 512]
                r[i * 512 - 2:i * 512] = r[usa:usa + 2]
            return r

        def attributes(r):
            at = struct.unpack_from('<H', r, 0x14)[0]
            while at + 8 <= len(r):
                kind, length = struct.unpack_from('<II', r, at)
                if kind == 0xFFFFFFFF or length == 0:
                    return
                yield at, kind, length
                at += length

        def runs(a):
            at, lcn, out = struct.unpack_from('<H', a, 0x20)[0], 0, []
            while a[at]:
                sizes = a[at]
                n, o = sizes & 15, sizes >> 4
                length = int.from_bytes(a[at + 1:at + 1 + n], 'little')
                lcn += int.from_bytes(a[at + 1 + n:at + 1 + n + o], 'little', signed=True)
                out.append((lcn, length))
                at += 1 + n + o
            return out

        f.seek(struct.unpack_from('<Q', boot, 0x30)[0] * cluster)
        mft = unfix(f.read(size))
        mft_runs = [runs(mft[a:a + l]) for a, kind, l in attributes(mft) if kind == 0x80][0]

        def place(n):
            vcn = n * size // cluster
            for lcn, length in mft_runs:
                if vcn < length:
                    return (lcn + vcn) * cluster + n * size % cluster
                vcn -= length

        count = sum(length for _, length in mft_runs) * cluster // size
        template = None
        for n in range(16, count):
            f.seek(place(n))
            r = unfix(f.read(size))
            if r[:4] == b'FILE' and struct.unpack_from('<H', r, 0x16)[0] & 2 and \
                    any(kind == 0xA0 and r[a + 8] for a, kind, _ in attributes(r)):
                template = r
                break
        first = struct.unpack_from('<H', template, 0x14)[0]
        info = [bytes(template[a:a + l]) for a, kind, l in attributes(template) if kind == 0x10][0]
        allocation = [bytearray(template[a:a + l]) for a, kind, l in attributes(template) if kind == 0xA0][0]
        at = struct.unpack_from('<H', allocation, 0x20)[0]
        pairs = bytearray(b'\x21\x01' + struct.pack('<H', 1000)) + b'\x11\x01\x02' * (nruns - 1) + b'\x00'
        allocation = allocation[:at] + pairs
        allocation += bytes(-len(allocation) % 8)
        struct.pack_into('<I', allocation, 4, len(allocation))
        struct.pack_into('<QQ', allocation, 0x10, 0, nruns - 1)
        struct.pack_into('<QQQ', allocation, 0x28, nruns * cluster, nruns * cluster, nruns * cluster)
        body = info + bytes(allocation) + b'\xff\xff\xff\xff\0\0\0\0'
        used = first + len(body)
        if used > size - 8:
            sys.exit('%d runs do not fit a record' % nruns)
        record = template[:first] + body + bytes(size - used)
        struct.pack_into('<I', record, 0x18, used)
        for n in range(64, count):
            r = bytearray(record)
            struct.pack_into('<I', r, 0x2C, n)
            f.seek(place(n))
            f.write(fix(r))


def fat_chain(path, length):
    with open(path, 'r+b') as f:
        boot = f.read(512)
        sector, per_cluster, reserved, fats = struct.unpack_from('<HBHB', boot, 11)
        fat_sectors, root = struct.unpack_from('<I', boot, 36)[0], struct.unpack_from('<I', boot, 44)[0]
        data, cluster = reserved + fats * fat_sectors, sector * per_cluster
        f.seek(reserved * sector)
        fat = bytearray(f.read(fat_sectors * sector))

        def get(c):
            return struct.unpack_from('<I', fat, 4 * c)[0] & 0x0FFFFFFF

        def chain(c):
            out = []
            while 2 <= c < 0x0FFFFFF8:
                out.append(c)
                c = get(c)
            return out

        start = max(c for c in range(2, len(fat) // 4) if get(c)) + 100
        if start + 2 * length >= len(fat) // 4:
            sys.exit('no room for a chain of %d' % length)
        for i in range(length):
            struct.pack_into('<I', fat, 4 * (start + 2 * i), start + 2 * i + 2 if i + 1 < length else 0x0FFFFFFF)
        clusters = chain(root)
        k = 0
        for c in clusters:
            at = (data + (c - 2) * per_cluster) * sector
            f.seek(at)
            block = f.read(cluster)
            for off in range(0, cluster, 32):
                e = block[off:off + 32]
                if e[0] == 0:
                    break
                if e[0] == 0xE5 or e[11] == 0x0F or not e[11] & 0x10:
                    continue
                old = struct.unpack_from('<H', e, 20)[0] << 16 | struct.unpack_from('<H', e, 26)[0]
                struct.pack_into('<I', fat, 4 * old, 0)
                new = start + 2 * k
                k += 1
                f.seek(at + off + 20)
                f.write(struct.pack('<H', new >> 16))
                f.seek(at + off + 26)
                f.write(struct.pack('<H', new & 0xFFFF))
        for i in range(fats):
            f.seek((reserved + i * fat_sectors) * sector)
            f.write(fat)


if __name__ == '__main__':
    kind, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
    {'ntfs-runs': ntfs_runs, 'fat-chain': fat_chain}[kind](path, n)
