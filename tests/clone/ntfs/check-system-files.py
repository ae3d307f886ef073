#!/usr/bin/env python3
"""Unreadable sectors in the NTFS system files: one case per structure, each cloned in normal and fast
mode, in disk order and as met (tools/diskclone.sh --source-read-errors, all in one start of the
harness), every target judged by tools we did not write.

    check-system-files.py WORKDIR [CASE...]

The source is a small NTFS volume (mkfs.ntfs, 4 KiB clusters) filled through ntfs-3g: folders, a large
file, a stream, an object id and a reparse point. Each case makes the sectors of one structure
unreadable and says what the clone must do:
- sound: the clone mirrors the record or makes it again (the lines it must print are asserted; exit 0
  unless a line says what was lost); the target passes ntfsfix -n and ntfsresize -i -f -P, mounts
  through ntfs-3g with every file of the source holding the source's bytes, sleuthkit lists the
  source's tree, and the system files the clone made again from the standard tables ($UpCase,
  $AttrDef) hold mkntfs's bytes;
- named: the same, but files the clone could not reach may be missing, each named by an error line;
- fail: the partition fails with the line "NTFS system file [NAME] unreadable", exit 1, and the target
  partition has no boot sector and no backup (nothing that ntfs-3g or ntfsfix could take for a volume).
"""
import hashlib
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'support'))
from batchclone import clone_batch  # noqa: E402
from fscheck import checker_complaint  # noqa: E402

_spec = importlib.util.spec_from_file_location('damaged_campaign', os.path.join(ROOT, 'tests', 'clone', 'damaged', 'campaign.py'))
damaged = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(damaged)

PART_LBA = 2048
SECTORS = 65536  # 32 MiB
MODES = [('normal', 'disk order'), ('normal', 'as met'), ('fast', 'disk order'), ('fast', 'as met')]
CLONE_TIMEOUT = 300


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


def must(args, **kw):
    r = run(args, **kw)
    if r.returncode:
        raise SystemExit('%s failed: %s' % (' '.join(args[:3]), r.stdout[-400:]))
    return r.stdout


class Mount:
    """A read-only ntfs-3g mount of a partition file."""

    def __init__(self, part, rw=False):
        self.dir = tempfile.mkdtemp(prefix='sysfiles-mnt.')
        opts = ['-o', 'streams_interface=windows'] if rw else ['-o', 'ro']
        r = run(['ntfs-3g'] + opts + [part, self.dir])
        self.ok = r.returncode == 0
        self.why = r.stdout.strip()[-200:]

    def close(self):
        if self.ok:
            if run(['fusermount', '-u', self.dir]).returncode:
                run(['fusermount', '-uz', self.dir])
        os.rmdir(self.dir)


def make_source(work):
    """The source disk (MBR, one NTFS partition at sector 2048)."""
    part, disk = os.path.join(work, 'source.part'), os.path.join(work, 'source.img')
    with open(part, 'wb') as f:
        f.truncate(SECTORS * 512)
    must(['mkfs.ntfs', '-F', '-q', '-Q', '-c', '4096', '-p', str(PART_LBA), '-H', '255', '-S', '63', '-L', 'sysfiles', part])
    m = Mount(part, rw=True)
    if not m.ok:
        m.close()
        raise SystemExit('cannot mount the source: ' + m.why)
    try:
        top = m.dir
        for d in ('docs', 'docs/inner', 'more'):
            os.makedirs(os.path.join(top, d))
        for i in range(40):
            with open(os.path.join(top, 'docs', 'note %02d.txt' % i), 'w') as f:
                f.write('note %d\n' % i * (i + 1))
        for i in range(12):
            with open(os.path.join(top, 'docs', 'inner', 'deep %d.bin' % i), 'wb') as f:
                f.write(bytes((i * 7 + k) & 255 for k in range(3000 + 500 * i)))
        with open(os.path.join(top, 'large.bin'), 'wb') as f:
            f.write(bytes((k * 31) & 255 for k in range(300000)))
        for i in range(30):
            with open(os.path.join(top, 'top %02d.txt' % i), 'w') as f:
                f.write('top %d\n' % i)
        with open(os.path.join(top, 'more', 'streamed.txt'), 'w') as f:
            f.write('main\n')
        with open(os.path.join(top, 'more', 'streamed.txt:side'), 'w') as f:
            f.write('side stream\n')
        must(['setfattr', '-n', 'system.ntfs_object_id', '-v', '0x00112233445566778899aabbccddeeff',
              os.path.join(top, 'more', 'streamed.txt')])
        # A relative symbolic link as a reparse point, so that $Reparse has an entry.
        with open(os.path.join(top, 'target.txt'), 'w') as f:
            f.write('linked\n')
        open(os.path.join(top, 'link'), 'w').close()
        name = 'target.txt'.encode('utf-16-le')
        body = struct.pack('<HHHHI', 0, len(name), len(name), len(name), 1) + name + name
        data = struct.pack('<IHH', 0xA000000C, len(body), 0) + body
        must(['setfattr', '-n', 'system.ntfs_reparse_data', '-v', '0x' + data.hex(), os.path.join(top, 'link')])
    finally:
        m.close()
    with open(disk, 'wb') as f:
        f.truncate((PART_LBA + SECTORS + 2048) * 512)
    must(['sfdisk', '-q', disk], input='label: dos\nstart=%d, size=%d, type=7\n' % (PART_LBA, SECTORS))
    must(['dd', 'if=' + part, 'of=' + disk, 'bs=1M', 'seek=1', 'conv=notrunc,sparse', 'status=none'])
    os.remove(part)
    return disk


def files_of(part):
    """{path: md5} of every file ntfs-3g reads in a partition file (its system files not listed)."""
    m = Mount(part)
    if not m.ok:
        m.close()
        return None
    out = {}
    try:
        for folder, dirs, names in os.walk(m.dir):
            for n in names:
                path = os.path.join(folder, n)
                with open(path, 'rb') as f:
                    out[os.path.relpath(path, m.dir)] = hashlib.md5(f.read()).hexdigest()
    finally:
        m.close()
    return out


def tree(part):
    """sleuthkit's tree: type and path, without record numbers and the orphan files."""
    r = run(['fls', '-r', '-p', '-u', part])
    lines = [re.sub(r'^./(.) [*]?[ ]?[0-9]+(-[0-9]+-[0-9]+)?:\t', r'\1 ', l) for l in r.stdout.splitlines()]
    return sorted(l for l in lines if '$OrphanFiles' not in l)


def ntfscat(part, name):
    r = subprocess.run(['ntfscat', part, name], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout if r.returncode == 0 else None


class Structures:
    """Disk LBAs of the source's system files."""

    def __init__(self, disk):
        self.v = v = damaged.Ntfs(disk)
        boot = v.read(0, 512)
        self.mirror = struct.unpack_from('<Q', boot, 0x38)[0] * v.cluster
        self.extend = {}
        for n in range(16, min(v.count, 64)):
            if not v.in_use(n):
                continue
            for parent, name, _ in v.names(v.record(n)):
                if parent & 0xFFFFFFFFFFFF == 11:
                    self.extend[name] = n

    def record(self, n, stride=0):
        return PART_LBA + (self.v.record_offset(n) + 512 * stride) // 512

    def folder_block(self, name):
        """The first sector of the index block of a folder in the root."""
        for n in range(16, self.v.count):
            if self.v.in_use(n) and any(p & 0xFFFFFFFFFFFF == 5 and nm == name for p, nm, _ in self.v.names(self.v.record(n))):
                return self.data(n, kind=0xA0, name='$I30')
        raise SystemExit('no folder ' + name)

    def mirrored(self, n):
        return PART_LBA + (self.mirror + n * self.v.rec) // 512

    def data(self, n, kind=0x80, name='', sector=0):
        a = self.v.attrs(self.v.record(n), kind, name)[0]
        return PART_LBA + self.v.offset_in(self.v.runs(a), sector * 512) // 512


def reparse_keys(disk):
    """(tag, reference) of every entry of $Reparse's $R index root."""
    v = damaged.Ntfs(disk)
    for n in range(16, min(v.count, 64)):
        if not v.in_use(n) or not any(p & 0xFFFFFFFFFFFF == 11 and name == '$Reparse' for p, name, _ in v.names(v.record(n))):
            continue
        a = v.attrs(v.record(n), 0x90, '$R')[0]
        value = a[struct.unpack_from('<H', a, 20)[0]:]
        at, end = 16 + struct.unpack_from('<I', value, 16)[0], 16 + struct.unpack_from('<I', value, 20)[0]
        keys = []
        while at + 16 <= end and not struct.unpack_from('<H', value, at + 12)[0] & 2:
            keys.append(struct.unpack_from('<IQ', value, at + 16))
            at += struct.unpack_from('<H', value, at + 8)[0]
        return keys
    return None


def cases(s):
    """(name, sectors, outcome, lines that must be logged, exit code[, lines of sleuthkit's tree the target
    may lack])."""
    made = r'^NTFS system file \[%s\] record unreadable, made afresh$'
    mirrored = r'^NTFS system file \[%s\] record read from \$MFTMirr$'
    upcase_written = r'^\*\* NTFS system file \[\$UpCase\] unreadable, the standard table written'
    return [
        ('$MFT record', [s.record(0)], 'sound', [mirrored % r'\$MFT'], 0),
        ('$MFTMirr record', [s.record(1)], 'sound', [mirrored % r'\$MFTMirr'], 0),
        ('$LogFile record', [s.record(2, 1)], 'sound', [mirrored % r'\$LogFile'], 0),
        ('$Volume record', [s.record(3)], 'sound', [mirrored % r'\$Volume'], 0),
        ('$MFT record and its mirror', [s.record(0), s.mirrored(0)], 'fail $MFT', [], 1),
        ('$MFTMirr record and its mirror', [s.record(1), s.mirrored(1)], 'sound', [made % r'\$MFTMirr'], 0),
        ('$LogFile record and its mirror', [s.record(2), s.mirrored(2)], 'sound',
         [made % r'\$LogFile', r'^NTFS system file \[\$LogFile\] unreadable, an empty log written'], 0),
        ('$Volume record and its mirror', [s.record(3), s.mirrored(3)], 'fail $Volume', [], 1),
        ('$AttrDef record', [s.record(4)], 'sound',
         [made % r'\$AttrDef', r'^NTFS system file \[\$AttrDef\] unreadable.*made again from the standard table'], 0),
        ('root folder record', [s.record(5)], 'fail .', [], 1),
        ('$Bitmap record', [s.record(6)], 'sound', [made % r'\$Bitmap'], 0),
        ('$Boot record', [s.record(7)], 'sound', [made % r'\$Boot'], 0),
        ('$BadClus record', [s.record(8)], 'sound', [made % r'\$BadClus'], 0),
        ('$Secure record', [s.record(9)], 'fail $Secure', [], 1),
        # Its $Info stream (Windows 8 on) sums up the table the record named; a fresh record goes
        # without, as a volume of Windows 7.
        ('$UpCase record', [s.record(10)], 'sound', [made % r'\$UpCase', upcase_written], 1, ['r $UpCase:$Info']),
        ('$Extend record', [s.record(11)], 'fail $Extend', [], 1),
        ('reserved record 12', [s.record(12)], 'sound', [made % 'reserved record 12'], 0),
        ('unused record 16', [s.record(16)], 'sound', [], 0),
        ('$Quota record', [s.record(s.extend['$Quota'])], 'fail $Quota', [], 1),
        ('$ObjId record', [s.record(s.extend['$ObjId'])], 'fail $ObjId', [], 1),
        # Its index names exactly the reparse points of the files copied.
        ('$Reparse record', [s.record(s.extend['$Reparse'])], 'sound',
         [r'^NTFS system file \[\$Reparse\] record unreadable, made afresh from the files\' reparse points$'], 0),
        ('$LogFile data', [s.data(2, sector=100)], 'sound',
         [r'^NTFS system file \[\$LogFile\] unreadable, an empty log written'], 0),
        ('$Boot data', [s.data(7, sector=3)], 'sound',
         [r'^\*\* NTFS system file \[\$Boot\] boot code unreadable, left as zeros'], 1),
        ('$UpCase data', [s.data(10, sector=5)], 'sound',
         [r'^NTFS system file \[\$UpCase\] unreadable in part, made again from the standard table$'], 0),
        ('$AttrDef data', [s.data(4, sector=1)], 'sound',
         [r'^NTFS system file \[\$AttrDef\] unreadable in part, made again from the standard table$'], 0),
        ('$Secure:$SDS data', [s.data(9, name='$SDS', sector=0)], 'fail $Secure', [], 1),
        ('$MFTMirr data alone', [s.mirrored(0)], 'sound', [], 0),
        ('$Bitmap data', [s.data(6)], 'sound', [], 0),
        ('$MFT bitmap', [s.data(0, kind=0xB0)], 'sound',
         [r'^NTFS left-out check - MFT bitmap unreadable in part, its records read one by one$'], 0),
        # A folder's index lost with the bitmap: its files are still found through the MFT and named.
        ('$MFT bitmap and a folder\'s index', [s.data(0, kind=0xB0), s.folder_block('docs')], 'named',
         [r'^\*\* \[.*note 00\.txt\] - NTFS record \[\d+\] left out - not reached'], 1),
        ('root folder index block', [s.data(5, kind=0xA0, name='$I30')], 'named', [], 1),
    ]


class Clone:
    def __init__(self, work, source, case, speed, order):
        self.source, self.case, self.speed, self.order = source, case, speed, order
        name = re.sub(r'[^a-z0-9]+', '-', case[0].lower()).strip('-')
        self.target = os.path.join(work, '%s-%s-%s.img' % (name, speed, order.replace(' ', '-')))
        with open(self.target, 'wb') as f:
            f.truncate(os.path.getsize(source))
        self.ended, self.rc, self.output = None, None, ''

    def line(self):
        words = [self.source, self.target, '--source-read-errors', ','.join(map(str, self.case[1]))]
        if self.speed == 'fast':
            words.append('--fast')
        if self.order == 'as met':
            words.append('--as-met')
        return ' '.join(words)


def judge(c, work, source_files, source_tree, source_tables, source_reparse):
    """The problems of one clone."""
    name, sectors, outcome, lines, want_rc = c.case[:5]
    lacking = c.case[5] if len(c.case) > 5 else []
    if c.ended != 'exit':
        return ['the clone ended: %s' % c.ended]
    problems = []
    log = c.output.split('\n')
    errors = [l for l in log if l.startswith('** ')]
    for pattern in lines:
        if not any(re.search(pattern, l) for l in log):
            problems.append('no line %r' % pattern)
    if c.rc != (1 if errors else 0):
        problems.append('exit %d with %d error lines' % (c.rc, len(errors)))
    if c.rc != want_rc:
        problems.append('exit %d, not %d' % (c.rc, want_rc))
    part = c.target + '.part'
    damaged.extract(c.target, part)
    try:
        if outcome.startswith('fail '):
            system = outcome[5:]
            line = '** NTFS system file [%s] unreadable' % system
            if not any(l.startswith(line) for l in log):
                problems.append('no line %r' % line)
            if any('left out' in l and system in l for l in log):
                problems.append('%s named as left out' % system)
            with open(part, 'rb') as f:
                first = f.read(512)
                f.seek(-512, 2)
                last = f.read(512)
            if first.strip(b'\0') or last.strip(b'\0'):
                problems.append('the failed partition keeps a boot sector or its backup')
            return problems
        if any(re.search(r'left out', l) for l in errors) and outcome == 'sound':
            problems.append('a file named as left out: %s' % [l for l in errors if 'left out' in l][:2])
        complaint = checker_complaint('ntfs', part)
        if complaint:
            problems.append(complaint)
        got = files_of(part)
        if got is None:
            problems.append('the target does not mount through ntfs-3g')
            return problems
        named = ' '.join(errors)
        for path, md5 in sorted(source_files.items()):
            if got.get(path) == md5:
                continue
            if outcome == 'named' and path not in got and os.path.basename(path) in named:
                continue
            problems.append('%s %s' % (path, 'missing' if path not in got else 'differs'))
        extra = sorted(set(got) - set(source_files))
        if extra:
            problems.append('not the source\'s: %s' % extra[:4])
        if outcome == 'sound' and reparse_keys(c.target) != source_reparse:
            problems.append('$Reparse names %s, the source %s' % (reparse_keys(c.target), source_reparse))
        if outcome == 'sound':
            t = tree(part)
            if t != [l for l in source_tree if l not in lacking]:
                problems.append('sleuthkit\'s tree differs: %s' % sorted(set(t) ^ set(source_tree))[:4])
        for table, want in source_tables.items():
            if table != '$Boot' and ntfscat(part, table) != want:
                problems.append('%s is not mkntfs\'s' % table)
        # The loader's sectors after the boot sector (the clone writes that one itself) are the source's,
        # and one that could not be read is zeros.
        boot, want = ntfscat(part, '$Boot'), bytearray(source_tables['$Boot'])
        for k in range(1, len(want) // 512):
            if PART_LBA + k in sectors:
                want[512 * k:512 * k + 512] = bytes(512)
        if not boot or boot[512:] != want[512:]:
            problems.append('$Boot\'s loader sectors are not the source\'s')
    finally:
        os.remove(part)
    return problems


def main():
    work = os.path.abspath(sys.argv[1])
    only = sys.argv[2:]
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)
    source = make_source(work)
    s = Structures(source)
    part = os.path.join(work, 'source.part')
    damaged.extract(source, part)
    source_files, source_tree = files_of(part), tree(part)
    source_tables = {t: ntfscat(part, t) for t in ('$UpCase', '$AttrDef', '$Boot')}
    os.remove(part)
    source_reparse = reparse_keys(source)
    if not source_reparse:
        raise SystemExit('the source\'s $Reparse names no reparse point')
    if not source_files or not all(source_tables.values()):
        raise SystemExit('cannot read the source')
    chosen = [c for c in cases(s) if not only or c[0] in only]
    clones = [Clone(work, source, case, speed, order) for case in chosen for speed, order in MODES]
    clone_batch(clones, os.path.join(work, 'batch.txt'), CLONE_TIMEOUT, quiet=False)
    failed = 0
    for case in chosen:
        for c in [c for c in clones if c.case is case]:
            problems = judge(c, work, source_files, source_tree, source_tables, source_reparse)
            print('%s %s, %s %s: exit %s' % ('FAIL' if problems else 'ok  ', case[0], c.speed, c.order, c.rc))
            for p in problems[:8]:
                print('      ' + p)
            if problems:
                failed += 1
                print('      log: ' + ' | '.join(c.output.split('\n'))[:1500])
            os.remove(c.target)
    print('%d of %d clones failed' % (failed, len(clones)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
