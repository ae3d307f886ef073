#!/usr/bin/env python3
"""FAT volumes as other systems and tools leave them, cloned by the harness and judged by tools we did
not write.

    check-fat-shapes.py WORKDIR [CASE...]

Every case is a disk of its own: an MBR, the volume of the case at sector 2048 (made by mkfs.fat and
mtools, the shapes no tool makes written into its bytes) and behind it a FAT12 volume with a few
files, which is always copied file by file. All clones run in one start of the harness (--batch).
What each case must give:

  names-*    short names with blanks inside them ("EA DATA. SF" and "WP ROOT. SF" as OS/2 leaves
             them, "A B.TXT", a folder "MY DIR" with what it holds), blanks that pad a name and its
             extension, 0x05 standing for a first byte 0xE5, bytes above 0x7F, the lower-case flags,
             a long name whose short entry has a blank, a label entry with the archive bit (0x28)
             and, on FAT12/16, OS/2's extended-attribute handles in bytes 20-21: copied whole, the
             label still the root's label. The target passes fsck.fat -n without a word, mtools and
             sleuthkit list the source's tree and read the source's contents, and every entry keeps
             its bytes (name, attributes, case flags, times, size; the handles) but its clusters.
  damaged-*  names that are damage still: a leading blank, a reserved character beside a blank, a
             short name used twice; each left out with an error line that names it whole.
  raw-*      volumes the target's layout cannot hold on a partition as large as the source's: one
             FAT and an unaligned reserved area 99.95 % full, FAT32 below its cluster minimum
             (mkfs.fat -F 32 -s 1 on 33 MB, whose total stands in the BPB's 16-bit field, and
             mkfs.fat -F 32 on 32 MiB), logical sectors of 1024, 2048 and 4096 bytes on a disk of
             512: copied sector by sector (the partition's bytes the source's), with a line that says
             so and why, and no error. On 33 MiB the same mkfs.fat gives enough clusters: copied file
             by file (aware-min32-33MiB).
  refused-*  the same on a smaller target partition: the clone refused before its first write (the
             target keeps every byte).
  small      a sound volume onto a partition too small for its data: the files that do not fit are
             left out with their lines, and the source is not flagged as damaged.
"""
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1', MTOOLS_NO_VFAT='1', LC_ALL='C.UTF-8')
MIB = 1 << 20
FIRST = 2048          # the case's volume, in sectors of 512 bytes
WITNESS_SECTORS = 8192


def run(args, check=True, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV, **kw)
    if check and r.returncode != 0:
        raise SystemExit('%s failed (%d):\n%s' % (' '.join(args), r.returncode, r.stdout.decode('utf-8', 'replace')))
    return r.stdout.decode('utf-8', 'replace')


def data(size, seed):
    out, x = bytearray(), seed * 2654435761 & 0xFFFFFFFF
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += struct.pack('<I', x)
    return bytes(out[:size])


# ------------------------------------------------------------------------ a FAT volume's bytes


class Volume:
    """A FAT volume in a file (or in a disk at a byte offset): its layout and its folders' entries."""

    def __init__(self, path, offset=0):
        self.path, self.offset = path, offset
        with open(path, 'rb') as f:
            f.seek(offset)
            b = f.read(512)
        self.bps, self.spc, self.res, self.nfats, self.rootents = struct.unpack_from('<HBHBH', b, 11)
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        spf = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
        self.fat = self.res * self.bps
        self.root = (self.res + self.nfats * spf) * self.bps
        self.data = self.root + (self.rootents * 32 + self.bps - 1) // self.bps * self.bps
        self.clusters = (total - self.data // self.bps) // self.spc
        # A table of 16-bit sectors-per-FAT 0 is a FAT32, whatever its cluster count (as checkers read it).
        self.width = 32 if struct.unpack_from('<H', b, 22)[0] == 0 else 12 if self.clusters < 4085 else 16
        self.root_cluster = struct.unpack_from('<I', b, 44)[0] if self.rootents == 0 else 0
        self.csize = self.spc * self.bps

    def read(self, at, n):
        with open(self.path, 'rb') as f:
            f.seek(self.offset + at)
            return f.read(n)

    def write(self, at, b):
        with open(self.path, 'r+b') as f:
            f.seek(self.offset + at)
            f.write(b)

    def next(self, c):
        if self.width == 12:
            v = struct.unpack('<H', self.read(self.fat + c * 3 // 2, 2))[0]
            return v >> 4 if c & 1 else v & 0xFFF
        if self.width == 16:
            return struct.unpack('<H', self.read(self.fat + 2 * c, 2))[0]
        return struct.unpack('<I', self.read(self.fat + 4 * c, 4))[0] & 0x0FFFFFFF

    def chain(self, first):
        out, c = [], first
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.width]
        while 2 <= c < end and c not in out and len(out) <= self.clusters:
            out.append(c)
            c = self.next(c)
        return out

    def first_cluster(self, e):
        low = struct.unpack_from('<H', e, 26)[0]
        return low | (struct.unpack_from('<H', e, 20)[0] << 16 if self.width == 32 else 0)

    def slots(self, folder):
        """Byte offsets of a folder's 32-byte slots; folder None is the root."""
        if folder is None and self.rootents:
            return [self.root + 32 * i for i in range(self.rootents)]
        first = self.root_cluster if folder is None else folder
        return [self.data + (c - 2) * self.csize + i for c in self.chain(first) for i in range(0, self.csize, 32)]

    def entries(self, folder=None):
        """(offset, 32 bytes) of every slot up to the end mark, long-name and free ones included."""
        out = []
        for at in self.slots(folder):
            e = self.read(at, 32)
            if e[0] == 0:
                break
            out.append((at, e))
        return out

    def tree(self, folder=None, path=''):
        """{path: (long-name entries, short entry)} of every item below the folder, as the bytes say;
        the label under the key '<label>'."""
        out, lfn = {}, []
        for at, e in self.entries(folder):
            if e[0] == 0xE5:
                lfn = []
                continue
            if e[11] == 0x0F:
                lfn.append(e)
                continue
            if e[11] & 0x08 and not e[11] & 0x10:
                if folder is None:
                    out.setdefault('<label>', ([], e))
                lfn = []
                continue
            if e[:2] in (b'. ', b'..'):
                lfn = []
                continue
            key = path + '/' + e[:11].decode('latin-1')
            out[key] = (lfn, e)
            lfn = []
            if e[11] & 0x10:
                out.update(self.tree(self.first_cluster(e), key))
        return out

    def find(self, name11, folder=None):
        hits = [(at, e) for at, e in self.entries(folder) if e[:11] == name11]
        if len(hits) != 1:
            raise SystemExit('fixture: %d entries named %r' % (len(hits), name11))
        return hits[0]


def checksum(name11):
    s = 0
    for b in name11:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


# ------------------------------------------------------------------------ the fixtures


def mkfs(path, size, options, label='SHAPES'):
    if os.path.exists(path):
        os.remove(path)
    with open(path, 'wb') as f:
        f.truncate(size)
    run(['mkfs.fat'] + options + ['-n', label, '-i', '1234ABCD', '-h', str(FIRST), path])


def put(img, name, size, seed):
    tmp = img + '.data'
    with open(tmp, 'wb') as f:
        f.write(data(size, seed))
    run(['mcopy', '-i', img, tmp, '::/' + name])
    os.remove(tmp)


def rename(v, old, new, folder=None, attr=None, case=None, handle=None):
    """Rewrites a short entry's 11 name bytes (and attributes, case flags, bytes 20-21)."""
    at, e = v.find(old, folder)
    e = bytearray(e)
    e[:11] = new
    if attr is not None:
        e[11] = attr
    if case is not None:
        e[12] = case
    if handle is not None:
        e[20:22] = struct.pack('<H', handle)
    v.write(at, bytes(e))
    return at


def fill_names(img):
    """The names every names-* volume holds; bytes 20-21 only where the width leaves them to OS/2."""
    run(['mmd', '-i', img, '::/MYDIR', '::/MYDIR/SUBDIR', '::/LONGDIR'])
    files = [('EADATA.SF', 5000), ('WPROOT.SF', 100), ('AB.TXT', 3000), ('MYDIR/INSIDE.TXT', 7000),
             ('MYDIR/SUBDIR/XYZ.BIN', 12000), ('PADDED.T', 10), ('EXTBLANK.X', 20), ('E5NAME.TXT', 30),
             ('HIGH.TXT', 40), ('LOWER.TXT', 50), ('LONGDIR/LONGSHRT.TXT', 60), ('PLUS.TXT', 70)]
    for k, (name, size) in enumerate(files):
        put(img, name, size, k + 1)
    v = Volume(img)
    ea = v.width != 32
    mydir = v.first_cluster(v.find(b'MYDIR      ')[1])
    sub = v.first_cluster(v.find(b'SUBDIR     ', mydir)[1])
    longdir = v.first_cluster(v.find(b'LONGDIR    ')[1])
    rename(v, b'EADATA  SF ', b'EA DATA  SF', attr=0x22)       # hidden, as OS/2 keeps it
    rename(v, b'WPROOT  SF ', b'WP ROOT  SF', attr=0x22)
    rename(v, b'AB      TXT', b'A B     TXT', handle=3 if ea else None)
    rename(v, b'MYDIR      ', b'MY DIR     ', handle=4 if ea else None)
    rename(v, b'INSIDE  TXT', b'IN SIDE TXT', folder=mydir, handle=5 if ea else None)
    rename(v, b'SUBDIR     ', b'SUB DIR    ', folder=mydir)
    rename(v, b'XYZ     BIN', b'X Y Z   BIN', folder=sub)
    rename(v, b'PADDED  T  ', b'PADDED  T  ')                       # blanks pad name and extension
    rename(v, b'EXTBLANKX  ', b'EXTBLANKX Y')                       # a blank inside the extension
    rename(v, b'E5NAME  TXT', b'\x05E NAME TXT')                   # 0xE5 first, and a blank
    rename(v, b'HIGH    TXT', b'\x8eH\x99 GH  TXT')               # code page bytes and a blank
    rename(v, b'LOWER   TXT', b'LOW ER  TXT', case=0x18)            # shown as "low er.txt"
    rename(v, b'PLUS    TXT', b'A+B,C;D TXT')                       # legal without -S as well
    # A long name whose short entry has a blank: its long-name entries carry that name's checksum.
    at, e = v.find(b'LONGSHRTTXT', longdir)
    short, name = b'LONG SH TXT', 'Long short name.txt'
    units = [ord(c) for c in name] + [0] + [0xFFFF] * 12
    pieces = (len(name) + 1 + 12) // 13
    slots = v.slots(longdir)
    room = slots[slots.index(at):slots.index(at) + pieces + 1]
    if len(room) < pieces + 1 or any(v.read(a, 1) != b'\0' for a in room[1:]):
        raise SystemExit('fixture: no room for a long name in LONGDIR')
    for k in range(pieces):
        seq = pieces - k
        lfn = bytearray(32)
        lfn[0] = seq | (0x40 if k == 0 else 0)
        lfn[11], lfn[13] = 0x0F, checksum(short)
        chars = units[(seq - 1) * 13:seq * 13]
        for i, off in enumerate([1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30]):
            struct.pack_into('<H', lfn, off, chars[i])
        v.write(room[k], bytes(lfn))
    v.write(room[pieces], short + e[11:])
    # The root's label entry with the archive bit, as some systems write it.
    at, e = v.find(b'MY VOLUME  ')
    v.write(at + 11, b'\x28')


def fill_damaged(img):
    put(img, 'KEEP.TXT', 900, 1)
    put(img, 'LEAD.TXT', 900, 2)
    put(img, 'STAR.TXT', 900, 3)
    put(img, 'EADATA.SF', 900, 4)
    put(img, 'EADATA2.SF', 900, 5)
    v = Volume(img)
    rename(v, b'LEAD    TXT', b' LEAD   TXT')
    rename(v, b'STAR    TXT', b'A B*    TXT')
    rename(v, b'EADATA  SF ', b'EA DATA  SF')
    rename(v, b'EADATA2 SF ', b'EA DATA  SF')


def free_clusters(img):
    v = Volume(img)
    return v, sum(1 for c in range(2, v.clusters + 2) if v.next(c) == 0)


def fill_full(img, keep_free):
    """Files until keep_free clusters are left free, 99.95 % of the volume's clusters or more in use."""
    for k in range(20):
        put(img, 'SMALL%02d.BIN' % k, 1000 + 700 * k, 10 + k)
    v, free = free_clusters(img)
    put(img, 'BIG.BIN', (free - keep_free) * v.csize, 99)
    v, free = free_clusters(img)
    if free != keep_free or (v.clusters - free) * 10000 < v.clusters * 9995:
        raise SystemExit('fixture: %s has %d of %d clusters free' % (img, free, v.clusters))


def fill_few(img):
    run(['mmd', '-i', img, '::/Folder'])
    put(img, 'Folder/one file.txt', 5000, 1)
    put(img, 'two.bin', 70000, 2)


def fill_raw(img):
    """Files written into the bytes (mtools takes a FAT32 of fewer clusters than the format's least for a
    FAT16, which has no room in its root): each on free clusters from the first on, in every FAT."""
    v = Volume(img)
    assert v.width == 32
    end = 0x0FFFFFFF
    spf = (v.root - v.fat) // v.nfats
    cluster = 3
    slots = [at for at, e in v.entries(None)]
    free_slots = [a for a in v.slots(None) if a not in slots]
    for k, size in enumerate((5000, 70000, 300)):
        body = data(size, k + 1)
        n = (size + v.csize - 1) // v.csize
        while any(v.next(c) for c in range(cluster, cluster + n)):
            cluster += 1
        for i in range(n):
            link = cluster + i + 1 if i + 1 < n else end
            for f in range(v.nfats):
                v.write(v.fat + f * spf + 4 * (cluster + i), struct.pack('<I', link))
        v.write(v.data + (cluster - 2) * v.csize, body)
        e = bytearray(32)
        e[:11] = b'FILE%d   BIN' % k
        e[11] = 0x20
        struct.pack_into('<HHHH', e, 14, 0x6000, 0x5990, 0x5990, cluster >> 16)
        struct.pack_into('<HHHI', e, 22, 0x6000, 0x5990, cluster & 0xFFFF, size)
        v.write(free_slots[k], bytes(e))
        cluster += n
    # The FSInfo sector's count of free clusters, as a driver keeps it.
    info = struct.unpack('<H', v.read(48, 2))[0] * v.bps
    free = sum(1 for c in range(2, v.clusters + 2) if v.next(c) == 0)
    v.write(info + 488, struct.pack('<II', free, cluster))


def fill_half(img):
    v = Volume(img)
    for k in range(12):
        put(img, 'FILE%02d.BIN' % k, v.clusters * v.csize // 20, 40 + k)


def witness(path):
    mkfs(path, WITNESS_SECTORS * 512, ['-F', '12', '-s', '4'], label='WITNESS')
    run(['mmd', '-i', path, '::/Inside'])
    put(path, 'Inside/a witness file.txt', 4000, 7)
    put(path, 'README.TXT', 1500, 8)


def place(part, image, sector):
    """The bytes of part into image from sector on; blocks of zeros are left as the image has them."""
    with open(part, 'rb') as src, open(image, 'r+b') as dst:
        at = sector * 512
        while True:
            block = src.read(65536)
            if not block:
                break
            if block.count(0) != len(block):
                dst.seek(at)
                dst.write(block)
            at += len(block)


def disk(path, volume, volume_sectors, type_, pattern):
    """The source disk (the volume, then the witness) and a blank target of its size; with pattern the
    target holds a table and bytes of its own."""
    size = (FIRST + volume_sectors + 2048 + WITNESS_SECTORS + 2048) * 512
    second = (FIRST + volume_sectors + 2047) // 2048 * 2048
    with open(path, 'wb') as f:
        f.truncate(size)
    table = 'label: dos\nlabel-id: 0x5ea9e5ca\nstart=%d, size=%d, type=%s\nstart=%d, size=%d, type=1\n' % (
        FIRST, volume_sectors, type_, second, WITNESS_SECTORS)
    subprocess.run(['sfdisk', '-q', '--no-reread', path], input=table.encode(), check=True,
                   stdout=subprocess.DEVNULL)
    wit = path + '.witness'
    witness(wit)
    for part, at in ((volume, FIRST), (wit, second)):
        place(part, path, at)
    os.remove(wit)
    target = path.replace('.img', '.target')
    with open(target, 'wb') as f:
        f.truncate(size)
    if pattern:
        subprocess.run(['sfdisk', '-q', '--no-reread', target], check=True, stdout=subprocess.DEVNULL,
                       input=b'label: dos\nstart=2048, size=4096, type=7\n')
        with open(target, 'r+b') as f:
            for at in range(1, size // MIB, 3):
                f.seek(at * MIB)
                f.write(data(4096, at))
    return second


# name: (mkfs.fat options, volume bytes, MBR type, fill, what the clone must give, layout of the target
# partition in sectors: None keeps the source's)
CASES = {
    'names-fat12': (['-F', '12', '-s', '4'], 4 * MIB, '1', fill_names, 'aware', None),
    'names-fat16': (['-F', '16', '-s', '4'], 24 * MIB, '6', fill_names, 'aware', None),
    'names-fat32': (['-F', '32', '-s', '1'], 40 * MIB, 'c', fill_names, 'aware', None),
    'damaged-fat16': (['-F', '16', '-s', '4'], 24 * MIB, '6', fill_damaged, 'damaged', None),
    'raw-full12': (['-F', '12', '-s', '1', '-f', '1', '-R', '3'], 2 * MIB, '1',
                   lambda p: fill_full(p, 1), 'raw', None),
    'raw-full16': (['-F', '16', '-s', '4', '-f', '1', '-R', '3'], 16 * MIB, '6',
                   lambda p: fill_full(p, 2), 'raw', None),
    'raw-full32': (['-F', '32', '-s', '1', '-f', '1', '-R', '33'], 40 * MIB, 'c',
                   lambda p: fill_full(p, 30), 'raw', None),
    # 33 MB: fewer than 65536 sectors, its total in the BPB's 16-bit field.
    'raw-min32-33MB': (['-F', '32', '-s', '1'], 33000000 // 512 * 512, 'c', fill_raw, 'raw', None),
    # 33 MiB holds enough clusters for a FAT32 laid out afresh: copied file by file.
    'aware-min32-33MiB': (['-F', '32', '-s', '1'], 33 * MIB, 'c', fill_raw, 'aware', None),
    'raw-min32-32MiB': (['-F', '32'], 32 * MIB, 'c', fill_raw, 'raw', None),
    'raw-sector1024': (['-F', '16', '-S', '1024', '-s', '2'], 16 * MIB, '6', fill_few, 'raw', None),
    'raw-sector2048': (['-F', '16', '-S', '2048', '-s', '1'], 16 * MIB, '6', fill_few, 'raw', None),
    'raw-sector4096': (['-F', '16', '-S', '4096', '-s', '1'], 24 * MIB, '6', fill_few, 'raw', None),
    'refused-sector1024': (['-F', '16', '-S', '1024', '-s', '2'], 16 * MIB, '6', fill_few, 'refused',
                           16 * MIB // 512 - 2048),
    'refused-min32': (['-F', '32', '-s', '1'], 33 * MIB, 'c', fill_raw, 'refused', 32 * MIB // 512),
    'small': (['-F', '16', '-s', '4'], 24 * MIB, '6', fill_half, 'small', 12 * MIB // 512),
}

NAME_LINES = {
    'damaged-fat16': ['** [\\ LEAD.TXT] - FDT copy - entry damaged, left out',
                      '** [\\A B*.TXT] - FDT copy - entry damaged, left out',
                      '** [\\EA DATA. SF] - FDT copy - name used twice, left out'],
}
RAW_REASONS = {
    'raw-full12': 'FAT12 target layout of [', 'raw-full16': 'FAT16 target layout of [',
    'raw-full32': 'FAT32 target layout of [', 'raw-min32-33MB': 'FAT32 target geometry fail',
    'raw-min32-32MiB': 'FAT32 target geometry fail', 'raw-sector1024': 'FAT16 sector size [1024] is not the disk\'s [512]',
    'raw-sector2048': 'FAT16 sector size [2048] is not the disk\'s [512]',
    'raw-sector4096': 'FAT16 sector size [4096] is not the disk\'s [512]',
}
REFUSALS = {
    'refused-sector1024': '** FAT16 sector size [1024] is not the disk\'s [512]',
    'refused-min32': '** FAT32 target geometry fail',
}


# ------------------------------------------------------------------------ the judges


def extract(image, start, sectors, out):
    with open(image, 'rb') as f, open(out, 'wb') as o:
        f.seek(start * 512)
        left = sectors * 512
        while left:
            b = f.read(min(left, 8 * MIB))
            if not b:
                break
            o.write(b)
            left -= len(b)


def fsck(part):
    r = subprocess.run(['fsck.fat', '-n', part], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)
    text = r.stdout.decode('utf-8', 'replace')
    words = [l for l in text.split('\n') if l and not re.match(r'^fsck\.fat [0-9]', l) and
             not re.search(r' files, [0-9]+/[0-9]+ clusters$', l)]
    return r.returncode, words


def mtools_tree(part):
    """mdir's listing (not its -b form, which ends a name at a blank), free space left out."""
    return sorted(l for l in run(['mdir', '-/', '-a', '-i', part, '::']).split('\n') if 'bytes free' not in l)


def mtools_files(part, into):
    shutil.rmtree(into, ignore_errors=True)
    os.makedirs(into)
    run(['mcopy', '-s', '-n', '-m', '-i', part, '::*', into], check=False)


def fls_tree(part):
    return sorted(re.sub(r' [0-9]+:\t', ' ', l) for l in run(['fls', '-r', '-p', '-u', part]).split('\n')
                  if l and not re.match(r'^[vV]/[vV] ', l))


def tsk_files(part, into):
    shutil.rmtree(into, ignore_errors=True)
    run(['tsk_recover', '-a', part, into])


def same_dirs(a, b):
    return subprocess.run(['diff', '-r', a, b], stdout=subprocess.DEVNULL).returncode == 0


def entry_bytes(e, width):
    """What a copy keeps of an entry: all of it but its clusters (FAT32's high word among them)."""
    return e[:20] + (e[20:22] if width != 32 else b'') + e[22:26] + e[28:32]


def judge_aware(problems, src_part, tgt_part, work, label):
    code, words = fsck(tgt_part)
    if code != 0 or words:
        problems.append('%s: fsck.fat -n says %s' % (label, words[:6] or code))
    if mtools_tree(src_part) != mtools_tree(tgt_part):
        problems.append('%s: mtools lists another tree' % label)
    mtools_files(src_part, work + '/m-src')
    mtools_files(tgt_part, work + '/m-tgt')
    if not same_dirs(work + '/m-src', work + '/m-tgt'):
        problems.append('%s: the contents mtools reads differ' % label)
    if fls_tree(src_part) != fls_tree(tgt_part):
        problems.append('%s: sleuthkit lists another tree' % label)
    tsk_files(src_part, work + '/t-src')
    tsk_files(tgt_part, work + '/t-tgt')
    if not same_dirs(work + '/t-src', work + '/t-tgt'):
        problems.append('%s: the contents sleuthkit reads differ' % label)
    s, t = Volume(src_part), Volume(tgt_part)
    ours, theirs = s.tree(), t.tree()
    if sorted(ours) != sorted(theirs):
        problems.append('%s: entries %s on the source only, %s on the target only' %
                        (label, sorted(set(ours) - set(theirs))[:6], sorted(set(theirs) - set(ours))[:6]))
    for key in sorted(set(ours) & set(theirs)):
        (sl, se), (tl, te) = ours[key], theirs[key]
        if sl != tl or entry_bytes(se, s.width) != entry_bytes(te, t.width):
            problems.append('%s: %r is not the source\'s entry (%s / %s)' %
                            (label, key, se.hex(), te.hex()))
    if '<label>' in ours and t.entries()[0][1] != ours['<label>'][1]:
        problems.append('%s: the root does not open with the source\'s label entry' % label)


def judge(name, log, rc, work):
    options, size, type_, fill, kind, layout = CASES[name]
    problems = []
    lines = log.split('\n')
    source, target = work + '/' + name + '.img', work + '/' + name + '.target'
    sectors = size // 512
    second = (FIRST + sectors + 2047) // 2048 * 2048
    flagged = 'Metadata problem flagged' in lines
    errors = [l for l in lines if l.startswith('** ')]
    if kind == 'refused':
        with open(target, 'rb') as f:
            if hashlib.sha256(f.read()).hexdigest() != open(target + '.sha256').read():
                problems.append('the refused clone wrote to the target')
        if rc != 1 or REFUSALS[name] not in lines:
            problems.append('exit %s, no line %r' % (rc, REFUSALS[name]))
        if 'Clone Stop' in lines:
            problems.append('the refused clone ran')
        return problems
    if kind == 'small':
        if rc != 1 or not any('target full' in l for l in errors):
            problems.append('exit %s, no "target full" line' % rc)
        if flagged:
            problems.append('a target too small flagged the sound source as damaged')
        part = work + '/tgt.part'
        extract(target, FIRST, layout, part)
        code, words = fsck(part)
        if code != 0 or words:
            problems.append('fsck.fat -n on the small target says %s' % (words[:6] or code))
        return problems
    tgt_start = FIRST
    src_part, tgt_part = work + '/src.part', work + '/tgt.part'
    extract(source, FIRST, sectors, src_part)
    extract(target, tgt_start, sectors, tgt_part)
    if kind == 'aware':
        if rc != 0 or errors or flagged:
            problems.append('exit %s, error lines %s%s' % (rc, errors[:6], ', flagged' if flagged else ''))
        judge_aware(problems, src_part, tgt_part, work, 'the volume')
    elif kind == 'damaged':
        for want in NAME_LINES[name]:
            if want not in lines:
                problems.append('no line %r' % want)
        if rc != 1 or not flagged:
            problems.append('exit %s%s' % (rc, '' if flagged else ', not flagged'))
        code, words = fsck(tgt_part)
        if code != 0 or words:
            problems.append('fsck.fat -n says %s' % (words[:6] or code))
        kept = sorted(k for k in Volume(tgt_part).tree() if k != '<label>')
        if kept != ['/EA DATA  SF', '/KEEP    TXT']:
            problems.append('the target holds %s, not the sound items' % kept)
    elif kind == 'raw':
        want = RAW_REASONS[name]
        said = [l for l in lines if l.startswith(want) and l.endswith(', copied sector by sector')]
        if len(said) != 1 or sum('copied sector by sector' in l for l in lines) != 1:
            problems.append('no single line %r ... copied sector by sector' % want)
        if rc != 0 or errors or flagged:
            problems.append('exit %s, error lines %s%s' % (rc, errors[:6], ', flagged' if flagged else ''))
        with open(src_part, 'rb') as a, open(tgt_part, 'rb') as b:
            if a.read() != b.read():
                problems.append('the partition is not the source\'s, byte for byte')
        if fsck(tgt_part) != fsck(src_part):
            problems.append('fsck.fat -n reads the target otherwise than the source')
    # The witness behind it is copied file by file, whatever happened to the case's volume.
    extract(source, second, WITNESS_SECTORS, src_part)
    extract(target, second, WITNESS_SECTORS, tgt_part)
    judge_aware(problems, src_part, tgt_part, work, 'the witness')
    return problems


def main():
    work = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(CASES)
    os.makedirs(work, exist_ok=True)
    batch = work + '/batch.txt'
    with open(batch, 'w') as b:
        for name in names:
            options, size, type_, fill, kind, layout = CASES[name]
            vol = work + '/' + name + '.vol'
            mkfs(vol, size, options, label='MY VOLUME' if name.startswith('names') else 'SHAPES')
            fill(vol)
            source = work + '/' + name + '.img'
            second = disk(source, vol, size // 512, type_, kind == 'refused')
            os.remove(vol)
            line = '%s %s' % (source, source.replace('.img', '.target'))
            if layout:
                line += ' --layout %d:%d,%d:%d' % (FIRST, layout, second, WITNESS_SECTORS)
            b.write(line + '\n')
            if kind == 'refused':
                with open(source.replace('.img', '.target'), 'rb') as f, \
                        open(source.replace('.img', '.target.sha256'), 'w') as o:
                    o.write(hashlib.sha256(f.read()).hexdigest())
    r = subprocess.run([ROOT + '/tools/diskclone.sh', '--batch', batch], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    out = r.stdout.decode('utf-8', 'replace')
    logs = {}
    for m in re.finditer(r'== clone ([0-9]+)\n(.*?)== exit \1 ([0-9]+)', out, re.S):
        logs[int(m.group(1))] = (m.group(2), int(m.group(3)))
    failed = 0
    for k, name in enumerate(names):
        if k not in logs:
            print('FAIL %s: no clone ran\n%s' % (name, out[-3000:]))
            failed += 1
            continue
        log, rc = logs[k]
        try:
            problems = judge(name, log, rc, work)
        except SystemExit as e:  # a target a tool cannot read fails its case, not the others
            problems = ['a judge could not read the target: %s' % e]
        if problems:
            failed += 1
            print('FAIL %s:' % name)
            for p in problems:
                print('   ', p)
            print('    log:\n      ' + '\n      '.join(l for l in log.split('\n') if l.strip())[:3000])
        else:
            print('ok   %s' % name)
            for leftover in (name + '.img', name + '.target', name + '.target.sha256'):
                if os.path.exists(os.path.join(work, leftover)):
                    os.remove(os.path.join(work, leftover))
    print('%d cases, %d failed' % (len(names), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
