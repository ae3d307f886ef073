#!/usr/bin/env python3
"""Damaged folder entries of a file met at its first entry or at a later one: the walk must judge
them the same either way.

    check-names-met-twice.py WORKDIR

The source is a small NTFS volume (mkfs.ntfs, 4 KiB clusters, filled through ntfs-3g): folder d holds
a.txt (5000 x 'A') and b.txt (5000 x 'B'), and b.txt is hard-linked as e/b2.txt. The walk meets d
before e and a.txt before b.txt, so b.txt's record is copied at d's entry and met again at e's. Each
case rewrites one entry of a folder's index root (the update sequence undone and redone) and clones
the disk with tools/diskclone.sh. The cases come in pairs, the same damage on the first entry the walk
meets and on a later one, and both of a pair must end alike:
- an entry that names another file's record is left out with its line "the record does not carry this
  name in this folder" (its name never serves the other file's data);
- an entry whose sequence number is not its record's is kept with that number made the record's,
  which a warning says.
Every target must pass ntfsfix -n, hold the names that stay with their contents (ntfscat) and name in
each folder entry a record that carries that name there under the entry's sequence number, and a
damaged source flags the metadata problem.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PART = 2048 * 512
SECTORS = 32768  # 16 MiB
A, B = b'A' * 5000, b'B' * 5000
NOT_CARRIED = 'left out - the record does not carry this name in this folder'
SEQUENCE_MADE = "index entry's sequence number made the record's"


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


def must(args, **kw):
    r = run(args, **kw)
    if r.returncode:
        raise SystemExit('%s failed: %s' % (' '.join(args[:2]), r.stdout[-400:]))
    return r.stdout


class Volume:
    """The NTFS partition of a disk image: its records by number, read and written with their update
    sequence undone and redone."""

    def __init__(self, path):
        self.f = open(path, 'r+b')
        boot = self.read(0, 512)
        self.cluster = struct.unpack_from('<H', boot, 11)[0] * boot[13]
        code = struct.unpack_from('<b', boot, 0x40)[0]
        self.rec = code * self.cluster if code > 0 else 1 << -code
        self.mft = struct.unpack_from('<Q', boot, 0x30)[0] * self.cluster
        # A fresh volume's MFT lies in one piece at its start: its records are counted by $DATA's size.
        r = self.record(0)
        data = next(at for at, _ in self.attributes(r, 0x80))
        self.count = struct.unpack_from('<Q', r, data + 48)[0] // self.rec

    def read(self, at, n):
        self.f.seek(PART + at)
        return self.f.read(n)

    def record(self, n):
        r = bytearray(self.read(self.mft + n * self.rec, self.rec))
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(count - 1):
            r[i * 512 + 510:i * 512 + 512] = r[usa + 2 + 2 * i:usa + 4 + 2 * i]
        return r

    def put(self, n, r):
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(count - 1):
            r[usa + 2 + 2 * i:usa + 4 + 2 * i] = r[i * 512 + 510:i * 512 + 512]
            r[i * 512 + 510:i * 512 + 512] = r[usa:usa + 2]
        self.f.seek(PART + self.mft + n * self.rec)
        self.f.write(r)

    @staticmethod
    def attributes(r, kind):
        at = struct.unpack_from('<H', r, 20)[0]
        while at + 16 <= len(r):
            t, length = struct.unpack_from('<II', r, at)
            if t == 0xFFFFFFFF or length == 0:
                return
            if t == kind:
                yield at, at + struct.unpack_from('<H', r, at + 20)[0]
            at += length

    def reference(self, n):
        return n | struct.unpack_from('<H', self.record(n), 16)[0] << 48

    def find(self, parent, name):
        """The record carrying name in folder record parent."""
        for n in range(16, self.count):
            r = self.record(n)
            if r[:4] != b'FILE' or not struct.unpack_from('<H', r, 22)[0] & 1:
                continue
            for _, v in self.attributes(r, 0x30):
                if (struct.unpack_from('<Q', r, v)[0] & 0xFFFFFFFFFFFF) == parent and \
                        r[v + 66:v + 66 + 2 * r[v + 64]].decode('utf-16-le') == name:
                    return n
        raise SystemExit('no record for %s' % name)

    def root_items(self, folder):
        """(record, offset, name) of every entry of the folder's index root."""
        r = self.record(folder)
        for _, v in self.attributes(r, 0x90):
            node = v + 16
            at, end = node + struct.unpack_from('<I', r, node)[0], node + struct.unpack_from('<I', r, node + 4)[0]
            while at + 16 <= end:
                length, flags = struct.unpack_from('<H', r, at + 8)[0], struct.unpack_from('<H', r, at + 12)[0]
                if flags & 2 or length == 0:
                    break
                yield r, at, r[at + 16 + 66:at + 16 + 66 + 2 * r[at + 16 + 64]].decode('utf-16-le')
                at += length

    def root_entry(self, folder, name):
        """(record, offset of the entry named name in the folder's index root)."""
        for r, at, found in self.root_items(folder):
            if found == name:
                return r, at
        raise SystemExit('no entry %s in record %d' % (name, folder))

    def entries(self, folder):
        """(name, reference) of every entry of the folder's index root."""
        return [(name, struct.unpack_from('<Q', r, at)[0]) for r, at, name in self.root_items(folder)]

    def unsound_entries(self, folder):
        """Entries of the folder whose record does not carry their name there, or has another
        sequence number."""
        bad = []
        for name, reference in self.entries(folder):
            n = reference & 0xFFFFFFFFFFFF
            r = self.record(n)
            names = [(struct.unpack_from('<Q', r, v)[0] & 0xFFFFFFFFFFFF, r[v + 66:v + 66 + 2 * r[v + 64]].decode('utf-16-le'))
                     for _, v in self.attributes(r, 0x30)]
            if reference != self.reference(n) or (folder, name) not in names:
                bad.append('%s names record %d with sequence number %d' % (name, n, reference >> 48))
        return bad

    def set_entry_reference(self, folder, name, reference):
        r, at = self.root_entry(folder, name)
        struct.pack_into('<Q', r, at, reference)
        self.put(folder, r)

    def close(self):
        self.f.close()


def make_source(work):
    part = os.path.join(work, 'part.img')
    with open(part, 'wb') as f:
        f.truncate(SECTORS * 512)
    must(['mkfs.ntfs', '-F', '-q', '-Q', '-c', '4096', '-p', '2048', '-L', 'names', part])
    mnt = tempfile.mkdtemp(prefix='mnt.', dir=work)
    must(['ntfs-3g', part, mnt])
    try:
        os.makedirs(os.path.join(mnt, 'd'))
        os.makedirs(os.path.join(mnt, 'e'))
        for name, data in (('a.txt', A), ('b.txt', B)):
            with open(os.path.join(mnt, 'd', name), 'wb') as f:
                f.write(data)
        os.link(os.path.join(mnt, 'd', 'b.txt'), os.path.join(mnt, 'e', 'b2.txt'))
    finally:
        must(['fusermount', '-u', mnt])
        os.rmdir(mnt)
    disk = os.path.join(work, 'source.img')
    with open(disk, 'wb') as f:
        f.truncate((2048 + SECTORS + 2048) * 512)
    must(['sfdisk', '-q', disk], input='label: dos\nstart=2048, size=%d, type=7\n' % SECTORS)
    must(['dd', 'if=' + part, 'of=' + disk, 'bs=1M', 'seek=1', 'conv=notrunc', 'status=none'])
    os.remove(part)
    return disk


def contents(image, path):
    """What ntfs-3g reads at path on the partition of image; None when it finds nothing there."""
    part = image + '.part'
    must(['dd', 'if=' + image, 'of=' + part, 'bs=512', 'skip=2048', 'count=%d' % SECTORS, 'status=none'])
    try:
        r = subprocess.run(['ntfscat', part, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        return r.stdout if r.returncode == 0 else None
    finally:
        os.remove(part)


def checker(image):
    part = image + '.part'
    must(['dd', 'if=' + image, 'of=' + part, 'bs=512', 'skip=2048', 'count=%d' % SECTORS, 'status=none'])
    try:
        r = run(['ntfsfix', '-n', part])
        return None if r.returncode == 0 and 'processed successfully' in r.stdout else r.stdout[-300:]
    finally:
        os.remove(part)


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = make_source(work)
    v = Volume(source)
    d, e = v.find(5, 'd'), v.find(5, 'e')
    a, b = v.find(d, 'a.txt'), v.find(d, 'b.txt')
    ref_a, ref_b = v.reference(a), v.reference(b)
    v.close()
    seq7 = lambda ref: (ref & 0xFFFFFFFFFFFF) | 7 << 48  # noqa: E731
    # name, (folder, entry, reference it gets), met first, expected line, contents after the clone
    # (None: not found by that path).
    cases = [
        ('a.txt names b.txt\'s record', (d, 'a.txt', ref_b), True, NOT_CARRIED,
         {'/d/a.txt': None, '/d/b.txt': B, '/e/b2.txt': B}),
        ('b.txt names a.txt\'s record', (d, 'b.txt', ref_a), False, NOT_CARRIED,
         {'/d/a.txt': A, '/d/b.txt': None, '/e/b2.txt': B}),
        ('d/b.txt with sequence number 7', (d, 'b.txt', seq7(ref_b)), True, SEQUENCE_MADE,
         {'/d/a.txt': A, '/d/b.txt': B, '/e/b2.txt': B}),
        ('e/b2.txt with sequence number 7', (e, 'b2.txt', seq7(ref_b)), False, SEQUENCE_MADE,
         {'/d/a.txt': A, '/d/b.txt': B, '/e/b2.txt': B}),
    ]
    failures = 0
    for k, (name, (folder, entry, reference), first, line, want) in enumerate(cases):
        problems = []
        src = os.path.join(work, 'case%d.img' % k)
        target = os.path.join(work, 'case%d.target' % k)
        shutil.copyfile(source, src)
        with open(target, 'wb') as f:
            f.truncate(os.path.getsize(source))
        v = Volume(src)
        v.set_entry_reference(folder, entry, reference)
        v.close()
        # Both ways of reading the MFT, by turns.
        fast = ['--fast'] if k % 2 else []
        r = run([os.path.join(ROOT, 'tools', 'diskclone.sh'), src, target] + fast, timeout=600)
        lines = r.stdout.split('\n')
        if r.returncode not in (0, 1):
            problems.append('the clone exited %d' % r.returncode)
        named = [l for l in lines if line in l]
        if not named or (line == NOT_CARRIED and not any(re.search(r'\\%s\] - ' % re.escape(entry), l) for l in named)):
            problems.append('no line "%s" for %s' % (line, entry))
        if any(l.startswith('** ') for l in lines) != (r.returncode == 1):
            problems.append('exit %d with %s error lines' % (r.returncode, 'some' if r.returncode == 0 else 'no'))
        if 'Metadata problem flagged' not in lines:
            problems.append('no metadata-problem flag')
        complaint = checker(target)
        if complaint:
            problems.append('ntfsfix -n: %s' % complaint)
        # The target's folders name their records as those records are.
        t = Volume(target)
        for folder in (t.find(5, 'd'), t.find(5, 'e')):
            problems.extend(t.unsound_entries(folder))
        t.close()
        for path, data in sorted(want.items()):
            got = contents(target, path)
            if got != data:
                shown = 'nothing' if got is None else '%d bytes of %r' % (len(got), got[:1])
                problems.append('%s reads %s' % (path, shown))
        print('%s %s (met %s)' % ('FAIL' if problems else 'ok  ', name, 'first' if first else 'later'))
        for p in problems:
            print('   ', p)
        if problems:
            print('    log:', '\n      '.join(l for l in lines if l.strip()))
            failures += 1
        else:
            os.remove(src)
            os.remove(target)
    print('%d cases, %d failed' % (len(cases), failures))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
