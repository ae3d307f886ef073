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

The source also holds x/y/z, p/f and q, each folder with a file, and r/s, two cloud folders (reparse
points with files inside). The loop cases turn the entry of a file loop.txt into one naming a folder
whose record carries that name there too (a hard link of a folder, which NTFS never makes): x, y
(its entry without the folder flag), the root or z itself from x/y/z, r from r/s. Each clone must end,
with exit 1, the line that leaves the entry out by its path and the metadata-problem flag. Folder f
named by q as well is copied once and stays reachable by both names. Each target must pass ntfsfix -n,
mount through ntfs-3g with every file listed and no folder below itself, and every file but the
damaged entry's must read back as the source's (ntfscat).
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PART = 2048 * 512
SECTORS = 32768  # 16 MiB
A, B = b'A' * 5000, b'B' * 5000
# Folders nested below the root, each with a file; loop.txt is the entry the cases below turn into one
# that names a folder above it (its own file is then met by no entry). r and r/s are reparse points.
NESTED = {path: (path * 200).encode()[:3000 + 100 * k] for k, path in enumerate(
    ['x/x.txt', 'x/y/y.txt', 'x/y/z/z.txt', 'x/y/z/loop.txt', 'r/r.txt', 'r/s/s.txt', 'r/s/loop.txt',
     'p/f/f.txt', 'q/q.txt', 'q/loop.txt'])}
NOT_CARRIED = 'left out - the record does not carry this name in this folder'
ANCESTOR = 'the folder it names holds this entry'
CLONE_TIMEOUT = 300  # seconds; a clone of this small source ends in well under a minute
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

    def set_entry_reference(self, folder, name, reference, folder_flag=None):
        r, at = self.root_entry(folder, name)
        struct.pack_into('<Q', r, at, reference)
        if folder_flag is not None:
            flags = struct.unpack_from('<I', r, at + 16 + 56)[0] & ~0x10000000
            struct.pack_into('<I', r, at + 16 + 56, flags | (0x10000000 if folder_flag else 0))
        self.put(folder, r)
        return bytes(r[at + 16:at + 16 + struct.unpack_from('<H', r, at + 10)[0]])

    def add_name(self, n, value):
        """Gives record n one more $FILE_NAME (resident, indexed), after its others, and one more link."""
        r = self.record(n)
        at = struct.unpack_from('<H', r, 20)[0]
        while struct.unpack_from('<I', r, at)[0] <= 0x30:
            at += struct.unpack_from('<I', r, at + 4)[0]
        length = (24 + len(value) + 7) & ~7
        used, ident = struct.unpack_from('<I', r, 24)[0], struct.unpack_from('<H', r, 40)[0]
        if used + length > len(r):
            raise SystemExit('no room in record %d' % n)
        attribute = bytearray(length)
        struct.pack_into('<IIBBHHHIHBB', attribute, 0, 0x30, length, 0, 0, 0, 0, ident, len(value), 24, 1, 0)
        attribute[24:24 + len(value)] = value
        r[at:used + length] = attribute + r[at:used]
        struct.pack_into('<I', r, 24, used + length)
        struct.pack_into('<H', r, 40, ident + 1)
        struct.pack_into('<H', r, 18, struct.unpack_from('<H', r, 18)[0] + 1)
        self.put(n, r)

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
        for path, data in sorted(NESTED.items()):
            os.makedirs(os.path.dirname(os.path.join(mnt, path)), exist_ok=True)
            with open(os.path.join(mnt, path), 'wb') as f:
                f.write(data)
        # Cloud folders as OneDrive leaves them, the inner one first: ntfs-3g does not reach into a
        # folder once it is a reparse point.
        for path in ('r/s', 'r'):
            value = struct.pack('<IHH', 0x9000701A, 12, 0) + b'cloud folder'
            must(['setfattr', '-h', '-n', 'system.ntfs_reparse_data', '-v', '0x' + value.hex(),
                  os.path.join(mnt, path)])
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


def clone(source, target, options):
    """The clone's exit code (None when it had not ended after CLONE_TIMEOUT seconds, a safety net
    only: it is then stopped, with the programs it started) and its lines."""
    p = subprocess.Popen([os.path.join(ROOT, 'tools', 'diskclone.sh'), source, target] + options,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace',
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=CLONE_TIMEOUT)
        return p.returncode, out.split('\n')
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        return None, out.split('\n')


class Mount:
    def __init__(self, part, work):
        self.dir = tempfile.mkdtemp(prefix='mnt.', dir=work)
        self.ok = run(['ntfs-3g', '-o', 'ro', part, self.dir]).returncode == 0

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.ok:
            run(['fusermount', '-u', self.dir])
        os.rmdir(self.dir)


def judge_loop(target, work, want, problems):
    """The target of a loop case: ntfsfix -n, an ntfs-3g mount that lists the files of want (those
    below a reparse point aside: ntfs-3g shows the point) and no folder twice, and each file of want
    read back by ntfscat."""
    part = target + '.part'
    must(['dd', 'if=' + target, 'of=' + part, 'bs=512', 'skip=2048', 'count=%d' % SECTORS, 'status=none'])
    try:
        r = run(['ntfsfix', '-n', part])
        if r.returncode != 0 or 'processed successfully' not in r.stdout:
            problems.append('ntfsfix -n: %s' % r.stdout[-300:])
        with Mount(part, work) as m:
            if not m.ok:
                problems.append('ntfs-3g does not mount the target')
            else:
                found, inodes = set(), {}
                for top, dirs, files in os.walk(m.dir):
                    inodes[top] = os.stat(top).st_ino
                    above = os.path.dirname(top)
                    while len(above) >= len(m.dir):
                        if inodes[above] == inodes[top]:
                            problems.append('ntfs-3g meets folder %s below itself' % os.path.relpath(top, m.dir))
                            dirs[:] = []
                            break
                        above = os.path.dirname(above)
                    found.update(os.path.relpath(os.path.join(top, n), m.dir) for n in files)
                listed = {p for p in want if not p.startswith('r/')} | {'r'}
                if found != listed:
                    problems.append('ntfs-3g lists %s missing, %s extra' %
                                    (sorted(listed - found), sorted(found - listed)))
        for path, data in sorted(want.items()):
            got = subprocess.run(['ntfscat', part, '/' + path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if got.returncode != 0 or got.stdout != data:
                problems.append('%s reads %s' % (path, '%d bytes' % len(got.stdout) if got.returncode == 0 else
                                                 'nothing'))
    finally:
        os.remove(part)


def loops(work, source):
    """Entries that name a folder whose walk is under way: each is left out with its line and the
    clone ends; a folder named by a second folder beside it is copied once, under both names."""
    v = Volume(source)
    x = v.find(5, 'x')
    y = v.find(x, 'y')
    z = v.find(y, 'z')
    r = v.find(5, 'r')
    s = v.find(r, 's')
    f, q = v.find(v.find(5, 'p'), 'f'), v.find(5, 'q')
    v.close()
    files = dict(NESTED, **{'d/a.txt': A, 'd/b.txt': B, 'e/b2.txt': B})
    # name, folder, (the path of) the entry, the folder it then names, whether its entry says it is a
    # folder, the line the clone must give (None: no line of its own), the files on the target
    cases = [
        ('x/y/z/loop.txt names x', z, 'x/y/z/loop.txt', x, True, '[%d] left out - ' % x, None),
        ('x/y/z/loop.txt names y, its entry without the folder flag', z, 'x/y/z/loop.txt', y, False,
         '[%d] left out - ' % y, None),
        ('x/y/z/loop.txt names the root', z, 'x/y/z/loop.txt', 5, True, '[5] left out - ', None),
        ('x/y/z/loop.txt names x/y/z itself', z, 'x/y/z/loop.txt', z, True, '[%d] left out - ' % z, None),
        ('r/s/loop.txt names r, both reparse points', s, 'r/s/loop.txt', r, True, '[%d] left out - ' % r, None),
        ('q/loop.txt names folder p/f, which is not above it', q, 'q/loop.txt', f, True, None,
         {'q/loop.txt/f.txt': NESTED['p/f/f.txt']}),
    ]
    failures = 0
    for k, (name, folder, entry, named, flag, line, more) in enumerate(cases):
        problems = []
        src = os.path.join(work, 'loop%d.img' % k)
        target = os.path.join(work, 'loop%d.target' % k)
        shutil.copyfile(source, src)
        with open(target, 'wb') as t:
            t.truncate(os.path.getsize(source))
        v = Volume(src)
        # The folder carries the entry's name in that folder too, as a hard link would.
        v.add_name(named, v.set_entry_reference(folder, os.path.basename(entry), v.reference(named), flag))
        v.close()
        code, lines = clone(src, target, ['--fast'] if k % 2 else [])
        if code != 1:
            problems.append('the clone exited %s, not 1' % ('nothing: stopped after %d s' % CLONE_TIMEOUT
                                                            if code is None else code))
        if line and not any(l.startswith('** [\\%s] - ' % entry.replace('/', '\\')) and
                            line + ANCESTOR in l for l in lines):
            problems.append('no line "%s%s" for %s' % (line, ANCESTOR, entry))
        if 'Metadata problem flagged' not in lines:
            problems.append('no metadata-problem flag')
        if code is not None:
            want = {p: data for p, data in files.items() if p != entry}
            want.update(more or {})
            judge_loop(target, work, want, problems)
            t = Volume(target)
            problems.extend(t.unsound_entries(folder))
            t.close()
        print('%s %s' % ('FAIL' if problems else 'ok  ', name))
        for p in problems:
            print('   ', p)
        if problems:
            print('    log:', '\n      '.join(l[:300] for l in lines[:20] if l.strip()))
            failures += 1
        else:
            os.remove(src)
            os.remove(target)
    return len(cases), failures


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
        code, lines = clone(src, target, fast)
        if code not in (0, 1):
            problems.append('the clone exited %s' % code)
        named = [l for l in lines if line in l]
        if not named or (line == NOT_CARRIED and not any(re.search(r'\\%s\] - ' % re.escape(entry), l) for l in named)):
            problems.append('no line "%s" for %s' % (line, entry))
        if any(l.startswith('** ') for l in lines) != (code == 1):
            problems.append('exit %s with %s error lines' % (code, 'some' if code == 0 else 'no'))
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
    count, failed = loops(work, source)
    print('%d cases, %d failed' % (len(cases) + count, failures + failed))
    failures += failed
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
