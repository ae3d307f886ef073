#!/usr/bin/env python3
"""Damaged-source campaign: flips bits in a copy of a source disk, clones it with the harness and
judges the result without our code.

    campaign.py KIND FIXTURES WORKDIR SEED... [--fresh N [--name TEST]]

KIND is ntfs-mft, ntfs-index, fat12, fat16, fat32 or exfat. Every run must end without a crash or a
hang; the target must pass the file system's checker (ntfsfix -n and ntfsresize -i -f -P, fsck.fat -n
or fsck.exfat -n); every item of the damaged source that the target lacks must be named in an error
line (NTFS: the source's in-use records per parent, read here from the raw MFT, against sleuthkit's
listing of the target; FAT: mtools' listings of source and target; exFAT: sleuthkit's); every item
the target holds must be the source's: NTFS: each record in use on the target carries the names of the
source's record of that number and the same contents in every $DATA stream (sleuthkit's tsk_loaddb and
icat, by record number), so a record copied into another one's slot fails; FAT and exFAT: a file at a
path of the source holds the contents of the source's file there, unless an error line names it; and a
clone with error lines does not exit 0 and, when it left items out, flags the metadata problem.

The seeds are damaged and cloned eight at a time in a start of the harness (--batch:
one Wine start for all eight); a clone that crashes or hangs ends its start and fails its seed, the
seeds after it are cloned in a start of their own. Each run's partitions are extracted once for all
the tools that judge it.

--fresh N adds N fresh seeds; under the test command they are kept for a replay under the ctest name
TEST (tests/support/freshseeds.py), so that a second run takes the same ones.
"""
import hashlib
import os
import random
import re
import sqlite3
import struct
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from freshseeds import fresh_seeds  # noqa: E402
from batchclone import clone_batch  # noqa: E402
from fscheck import checker_complaint  # noqa: E402

PART = 2048 * 512  # every fixture's partition starts at sector 2048
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CLONE_TIMEOUT = 600  # one clone's, from its first line
BATCH = 8  # seeds damaged and cloned in one start of the harness (Wine's start costs more than a clone)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


class Partition:
    """The bytes of a fixture's partition, read and flipped in place."""

    def __init__(self, path):
        self.f = open(path, 'r+b')

    def read(self, offset, n):
        self.f.seek(PART + offset)
        return self.f.read(n)

    def flip(self, offset, bit):
        b = self.read(offset, 1)[0] ^ (1 << bit)
        self.f.seek(PART + offset)
        self.f.write(bytes([b]))


class Parts:
    """The partitions of a run's source and target as files of their own beside the images, each
    extracted when first asked for (one copy serves every tool) and removed by close()."""

    def __init__(self, source, target):
        self.disks, self.files = {'source': source, 'target': target}, {}

    def __getattr__(self, which):
        if which not in ('source', 'target'):
            raise AttributeError(which)
        if which not in self.files:
            self.files[which] = self.disks[which] + '.part'
            extract(self.disks[which], self.files[which])
        return self.files[which]

    def close(self):
        for path in self.files.values():
            if os.path.exists(path):
                os.remove(path)


# ---------------------------------------------------------------- NTFS, read from the raw bytes


class Ntfs(Partition):
    def __init__(self, path):
        super().__init__(path)
        boot = self.read(0, 512)
        self.bps = struct.unpack_from('<H', boot, 11)[0]
        self.cluster = self.bps * boot[13]
        code = struct.unpack_from('<b', boot, 0x40)[0]
        self.rec = code * self.cluster if code > 0 else 1 << -code
        mft0 = bytearray(self.read(struct.unpack_from('<Q', boot, 0x30)[0] * self.cluster, self.rec))
        self.fixup(mft0)
        data = self.attrs(mft0, 0x80)[0]
        self.mft_runs = self.runs(data)
        self.count = struct.unpack_from('<Q', data, 48)[0] // self.rec
        bitmap = self.attrs(mft0, 0xB0)[0]
        self.bitmap = self.stream(self.runs(bitmap), struct.unpack_from('<Q', bitmap, 48)[0])
        # The MFT read at once, and each record's bytes fixed up, when first asked for (and again
        # after a flip).
        self.mft, self.records = None, {}

    @staticmethod
    def fixup(r):
        """Undoes the update sequence; False (and the record left as read) when it does not match."""
        usa, n = struct.unpack_from('<HH', r, 4)
        if usa + 2 * n > len(r) or n == 0:
            return False
        ends = [(i * 512 + 510) for i in range(n - 1)]
        if any(e + 2 > len(r) or r[e:e + 2] != r[usa:usa + 2] for e in ends):
            return False
        for i, e in enumerate(ends):
            r[e:e + 2] = r[usa + 2 + 2 * i:usa + 4 + 2 * i]
        return True

    @staticmethod
    def attrs(r, kind, name=''):
        out, at = [], struct.unpack_from('<H', r, 20)[0]
        while at + 16 <= len(r):
            t, length = struct.unpack_from('<II', r, at)
            if t == 0xFFFFFFFF or length < 16 or at + length > len(r):
                break
            nl, no = r[at + 9], struct.unpack_from('<H', r, at + 10)[0]
            if t == kind and r[at + no:at + no + 2 * nl].decode('utf-16-le', 'replace') == name:
                out.append(bytes(r[at:at + length]))
            at += length
        return out

    @staticmethod
    def runs(a):
        out, p, lcn = [], struct.unpack_from('<H', a, 32)[0], 0
        while p < len(a) and a[p]:
            ls, os_ = a[p] & 15, a[p] >> 4
            length = int.from_bytes(a[p + 1:p + 1 + ls], 'little')
            delta = int.from_bytes(a[p + 1 + ls:p + 1 + ls + os_], 'little', signed=True) if os_ else None
            p += 1 + ls + os_
            if delta is None:
                out.append((None, length))
            else:
                lcn += delta
                out.append((lcn, length))
        return out

    def offset_in(self, runs, pos):
        """Volume byte offset of stream byte pos."""
        for lcn, n in runs:
            if pos < n * self.cluster:
                return None if lcn is None else lcn * self.cluster + pos
            pos -= n * self.cluster
        return None

    def stream(self, runs, size):
        out = bytearray()
        for lcn, n in runs:
            out += bytes(n * self.cluster) if lcn is None else self.read(lcn * self.cluster, n * self.cluster)
        return bytes(out[:size])

    def record_offset(self, n):
        return self.offset_in(self.mft_runs, n * self.rec)

    def records_hit(self, flips):
        """The MFT records that flips (volume offsets) lie in, with the base record of each
        extension record among them."""
        out = set()
        for at, _ in flips:
            pos = 0
            for lcn, n in self.mft_runs:
                if lcn is not None and lcn * self.cluster <= at < (lcn + n) * self.cluster:
                    record = (pos + at - lcn * self.cluster) // self.rec
                    out.add(record)
                    base = struct.unpack_from('<Q', self.record(record), 32)[0] & 0xFFFFFFFFFFFF
                    if base:
                        out.add(base)
                pos += n * self.cluster
        return out

    def whole_mft(self):
        """The MFT's first count records in one piece; empty when a run of it lies outside the image
        (its records are then read one by one, as far as the image goes, as damaged ones are)."""
        out = bytearray()
        for lcn, n in self.mft_runs:
            if lcn is None:
                out += bytes(n * self.cluster)
            else:
                try:
                    chunk = self.read(lcn * self.cluster, n * self.cluster)
                except (OSError, ValueError, OverflowError):
                    return b''
                if len(chunk) != n * self.cluster:
                    return b''
                out += chunk
            if len(out) >= self.count * self.rec:
                break
        return bytes(out[:self.count * self.rec])

    def record(self, n):
        if n not in self.records:
            if self.mft is None:
                self.mft = self.whole_mft()
            at = n * self.rec
            if self.record_offset(n) is not None and at + self.rec <= len(self.mft):
                r = bytearray(self.mft[at:at + self.rec])
            else:
                r = bytearray(self.read(self.record_offset(n), self.rec))
            self.fixup(r)  # damaged records are read as they are
            self.records[n] = bytes(r)
        return bytearray(self.records[n])

    def flip(self, offset, bit):
        super().flip(offset, bit)
        self.mft, self.records = None, {}

    def in_use(self, n):
        if not (self.bitmap[n // 8] >> (n % 8)) & 1:
            return False
        r = self.record(n)
        return struct.unpack_from('<H', r, 22)[0] & 1 and struct.unpack_from('<Q', r, 32)[0] == 0

    def names(self, r):
        """(parent, name, namespace) of every $FILE_NAME, read as far as the bytes allow."""
        out = []
        for a in self.attrs(r, 0x30):
            if a[8]:
                continue
            v = a[struct.unpack_from('<H', a, 20)[0]:]
            if len(v) >= 66:
                out.append((struct.unpack_from('<Q', v, 0)[0] & 0xFFFFFFFFFFFF,
                            v[66:66 + 2 * v[64]].decode('utf-16-le', 'replace'), v[65]))
        return out

    def items(self):
        """Every record in use from 16 on, with its names: what the source holds."""
        out = {}
        for n in range(16, self.count):
            if self.in_use(n):
                out[n] = self.names(self.record(n))
        return out

    def folder_index_records(self):
        """Volume offsets and sizes of the INDX records of every folder index in use, with the folder."""
        out = []
        for n in range(self.count):
            if not self.in_use(n):
                continue
            r = self.record(n)
            if not struct.unpack_from('<H', r, 22)[0] & 2:
                continue
            for a in self.attrs(r, 0xA0, '$I30'):
                if not a[8] or struct.unpack_from('<Q', a, 16)[0] != 0:
                    continue
                runs = self.runs(a)
                size = struct.unpack_from('<Q', a, 48)[0]
                for pos in range(0, size, 4096):
                    at = self.offset_in(runs, pos)
                    if at is not None and self.read(at, 4) == b'INDX':
                        used = struct.unpack_from('<I', self.read(at, 32), 28)[0]
                        out.append((at, 24 + used, n))
        return out


def ntfs_damage(image, kind, rng, seed):
    v = Ntfs(image)
    flips = []
    if seed == 0:
        # The two cases first reported: one index record of the big folder that fails its update
        # sequence (all of its entries gone at once), and one file whose $FILE_NAME names another
        # parent than the folder whose index lists it.
        if kind == 'ntfs-index':
            records = v.folder_index_records()
            folders = [r[2] for r in records]
            big = [r for r in records if r[2] == max(folders, key=folders.count)]
            flips.append((big[len(big) // 2][0] + 510, 0))
        else:
            n = next(n for n in range(27, v.count) if v.in_use(n) and
                     any(name.startswith('file number 1000 ') for _, name, _ in v.names(v.record(n))))
            r = v.record(n)
            a = v.attrs(r, 0x30)[0]
            flips.append((v.record_offset(n) + bytes(r).find(a) + struct.unpack_from('<H', a, 20)[0], 2))
    elif kind == 'ntfs-mft':
        users = [n for n in range(27, v.count) if v.in_use(n)]
        for n in rng.sample(users, min(6, len(users))):
            r = v.record(n)
            used = struct.unpack_from('<I', r, 24)[0]
            names = [a for a in v.attrs(r, 0x30)]
            if names and rng.random() < 0.5:
                # Into a $FILE_NAME: its parent reference, its name or the fields between.
                a = names[0]
                start = bytes(r).find(a) + struct.unpack_from('<H', a, 20)[0]
                at = start + rng.randrange(0, min(len(a) - struct.unpack_from('<H', a, 20)[0], 66 + 2 * 8))
            else:
                at = rng.randrange(0, min(used, v.rec))
            flips.append((v.record_offset(n) + at, rng.randrange(8)))
    else:
        records = v.folder_index_records()
        for at, used, _ in rng.sample(records, min(3, len(records))):
            flips.append((at + rng.randrange(0, used), rng.randrange(8)))
    for at, bit in flips:
        v.flip(at, bit)
    v.f.close()
    return flips


def ntfs_judge(parts, lines, fixture, flips):
    """(missing, silent, wrong): the source's items (record -> names) that the target lacks,
    those of them that no error line names, and the target's records that are not the source's
    record of their number. A record in use on the target must carry the same names under the
    same parents as the source's record of that number, and every $DATA stream of it the same
    contents as sleuthkit reads on the source; an item counts as present when it is such a record
    and a folder of the target names it.

    sleuthkit gives up a whole volume at the first record it finds damaged, so the source's
    contents are read from the fixture before the damage (one tsk_loaddb per fixture), except
    for the records the flips hit, which icat reads from the damaged source by number. PARTS: the
    run's images and their partitions (Parts)."""
    source, target = parts.disks['source'], parts.disks['target']
    v = Ntfs(source)
    items = v.items()
    hit = v.records_hit(flips)
    v.f.close()
    v = Ntfs(target)
    copied = v.items()
    v.f.close()
    wrong = {}
    for n, names in copied.items():
        if sorted(names) != sorted(items.get(n, [])):
            wrong[n] = 'record %d holds %s, the source\'s record %s' % (n, names[:2], items.get(n, 'is not in use'))
    want = pristine_streams(fixture, source + '.pristine')
    ours = tsk_files(parts.target)
    got = {(f.meta, f.attr_id): f.md5 for f in ours if f.attr_type == 0x80}
    streams = {}
    for key in list(got) + list(want):
        streams.setdefault(key[0], set()).add(key)
    judged = [n for n in sorted(set(copied) | NTFS_SYSTEM_DATA) if n not in wrong]
    for n in judged:
        if n in hit:
            keys = {key for key in streams.get(n, ()) if key in got}
            expected = {key: icat_md5(parts.source, '%d-128-%d' % key) for key in keys}
        else:
            keys = streams.get(n, set())
            expected = {key: want.get(key) for key in keys}
        for key in sorted(keys):
            if key not in got:
                wrong[n] = 'record %d stream %d: not on the target' % key
            # A stream that sleuthkit cannot read on the source cannot be compared.
            elif expected[key] and got[key] != expected[key]:
                wrong[n] = 'record %d stream %d: contents differ from the source\'s' % key
    present = {f.meta for f in ours if f.allocated and f.meta in copied and f.meta not in wrong}
    records, leaves = set(), set()
    for line in lines:
        records.update(int(x) for x in re.findall(r'record \[(\d+)\]', line))
        m = re.match(r'\*\* \[(.*?)\] - ', line, re.S)
        if m:
            leaves.add(m.group(1).rstrip('\\').rsplit('\\', 1)[-1].lower())
    missing = [n for n in items if n not in present]
    silent = [(n, items[n]) for n in missing
              if n not in records and not any(name.lower() in leaves for _, name, _ in items[n])]
    return missing, silent, [wrong[n] for n in sorted(wrong)]


# ------------------------------------------------------------------ FAT, read from the raw bytes


class Fat(Partition):
    def __init__(self, path):
        super().__init__(path)
        b = self.read(0, 512)
        self.bps, self.spc, self.res, self.nfats, self.rootents = struct.unpack_from('<HBHBH', b, 11)
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        self.fatsz = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
        self.fat = self.res * self.bps
        self.root = (self.res + self.nfats * self.fatsz) * self.bps
        self.data = self.root + self.rootents * 32
        self.clusters = (total - self.data // self.bps) // self.spc
        self.width = 12 if self.clusters < 4085 else 16 if self.clusters < 65525 else 32
        self.root_cluster = struct.unpack_from('<I', b, 44)[0] if self.width == 32 else 0
        self.csize = self.spc * self.bps

    def entry_offset(self, n):
        return self.fat + (n * 3 // 2 if self.width == 12 else n * self.width // 8)

    def next(self, n):
        raw = self.read(self.entry_offset(n), 4)
        if self.width == 12:
            v = struct.unpack_from('<H', raw)[0]
            return v >> 4 if n & 1 else v & 0xFFF
        return struct.unpack_from('<H' if self.width == 16 else '<I', raw)[0] & 0x0FFFFFFF

    def chain(self, first):
        out, c, end = [], first, {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.width]
        while 2 <= c < self.clusters + 2 and c not in out and len(out) <= self.clusters:
            out.append(c)
            c = self.next(c)
            if c >= end:
                break
        return out

    def cluster_offset(self, c):
        return self.data + (c - 2) * self.csize

    def folders(self):
        """(entry offsets in use, FAT entries in use) of the intact tree, root folder first."""
        entries, used, queue = [], [], []
        if self.width == 32:
            queue.append([self.cluster_offset(c) + i for c in self.chain(self.root_cluster)
                          for i in range(0, self.csize, 32)])
        else:
            queue.append([self.root + 32 * i for i in range(self.rootents)])
        root = True
        while queue:
            for at in queue.pop(0):
                e = self.read(at, 32)
                if e[0] == 0:
                    break
                if e[0] == 0xE5 or e[11] == 0x08:
                    continue
                entries.append((at, root))
                if e[11] == 0x0F or e[:2] in (b'. ', b'..'):
                    continue
                first = struct.unpack_from('<H', e, 26)[0] | (struct.unpack_from('<H', e, 20)[0] << 16
                                                              if self.width == 32 else 0)
                clusters = self.chain(first) if first else []
                used.extend(clusters)
                if e[11] & 0x10:
                    queue.append([self.cluster_offset(c) + i for c in clusters for i in range(0, self.csize, 32)])
            root = False
        return entries, used


def fat_damage(image, rng):
    v = Fat(image)
    entries, used = v.folders()
    root = [at for at, r in entries if r]
    inner = [at for at, r in entries if not r]
    flips = []
    for region in [rng.choice(['fat', 'root', 'folder']) for _ in range(5)]:
        if region == 'fat' and used:
            at = v.entry_offset(rng.choice(used)) + rng.randrange(2 if v.width != 32 else 4)
        elif region == 'root' and root:
            at = rng.choice(root) + rng.randrange(32)
        elif inner:
            at = rng.choice(inner) + rng.randrange(32)
        else:
            continue
        flips.append((at, rng.randrange(8)))
    for at, bit in flips:
        v.flip(at, bit)
    v.f.close()
    return flips


def fold(path):
    """Names as both sides show them: lower case, any blank as a space, no padding units."""
    return ''.join(' ' if unicodedata.category(c) == 'Zs' else '/' if c == '\\' else c
                   for c in path.lower() if c != '\uffff')


def mdir(image):
    """Paths (folded, without the leading ::/) mtools lists, folders with a trailing slash."""
    proc = subprocess.Popen(['mdir', '-/', '-b', '-a', '-i', image + '@@%d' % PART, '::/'], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, errors='replace',
                            env=dict(os.environ, MTOOLS_SKIP_CHECK='1'))
    seen = set()
    # A folder that holds one above it makes mtools list the same paths for ever: the first round
    # is all there is.
    for line in proc.stdout:
        line = line.rstrip('\n')
        if not line.startswith('::/'):
            continue
        if line in seen:
            break
        seen.add(line)
    proc.kill()
    proc.wait()
    return {fold(line[3:]) for line in seen}


def mdir_brief(path):
    """A path as mdir -b lists it: a name of 8.3 shape that holds a blank cut at its first blank, in
    the base name and in the extension."""
    def cut(name):
        base, dot, ext = name.partition('.')
        if ' ' not in name or len(base) > 8 or len(ext) > 3 or '.' in ext:
            return name
        base, ext = base.split(' ')[0], ext.split(' ')[0]
        return base + ('.' + ext if ext else '')
    return '\\'.join(cut(part) for part in path.split('\\'))


def fat_judge(source, target, lines):
    """Every item mtools lists in the source and not in the target must be named by a line: itself or
    a folder above it. Damaged names are shown differently by different tools (code pages, broken long
    names), so an item no line names may instead be accounted for by a line of its own folder that
    names nothing on the target and no other missing item; a folder's line stands for its subtree."""
    items, present = mdir(source), mdir(target)
    missing = sorted(items - present)
    folders = {p.rstrip('/') for p in items | present if p.endswith('/')}

    def parent(p):
        # Short names may hold a slash: the parent is the nearest folder listed as one.
        parts = p.rstrip('/').split('/')
        for k in range(len(parts) - 1, 0, -1):
            if '/'.join(parts[:k]) in folders:
                return '/'.join(parts[:k])
        return ''

    lines_named = []
    for line in lines:
        m = re.match(r'\*\* \[(.*?)\] - (.*)$', line, re.S)
        if not m:
            continue
        # The root's backslash only: a damaged name may begin with one of its own.
        raw = m.group(1)[1:] if m.group(1).startswith('\\') else m.group(1)
        # A unit no character stands for (a lone surrogate) reaches the log as U+FFFD; mtools shows '_'.
        forms = {raw, raw.replace('\ufffd', '_')}
        # The engine shows short-name bytes through the OEM code page Wine runs it under (437 in a C
        # locale); mtools through code page 850.
        for shown in ('cp437', 'latin-1'):
            try:
                forms.add(raw.encode(shown).decode('cp850'))
            except UnicodeError:
                pass
        # mdir -b ends an 8.3 name at its first blank ("A B.TXT" is listed as "A.TXT"), where the
        # engine names it whole.
        forms |= {mdir_brief(form) for form in forms}
        names = set()
        for form in forms:
            path = fold(form.replace('\\', '/'))
            names.add(path)
            short = re.search(r'\(short name (.*)\)$', m.group(2))
            if short:
                for shown in (short.group(1), mdir_brief(short.group(1))):
                    names.add((parent(path) + '/' if parent(path) else '') + fold(shown))
        # An item kept under its short name is on the target, yet its long name is what others miss.
        lines_named.append((names, 'copied under its short name' in m.group(2)))

    def covers(n, path):
        return n.rstrip('/') == path.rstrip('/') or path.startswith(n.rstrip('/') + '/')

    silent = [p for p in missing if not any(covers(n, p) for names, _ in lines_named for n in names)]
    spare = [names for names, renamed in lines_named
             if (renamed or not any(n.rstrip('/') + s in present for n in names for s in ('', '/')))
             and not any(covers(n, p) for n in names for p in missing)]
    for p in list(silent):
        if p not in silent:
            continue
        for names in spare:
            if any(parent(n) == parent(p) for n in names):
                spare.remove(names)
                # A folder's line stands for everything below it as well.
                silent = [q for q in silent if q != p and not q.startswith(p.rstrip('/') + '/')]
                break
    return missing, silent


# ---------------------------------------------------------------- exFAT, read from the raw bytes


class ExFat(Partition):
    def __init__(self, path):
        super().__init__(path)
        b = self.read(0, 512)
        self.fat_off, self.fat_len, self.heap, self.count, self.root = struct.unpack_from('<IIIII', b, 80)
        self.bps = 1 << b[108]
        self.csize = self.bps << b[109]

    def fat_offset(self, c):
        return self.fat_off * self.bps + 4 * c

    def chain(self, first, limit):
        out, c = [], first
        while 2 <= c <= self.count + 1 and c not in out and len(out) < limit:
            out.append(c)
            c = struct.unpack('<I', self.read(self.fat_offset(c), 4))[0]
        return out

    def cluster_offset(self, c):
        return self.heap * self.bps + (c - 2) * self.csize

    def folders(self):
        """(entry offsets of the file sets in use with their primary's offset, FAT entries of chains in
        use) of the intact tree; the root's sets are marked."""
        entries, used = [], []
        queue = [(self.chain(self.root, 1 << 16), True)]
        while queue:
            clusters, root = queue.pop(0)
            data = b''.join(self.read(self.cluster_offset(c), self.csize) for c in clusters)
            where = [self.cluster_offset(c) + i for c in clusters for i in range(0, self.csize, 32)]
            i = 0
            while i + 32 <= len(data):
                t = data[i]
                if t == 0:
                    break
                if t != 0x85:
                    i += 32
                    continue
                count = data[i + 1]
                entries.extend((where[i // 32 + k], root, where[i // 32], count) for k in range(count + 1)
                               if i + 32 * k < len(data))
                flags, first, length = data[i + 33], *struct.unpack_from('<IQ', data, i + 52)
                n = (length + self.csize - 1) // self.csize
                clusters_of = list(range(first, first + n)) if flags & 2 else self.chain(first, n)
                if not flags & 2:
                    used.extend(clusters_of)
                if struct.unpack_from('<H', data, i + 4)[0] & 0x10 and length:
                    queue.append((clusters_of, False))
                i += 32 * (count + 1)
        return entries, used

    def restamp(self, primary, count):
        data = self.read(primary, 32 * (count + 1))
        s = 0
        for k, b in enumerate(data):
            if k not in (2, 3):
                s = ((((s & 1) << 15) | (s >> 1)) + b) & 0xFFFF
        self.f.seek(PART + primary + 2)
        self.f.write(struct.pack('<H', s))


def exfat_damage(image, rng):
    """Bits flipped in root sets and in folder sets, and now and then in a FAT entry of a chain; a
    quarter of the set flips hit the entry type, and some sets get their checksum made right again
    afterwards (what a driver that wrote wrong fields would leave), so that the damage gets past it."""
    v = ExFat(image)
    entries, used = v.folders()
    root = [e for e in entries if e[1]]
    inner = [e for e in entries if not e[1]]
    flips, restamps = [], []
    # Folders are the only chains the driver writes (files lie in one run without one), so a FAT
    # flip takes a folder away: one in three runs has one.
    if used and rng.random() < 0.3:
        flips.append((v.fat_offset(rng.choice(used)) + rng.randrange(4), rng.randrange(8)))
    for region in [rng.choice(['root', 'folder', 'folder', 'folder']) for _ in range(5)]:
        pool = root if region == 'root' else inner
        if pool:
            at, _, primary, count = rng.choice(pool)
            flips.append((at + (0 if rng.random() < 0.25 else rng.randrange(32)), rng.randrange(8)))
            if rng.random() < 0.3:
                restamps.append((primary, count))
    for at, bit in flips:
        v.flip(at, bit)
    for primary, count in restamps:
        v.restamp(primary, count)
    v.f.close()
    return flips


EXFAT_SYSTEM_NAMES = ('$ALLOC_BITMAP', '$UPCASE_TABLE', '$VOLUME_GUID', '$TEXFAT')


def fls_tree(part):
    """Paths (folded) sleuthkit lists in the partition file part, folders with a trailing slash; its
    virtual files and the volume's system entries left out, and entries it shows as deleted. sleuthkit
    reads a folder on past its first end-of-folder entry (type 0), where the format ends the folder and
    our clone stops: what lies there is no item of the volume (exfat_unseen)."""
    listing = run(['fls', '-r', '-p', '-u', part]).stdout
    layout = exfat_layout(part)
    out, folders = set(), {'': {2}}
    with open(part, 'rb') as f:
        for line in listing.split('\n'):
            m = re.match(r'^(\S+) (\*\s*)?([0-9]+)[0-9-]*(?:\(realloc\))?:\t(.*)$', line)
            if not m or m.group(2) or m.group(1).lower() == 'v/v':
                continue
            path, inode = m.group(4), int(m.group(3))
            # The volume's own entries, wherever sleuthkit meets them (in a folder damaged into another
            # structure's clusters, past its end); a file of the user with such a name stays.
            if path.endswith('(Volume Label Entry)') or (
                    path.rsplit('/', 1)[-1] in EXFAT_SYSTEM_NAMES and exfat_entry_type(f, layout, inode) != 0x85):
                continue
            folder = m.group(1).startswith('d')
            if folder:
                folders.setdefault(path, set()).add(inode)
            out.add((path, inode, folder))
    # A path stays while one of its entries is seen (a damaged folder may repeat a name), and so do
    # the paths under it.
    unseen = exfat_unseen(part, layout, folders, out)
    gone = {path for path, _, _ in out} - {path for path, inode, _ in out if (path, inode) not in unseen}

    def kept(path):
        parts = path.split('/')
        return not any('/'.join(parts[:k]) in gone for k in range(1, len(parts) + 1))
    return {fold(path) + ('/' if folder else '') for path, _, folder in out if kept(path)}


def exfat_layout(part):
    """(first sector of the cluster heap, bytes a sector) from the exFAT boot sector, or None. Not from
    fsstat: a cluster marked bad in a chain keeps it printing for ever."""
    with open(part, 'rb') as f:
        boot = f.read(512)
    if len(boot) < 512 or boot[3:11] != b'EXFAT   ' or not 9 <= boot[108] <= 12:
        return None
    return struct.unpack_from('<I', boot, 88)[0], 1 << boot[108]


def exfat_entry_place(layout, inode):
    """(sector, place in it) of the entry sleuthkit numbers inode: 3 + (entries a sector) x (its sector -
    the cluster heap's first) + its place in the sector."""
    heap, sector_bytes = layout
    per = sector_bytes // 32
    return heap + (inode - 3) // per, (inode - 3) % per


def exfat_entry_type(f, layout, inode):
    if layout is None or inode < 3:
        return None
    sector, index = exfat_entry_place(layout, inode)
    f.seek(sector * layout[1] + index * 32)
    data = f.read(1)
    return data[0] if data else None


def exfat_unseen(part, layout, folders, entries):
    """The listed (path, inode) entries that lie past their folder's first end-of-folder entry. A folder
    whose entries do not all fall in its own sectors (from istat), or whose path names two folders, is
    not trimmed."""
    if layout is None:
        return set()
    sector_bytes = layout[1]
    per = sector_bytes // 32
    children = {}
    for path, inode, _ in entries:
        children.setdefault(path.rsplit('/', 1)[0] if '/' in path else '', []).append((path, inode))
    unseen = set()
    with open(part, 'rb') as f:
        for folder, inodes in folders.items():
            if folder not in children or len(inodes) != 1:
                continue
            try:
                stat = run(['istat', part, str(next(iter(inodes)))], timeout=60).stdout
            except subprocess.TimeoutExpired:
                continue
            m = re.search(r'Sectors:\n([0-9 \n]*)', stat)
            sectors = [int(x) for x in m.group(1).split()] if m else []
            if 0 in sectors:
                sectors = sectors[:sectors.index(0)]
            place = {sector: k for k, sector in reversed(list(enumerate(sectors)))}
            end = None
            for k, sector in enumerate(sectors):
                f.seek(sector * sector_bytes)
                data = f.read(sector_bytes)
                types = [data[at] for at in range(0, len(data), 32)]
                if 0 in types:
                    end = k * per + types.index(0)
                    break
            at = {}
            for path, child in children[folder]:
                sector, index = exfat_entry_place(layout, child) if child >= 3 else (None, None)
                if sector not in place:
                    at = None
                    break
                at[(path, child)] = place[sector] * per + index
            if at is None or end is None:
                continue
            unseen.update(entry for entry, where in at.items() if where > end)
    return unseen


def exfat_judge(parts, lines):
    """Every item sleuthkit lists in the source and not in the target must be named by a line: itself,
    or a folder above it that the target lacks. A line that names a folder still on the target (a set
    whose name could not be read) accounts for one missing item of that folder."""
    items, present = fls_tree(parts.source), fls_tree(parts.target)
    missing = sorted(items - present)
    named = []
    for line in lines:
        m = re.match(r'\*\* \[(.*?)\] - (.*)$', line, re.S)
        if m:
            # sleuthkit shows control characters as '^'.
            path = ''.join('^' if ord(c) < 0x20 else c for c in m.group(1))
            path = path[1:] if path.startswith('\\') else path  # the root's backslash only
            named.append(fold(path.replace('\\', '/')).rstrip('/'))

    def on_target(n):
        return n in present or n + '/' in present

    def covers(n, p):
        p = p.rstrip('/')
        return n == p or (p.startswith(n + '/') and not on_target(n))

    def parent(p):
        return p.rstrip('/').rsplit('/', 1)[0] if '/' in p.rstrip('/') else ''

    silent = [p for p in missing if not any(covers(n, p) for n in named)]
    spare = [n for n in named if (n == '' or on_target(n)) and not any(covers(n, p) for p in missing)]
    for p in sorted(silent, key=len):
        if p not in silent:
            continue
        if parent(p) in spare:
            spare.remove(parent(p))
            silent = [q for q in silent if q != p and not q.startswith(p.rstrip('/') + '/')]
    return missing, silent


# ------------------------------------------------------------- contents, as sleuthkit reads them

# Records below 16 whose streams the clone copies as they are: $AttrDef, $Secure, $UpCase.
NTFS_SYSTEM_DATA = {4, 9, 10}


class TskFile:
    __slots__ = ('meta', 'attr_type', 'attr_id', 'path', 'md5', 'allocated', 'regular')

    def __init__(self, row):
        self.meta, self.attr_type, self.attr_id, parent, name, self.md5, dir_flags, meta_type = row
        self.path = (parent or '/') + name
        self.allocated = dir_flags == 1
        self.regular = meta_type == 1


def tsk_files(part):
    """Every file and stream sleuthkit reaches in a partition file (its folders and, for NTFS,
    the orphans it finds in the MFT), with the MD5 of the contents: one tsk_loaddb -h for the
    whole volume. md5 is None where sleuthkit could not read the contents."""
    db = part + '.db'
    try:
        run(['tsk_loaddb', '-h', '-d', db, part])
        if not os.path.exists(db):
            return []
        con = sqlite3.connect(db)
        # Damaged names need not be UTF-8.
        con.text_factory = lambda b: b.decode('utf-8', 'replace')
        rows = con.execute('SELECT meta_addr, attr_type, attr_id, parent_path, name, md5, dir_flags, meta_type '
                           'FROM tsk_files WHERE type = 0 AND meta_addr IS NOT NULL').fetchall()
        con.close()
    finally:
        if os.path.exists(db):
            os.remove(db)
    return [TskFile(r) for r in rows]


_pristine = {}


def pristine_streams(fixture, part):
    """{(record, attribute id): MD5} of every $DATA stream of an undamaged fixture, read once."""
    if fixture not in _pristine:
        extract(fixture, part)
        try:
            _pristine[fixture] = {(f.meta, f.attr_id): f.md5 for f in tsk_files(part) if f.attr_type == 0x80}
        finally:
            os.remove(part)
    return _pristine[fixture]


def icat_md5(part, address):
    """MD5 of one stream read by its record number, or None when sleuthkit cannot read it."""
    r = subprocess.run(['icat', part, address], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return hashlib.md5(r.stdout).hexdigest() if r.returncode == 0 else None


# The volume's own structures as sleuthkit shows them: not files of the user.
TSK_SYSTEM_FILES = {'/$ALLOC_BITMAP', '/$UPCASE_TABLE', '/$VOLUME_GUID', '/$TEXFAT', '/$MBR', '/$FAT1', '/$FAT2'}


def changed_in_silence(parts, lines):
    """FAT and exFAT: files that sleuthkit finds at the same path on both sides, that hold other
    contents on the target than any file of that path on the source, and that no error line
    names (a file whose cluster chain is damaged is left out, with its line)."""
    theirs, ours = tsk_files(parts.source), tsk_files(parts.target)
    want = {}
    for f in theirs:
        if f.allocated and f.regular and f.md5 and f.path not in TSK_SYSTEM_FILES:
            want.setdefault(fold(f.path), set()).add(f.md5)
    named = set()
    for line in lines:
        m = re.match(r'\*\* \[(.*?)\] - ', line, re.S)
        if not m:
            continue
        # Short names as the engine shows them (code page 437) and as sleuthkit does.
        forms = {m.group(1)}
        for shown in ('cp437', 'latin-1'):
            try:
                forms.add(m.group(1).encode(shown).decode('cp850'))
            except UnicodeError:
                pass
        named.update('/' + fold(form.replace('\\', '/')).strip('/') for form in forms)
    return sorted({f.path for f in ours if f.allocated and f.regular and fold(f.path) in want
                   and f.md5 not in want[fold(f.path)] and fold(f.path) not in named})


# ------------------------------------------------------------------------------------ the runs


def copy_range(src, dst, offset, length):
    """Bytes [offset, offset + length) of the file src into a new file dst: only the data the
    file holds is copied (by the kernel), its holes stay holes in dst."""
    with open(src, 'rb') as f, open(dst, 'wb') as out:
        out.truncate(length)
        at, end = offset, offset + length
        while at < end:
            try:
                at = os.lseek(f.fileno(), at, os.SEEK_DATA)
            except OSError:  # no data after at
                break
            if at >= end:
                break
            stop = min(os.lseek(f.fileno(), at, os.SEEK_HOLE), end)
            while at < stop:
                n = os.copy_file_range(f.fileno(), out.fileno(), stop - at, at, at - offset)
                if n <= 0:
                    raise OSError('copy_file_range returned %d at %d of %s' % (n, at, src))
                at += n


def extract(disk, part):
    """The partition alone, as long as the MBR's first entry says (its checkers look at its end)."""
    with open(disk, 'rb') as f:
        start, sectors = struct.unpack_from('<II', f.read(512), 446 + 8)
        size = os.fstat(f.fileno()).st_size
    copy_range(disk, part, start * 512, max(0, min(sectors * 512, size - start * 512)))


class Run:
    """One seed's damaged source and blank target, and how its clone ended (set by clone_batch):
    ended is 'exit' with rc, 'hang', 'crash' or 'died'; output is the clone's lines."""

    def __init__(self, kind, fixtures, work, seed):
        self.kind, self.seed = kind, seed
        self.base = 'ntfs' if kind.startswith('ntfs') else kind
        self.source = os.path.join(work, '%s-%d.img' % (kind, seed))
        self.target = os.path.join(work, '%s-%d.target' % (kind, seed))
        fixture = os.path.join(fixtures, self.base + '.img')
        copy_range(fixture, self.source, 0, os.path.getsize(fixture))
        with open(self.target, 'wb') as f:
            f.truncate(os.path.getsize(self.source))
        rng = random.Random(seed)
        if self.base == 'ntfs':
            self.flips = ntfs_damage(self.source, kind, rng, seed)
        elif self.base == 'exfat':
            self.flips = exfat_damage(self.source, rng)
        else:
            self.flips = fat_damage(self.source, rng)
        self.ended, self.rc, self.output = None, None, ''

    def line(self):
        """Its line of a batch list: odd seeds read the MFT in one piece (fast mode), even ones
        record by record."""
        return ' '.join([self.source, self.target] + (['--fast'] if self.seed % 2 else []) +
                        (['--exfat'] if self.base == 'exfat' else []))


def whole_lines(lines):
    """The clone's lines, an error line whose path holds a line break (a name damaged into one, which
    the log writes as it stands) joined again with the lines it was broken into."""
    out = []
    for line in lines:
        if out and out[-1].startswith('** [') and '] - ' not in out[-1]:
            out[-1] += '\n' + line
        else:
            out.append(line)
    return out


def judge(run_, fixtures):
    """The problems of one run whose clone has ended, and its log."""
    seed, base, source, target = run_.seed, run_.base, run_.source, run_.target
    if run_.ended == 'hang':
        return ['no end after %d s (hang)' % CLONE_TIMEOUT], run_.output
    problems = []
    if run_.ended == 'crash':
        problems.append('the clone crashed (Wine\'s "Unhandled")')
    elif run_.ended == 'died':
        problems.append('the program ended in the middle of the clone (crash?)')
    rc = run_.rc if run_.ended == 'exit' else None
    lines = whole_lines(run_.output.split('\n'))
    errors = [l for l in lines if l.startswith('** ')]
    if rc is not None and rc not in (0, 1):
        problems.append('the clone exited %d (crash?)' % rc)
    if errors and rc == 0:
        problems.append('error lines, yet exit 0')
    if rc in (0, 1):
        parts = Parts(source, target)
        try:
            bad = checker_complaint(base, parts.target)
            if bad:
                problems.append(bad)
            try:
                if base == 'ntfs':
                    missing, silent, wrong = ntfs_judge(parts, lines, os.path.join(fixtures, 'ntfs.img'), run_.flips)
                else:
                    missing, silent = exfat_judge(parts, lines) if base == 'exfat' else fat_judge(source, target, lines)
                    wrong = ['%s: contents differ from the source\'s' % p for p in changed_in_silence(parts, lines)]
            except Exception as e:  # a target too broken to read fails its seed, not the whole campaign
                problems.append('the target cannot be read: %r' % e)
                missing, silent, wrong = [], [], []
        finally:
            parts.close()
        if wrong:
            problems.append('not the source\'s item: %s' % wrong[:8])
        if silent:
            problems.append('left out in silence: %s' % silent[:8])
        if missing and rc == 0:
            problems.append('items left out, yet exit 0')
        if missing and 'Metadata problem flagged' not in lines:
            problems.append('items left out without the metadata-problem flag')
        if seed == 0 and not missing:
            problems.append('the named damage left nothing out')
    if not problems:
        os.remove(source)
        os.remove(target)
    # The exit code and every line: a run that fails before its first error line shows why.
    return problems, 'exit %s\n%s' % (rc if rc is not None else run_.ended, run_.output)


def main():
    args = sys.argv[1:]
    options = {'--fresh': '0', '--name': None}
    for option in options:
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1]
            del args[i:i + 2]
    kind, fixtures, work = args[:3]
    seeds = [int(s) for s in args[3:]]
    fresh = fresh_seeds(options['--name'], int(options['--fresh']))
    seeds += fresh
    os.makedirs(work, exist_ok=True)
    print('%s: seeds %s' % (kind, ' '.join(map(str, seeds))), flush=True)
    failed, runs = [], []
    for k, seed in enumerate(seeds):
        runs.append(Run(kind, fixtures, work, seed))
        # A seed listed twice is cloned in a batch of its own: its files have the same names.
        if len(runs) < BATCH and k + 1 < len(seeds) and \
                seeds[k + 1] not in [r.seed for r in runs]:
            continue
        # The kinds share the work folder (and run side by side): each its own list.
        clone_batch(runs, os.path.join(work, '%s-batch.txt' % runs[0].kind), CLONE_TIMEOUT, quiet=False)
        for r in runs:
            problems, log = judge(r, fixtures)
            shown = ' '.join('%#x:%d' % f for f in r.flips)
            if problems:
                failed.append(r.seed)
                print('FAIL %s seed %d (flips %s):' % (kind, r.seed, shown))
                for p in problems:
                    print('   ', p)
                print('    log:', '\n      '.join(l for l in log.split('\n') if l.strip())[:4000])
            else:
                errors = sum(1 for l in log.split('\n') if l.startswith('** '))
                print('ok   %s seed %d (flips %s): %d error lines' % (kind, r.seed, shown, errors), flush=True)
        runs = []
    print('%s: %d runs, %d failed' % (kind, len(seeds), len(failed)))
    if failed:
        print('%s: failing seeds %s (keep them in the fixed list once fixed)' % (kind, ' '.join(map(str, failed))))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
