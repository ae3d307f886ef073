#!/usr/bin/env python3
"""Unreadable sectors by structure: a table of cases, each a sound fixture of the damaged-source
campaign with source sectors the emulator cannot read in one structure of its file system, cloned by
the harness (`tools/diskclone.sh --source-read-errors`, all cases in one start), each target judged
without our code.

    structures.py FIXTURES WORKDIR [CASE...]

Where the file system keeps a copy of the structure, or the clone writes it afresh, the target must pass
its checker (fsck.fat -n, fsck.exfat -n, ntfsfix -n and ntfsresize) and hold every file of the source
(sleuthkit's tsk_loaddb: paths, MD5 of the contents, size, times and mode), and the clone must end as
the table says (exit code, the lines it logs). A partition copied sector by sector is judged byte for
byte: the source's sectors, zeros in place of those that could not be read, each run of them named
once by its first LBA and count; its files by sleuthkit, the ones over a lost sector holding zeros
there. A run prints one line per case and fails when any case does.
"""
import importlib.util
import os
import re
import sys
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'support'))
from batchclone import clone_batch  # noqa: E402
from fscheck import checker_complaint  # noqa: E402

_source = importlib.util.spec_from_file_location('unreadable_campaign', os.path.join(HERE, 'campaign.py'))
campaign = importlib.util.module_from_spec(_source)
_source.loader.exec_module(campaign)
damaged = campaign.damaged

PART = campaign.PART_LBA
SECTOR = campaign.SECTOR
CLONE_TIMEOUT = 300

# judge: 'whole' (checker and every file), 'raw' (the bytes; for exFAT, whose lost sectors lie in file
# data, also the checker and every file), 'bytes' (the bytes alone), 'none' (the partition's copy
# stops: only the exit code and the lines). lines: regular expressions of lines the log must hold; errors: whether
# error lines ("** ") are wanted (the exit code follows them).
Case = namedtuple('Case', 'name kind exfat bad judge errors lines')


def region(fx, category, what):
    """The (first, count) of the fixture's region of that category whose description starts with what."""
    for first, count, name in fx.regions[category]:
        if name.startswith(what):
            return first, count
    sys.exit('%s: no %s region "%s"' % (fx.kind, category, what))


def fat_sectors(fx):
    """The first FAT's sectors holding entries in use, as disk LBAs, and the distance to the second."""
    v = damaged.Fat(fx.image)
    v.f.close()
    return [first for first, _, name in fx.regions['table'] if name == 'FAT'], v.fatsz


def cases(fixtures):
    """The table, with the sectors of each fixture."""
    out = []
    fx = {k: campaign.Fixture(k, fixtures, WORK) for k in ('ntfs', 'fat12', 'fat16', 'fat32', 'exfat')}
    backup = r'Boot sector at LBA \[%d\] read fail, Error\(23\), taken from its backup at LBA \[%d\]'
    ntfs_last = PART + os.path.getsize(fx['ntfs'].part) // SECTOR - 1
    out.append(Case('ntfs-boot-sector', 'ntfs', False, [PART], 'whole', False, [backup % (PART, ntfs_last)]))
    out.append(Case('fat32-boot-sector', 'fat32', False, [PART], 'whole', False, [backup % (PART, PART + 6)]))
    out.append(Case('exfat-boot-sector', 'exfat', True, [PART], 'whole', False, [backup % (PART, PART + 12)]))
    out.append(Case('exfat-boot-sector-raw', 'exfat', False, [PART], 'whole', False, [backup % (PART, PART + 12)]))
    for kind in ('fat12', 'fat16'):
        out.append(Case(kind + '-boot-sector', kind, False, [PART], 'raw', True,
                        [r'Boot sector at LBA \[%d\] read fail, Error\(23\), no backup of it: the partition is copied '
                         r'sector by sector' % PART,
                         r'\*\* CopySectors read fail, LBA=\[%d\], Count=\[1\], written as zeros, Error\(23\)' % PART]))
    # FAT32's FSInfo, backup boot sector and backup FSInfo are written afresh; sector 8 copies sector 2.
    for name, at in (('fsinfo', 1), ('backup-boot-sector', 6), ('backup-fsinfo', 7)):
        out.append(Case('fat32-' + name, 'fat32', False, [PART + at], 'whole', False, []))
    out.append(Case('fat32-backup-of-sector-2', 'fat32', False, [PART + 8], 'whole', False,
                    [r'FAT32 boot area sector at LBA \[%d\] read fail, Error\(23\), taken from its copy at LBA \[%d\]'
                     % (PART + 8, PART + 2)]))
    # A reserved sector with no copy (boot code): zeros, named; the volume and its files stand without it.
    out.append(Case('fat16-reserved-sector', 'fat16', False, [PART + 2], 'whole', True,
                    [r'\*\* FAT16 Read BOOT fail, LBA=\[%d\], written as zeros, Error\(23\)' % (PART + 2)]))
    for kind in ('fat12', 'fat16', 'fat32'):
        sectors, per_fat = fat_sectors(fx[kind])
        at = sectors[len(sectors) // 2]
        out.append(Case(kind + '-first-fat-sector', kind, False, [at], 'whole', False,
                        [r'%s FAT sector at LBA \[%d\] read fail, Error\(23\), taken from the second FAT'
                         % (kind.upper(), at)]))
        if kind == 'fat16':
            out.append(Case(kind + '-both-fat-sectors', kind, False, [at, at + per_fat], 'none', True,
                            [r'\*\* FAT16 Load FAT fail, Error\(23\)', r'\*\* FAT16 load FAT fail, Error\(23\)']))
    out.append(Case('exfat-backup-boot-region', 'exfat', True, list(range(PART + 12, PART + 24)), 'whole', False, []))
    out.append(Case('exfat-main-boot-region-sector', 'exfat', True, [PART + 2], 'whole', False,
                    [r'XFAT boot area sector at LBA \[%d\] read fail, Error\(23\), taken from its copy at LBA \[%d\]'
                     % (PART + 2, PART + 14)]))
    first, _ = region(fx['exfat'], 'table', 'up-case table')
    out.append(Case('exfat-upcase-table', 'exfat', True, [first + 3], 'whole', False,
                    [r'XFAT UPCASE read fail, Error\(23\): the standard up-case table written in its place']))
    first, _ = region(fx['exfat'], 'table', 'allocation bitmap')
    out.append(Case('exfat-bitmap', 'exfat', True, [first], 'whole', False, []))
    first, _ = region(fx['exfat'], 'large', 'data of /Nest/One/LARGE.BIN')
    out.append(Case('exfat-raw-data-sector', 'exfat', False, [first + 10], 'raw', True,
                    [r'\*\* CopySectors read fail, LBA=\[%d\], Count=\[1\], written as zeros, Error\(23\)'
                     % (first + 10)]))
    first = min(f for f, _, _ in fx['exfat'].regions['small'])
    # A run over files and folders alike: judged by the bytes alone.
    out.append(Case('exfat-raw-run-of-3000', 'exfat', False, list(range(first, first + 3000)), 'bytes', True,
                    [r'\*\* CopySectors read fail, LBA=\[%d\], Count=\[3000\], written as zeros, Error\(23\)' % first]))
    return out, fx


class Clone:
    """One case's clone, an item of clone_batch."""

    def __init__(self, case, fx):
        self.case, self.fx = case, fx
        self.target = os.path.join(WORK, case.name + '.target')
        with open(self.target, 'wb') as f:
            f.truncate(os.path.getsize(fx.image))
        self.ended, self.rc, self.output = None, None, ''

    def line(self):
        words = [self.fx.image, self.target, '--source-read-errors', ','.join(map(str, self.case.bad))]
        return ' '.join(words + (['--exfat'] if self.case.exfat else []))


def judge(c):
    """The problems of one case's clone."""
    case, fx = c.case, c.fx
    if c.ended != 'exit':
        return ['the clone ended: %s' % c.ended]
    problems = []
    lines = c.output.split('\n')
    errors = [l for l in lines if l.startswith('** ')]
    want = 1 if case.errors else 0
    if c.rc != want or bool(errors) != case.errors:
        problems.append('exit %s with %d error lines, wanted exit %d' % (c.rc, len(errors), want))
    for pattern in case.lines:
        if not any(re.match(pattern, l) for l in lines):
            problems.append('no line matches: %s' % pattern)
    if case.judge == 'none':
        return problems
    part = c.target + '.part'
    damaged.extract(c.target, part)
    try:
        if case.judge in ('raw', 'bytes'):
            problems += judge_raw(case, fx, part)
        else:
            complaint = checker_complaint(fx.kind, part)
            if complaint:
                problems.append(complaint)
            problems += judge_files(fx, part, set())
            if case.name == 'exfat-upcase-table':
                problems += judge_upcase(fx, c.target)
    finally:
        os.remove(part)
    return problems


def judge_raw(case, fx, part):
    """The target partition is the source's with zeros in place of the sectors that could not be read."""
    with open(fx.part, 'rb') as f:
        want = bytearray(f.read())
    for lba in case.bad:
        at = (lba - PART) * SECTOR
        want[at:at + SECTOR] = bytes(SECTOR)
    with open(part, 'rb') as f:
        got = f.read()
    if got != bytes(want):
        first = next(i for i in range(min(len(got), len(want))) if got[i] != want[i]) if len(got) == len(want) else 0
        return ['the target is not the source with zeros for the lost sectors (first difference at LBA %d)'
                % (PART + first // SECTOR)]
    if case.judge == 'raw' and fx.kind == 'exfat':
        complaint = checker_complaint(fx.kind, part)
        return ([complaint] if complaint else []) + judge_files(fx, part, set(case.bad))
    return []


def judge_files(fx, part, lost):
    """Every file of the source on the target; one over a lost sector may hold zeros there alone."""
    listing = campaign.tsk_list(part)
    if listing is None:
        return ['no file system (sleuthkit finds none)']
    problems = []
    for key, want in sorted(fx.files.items()):
        got = listing.get(key)
        if got is None:
            problems.append('%s is missing' % want.path)
        elif got.folder != want.folder:
            problems.append('%s is a %s on the source' % (want.path, 'folder' if want.folder else 'file'))
        elif want.folder:
            continue
        elif (got.size, got.mtime, got.crtime, got.mode) != (want.size, want.mtime, want.crtime, want.mode):
            problems.append('%s: size, times or mode differ' % want.path)
        elif got.md5 != want.md5 and not (lost and campaign.zeroed(fx.contents(key), campaign.icat(part, got.meta))):
            problems.append('%s holds other contents than the source\'s' % want.path)
    problems += ['%s is not the source\'s' % listing[k].path for k in sorted(set(listing) - set(fx.files))]
    return problems[:8]


def upcase_table(path):
    """The up-case table's bytes of the exFAT partition of a fixture's disk (or its target)."""
    v = damaged.ExFat(path)
    root = b''.join(v.read(v.cluster_offset(c), v.csize) for c in v.chain(v.root, 1 << 16))
    for i in range(0, len(root), 32):
        if root[i] == 0x82:
            first, length = int.from_bytes(root[i + 20:i + 24], 'little'), int.from_bytes(root[i + 24:i + 32], 'little')
            data = v.read(v.cluster_offset(first), length)
            v.f.close()
            return data
    v.f.close()
    return None


def judge_upcase(fx, target):
    """The table written in place of the unreadable one is the one mkfs.exfat wrote on the source."""
    table = upcase_table(target)
    return [] if table and table == upcase_table(fx.image) else ['the up-case table is not mkfs.exfat\'s']


WORK = None


def main():
    global WORK
    fixtures, WORK = sys.argv[1:3]
    only = sys.argv[3:]
    os.makedirs(WORK, exist_ok=True)
    table, fx = cases(fixtures)
    try:
        chosen = [c for c in table if not only or c.name in only]
        clones = [Clone(c, fx[c.kind]) for c in chosen]
        clone_batch(clones, os.path.join(WORK, 'structures.txt'), CLONE_TIMEOUT, quiet=False)
        failed = 0
        for c in clones:
            problems = judge(c)
            print('%s %s: %s' % ('FAIL' if problems else 'ok  ', c.case.name, 'exit %s' % c.rc), flush=True)
            for p in problems:
                print('      ' + p)
            if problems:
                failed += 1
                print('      log: ' + ' | '.join(c.output.split('\n'))[:2000])
            if os.path.exists(c.target):
                os.remove(c.target)
        print('%d cases, %d failed' % (len(clones), failed))
        return 1 if failed else 0
    finally:
        for f in fx.values():
            f.close()


if __name__ == '__main__':
    sys.exit(main())
