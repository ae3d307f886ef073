#!/usr/bin/env python3
"""Small exFAT editor for the test fixtures: lists entry sets with their streams, and makes the
shapes that the mounting driver does not (a stream without a FAT chain, a chain longer than its size,
a damaged set checksum). Usage:
  exfatpatch.py IMG list
  exfatpatch.py IMG nofatchain PATH      (the file must lie on consecutive clusters)
  exfatpatch.py IMG longchain PATH       (one free cluster added to the end of its chain)
  exfatpatch.py IMG badchecksum PATH
  exfatpatch.py IMG nofileentry PATH     (its file entry no longer in use; the rest of the set is)
  exfatpatch.py IMG zerofolder PATH      (an empty folder given no cluster at all: data length 0)
"""
import struct
import sys


class Volume:
    def __init__(self, path):
        self.f = open(path, 'r+b')
        b = self.read(0, 512)
        assert b[3:11] == b'EXFAT   ', 'not exFAT'
        self.fat_off, self.fat_len, self.heap, self.count, self.root = struct.unpack_from('<IIIII', b, 80)
        self.bps = 1 << b[108]
        self.cb = self.bps << b[109]
        self.bitmap_cluster = None

    def read(self, off, n):
        self.f.seek(off)
        return self.f.read(n)

    def write(self, off, data):
        self.f.seek(off)
        self.f.write(data)

    def fat(self, c):
        return struct.unpack('<I', self.read(self.fat_off * self.bps + 4 * c, 4))[0]

    def set_fat(self, c, v):
        self.write(self.fat_off * self.bps + 4 * c, struct.pack('<I', v))

    def coff(self, c):
        return self.heap * self.bps + (c - 2) * self.cb

    def chain(self, first, limit=1 << 20):
        out = []
        c = first
        while 2 <= c <= self.count + 1 and len(out) < limit:
            out.append(c)
            c = self.fat(c)
        return out

    def clusters(self, first, length, nofat):
        n = (length + self.cb - 1) // self.cb
        return list(range(first, first + n)) if nofat else self.chain(first, n)

    def dir_entries(self, first, length=None, nofat=False):
        cl = self.chain(first) if length is None else self.clusters(first, length, nofat)
        data = b''.join(self.read(self.coff(c), self.cb) for c in cl)
        return cl, data

    def walk(self, first=None, length=None, nofat=False, prefix=''):
        cl, data = self.dir_entries(first or self.root, length, nofat)
        i = 0
        while i + 32 <= len(data):
            t = data[i]
            if t == 0:
                break
            if t == 0x81 and first is None:
                self.bitmap_cluster, = struct.unpack_from('<I', data, i + 20)
            if t == 0x85:
                sc = data[i + 1]
                s = data[i + 32:i + 64]
                nlen = s[3]
                name = b''.join(data[i + 64 + 32 * k + 2:i + 64 + 32 * k + 32] for k in range(sc - 1))
                name = name.decode('utf-16-le')[:nlen]
                attr, = struct.unpack_from('<H', data, i + 4)
                flags = s[1]
                fc, dl = struct.unpack_from('<IQ', s, 20)
                pos = self.coff(cl[i // self.cb]) + i % self.cb
                yield prefix + name, attr, flags, fc, dl, pos, sc
                if attr & 0x10 and dl:
                    yield from self.walk(fc, dl, flags & 2, prefix + name + '/')
                i += 32 * (sc + 1)
            else:
                i += 32

    def find(self, path):
        for e in self.walk():
            if e[0] == path:
                return e
        raise SystemExit('no ' + path)

    def restamp(self, pos, sc):
        data = bytearray(self.read(pos, 32 * (sc + 1)))
        s = 0
        for k, b in enumerate(data):
            if k in (2, 3):
                continue
            s = (((s & 1) << 15) | (s >> 1)) + b & 0xFFFF
        self.write(pos + 2, struct.pack('<H', s))

    def bitmap_set(self, c, on=True):
        list(self.walk())
        off = self.coff(self.bitmap_cluster) + (c - 2) // 8
        byte = self.read(off, 1)[0]
        bit = 1 << ((c - 2) % 8)
        self.write(off, bytes([byte | bit if on else byte & ~bit]))

    def bitmap_get(self, c):
        list(self.walk())
        return self.read(self.coff(self.bitmap_cluster) + (c - 2) // 8, 1)[0] >> ((c - 2) % 8) & 1

    def bitmap_used(self):
        list(self.walk())
        bits = self.read(self.coff(self.bitmap_cluster), (self.count + 7) // 8)
        return sum(bits[k // 8] >> (k % 8) & 1 for k in range(self.count))


def main():
    v = Volume(sys.argv[1])
    cmd = sys.argv[2]
    if cmd == 'list':
        for name, attr, flags, fc, dl, pos, sc in v.walk():
            cl = v.clusters(fc, dl, flags & 2) if dl else []
            runs = sum(1 for k in range(len(cl)) if k == 0 or cl[k] != cl[k - 1] + 1)
            chain = len(v.chain(fc)) if dl and not flags & 2 else len(cl)
            print(f'{name}\tattr={attr:#x} nofatchain={bool(flags & 2)} first={fc} length={dl} runs={runs} '
                  f'clusters={len(cl)} chain={chain}')
        return
    name, attr, flags, fc, dl, pos, sc = v.find(sys.argv[3])
    stream = pos + 32
    if cmd == 'nofatchain':
        cl = v.clusters(fc, dl, flags & 2)
        assert cl == list(range(fc, fc + len(cl))), 'not contiguous'
        for c in cl:
            v.set_fat(c, 0)
        v.write(stream + 1, bytes([flags | 2]))
        v.restamp(pos, sc)
    elif cmd == 'longchain':
        if flags & 2:
            # Give it the FAT chain it did without, then one cluster too many.
            cl = v.clusters(fc, dl, True)
            for a, b in zip(cl, cl[1:] + [0xFFFFFFFF]):
                v.set_fat(a, b)
            v.write(stream + 1, bytes([flags & ~2]))
            v.restamp(pos, sc)
        cl = v.chain(fc)
        free = next(c for c in range(v.count + 1, 1, -1) if v.fat(c) == 0 and not v.bitmap_get(c))
        v.set_fat(cl[-1], free)
        v.set_fat(free, 0xFFFFFFFF)
        v.bitmap_set(free)
    elif cmd == 'zerofolder':
        assert attr & 0x10, 'not a folder'
        for c in v.clusters(fc, dl, flags & 2):
            v.set_fat(c, 0)
            v.bitmap_set(c, False)
        v.write(stream + 8, struct.pack('<Q', 0))
        v.write(stream + 20, struct.pack('<IQ', 0, 0))
        v.restamp(pos, sc)
    elif cmd == 'nofileentry':
        v.write(pos, bytes([0x05]))
    elif cmd == 'badchecksum':
        old, = struct.unpack('<H', v.read(pos + 2, 2))
        v.write(pos + 2, struct.pack('<H', old ^ 0x5A5A))
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
