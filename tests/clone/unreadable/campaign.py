#!/usr/bin/env python3
"""Unreadable-sector campaign: a sound source with sectors that the emulator cannot read (and now and
then a target sector it refuses to write), cloned in disk order (the default) and as the walk meets
each file (--as-met), every target judged without our code.

    campaign.py KIND FIXTURES WORKDIR SEED... [--fresh N [--name TEST]] [--keep]
    campaign.py KIND FIXTURES WORKDIR --check-judge

KIND is ntfs, fat12, fat16, fat32 or exfat (make-damaged-fixtures.sh's disks in FIXTURES). Each seed
picks 1 to 20 source sectors from a mix: the data of small and of large files (on NTFS a small file's
data lies in its MFT record), folder metadata (FAT and exFAT folder clusters, NTFS MFT records and
index blocks) and free clusters near used ones; one seed in eight one sector of what a partition's
copy cannot do without (the FAT, the root folder, NTFS system records, the exFAT bitmap and up-case
table), one seed in four one sector of a structure that has a copy or that the clone writes afresh
(a boot sector with a backup, FAT32's FSInfo and backup boot sectors, a sector of the first of two
FATs, exFAT's backup boot region, bitmap and up-case table), and one seed in eight one target sector
that refuses writes; of the seeds cloned onto two targets without it, one in four sectors that the
second target alone refuses (--target2-write-errors). Each seed is cloned onto one
target or two (drawn), NTFS in normal and in fast mode, and every such case twice: in disk order and
as met; one seed in three plans its disk-order copies in plans so small (--plan-bytes) that passes run
all through the walk; one seed in four is cloned once more with a Cancel pressed after a drawn number
of bytes written (--abort-after) or as the source serves a drawn read (--abort-at-read). A run passes
when:

- it ends without a crash or a hang, exit 1 when it logged an error line and 0 when not;
- with no refused write: every target passes its checker (ntfsfix -n and ntfsresize -i -f -P, fsck.fat
  -n, fsck.exfat -n) and holds only the source's files (sleuthkit's tsk_loaddb: paths, MD5 of the
  contents, size, times and mode); a file or folder of the source that a target lacks is named by an
  error line (`** [path] - text`, itself or a folder above it that the target lacks; NTFS: or its
  record number); no file is the source's with zeros in place of sectors that could not be read;
- a target left without a file system, or one its checker rejects, is accepted only for a seed with a
  sector of what the copy cannot do without and that has no copy and is not written afresh (the
  partition's copy stops there, or the volume lacks a system file), with an error line;
- with a write the target refused (a `Target Disk [i] Write fail` or `Clear fail` line): exit 1, and
  every file sleuthkit lists on the target is the source's or named by an error line;
- with a write that the second target alone refused: exit 1; the first target is judged as without a
  refused write (its checker passes, it holds every source file but those named as lost to unreadable
  source sectors); the second is named (its failure line carries its image file, its partition is named
  as not finished), has no file system (the failed copy never looks whole), and a file named for the
  refused write is one whose data the first target holds at a refused sector (or one left out for an
  unreadable sector, whose clusters went to another file); with one refused sector in a file's data,
  that file is named;
- both modes of a case give the same files on every target and name the same files; two targets of
  one run hold the same files.
- a cancelled clone ("Clone Aborted") ends with exit 1 and "Clone Stop" after the cancel, and leaves
  every target without a partition table (no target looks like a finished clone); its files are not
  judged, nor compared between the modes.

The clones of eight seeds are made in one start of the harness (`tools/diskclone.sh --batch`); a
crash or a hang ends the start and fails its clone, and the clones after it get a start of their own.
A seed prints its sectors and a verdict per case; a failing seed prints what differed. --keep keeps
the images of failing seeds in WORKDIR. --check-judge shows that the judge fails what it must (a
file left out in silence, changed contents, zeros in place of data, a wrong exit code); every run
does the same first, and that it fails a target without a file system for a seed whose only sector
outside file data is one of a structure with a copy.

--fresh N adds N fresh seeds; under the test command they are kept for a replay under the ctest name
TEST (tests/support/freshseeds.py), so that a second run takes the same ones.
"""
import importlib.util
import math
import os
import random
import re
import sqlite3
import struct
import subprocess
import sys
import tempfile
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'support'))
from freshseeds import fresh_seeds  # noqa: E402
from batchclone import clone_batch  # noqa: E402
from fscheck import checker_complaint  # noqa: E402

# The damaged-source campaign's readers of raw NTFS, FAT and exFAT bytes and its partition extraction.
_source = importlib.util.spec_from_file_location('damaged_campaign', os.path.join(HERE, '..', 'damaged', 'campaign.py'))
damaged = importlib.util.module_from_spec(_source)
_source.loader.exec_module(damaged)

SECTOR = 512
PART_LBA = 2048  # every fixture's partition starts here
CLONE_TIMEOUT = 300  # one clone's, from its first line
BATCH = 8  # seeds cloned in one start of the harness
LARGE = 32 << 10  # a file of more bytes is a large one
# The mix of sectors a seed picks from, with their weights.
MIX = (('small', 45), ('large', 20), ('meta', 15), ('gap', 20))
MODES = ('disk order', 'as met')
CANCELLED = '** Clone Aborted, Error(1223)'
TARGET_FAIL = re.compile(r'^\*\* Target Disk \[(\d)\] (Write|Clear) fail')
# A target's line naming the item whose sectors it refused.
TARGET_ITEM = re.compile(r'^\*\* \[(.*?)\] - Target Disk \[(\d)\] (Write|Clear) fail')
REFUSED_RUN = 32  # sectors the second target alone refuses
PATH_LINE = re.compile(r'^\*\* \[(.*?)\] - (.*)$')


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


def fold(path):
    """A path as both the log and sleuthkit show it: lower case, '/' between names, no outer slashes."""
    return path.replace('\\', '/').strip('/').lower()


# ------------------------------------------------------------------ files, as sleuthkit reads them

Item = namedtuple('Item', 'path meta md5 size mtime crtime mode folder')


def tsk_list(part):
    """{folded path: Item} of every allocated file and folder sleuthkit lists in a partition file
    (one tsk_loaddb -h, contents hashed), the volume's own files left out; None when sleuthkit finds
    no file system there."""
    db = part + '.db'
    if os.path.exists(db):
        os.remove(db)
    try:
        run(['tsk_loaddb', '-h', '-d', db, part])
        if not os.path.exists(db):
            return None
        con = sqlite3.connect(db)
        con.text_factory = lambda b: b.decode('utf-8', 'replace')
        rows = con.execute('SELECT meta_addr, attr_type, parent_path, name, md5, dir_flags, meta_type, size, mtime, '
                           'crtime, mode FROM tsk_files WHERE type = 0 AND meta_addr IS NOT NULL').fetchall()
        systems = con.execute('SELECT count(*) FROM tsk_fs_info').fetchone()[0]
        con.close()
    finally:
        if os.path.exists(db):
            os.remove(db)
    if not systems:
        return None
    out = {}
    for meta, attr_type, parent, name, md5, dir_flags, meta_type, size, mtime, crtime, mode in rows:
        path = (parent or '/') + name
        top = path.split('/')[1]
        if dir_flags != 1 or name in ('.', '..') or meta_type not in (1, 2) or top.startswith('$') or \
                name.endswith('(Volume Label Entry)') or ':' in name:
            continue
        key = fold(path)
        # NTFS lists a folder once for each index attribute: one will do.
        if key not in out or attr_type == 128:
            out[key] = Item(path, meta, md5, size, mtime, crtime, mode, meta_type == 2)

    # sleuthkit follows a deleted folder's entry into clusters that now hold another folder's items:
    # only what hangs from the root through folders in use is on the volume.
    def reached(key):
        parts = key.split('/')
        return all('/'.join(parts[:k]) in out and out['/'.join(parts[:k])].folder for k in range(1, len(parts)))
    return {key: item for key, item in out.items() if reached(key)}


def ntfs3g_refusal(part):
    """None when ntfs-3g mounts the partition file read-only, else what it said."""
    point = tempfile.mkdtemp(prefix='unreadable-mnt.')
    try:
        r = run(['ntfs-3g', '-o', 'ro', part, point])
        if r.returncode != 0:
            return 'ntfs-3g: ' + ' / '.join(r.stdout.strip().splitlines()[-2:])
        if run(['fusermount', '-u', point]).returncode:
            run(['fusermount', '-uz', point])
        return None
    finally:
        os.rmdir(point)


def icat(part, meta):
    r = subprocess.run(['icat', part, str(meta)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout if r.returncode == 0 else None


def unit_sectors(kind, part):
    """Sectors in one of sleuthkit's data units: NTFS counts clusters, the FAT family sectors."""
    if kind != 'ntfs':
        return 1
    m = re.search(r'^Cluster Size: (\d+)', run(['fsstat', part]).stdout, re.M)
    return int(m.group(1)) // SECTOR if m else 1


def owner_at(kind, part, listing, lba):
    """The folded path of the file of LISTING whose data the partition holds at disk sector LBA, None
    when no file's does (sleuthkit's ifind)."""
    if lba < PART_LBA:
        return None
    m = re.match(r'(\d+)', run(['ifind', '-d', str((lba - PART_LBA) // unit_sectors(kind, part)), part]).stdout.strip())
    if not m:
        return None
    meta = int(m.group(1))
    return next((key for key, item in listing.items() if item.meta == meta and not item.folder), None)


def data_lba(kind, part, meta):
    """The disk sector of a file's first data unit in the partition (istat), None for none."""
    out = run(['istat', part, str(meta)]).stdout
    at = max(out.rfind('Sectors:'), out.rfind('Type: $DATA'))
    numbers = re.findall(r'\b(\d+)\b', out[at:].split('\n', 1)[1]) if at >= 0 and '\n' in out[at:] else []
    return PART_LBA + int(numbers[0]) * unit_sectors(kind, part) if numbers else None


# ------------------------------------------------------------ where a fixture's sectors lie, by kind


class Fixture:
    """A sound fixture: its files as sleuthkit reads them, and its sectors (disk LBAs) by what they
    hold: regions[category] = [(first, count, what)]. The category 'copied' holds the structures the
    file system keeps a copy of, or the clone writes afresh, and copied names the 'table' regions that
    are such ones: a sector of them costs the copy nothing."""

    def __init__(self, kind, fixtures, work):
        self.kind = kind
        self.image = os.path.join(fixtures, kind + '.img')
        self.part = os.path.join(work, kind + '.source.part')
        damaged.extract(self.image, self.part)
        self.files = tsk_list(self.part)
        if not self.files:
            sys.exit('%s: sleuthkit lists nothing in %s' % (kind, self.image))
        self.by_meta = {}
        for key, item in self.files.items():
            self.by_meta.setdefault(item.meta, key)
        self.regions = {c: [] for c in ('small', 'large', 'meta', 'table', 'gap', 'copied')}
        self.copied = set()
        {'ntfs': ntfs_regions, 'exfat': exfat_regions}.get(kind, fat_regions)(self)
        # The boot sector has a backup: NTFS's in the partition's last sector, FAT32's and exFAT's in theirs.
        if kind in ('ntfs', 'fat32', 'exfat'):
            self.add('copied', PART_LBA, 1, 'boot sector')
        # The highest sector in use: a target's layout packs what the source holds into about as much.
        self.end = max(first + count for c in ('small', 'large', 'meta', 'table') for first, count, _ in self.regions[c])
        self._bytes = {}

    def add(self, category, first, count, what):
        if count > 0:
            self.regions[category].append((first, count, what))

    def contents(self, key):
        if key not in self._bytes:
            self._bytes[key] = icat(self.part, self.files[key].meta)
        return self._bytes[key]

    def close(self):
        if os.path.exists(self.part):
            os.remove(self.part)


def lba(offset):
    return PART_LBA + offset // SECTOR


def runs_of(numbers):
    """Consecutive runs of sorted numbers: [(first, count)]."""
    out = []
    for n in sorted(numbers):
        if out and out[-1][0] + out[-1][1] == n:
            out[-1] = (out[-1][0], out[-1][1] + 1)
        else:
            out.append((n, 1))
    return out


def data_add(fx, category, extents, what, size=None):
    """A file's or folder's extents (first, count); a file's only as far as its size: the sectors
    after its end in its last cluster are never read."""
    left = (size + SECTOR - 1) // SECTOR if size is not None else None
    for first, count in extents:
        if left is not None:
            count = min(count, left)
            left -= count
        fx.add(category, first, count, what)


# NTFS system files the clone mirrors ($MFTMirr keeps records 0 to 3) or makes again where they cannot be
# read: a sector of one of them never costs the partition. The others ($Volume with its mirror, the
# root, $Secure, $Extend and its indexes) fail it with a line that names them.
NTFS_MADE_AGAIN = {0: '$MFT', 1: '$MFTMirr', 2: '$LogFile', 3: '$Volume', 4: '$AttrDef', 6: '$Bitmap', 7: '$Boot',
                   8: '$BadClus', 10: '$UpCase', 12: 'reserved', 13: 'reserved', 14: 'reserved', 15: 'reserved'}
NTFS_SYSTEM_LINE = re.compile(r'^\*\* NTFS system file \[.+\] unreadable')


def ntfs_system_regions(fx, v):
    """The system files' records (0 to 26, in use or not) and their data, as critical sectors; those the
    clone must get through are in fx.survives."""
    per = v.cluster // SECTOR

    def add(what, extents, survives):
        for first, count in extents:
            fx.add('table', first, count, what)
        if survives:
            fx.survives.add(what)

    def stream(n, kind=0x80, name='', skip=0):
        attrs = v.attrs(v.record(n), kind, name)
        if not attrs or not attrs[0][8]:
            return []
        size = struct.unpack_from('<Q', attrs[0], 48)[0]
        out, left = [], (size + SECTOR - 1) // SECTOR
        for lcn, count in v.runs(attrs[0]):
            if lcn is not None and left > 0:
                out.append((lba(lcn * v.cluster), min(count * per, left)))
            left -= count * per
        if skip and out:
            out[0] = (out[0][0] + skip, out[0][1] - skip)
        return [(first, count) for first, count in out if count > 0]

    for n in range(min(v.count, 27)):
        if v.record_offset(n) is None or (n >= 16 and v.in_use(n)):
            continue
        add('MFT record %d' % n, [(lba(v.record_offset(n)), v.rec // SECTOR)], n in NTFS_MADE_AGAIN or n >= 16)
    boot = v.read(0, 512)
    add('$MFTMirr data', [(lba(struct.unpack_from('<Q', boot, 0x38)[0] * v.cluster), 4 * v.rec // SECTOR)], True)
    add('MFT bitmap', stream(0, 0xB0), True)
    add('$LogFile data', stream(2), True)
    add('$AttrDef data', stream(4), True)
    add('$Bitmap data', stream(6), True)
    # Sector 0 is the boot sector, read before any partition's copy (with its backup at the end).
    add('$Boot data', stream(7, skip=1), True)
    add('$Secure:$SDS data', stream(9, name='$SDS'), False)
    for name in ('$SDH', '$SII'):
        add('$Secure:%s index blocks' % name, stream(9, 0xA0, name), False)
    add('$UpCase data', stream(10), True)


def ntfs_regions(fx):
    v = damaged.Ntfs(fx.image)
    per = v.cluster // SECTOR
    fx.survives = set()
    ntfs_system_regions(fx, v)
    for n in range(v.count):
        if not v.in_use(n) or v.record_offset(n) is None:
            continue
        at = lba(v.record_offset(n))
        key = fx.by_meta.get(n)
        if n < 16 or key is None:
            # $Extend's indexes ($Quota, $ObjId, $Reparse) and any other record no listed file owns;
            # $Reparse's is made again from the reparse points of the files copied.
            if n >= 16:
                fx.add('table', at, v.rec // SECTOR, 'MFT record %d' % n)
                if any(p & 0xFFFFFFFFFFFF == 11 and name == '$Reparse' for p, name, _ in v.names(v.record(n))):
                    fx.survives.add('MFT record %d' % n)
            continue
        item = fx.files[key]
        data = v.attrs(v.record(n), 0x80)
        if item.folder:
            fx.add('meta', at, v.rec // SECTOR, 'MFT record of folder /' + key)
        elif data and data[0][8]:
            fx.add('meta', at, v.rec // SECTOR, 'MFT record of /' + key)
            data_add(fx, 'large' if item.size > LARGE else 'small',
                     [(lba(lcn * v.cluster), count * per) for lcn, count in v.runs(data[0]) if lcn is not None],
                     'data of /' + key, item.size)
        else:
            fx.add('small', at, v.rec // SECTOR, 'MFT record holding the data of /' + key)
    for at, used, folder in v.folder_index_records():
        fx.add('meta', lba(at), (used + SECTOR - 1) // SECTOR,
               'index block of /' + fx.by_meta.get(folder, 'record %d' % folder))
    bitmap = v.attrs(v.record(6), 0x80)[0]
    bits = v.stream(v.runs(bitmap), struct.unpack_from('<Q', bitmap, 48)[0])
    total = struct.unpack_from('<Q', v.read(0, 512), 40)[0] // (v.cluster // v.bps)
    free = [c for c in range(total) if not (bits[c // 8] >> (c % 8)) & 1]
    for first, count in runs_of(free):
        fx.add('gap', lba(first * v.cluster), count * per, 'free clusters')
    v.f.close()


def fat_names(data, width):
    """(name, attributes, first cluster, size) of each item of a sound folder's bytes."""
    out, long_name = [], []
    for i in range(0, len(data) - 31, 32):
        e = data[i:i + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5:
            long_name = []
            continue
        if e[11] == 0x0F:
            long_name.insert(0, e[1:11] + e[14:26] + e[28:32])
            continue
        if e[11] & 0x08:
            long_name = []
            continue
        if long_name:
            name = b''.join(long_name).decode('utf-16-le', 'replace').split('\x00')[0]
        else:
            base, ext = e[0:8].decode('cp850').rstrip(), e[8:11].decode('cp850').rstrip()
            base = base.lower() if e[12] & 0x08 else base
            ext = ext.lower() if e[12] & 0x10 else ext
            name = base + ('.' + ext if ext else '')
        long_name = []
        if name in ('.', '..'):
            continue
        first = struct.unpack_from('<H', e, 26)[0] | (struct.unpack_from('<H', e, 20)[0] << 16 if width == 32 else 0)
        out.append((name, e[11], first, struct.unpack_from('<I', e, 28)[0]))
    return out


def fat_regions(fx):
    v = damaged.Fat(fx.image)
    per = v.csize // SECTOR
    table = v.read(v.fat, v.fatsz * v.bps)

    def next_of(c):
        if v.width == 12:
            x = struct.unpack_from('<H', table, c * 3 // 2)[0]
            return x >> 4 if c & 1 else x & 0xFFF
        return struct.unpack_from('<H' if v.width == 16 else '<I', table, c * v.width // 8)[0] & 0x0FFFFFFF

    def chain(first):
        out, c = [], first
        while 2 <= c < v.clusters + 2 and len(out) <= v.clusters:
            out.append(c)
            c = next_of(c)
        return out

    def add(category, clusters, what, size=None):
        data_add(fx, category, [(lba(v.cluster_offset(first)), count * per) for first, count in runs_of(clusters)],
                 what, size)

    used = []

    def walk(data, prefix):
        for name, attributes, first, size in fat_names(data, v.width):
            path = prefix + name
            clusters = chain(first) if first else []
            used.extend(clusters)
            if attributes & 0x10:
                add('meta', clusters, 'folder ' + path)
                walk(b''.join(v.read(v.cluster_offset(c), v.csize) for c in clusters), path + '/')
            else:
                add('large' if size > LARGE else 'small', clusters, 'data of ' + path, size)

    if v.width == 32:
        root = chain(v.root_cluster)
        used.extend(root)
        add('table', root, 'root folder')
        walk(b''.join(v.read(v.cluster_offset(c), v.csize) for c in root), '/')
    else:
        fx.add('table', lba(v.root), v.rootents * 32 // SECTOR, 'root folder')
        walk(v.read(v.root, v.rootents * 32), '/')
    # The first FAT's sectors that hold entries in use (the copy reads that FAT, and the second's sector
    # where one of the first cannot be read).
    for sector in sorted({v.entry_offset(c) // SECTOR for c in [0] + used}):
        fx.add('table', lba(sector * SECTOR), 1, 'FAT')
        if v.nfats > 1:
            fx.add('copied', lba(sector * SECTOR), 1, 'FAT')
    if v.nfats > 1:
        fx.copied.add('FAT')
    # FAT32's FSInfo, backup boot sector and backup FSInfo, written afresh, and the copy of sector 2.
    if v.width == 32:
        for at, what in ((1, 'FSInfo'), (6, 'backup boot sector'), (7, 'backup FSInfo'), (8, 'copy of sector 2')):
            fx.add('copied', PART_LBA + at, 1, what)
    for first, count in runs_of(c for c in range(2, v.clusters + 2) if next_of(c) == 0):
        add('gap', range(first, first + count), 'free clusters')
    v.f.close()


def exfat_regions(fx):
    v = damaged.ExFat(fx.image)
    per = v.csize // SECTOR

    def add(category, clusters, what, size=None):
        data_add(fx, category, [(lba(v.cluster_offset(first)), count * per) for first, count in runs_of(clusters)],
                 what, size)

    chained, bitmap = [], None

    def walk(clusters, prefix):
        nonlocal bitmap
        data = b''.join(v.read(v.cluster_offset(c), v.csize) for c in clusters)
        i = 0
        while i + 32 <= len(data) and data[i] != 0:
            t = data[i]
            if t in (0x81, 0x82):
                first, length = struct.unpack_from('<IQ', data, i + 20)
                own = list(range(first, first + (length + v.csize - 1) // v.csize))
                add('table', own, 'allocation bitmap' if t == 0x81 else 'up-case table')
                # The clone lays out a bitmap of its own, and writes the standard up-case table in
                # place of one it cannot read.
                add('copied', own, 'allocation bitmap' if t == 0x81 else 'up-case table')
                if t == 0x81:
                    bitmap = (first, length)
            if t != 0x85:
                i += 32
                continue
            count, attributes = data[i + 1], struct.unpack_from('<H', data, i + 4)[0]
            flags, name_length = data[i + 33], data[i + 35]
            first, length = struct.unpack_from('<IQ', data, i + 52)
            name = b''.join(data[i + 32 * k + 2:i + 32 * k + 32] for k in range(2, count + 1))
            path = prefix + name.decode('utf-16-le', 'replace')[:name_length]
            n = (length + v.csize - 1) // v.csize
            own = list(range(first, first + n)) if flags & 2 else v.chain(first, n)
            if not flags & 2:
                chained.extend(own)
            if attributes & 0x10:
                add('meta', own, 'folder ' + path)
                walk(own, path + '/')
            elif own:
                add('large' if length > LARGE else 'small', own, 'data of ' + path, length)
            i += 32 * (count + 1)

    fx.copied.update(('allocation bitmap', 'up-case table'))
    # The backup boot region, written afresh from the main one.
    fx.add('copied', PART_LBA + 12, 12, 'backup boot region')
    root = v.chain(v.root, 1 << 16)
    chained.extend(root)
    add('table', root, 'root folder')
    walk(root, '/')
    for sector in sorted({v.fat_offset(c) // SECTOR for c in [0] + chained}):
        fx.add('table', lba(sector * SECTOR), 1, 'FAT')
    if bitmap:
        bits = b''.join(v.read(v.cluster_offset(c), v.csize) for c in
                        range(bitmap[0], bitmap[0] + (bitmap[1] + v.csize - 1) // v.csize))
        add('gap', [c + 2 for c in range(v.count) if not (bits[c // 8] >> (c % 8)) & 1], 'free clusters')
    v.f.close()


# --------------------------------------------------------------------------------------- a seed


class Seed:
    """A seed's sectors: the source's that cannot be read (bad: lba -> (category, what)) and the
    target's that refuses writes (refused: None or (lba, what)), the number of targets and the cases."""

    def __init__(self, seed, bad, refused=None, targets=1, cases=('normal',), plan=None, abort=None, refused2=None):
        self.seed, self.bad, self.refused, self.targets, self.cases = seed, bad, refused, targets, list(cases)
        self.plan = plan  # the disk-order plan's bytes (--plan-bytes), None for the programs' own
        # The cancel case's Cancel: ('bytes', N) once N bytes were written (--abort-after), ('read', N)
        # as the source serves its Nth read (--abort-at-read).
        self.abort = abort
        self.refused2 = refused2  # (first lba, count, what) that the second target alone refuses, or None

    @classmethod
    def drawn(cls, fx, seed):
        rng = random.Random(seed)
        bad = {}
        for k in range(rng.randint(1, 20)):
            # The first in a file's data: a seed without one would mostly find nothing to judge.
            mix = MIX[:2] if k == 0 else MIX
            category = rng.choices([c for c, _ in mix], [w for _, w in mix])[0]
            pool = fx.regions[category]
            if not pool:
                continue
            first, count, what = rng.choice(pool)
            # A free sector within a request's reach of the data before it: disk order reads through it.
            at = first + rng.randrange(min(count, 2048) if category == 'gap' else count)
            bad[at] = (category, what)
        if rng.random() < 1 / 8 and fx.regions['table']:
            first, count, what = rng.choice(fx.regions['table'])
            bad[first + rng.randrange(count)] = ('table', what)
        refused = None
        if rng.random() < 1 / 8:
            if rng.random() < 1 / 3:
                refused = (PART_LBA, 'the boot sector')
            else:
                refused = (rng.randrange(PART_LBA, fx.end), 'in the used part')
        targets = rng.choice((1, 2))
        # Now and then a plan so small that passes run all through the walk.
        plan = rng.choice((300, 3000, 30000)) if rng.random() < 1 / 3 else None
        # Drawn last, so that the seeds kept for what they once found still find it: now and then a
        # sector of a structure that has a copy or that the clone writes afresh.
        if rng.random() < 1 / 4 and fx.regions['copied']:
            first, count, what = rng.choice(fx.regions['copied'])
            bad.setdefault(first + rng.randrange(count), ('copied', what))
        cases = ['normal', 'fast'] if fx.kind == 'ntfs' else ['normal']
        # One seed in four is also cloned with a Cancel pressed at a drawn point: once so many bytes were
        # written, or as the source serves a drawn read (between any two reads: the walk's, the
        # read-ahead's, a pass's requests and its reads of pieces alone); anywhere from the first to the
        # last, more often early. Drawn after the rest, which stays what the fixed seeds were kept for.
        abort = None
        if rng.random() < 1 / 4:
            if rng.random() < 1 / 2:
                used = max((fx.end - PART_LBA) * SECTOR, 8192)
                abort = ('bytes', rng.randrange(4096, used) if rng.random() < 1 / 2 else
                         int(2 ** rng.uniform(12, math.log2(used))))
            else:
                # A sound NTFS fixture's clone reads a few thousand times, a FAT or exFAT one's a few dozen.
                abort = ('read', int(2 ** rng.uniform(0, 12 if fx.kind == 'ntfs' else 7)))
            cases.append('cancel-fast' if fx.kind == 'ntfs' and rng.random() < 1 / 2 else 'cancel')
        # One target of two refusing writes, drawn apart from the rest: draws added above later leave
        # the seeds kept for it as they are.
        refused2 = None
        second = random.Random('%d second target' % seed)
        if targets == 2 and refused is None and second.random() < 1 / 4:
            if second.random() < 1 / 3:
                refused2 = (PART_LBA, 1, 'the boot sector')
            else:
                # A run of sectors near the partition's start: the clone packs what it writes there
                # (tables, folders, the files laid out first), where a single sector is often the
                # unwritten tail of a cluster.
                refused2 = (second.randrange(PART_LBA, PART_LBA + 4096), REFUSED_RUN, 'near the start')
        return cls(seed, bad, refused, targets, cases, plan, abort, refused2)

    def shown(self):
        out = ', '.join('%d (%s: %s)' % (at, c, w) for at, (c, w) in sorted(self.bad.items()))
        if self.refused:
            out += '; the target refuses %d (%s)' % self.refused
        if self.refused2:
            out += '; the second target alone refuses %d sectors from %d (%s)' % (self.refused2[1], self.refused2[0],
                                                                                self.refused2[2])
        out += '; %d target%s' % (self.targets, 's' if self.targets > 1 else '')
        out += '; plans of %d bytes' % self.plan if self.plan else ''
        if self.abort:
            out += '; cancelled %s %d' % ('after bytes' if self.abort[0] == 'bytes' else 'at read', self.abort[1])
        return out


class Clone:
    """One clone of a seed's case in one mode, an item of clone_batch."""

    def __init__(self, fx, seed, case, mode, work):
        self.fx, self.seed, self.case, self.mode = fx, seed, case, mode
        self.bad = sorted(seed.bad)
        stem = os.path.join(work, '%s-%d-%s-%s' % (fx.kind, seed.seed, case, mode.replace(' ', '-')))
        self.targets = ['%s-t%d.img' % (stem, k) for k in range(seed.targets)]
        for t in self.targets:
            with open(t, 'wb') as f:
                f.truncate(os.path.getsize(fx.image))
        self.ended, self.rc, self.output = None, None, ''

    def line(self):
        words = [self.fx.image] + self.targets
        if self.case in ('fast', 'cancel-fast'):
            words.append('--fast')
        if self.case.startswith('cancel'):
            words += ['--abort-after' if self.seed.abort[0] == 'bytes' else '--abort-at-read', str(self.seed.abort[1])]
        if self.fx.kind == 'exfat':
            words.append('--exfat')
        if self.mode == 'as met':
            words.append('--as-met')
        elif self.seed.plan:
            words += ['--plan-bytes', str(self.seed.plan)]
        if self.bad:
            words += ['--source-read-errors', ','.join(map(str, self.bad))]
        if self.seed.refused:
            words += ['--target-write-errors', str(self.seed.refused[0])]
        if self.seed.refused2:
            first, count, _ = self.seed.refused2
            words += ['--target2-write-errors', ','.join(str(first + k) for k in range(count))]
        return ' '.join(words)

    def remove(self):
        for t in self.targets:
            if os.path.exists(t):
                os.remove(t)


# -------------------------------------------------------------------------------------- the judge


def named_paths(fx, lines):
    """Folded paths the error lines name: `** [path] - ...` (not the root), and on NTFS the source's
    path of a record the line names by number."""
    out = set()
    for line in lines:
        m = PATH_LINE.match(line)
        if not m:
            continue
        if fold(m.group(1)):
            out.add(fold(m.group(1)))
        if fx.kind == 'ntfs':
            for n in re.findall(r'record \[(\d+)\]', m.group(2)):
                if int(n) in fx.by_meta:
                    out.add(fx.by_meta[int(n)])
    return out


def covered(key, named, present):
    """A line names the item itself, or a folder above it that the target lacks."""
    if key in named:
        return True
    parts = key.split('/')
    return any('/'.join(parts[:k]) in named and '/'.join(parts[:k]) not in present for k in range(1, len(parts)))


def zeroed(source, target):
    """The target's bytes are the source's with whole sectors of zeros in place of some of them."""
    if source is None or target is None or len(source) != len(target) or source == target:
        return False
    for at in range(0, len(source), SECTOR):
        if target[at:at + SECTOR] != source[at:at + SECTOR] and target[at:at + SECTOR].strip(b'\0'):
            return False
    return True


class Verdict:
    """What one clone left: per target its listing (None: no file system) and the checker's
    complaint, the paths the log names, and the problems found."""

    def __init__(self):
        self.listings, self.complaints, self.problems = [], [], []
        self.named, self.touched, self.stopped, self.errors = set(), False, False, 0
        self.cancelled = False
        # The targets that refused a write; whether the second target alone was to refuse some; the paths
        # named but for what a target refused; the files the first target holds at the refused sectors.
        self.failed, self.alone, self.lost_named, self.owners = set(), False, set(), set()


def judge_clone(fx, seed, c, tamper=None):
    """The verdict on one clone that has ended. tamper(part, index) may change a target's partition
    before it is judged (the judge's own check)."""
    v = Verdict()
    if c.ended == 'hang':
        v.problems.append('no end after %d s (hang)' % CLONE_TIMEOUT)
        return v
    if c.ended in ('crash', 'died'):
        v.problems.append('the clone crashed or died (%s)' % c.ended)
        return v
    lines = c.output.split('\n')
    errors = [l for l in lines if l.startswith('** ')]
    v.errors = len(errors)
    if c.rc not in (0, 1):
        v.problems.append('exit %d' % c.rc)
    elif errors and c.rc != 1:
        v.problems.append('error lines, yet exit %d' % c.rc)
    elif not errors and c.rc != 0:
        v.problems.append('exit %d without an error line' % c.rc)
    v.named = named_paths(fx, lines)
    v.failed = {int(m.group(1)) for m in map(TARGET_FAIL.match, errors) if m}
    v.touched = bool(v.failed)
    # The second target alone refusing writes: the first is judged as a clone without a refused write,
    # by the files named as lost to unreadable source sectors alone.
    v.alone = seed.refused2 is not None and seed.refused is None
    v.lost_named = named_paths(fx, [l for l in lines if not TARGET_ITEM.match(l)]) if v.alone else v.named
    if any(l.startswith(CANCELLED) for l in errors):
        judge_cancelled(c, lines, v)
        return v
    # Only a structure without a copy, that the clone cannot write afresh, may stop a partition's copy;
    # on NTFS only a system file the clone cannot make again, with a line naming it.
    survives = getattr(fx, 'survives', ())
    stoppable = any(category == 'table' and what not in survives and what not in fx.copied
                    for category, what in seed.bad.values())
    if fx.kind == 'ntfs' and not any(NTFS_SYSTEM_LINE.match(l) for l in errors):
        stoppable = False
    for k, target in enumerate(c.targets):
        lenient = k in v.failed if v.alone else v.touched
        named = v.named if lenient else v.lost_named
        # The second target written byte for byte as the first holds what the first does.
        if k == 1 and not tamper and v.listings and run(['cmp', '-s', c.targets[0], target]).returncode == 0:
            v.listings.append(v.listings[0])
            v.complaints.append(v.complaints[0])
            continue
        part = target + '.part'
        damaged.extract(target, part)
        try:
            if tamper:
                tamper(part, k)
            listing = tsk_list(part)
            complaint = checker_complaint('ntfs' if fx.kind == 'ntfs' else fx.kind, part) if listing is not None \
                else 'no file system'
            if fx.kind == 'ntfs' and listing is not None and not complaint:
                complaint = ntfs3g_refusal(part)
            v.listings.append(listing)
            v.complaints.append(complaint)
            where = 'target %d: ' % (k + 1) if len(c.targets) > 1 else ''
            if v.alone and k in v.failed and listing is not None:
                v.problems.append(where + 'refused a write, yet sleuthkit reads its partition (a failed copy that looks whole)')
            if v.alone and k == 0 and 1 in v.failed and listing is not None:
                first, count, _ = seed.refused2
                v.owners = {owner_at(fx.kind, part, listing, first + i) for i in range(count)} - {None}
            if listing is None and not lenient:
                if stoppable and errors:
                    v.stopped = True
                else:
                    v.problems.append(where + 'no file system (sleuthkit finds none)')
                continue
            if listing is None:
                continue
            if complaint and not lenient:
                # A system file the volume cannot do without ($UpCase's record, say) is left out as
                # any file whose record cannot be read: the target's checker then rejects the volume.
                if stoppable and errors:
                    v.stopped = True
                else:
                    v.problems.append(where + complaint)
            for key, item in sorted(listing.items()):
                want = fx.files.get(key)
                if want is None:
                    if not lenient or key not in named:
                        v.problems.append(where + '%s is not the source\'s' % item.path)
                    continue
                if item.folder != want.folder:
                    v.problems.append(where + '%s is a %s on the source' % (item.path, 'folder' if want.folder else 'file'))
                    continue
                if item.folder:
                    continue
                if item.md5 != want.md5:
                    if lenient and key in named:
                        continue
                    text = 'holds zeros in place of the source\'s data' if zeroed(fx.contents(key), icat(part, item.meta)) \
                        else 'holds other contents than the source\'s'
                    v.problems.append(where + '%s %s (%s)' % (item.path, text, 'named' if key in named else 'no line names it'))
                elif not lenient:
                    got = (item.size, item.mtime, item.crtime, item.mode)
                    if got != (want.size, want.mtime, want.crtime, want.mode):
                        v.problems.append(where + '%s: size, times or mode %s, the source\'s %s' % (
                            item.path, got, (want.size, want.mtime, want.crtime, want.mode)))
            if not lenient:
                silent = [fx.files[k].path for k in sorted(set(fx.files) - set(listing)) if not covered(k, named, listing)]
                if silent:
                    v.problems.append(where + '%d left out in silence: %s' % (len(silent), ', '.join(silent[:6])))
        finally:
            if os.path.exists(part):
                os.remove(part)
    if v.touched and c.rc != 1:
        v.problems.append('a write failed, yet exit %s' % c.rc)
    if v.alone and v.failed:
        # Only the second target refused: it is named by its image file, its partition as not finished,
        # and a file named for the refused write held its data there: the first target holds it at a
        # refused sector, or it was left out (for an unreadable sector) and its clusters went to another.
        if 0 in v.failed:
            v.problems.append('the first target is named as failing, though only the second refuses writes')
        if not any(l.startswith('** Target Disk [1] ') and 'Disk=[%s]' % c.targets[1] in l for l in errors):
            v.problems.append('no failure line names the second target by its image file')
        if not any(re.match(r'^\*\* Target Disk \[1\] Partition \[\d+\] not finished', l) for l in errors):
            v.problems.append('the second target\'s partition is not named as not finished')
        items = {fold(m.group(1)) for m in map(TARGET_ITEM.match, errors) if m and m.group(2) == '1'}
        files = {i for i in items if i in fx.files and not fx.files[i].folder}
        if v.owners and files - v.owners - v.lost_named:
            v.problems.append('the refused write names %s, the refused sectors hold %s' % (sorted(files), sorted(v.owners)))
        elif seed.refused2[1] == 1 and v.owners and not v.owners & files:
            v.problems.append('the refused write does not name %s, whose data the refused sector held' % sorted(v.owners))
    if not v.touched and not v.stopped and not errors and \
            any(category in ('small', 'large', 'meta') for category, _ in seed.bad.values()):
        v.problems.append('no error line, though sectors in use could not be read (were they?)')
    if len(v.listings) == 2 and not v.touched and v.listings[0] is not None and v.listings[1] is not None:
        if sorted(v.listings[0]) != sorted(v.listings[1]):
            v.problems.append('the two targets hold different files: %s' % sorted(set(v.listings[0]) ^ set(v.listings[1]))[:6])
    return v


def judge_cancelled(c, lines, v):
    """A clone the Cancel stopped: it ends (exit 1, "Clone Stop" after the cancel's line) and leaves
    every target without a partition table, so that none looks like a finished clone."""
    v.cancelled = True
    if c.rc != 1:
        v.problems.append('cancelled, yet exit %s' % c.rc)
    at = next(k for k, l in enumerate(lines) if l.startswith(CANCELLED))
    if 'Clone Stop' not in lines[at:]:
        v.problems.append('cancelled, and no "Clone Stop" after it')
    for k, target in enumerate(c.targets):
        with open(target, 'rb') as f:
            mbr = f.read(512)
        entries = [mbr[446 + 16 * e:462 + 16 * e] for e in range(4)]
        if mbr[510:512] == b'\x55\xaa' and any(e[4] != 0 and struct.unpack_from('<I', e, 12)[0] for e in entries):
            where = 'target %d: ' % (k + 1) if len(c.targets) > 1 else ''
            v.problems.append(where + 'cancelled, yet the target has a partition table')


def compare_modes(verdicts):
    """What differs between the two modes of a case (each judged sound on its own)."""
    a, b = verdicts
    if any((v.touched and not v.alone) or v.cancelled for v in verdicts):
        return []
    if a.stopped != b.stopped:
        return ['the partition\'s copy stopped in %s only' % MODES[0 if a.stopped else 1]]
    out = []
    # The targets that refused no write (the one of two that did is judged apart).
    files = [set(l) for v in verdicts for k, l in enumerate(v.listings) if l is not None and k not in v.failed]
    if files and any(f != files[0] for f in files):
        only = sorted((files[0] - files[-1]) | (files[-1] - files[0]))
        out.append('the modes\' targets hold different files: %s' % only[:6])
    if a.lost_named != b.lost_named:
        out.append('the modes name different files: %s only in disk order, %s only as met' % (
            sorted(a.lost_named - b.lost_named)[:4], sorted(b.lost_named - a.lost_named)[:4]))
    return out


def judge_seed(fx, seed, clones):
    """(failed, lines to print) for a seed whose clones have ended."""
    failed, out = False, []
    for case in seed.cases:
        pair = [c for c in clones if c.case == case]
        verdicts = [judge_clone(fx, seed, c) for c in pair]
        problems = ['%s: %s' % (c.mode, p) for c, v in zip(pair, verdicts) for p in v.problems]
        problems += compare_modes(verdicts)
        head = '%s, %d target%s' % (case, seed.targets, 's' if seed.targets > 1 else '')

        def state(c, v):
            what = 'exit %s, %d error lines, %d named' % (c.rc if c.ended == 'exit' else c.ended, v.errors, len(v.named))
            if v.touched:
                what += ', a write failed%s (%s)' % (' on target %s' % ', '.join(str(k + 1) for k in sorted(v.failed))
                                                     if v.alone else '', ', '.join(x or 'clean' for x in v.complaints))
            if v.stopped:
                what += ', the partition\'s copy stopped'
            if v.cancelled:
                what += ', cancelled'
            return '%s %s' % (c.mode, what)
        out.append('  %s %s: %s' % ('FAIL' if problems else 'ok  ', head, '; '.join(state(c, v) for c, v in zip(pair, verdicts))))
        for p in problems[:12]:
            out.append('      ' + p)
        if problems:
            failed = True
            for c in pair:
                out.append('      %s log: %s' % (c.mode, ' | '.join(l for l in c.output.split('\n')
                                                                 if l.startswith('** '))[:1500]))
    return failed, out


# ------------------------------------------------------------------------------ the judge's check


def check_judge(fx, work):
    """The judge must fail a target that is not the source's: a clean clone that it passes, then its
    target with one file's bytes changed, and with a sector of them zeroed; an as-met clone that lost a
    file to an unreadable sector, with and without the lines that name it; wrong exit codes. Returns the
    problems of the check itself."""
    first, _, what = fx.regions['small'][0]
    large_key = max((k for k in fx.files if not fx.files[k].folder), key=lambda k: fx.files[k].size)
    seed, lossy = Seed(0, {}), Seed(1, {first: ('small', what)})
    clean, lost = Clone(fx, seed, 'check', 'disk order', work), Clone(fx, lossy, 'check', 'as met', work)
    # A sector of a structure with a copy: its clone must be whole (the first such, the boot sector or a
    # FAT sector).
    copied = Seed(2, {fx.regions['copied'][0][0]: ('copied', fx.regions['copied'][0][2])}) \
        if fx.regions['copied'] else None
    spare = Clone(fx, copied, 'check', 'disk order', work) if copied else None
    clone_batch([clean, lost] + ([spare] if spare else []), os.path.join(work, '%s-check.txt' % fx.kind),
                CLONE_TIMEOUT, quiet=False)
    problems = []

    def expect(what, verdict, text):
        hit = [p for p in verdict.problems if text in p]
        print('    judge check: %s: %s' % (what, hit[0] if hit else 'PASSED (%s)' % verdict.problems), flush=True)
        if (not hit) if text else verdict.problems:
            problems.append('%s: %s' % (what, verdict.problems or 'the judge found nothing'))

    source = fx.contents(large_key)

    def change(zero):
        def tamper(part, _):
            with open(part, 'r+b') as f:
                at = f.read().find(source[:4096])
                if at < 0:
                    return
                f.seek(at + SECTOR)
                f.write(bytes(SECTOR) if zero else bytes([source[SECTOR] ^ 1]))
        return tamper

    expect('a clean clone', judge_clone(fx, seed, clean), '')
    expect('one byte of %s changed' % fx.files[large_key].path, judge_clone(fx, seed, clean, change(False)),
           'holds other contents')
    expect('a sector of %s zeroed' % fx.files[large_key].path, judge_clone(fx, seed, clean, change(True)),
           'holds zeros in place')
    clean.rc = 1
    expect('exit 1 without an error line', judge_clone(fx, seed, clean), 'without an error line')
    clean.rc = 1
    finished = clean.output
    clean.output = finished.replace('Clone Stop', '%s Operation canceled by user.\nClone Stop' % CANCELLED)
    expect('a cancelled clone that left its table', judge_clone(fx, seed, clean), 'yet the target has a partition table')
    clean.output = finished
    clean.rc = 0
    expect('a file lost to an unreadable sector, named', judge_clone(fx, lossy, lost), '')
    lost.rc = 0
    expect('the same with exit 0', judge_clone(fx, lossy, lost), 'yet exit 0')
    lost.rc = 1
    lost.output = '\n'.join(l for l in lost.output.split('\n') if not PATH_LINE.match(l))
    expect('the same without the lines that name it', judge_clone(fx, lossy, lost), 'left out in silence')
    if spare:
        what = copied.bad[fx.regions['copied'][0][0]][1]

        def wipe(part, _):
            # The partition's start and its last sector: every boot sector and backup of it gone.
            with open(part, 'r+b') as f:
                f.write(bytes(64 << 10))
                f.seek(-SECTOR, os.SEEK_END)
                f.write(bytes(SECTOR))
        expect('a %s that cannot be read' % what, judge_clone(fx, copied, spare), '')
        expect('the same, its target without a file system', judge_clone(fx, copied, spare, wipe), 'no file system')
        spare.remove()

    # The second of two targets refusing a sector of the largest file (where the clean clone put it).
    part = clean.targets[0] + '.part'
    damaged.extract(clean.targets[0], part)
    try:
        at = data_lba(fx.kind, part, tsk_list(part)[large_key].meta)
    finally:
        os.remove(part)
    second = Seed(2, {}, targets=2, refused2=(at + 1, 1, 'data of ' + fx.files[large_key].path))
    one = Clone(fx, second, 'check', 'disk order', work)
    clone_batch([one], os.path.join(work, '%s-check.txt' % fx.kind), CLONE_TIMEOUT, quiet=False)
    expect('the second target refusing a write', judge_clone(fx, second, one), '')
    expect('the same with the first target\'s copy of %s changed' % fx.files[large_key].path,
           judge_clone(fx, second, one, change(False)), 'holds other contents')
    told = one.output
    other = next(fx.files[k].path for k in sorted(fx.files) if not fx.files[k].folder and k != large_key)
    renamed = '** [%s] - Target Disk [1]' % other.replace('/', '\\')
    one.output = re.sub(r'^\*\* \[.*?\] - Target Disk \[1\]', lambda _: renamed, told, flags=re.M)
    expect('the same naming another file for the refused write', judge_clone(fx, second, one), 'the refused write names')
    one.output = '\n'.join(l for l in told.split('\n') if not TARGET_ITEM.match(l))
    expect('the same naming no file for the refused write', judge_clone(fx, second, one), 'does not name')
    one.output = '\n'.join(l for l in told.split('\n') if not TARGET_FAIL.match(l))
    expect('the same without the second target\'s failure line', judge_clone(fx, second, one), 'no file system')
    clean.remove()
    lost.remove()
    one.remove()
    return problems


# ------------------------------------------------------------------------------------------ main


def main():
    args = sys.argv[1:]
    options = {'--fresh': '0', '--name': None}
    for option in options:
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1]
            del args[i:i + 2]
    keep = '--keep' in args
    only_check = '--check-judge' in args
    args = [a for a in args if a not in ('--keep', '--check-judge')]
    kind, fixtures, work = args[:3]
    os.makedirs(work, exist_ok=True)
    fx = Fixture(kind, fixtures, work)
    try:
        print('%s: judge check' % kind, flush=True)
        check = check_judge(fx, work)
        if check or only_check:
            print('%s: the judge check %s' % (kind, 'FAILED: %s' % check if check else 'passed'))
            return 1 if check else 0
        seeds = []
        for s in [int(s) for s in args[3:]] + fresh_seeds(options['--name'], int(options['--fresh'])):
            if s not in seeds:
                seeds.append(s)
        print('%s: seeds %s' % (kind, ' '.join(map(str, seeds))), flush=True)
        failed = []
        for k in range(0, len(seeds), BATCH):
            batch = [Seed.drawn(fx, s) for s in seeds[k:k + BATCH]]
            clones = {s.seed: [Clone(fx, s, case, mode, work) for case in s.cases for mode in MODES] for s in batch}
            clone_batch([c for s in batch for c in clones[s.seed]], os.path.join(work, '%s-batch.txt' % kind),
                        CLONE_TIMEOUT, quiet=False)
            for s in batch:
                bad, lines = judge_seed(fx, s, clones[s.seed])
                print('%s %s seed %d: %s' % ('FAIL' if bad else 'ok  ', kind, s.seed, s.shown()))
                print('\n'.join(lines), flush=True)
                if bad:
                    failed.append(s.seed)
                if not (bad and keep):
                    for c in clones[s.seed]:
                        c.remove()
        print('%s: %d seeds, %d failed' % (kind, len(seeds), len(failed)))
        if failed:
            print('%s: failing seeds %s (keep them in the fixed list once fixed)' % (kind, ' '.join(map(str, failed))))
            return 1
        return 0
    finally:
        fx.close()


if __name__ == '__main__':
    sys.exit(main())
