#!/usr/bin/env python3
"""Hostile-metadata table: targeted values (0, 1, the largest, past the volume, and a few of each
field's own) in every boot-sector, BPB, exFAT boot and MFT-record-0 field that a division, a shift,
a size, a count or an offset is made from, each written into a copy of a small source and cloned by
the harness, metadata image included (the application writes one after damaged metadata).

    hostile.py KIND FIXTURES WORKDIR [--jobs N] [--batch N] [--only TEXT]... [--all] [--list]

KIND: ntfs, fat12, fat16, fat32, exfat (the file-system-aware clone, behind the harness's --exfat)
or exfat-raw (the programs' sector copy of exFAT). FIXTURES holds make-hostile-fixtures.sh's disks.
--only runs the cases whose name holds TEXT; NTFS cases read the MFT in one piece (--fast) or record
by record, by turns; the sector copy of exFAT takes the boot fields' smallest and largest values. --all
(the long run) runs every NTFS case both ways and every exFAT case through the sector copy too.
--batch N clones N sources in one run of the harness (one program start); --jobs N runs N at a time.

A case passes when the clone ends (no timeout, no "Unhandled" text of Wine, exit 0 or 1), the
source is unchanged (the emulator write-protects it; its hash is compared too), nothing is written
outside the target partition, the target's table is the source's (sfdisk -d, sgdisk -v), and either
an error line says the clone could not read what it copies (exit 1) or, with no error line (exit 0),
the target passes its checker (fsck.fat -n; ntfsfix -n and ntfsresize -i -f -P; fsck.exfat -n). A
sector copy (exfat-raw, or a file system the clone says it copied sector by sector) must leave the
target partition the same as the source's, byte for byte.
"""
import concurrent.futures
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from batchclone import clone_batch  # noqa: E402
from fscheck import checker_complaint  # noqa: E402

PART = 2048 * 512  # every fixture's partition starts at sector 2048
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CLONE_TIMEOUT = 120  # seconds without a line from the clone
BATCH = 12          # clones of one harness run (one program start)
MAX = 'max'        # all ones in the field's width
BEYOND = 'beyond'  # the first value past the volume (its sectors, clusters or records)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


class Image:
    """A source disk: its partition's bytes, read and written in place."""

    def __init__(self, path):
        self.f = open(path, 'r+b')
        self.f.seek(446 + 12)
        self.sectors = struct.unpack('<I', self.f.read(4))[0]

    def read(self, offset, n):
        self.f.seek(PART + offset)
        return self.f.read(n)

    def write(self, offset, data):
        self.f.seek(PART + offset)
        self.f.write(data)

    def put(self, offset, width, value):
        self.write(offset, (value & ((1 << 8 * width) - 1)).to_bytes(width, 'little'))

    def get(self, offset, width):
        return int.from_bytes(self.read(offset, width), 'little')

    def close(self):
        self.f.close()


# --------------------------------------------------------------------------------- the fields
# A field: (name, width, where, values, beyond). where(image) gives its partition offset;
# beyond(image) the value past the volume for it (None: the field has no such value).


def boot(offset):
    return lambda image: offset


def fat_fields(kind):
    def total(image):
        return image.sectors
    fields = [
        ('bytes per sector', 2, boot(11), [0, 1, MAX, 256, 1024, 4096], None),
        ('sectors per cluster', 1, boot(13), [0, 1, 3, 64, 128, MAX], None),
        ('reserved sectors', 2, boot(14), [0, 1, MAX, BEYOND], total),
        ('number of FATs', 1, boot(16), [0, 1, 3, MAX], None),
        ('root entries', 2, boot(17), [0, 1, 17, MAX], None),
        ('total sectors 16', 2, boot(19), [0, 1, MAX], None),
        ('media', 1, boot(21), [0, 0xF0], None),
        ('sectors per FAT 16', 2, boot(22), [0, 1, MAX, BEYOND], total),
        ('total sectors 32', 4, boot(32), [1, MAX, BEYOND], lambda image: image.sectors + 1),
    ]
    if kind == 'fat32':
        def clusters(image):
            b = image.read(0, 512)
            spc = b[13]
            data = struct.unpack_from('<H', b, 14)[0] + b[16] * struct.unpack_from('<I', b, 36)[0]
            return (image.sectors - data) // spc + 2
        fields = [f for f in fields if f[0] not in ('total sectors 16',)] + [
            ('total sectors 32', 4, boot(32), [0], None),
            ('sectors per FAT 32', 4, boot(36), [0, 1, MAX, BEYOND], total),
            ('FAT flags', 2, boot(40), [0x0081, 0x008F, MAX], None),
            ('version', 2, boot(42), [MAX], None),
            ('root cluster', 4, boot(44), [0, 1, 3, 0x0FFFFFF7, MAX, BEYOND], clusters),
            ('FSInfo sector', 2, boot(48), [0, MAX, BEYOND], lambda image: image.get(14, 2)),
            ('backup boot sector', 2, boot(50), [0, 1, MAX, BEYOND], lambda image: image.get(14, 2)),
        ]
    return fields


def exfat_checksum(image):
    """The main boot region's checksum, made right again, so that the damage reaches past it."""
    bps = 1 << image.read(108, 1)[0] if 9 <= image.read(108, 1)[0] <= 12 else 512
    data = image.read(0, 11 * bps)
    s = 0
    for i, b in enumerate(data):
        if i in (106, 107, 112):
            continue
        s = (((s >> 1) | (s << 31)) + b) & 0xFFFFFFFF
    image.write(11 * bps, struct.pack('<I', s) * (bps // 4))


def exfat_root_entry(kind_byte, field):
    """The offset of a field of the root's entry of this type (the pristine layout: 4 KiB clusters)."""
    def where(image):
        b = image.read(0, 512)
        heap, root = struct.unpack_from('<I', b, 88)[0], struct.unpack_from('<I', b, 96)[0]
        at = heap * 512 + (root - 2) * 4096
        data = image.read(at, 4096)
        for i in range(0, 4096, 32):
            if data[i] == kind_byte:
                return at + i + field
        raise RuntimeError('no entry of type %#x in the root' % kind_byte)
    return where


def exfat_fields(raw=False):
    def sectors(image):
        return image.sectors + 1

    def clusters(image):
        return image.get(92, 4) + 2
    fields = [
        ('partition offset', 8, boot(64), [0, MAX], None),
        ('volume length', 8, boot(72), [0, 1, MAX, BEYOND], sectors),
        ('FAT offset', 4, boot(80), [0, 1, 23, MAX, BEYOND], sectors),
        ('FAT length', 4, boot(84), [0, 1, MAX, BEYOND], sectors),
        ('cluster heap offset', 4, boot(88), [0, 1, MAX, BEYOND], sectors),
        ('cluster count', 4, boot(92), [0, 1, MAX, BEYOND], lambda image: image.sectors),
        ('root cluster', 4, boot(96), [0, 1, 2, 3, MAX, BEYOND], clusters),
        ('volume flags', 2, boot(106), [1, 2, MAX], None),
        ('bytes per sector shift', 1, boot(108), [0, 1, 8, 10, 12, 13, MAX], None),
        ('sectors per cluster shift', 1, boot(109), [0, 1, 2, 16, 17, MAX], None),
        ('number of FATs', 1, boot(110), [0, 2, 3, MAX], None),
        ('percent in use', 1, boot(112), [MAX], None),
    ]
    if raw:
        # The sector copy reads none of them: the smallest and the largest value of each boot field
        # show that nothing on its way (the kind, the layout, the metadata image) does.
        return [(n, w, where, [v for v in values if v in (0, MAX)] or values[:1], b)
                for n, w, where, values, b in fields]
    # The root's system entries: where the allocation bitmap and the up-case table lie, how long they
    # are, the up-case table's checksum, and the entries taken away (type 0x01 / 0x02: not in use).
    for name, kind_byte in (('allocation bitmap', 0x81), ('up-case table', 0x82)):
        fields += [
            (name + ' entry type', 1, exfat_root_entry(kind_byte, 0), [kind_byte & 0x7F], None),
            (name + ' first cluster', 4, exfat_root_entry(kind_byte, 20), [0, 1, 2, MAX, BEYOND], clusters),
            (name + ' data length', 8, exfat_root_entry(kind_byte, 24), [0, 1, MAX, BEYOND],
             lambda image: image.sectors * 512 + 1),
        ]
    fields.append(('up-case table checksum', 4, exfat_root_entry(0x82, 4), [0, MAX], None))
    return fields


class Ntfs:
    """The pristine NTFS layout: the boot sector, record 0 and its attributes."""

    def __init__(self, image):
        b = image.read(0, 512)
        self.cluster = struct.unpack_from('<H', b, 11)[0] * b[13]
        self.mft = struct.unpack_from('<Q', b, 48)[0] * self.cluster
        self.clusters = struct.unpack_from('<Q', b, 40)[0] // b[13]
        r = bytearray(image.read(self.mft, 1024))
        unfix(r)
        self.attrs = {}
        at = struct.unpack_from('<H', r, 20)[0]
        while at + 16 <= len(r):
            t, length = struct.unpack_from('<II', r, at)
            if t == 0xFFFFFFFF or length == 0:
                break
            self.attrs.setdefault(t, at)
            at += length
        self.data = struct.unpack_from('<Q', r, self.attrs[0x80] + 48)[0]


def unfix(r):
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(n - 1):
        r[i * 512 + 510:i * 512 + 512] = r[usa + 2 + 2 * i:usa + 4 + 2 * i]


def protect(r):
    usa, n = struct.unpack_from('<HH', r, 4)
    for i in range(n - 1):
        r[usa + 2 + 2 * i:usa + 4 + 2 * i] = r[i * 512 + 510:i * 512 + 512]
        r[i * 512 + 510:i * 512 + 512] = r[usa:usa + 2]


def record0(field, attr=None, header=False):
    """A field of MFT record 0 (of one of its attributes): written into the record as it reads after
    its update sequence is undone, then protected again, unless the field is the update sequence's own."""
    def where(image):
        v = Ntfs(image)
        return ('record0', v.mft, (v.attrs[attr] if attr else 0) + field, header)
    return where


def ntfs_fields():
    def clusters(image):
        return Ntfs(image).clusters

    def sectors(image):
        return image.sectors

    def records(image):
        v = Ntfs(image)
        return v.clusters * v.cluster

    fields = [
        ('bytes per sector', 2, boot(11), [0, 1, MAX, 256, 1024, 4096], None),
        ('sectors per cluster', 1, boot(13), [0, 1, 3, 128, 0xF4, MAX], None),
        ('total sectors', 8, boot(40), [0, 1, MAX, BEYOND], sectors),
        ('MFT cluster', 8, boot(48), [0, 1, MAX, BEYOND], clusters),
        ('MFT mirror cluster', 8, boot(56), [0, MAX, BEYOND], clusters),
        ('clusters per file record', 1, boot(64), [0, 1, 2, 0x7F, 0x80, 0xE0, 0xF7, 0xF9, MAX], None),
        ('clusters per index record', 1, boot(68), [0, 1, 0x7F, 0x80, 0xE0, 0xF7, MAX], None),
        ('record 0 update sequence offset', 2, record0(4, header=True), [0, 1, 0x1FE, MAX], None),
        ('record 0 update sequence count', 2, record0(6, header=True), [0, 1, 4, MAX], None),
        ('record 0 first attribute', 2, record0(20), [0, 1, 0x3FC, MAX], None),
        ('record 0 flags', 2, record0(22), [0, MAX], None),
        ('record 0 used size', 4, record0(24), [0, 1, 0x401, MAX], None),
        ('record 0 allocated size', 4, record0(28), [0, 1, 512, MAX], None),
        ('record 0 base reference', 8, record0(32), [1, MAX], None),
        ('record 0 record number', 4, record0(44), [1, MAX], None),
    ]
    for name, attr in (('$DATA', 0x80), ('$BITMAP', 0xB0)):
        fields += [
            ('%s length' % name, 4, record0(4, attr), [0, 1, 8, MAX], None),
            ('%s non-resident flag' % name, 1, record0(8, attr), [0, MAX], None),
            ('%s name length' % name, 1, record0(9, attr), [1, MAX], None),
            ('%s name offset' % name, 2, record0(10, attr), [0, MAX], None),
            ('%s flags' % name, 2, record0(12, attr), [0x8001, MAX], None),
            ('%s compression unit' % name, 1, record0(34, attr), [4, MAX], None),
            ('%s lowest VCN' % name, 8, record0(16, attr), [1, MAX], None),
            ('%s highest VCN' % name, 8, record0(24, attr), [0, MAX, BEYOND], clusters),
            ('%s runs offset' % name, 2, record0(32, attr), [0, 1, 0x48, MAX], None),
            ('%s allocated size' % name, 8, record0(40, attr), [0, 1, MAX, BEYOND], records),
            ('%s data size' % name, 8, record0(48, attr), [0, 1, 1023, MAX, BEYOND], records),
            ('%s initialized size' % name, 8, record0(56, attr), [0, MAX, BEYOND], records),
            ('%s first run' % name, 'run', record0(0, attr), ['none', 'empty', 0, MAX, BEYOND], clusters),
        ]
    return fields


def fields_of(kind, every=False):
    if kind == 'ntfs':
        return ntfs_fields()
    if kind.startswith('exfat'):
        return exfat_fields(raw=kind == 'exfat-raw' and not every)
    return fat_fields(kind)


def cases_of(kind, every=False):
    out = []
    for name, width, where, values, beyond in fields_of(kind, every):
        for v in values:
            shown = v if isinstance(v, str) else '%#x' % v
            out.append(('%s %s = %s' % (kind, name, shown), width, where, v, beyond))
    return out


def first_run(r, at, value):
    """The attribute's mapping pairs made one run of all its clusters at cluster value; 'none' leaves
    no run at all, 'empty' one run of no clusters. The attribute grows (and the record's used size
    with it) when the run needs more room."""
    runs = at + struct.unpack_from('<H', r, at + 32)[0]
    length = struct.unpack_from('<I', r, at + 4)[0]
    count = struct.unpack_from('<Q', r, at + 24)[0] - struct.unpack_from('<Q', r, at + 16)[0] + 1
    if value == 'none':
        pairs = b''
    elif value == 'empty':
        pairs = bytes([0x11, 0x00, 0x01])
    else:
        size = next(n for n in range(1, 9) if value < 1 << (8 * n - 1))
        pairs = bytes([size << 4 | 4]) + struct.pack('<I', count) + value.to_bytes(size, 'little')
    room = (len(pairs) + 1 - (at + length - runs) + 7) // 8 * 8
    if room > 0:
        used = struct.unpack_from('<I', r, 24)[0]
        r[at + length:used + room] = bytes(room) + r[at + length:used]
        del r[1024:]
        struct.pack_into('<I', r, at + 4, length + room)
        struct.pack_into('<I', r, 24, used + room)
        length += room
    r[runs:at + length] = pairs + bytes(at + length - runs - len(pairs))


def damage(path, case):
    name, width, where, value, beyond = case
    image = Image(path)
    try:
        if value == BEYOND:
            value = beyond(image)
        place = where(image)
        if isinstance(place, tuple):
            _, mft, offset, header = place
            r = bytearray(image.read(mft, 1024))
            unfix(r)
            if width == 'run':
                first_run(r, offset, value if value != MAX else (1 << 63) - 1)
                protect(r)
            else:
                v = (1 << 8 * width) - 1 if value == MAX else value
                if not header:
                    r[offset:offset + width] = (v & ((1 << 8 * width) - 1)).to_bytes(width, 'little')
                    protect(r)
                else:
                    protect(r)
                    r[offset:offset + width] = (v & ((1 << 8 * width) - 1)).to_bytes(width, 'little')
            image.write(mft, bytes(r))
        else:
            image.put(place, width, (1 << 8 * width) - 1 if value == MAX else value)
            if name.startswith('exfat') and place < 512:
                exfat_checksum(image)
    finally:
        image.close()


# --------------------------------------------------------------------------------- the judges


def digest(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for chunk in iter(lambda: f.read(1 << 20), b''):
            h.update(chunk)
    return h.hexdigest()


def partition_bytes(disk, sectors):
    with open(disk, 'rb') as f:
        f.seek(PART)
        return f.read(sectors * 512)


def check_target(kind, target, sectors):
    part = target + '.part'
    with open(part, 'wb') as out:
        out.write(partition_bytes(target, sectors))
    try:
        return checker_complaint(kind, part)
    finally:
        os.remove(part)


# sfdisk -d of an MBR whose entries are all of these types reads that sector alone (no extended
# partition's chain, no GPT behind a protective entry): its output is known from the disk's first
# sectors and its size, and is kept by them (most targets' tables are byte for byte the sources').
PLAIN_TYPES = {0x00, 0x01, 0x04, 0x06, 0x07, 0x0b, 0x0c, 0x0e}
_tables = {}
_tables_lock = threading.Lock()


def table(disk):
    with open(disk, 'rb') as f:
        head = f.read(PART)
    key = None
    if len(head) == PART and all(head[446 + 16 * i + 4] in PLAIN_TYPES for i in range(4)):
        key = (hashlib.sha256(head).digest(), os.path.getsize(disk))
        with _tables_lock:
            if key in _tables:
                return _tables[key]
    r = run(['sfdisk', '-d', disk])
    lines = [l.replace(disk, 'DISK') for l in r.stdout.splitlines() if not l.startswith('device:')]
    if key is not None:
        with _tables_lock:
            _tables[key] = lines
    return lines


def sparse_copy(source, target):
    """The file's bytes, its blocks of zeros left as holes (cp --sparse=always, in this process)."""
    block = 1 << 16
    with open(source, 'rb') as f, open(target, 'wb') as out:
        while True:
            data = f.read(block)
            if not data:
                break
            if data.count(0) == len(data):
                out.seek(len(data), os.SEEK_CUR)
            else:
                out.write(data)
        out.truncate()


class Case:
    """One clone of the table: its damaged source, the empty target, and what became of them."""

    def __init__(self, kind, fixtures, work, case, fast):
        self.kind, self.case, self.fast = kind, case, fast
        self.name = case[0] + (' (fast)' if fast else '')
        base = 'exfat' if kind.startswith('exfat') else kind
        slug = re.sub(r'[^A-Za-z0-9]+', '-', self.name).strip('-')
        self.source = os.path.join(work, slug + '.img')
        self.target = os.path.join(work, slug + '.target')
        self.image = os.path.join(work, slug + '.zkv')
        sparse_copy(os.path.join(fixtures, base + '.img'), self.source)
        with open(self.target, 'wb') as f:
            f.truncate(os.path.getsize(self.source))
        damage(self.source, case)
        self.before = digest(self.source)
        with open(self.source, 'rb') as f:
            f.seek(446 + 12)
            self.sectors = struct.unpack('<I', f.read(4))[0]
        self.output, self.rc, self.ended = '', None, None

    def line(self):
        """Its line of a batch list."""
        options = ['--metadata-image', self.image] + (['--fast'] if self.fast else [])
        return ' '.join([self.source, self.target] + options + (['--exfat'] if self.kind == 'exfat' else []))


def judge(c):
    """What is wrong with the case's clone (nothing: an empty list), and what it ended with."""
    problems = []
    lines = c.output.split('\n')
    errors = [l for l in lines if l.startswith('** ')]
    if c.ended == 'hang':
        problems.append('no end after %d s (a hang)' % CLONE_TIMEOUT)
    elif c.ended == 'crash':
        problems.append("Wine's \"Unhandled\": the clone crashed")
    elif c.ended == 'died':
        problems.append('the program ended in the middle of the clone')
    if digest(c.source) != c.before:
        problems.append('the source changed')
    rc = c.rc
    if rc == 0 and errors:
        problems.append('error lines, yet exit 0')
    if rc == 1 and not errors:
        problems.append('exit 1 without an error line')
    if rc in (0, 1):
        with open(c.target, 'rb') as f:
            f.seek(PART + c.sectors * 512)
            if f.read().strip(b'\0'):
                problems.append('written past the target partition')
        # A clone that fails before its first partition leaves the target without a table, and says so.
        with open(c.target, 'rb') as f:
            blank = not f.read(PART).strip(b'\0')
        if not (blank and errors):
            if table(c.target) != table(c.source):
                problems.append('the target table differs: %s' % table(c.target))
            v = run(['sgdisk', '-v', c.target])
            if 'No problems found' not in v.stdout:
                problems.append('sgdisk -v: %s' % v.stdout.strip().splitlines()[-1:])
        # A file system the clone cannot address through the partition's sectors is copied as it is.
        raw = c.kind == 'exfat-raw' or any(l.endswith('copied sector by sector') for l in lines)
        if raw:
            if rc != 0 or partition_bytes(c.target, c.sectors) != partition_bytes(c.source, c.sectors):
                problems.append('the sector copy is not the source (exit %d)' % rc)
        elif rc == 0:
            bad = check_target('exfat' if c.kind.startswith('exfat') else c.kind, c.target, c.sectors)
            if bad:
                problems.append('no error line, yet %s' % bad)
    if not problems:
        for path in (c.source, c.target, c.image):
            if os.path.exists(path):
                os.remove(path)
    verdict = ('%d error lines' % len(errors)) if errors else 'clean' if rc == 0 else 'exit %s' % rc
    return problems, verdict


def main():
    args = sys.argv[1:]
    jobs, only, both, every, listing, size = 2, [], False, False, False, BATCH
    while any(a.startswith('--') for a in args):
        i = next(i for i, a in enumerate(args) if a.startswith('--'))
        if args[i] in ('--jobs', '--batch'):
            if args[i] == '--jobs':
                jobs = int(args[i + 1])
            else:
                size = int(args[i + 1])
            del args[i:i + 2]
        elif args[i] == '--only':
            only.append(args[i + 1])
            del args[i:i + 2]
        elif args[i] == '--all':
            both = every = True
            del args[i]
        elif args[i] == '--list':
            listing = True
            del args[i]
        else:
            sys.exit('hostile.py: unknown option %s' % args[i])
    kind, fixtures, work = args[:3]
    cases = [c for c in cases_of(kind, every) if not only or any(t in c[0] for t in only)]
    runs = []
    for i, c in enumerate(cases):
        modes = [False, True] if kind == 'ntfs' and both else [kind == 'ntfs' and i % 2 == 0]
        runs += [(c, m) for m in modes]
    if listing:
        for c, m in runs:
            print(c[0] + (' (fast)' if m else ''))
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print('%s: %d cases in batches of %d, %d at a time' % (kind, len(runs), size, jobs), flush=True)
    begin = time.monotonic()

    def one_batch(number, part):
        batch = [Case(kind, fixtures, work, c, m) for c, m in part]
        clone_batch(batch, os.path.join(work, 'batch-%d.txt' % number), CLONE_TIMEOUT, quiet=True)
        return [(c, judge(c)) for c in batch]

    failed = []
    parts = [runs[i:i + size] for i in range(0, len(runs), size)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for future in [pool.submit(one_batch, n, part) for n, part in enumerate(parts)]:
            for c, (problems, verdict) in future.result():
                if problems:
                    failed.append(c.name)
                    print('FAIL %s:' % c.name)
                    for p in problems:
                        print('    ' + p)
                    print('    log: ' + '\n      '.join(l for l in c.output.split('\n') if l.strip())[:3000])
                else:
                    print('ok   %s: %s' % (c.name, verdict), flush=True)
    print('%s: %d cases in %.0f s, %d failed%s' % (kind, len(runs), time.monotonic() - begin, len(failed),
                                                  ''.join('\n    ' + n for n in failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
