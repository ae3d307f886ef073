#!/usr/bin/env python3
"""Folders that are reparse points, as OneDrive's "Files On-Demand" leaves them, cloned through the
clone harness.

    check-reparse-folders.py WORKDIR

The source is a small NTFS volume made by mkfs.ntfs and filled through ntfs-3g; its reparse points are
set through the system.ntfs_reparse_data extended attribute once each folder is filled:
- Docs (cloud tag 0x9000701A) with 60 files (its index needs INDX records), a file of 300 KiB, a
  cloud file (tag 0x9000601A) with data, a nested cloud folder Sub (0x9000601A) holding a plain
  folder, a file hard-linked out of Docs and one hard-linked into it from the root;
- Vendor, a folder with a tag that is not Microsoft's (with its GUID);
- Junction (a mount point) and SymDir (a symbolic link): empty folders that are reparse points;
- Excl1 and Excl2 (cloud tags), each with files and a subfolder, Excl1 with a hard link of a file
  that stays (links/shared.txt): left out by the cases that exclude them, Excl1 by its path without
  the trailing backslash (as the filter window names a reparse point) and Excl2 with it.
A second source is the first with one damage: the entry of folder plain/Inner in its parent's index
lacks the index flag (0x10000000), so that Inner looks like a file by its entry; its clone must walk
it as the folder its record says it is, mend the entry with a warning, and flag the metadata problem.
One case cannot read the sectors of $Reparse's record: the clone makes its index afresh from the
reparse points it copied, and must name the folders walked for their entries among them.
A last case leaves $Extend out by the filters: the folder still reaches the target apart from the
walk, and its index must name only records in use there.
Each case clones a disk in another mode (normal and fast, disk order and as met, a larger and a
smaller target, one target and two) and judges every target: exit 0 without error lines or the
metadata-problem flag; ntfsfix -n and ntfsresize; sleuthkit's tree and every file's bytes against the
source's, each reparse point's attribute (istat) and the $R index of $Extend/$Reparse, which must
name every reparse point on the target under its record number and tag and nothing else; an ntfs-3g
mount that reads each reparse point back (getfattr); then, on a copy, the folders' reparse points
taken off through ntfs-3g, every file read back by its path, and every reparse folder deleted
without an error, ntfsfix -n passing after that.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
START = 2048
SECTORS = 65536  # 32 MiB
XATTR = 'system.ntfs_reparse_data'

CLOUD7, CLOUD6, CLOUD1 = 0x9000701A, 0x9000601A, 0x9000101A
VENDOR = 0x00007E57
MOUNT_POINT, SYMLINK = 0xA0000003, 0xA000000C
VENDOR_GUID = bytes(range(0x10, 0x20))


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace', **kw)


def must(args, **kw):
    r = run(args, **kw)
    if r.returncode:
        raise SystemExit('%s failed: %s' % (' '.join(args[:3]), r.stdout[-400:]))
    return r.stdout


def reparse_value(tag, data):
    """The reparse buffer as ntfs-3g takes it: tag, data length, reserved, (a GUID for a tag that is
    not Microsoft's), data."""
    guid = b'' if tag & 0x80000000 else VENDOR_GUID
    return struct.pack('<IHH', tag, len(data), 0) + guid + data


def link_data(tag, target, printed):
    subst, shown = target.encode('utf-16-le'), printed.encode('utf-16-le')
    head = struct.pack('<HHHH', 0, len(subst), len(subst), len(shown))
    if tag == SYMLINK:
        head += struct.pack('<I', 1)  # relative
    return head + subst + shown


def pattern(seed, size):
    out, x = bytearray(size), seed * 2654435761 & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 16 & 255
    return bytes(out)


class Source:
    """What the source holds: every file's bytes by path (each name of a linked file), every reparse
    point's buffer by path, and the folders that are reparse points with entries, outer ones first."""

    def __init__(self):
        self.files = {}
        self.reparse = {}
        self.folders = []
        self.links = {}  # a linked file's kept name -> all its names
        # The reparse points ntfs-3g does not read through, outer ones first, and the folders the
        # cases that exclude leave out.
        self.opaque = ['Docs', 'Docs/Sub', 'Docs/cloud file.txt', 'Vendor', 'Excl1', 'Excl2']
        self.excluded = ['Excl1', 'Excl2']


def populate(mnt, src):
    def put(path, data):
        full = os.path.join(mnt, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
        src.files[path] = data

    def link(existing, new):
        os.makedirs(os.path.dirname(os.path.join(mnt, new)), exist_ok=True)
        os.link(os.path.join(mnt, existing), os.path.join(mnt, new))
        src.files[new] = src.files[existing]

    def reparse(path, tag, data):
        value = reparse_value(tag, data)
        must(['setfattr', '-h', '-n', XATTR, '-v', '0x' + value.hex(), os.path.join(mnt, path)])
        src.reparse[path] = value

    for i in range(60):
        put('Docs/a document with a name long enough to fill index records, number %02d.txt' % i,
            pattern(i, 100 + 37 * i))
    put('Docs/big.bin', pattern(1000, 300000))
    put('Docs/cloud file.txt', pattern(1001, 5000))
    put('Docs/Sub/notes.txt', pattern(1002, 3000))
    put('Docs/Sub/Plain/deep.txt', pattern(1003, 9000))
    put('outside.txt', pattern(1004, 2000))
    link('outside.txt', 'Docs/linked in.txt')
    put('Docs/inner.txt', pattern(1005, 2500))
    link('Docs/inner.txt', 'links/out of docs.txt')
    put('Vendor/vendor file.bin', pattern(1006, 7000))
    put('Vendor/Inside/more.bin', pattern(1007, 100))
    put('plain/kept.txt', pattern(1008, 50))
    put('plain/Inner/inner file.txt', pattern(1010, 6000))
    put('plain/Inner/Deeper/deeper file.txt', pattern(1011, 60))
    put('links/shared.txt', pattern(1009, 4000))
    for name in ('Excl1', 'Excl2'):
        for i in range(5):
            put('%s/excluded %d.txt' % (name, i), pattern(1100 + i, 1000 + i))
        put('%s/Below/below.txt' % name, pattern(1200, 700))
    link('links/shared.txt', 'Excl1/shared inside.txt')
    os.makedirs(os.path.join(mnt, 'Junction'))
    os.makedirs(os.path.join(mnt, 'SymDir'))
    src.links = {'outside.txt': ['outside.txt', 'Docs/linked in.txt'],
                 'links/out of docs.txt': ['Docs/inner.txt', 'links/out of docs.txt'],
                 'links/shared.txt': ['links/shared.txt', 'Excl1/shared inside.txt']}

    # Inner points first: ntfs-3g does not reach into a folder once it is a reparse point.
    reparse('Docs/cloud file.txt', CLOUD6, b'cloud file placeholder')
    reparse('Docs/Sub', CLOUD6, b'nested cloud folder')
    reparse('Docs', CLOUD7, b'OneDrive folder payload')
    reparse('Vendor', VENDOR, b'a vendor of our own')
    reparse('Excl1', CLOUD1, b'excluded by its path without the backslash')
    reparse('Excl2', CLOUD7, b'excluded by its folder path')
    reparse('Junction', MOUNT_POINT, link_data(MOUNT_POINT, '\\??\\C:\\Docs', 'C:\\Docs'))
    reparse('SymDir', SYMLINK, link_data(SYMLINK, 'Docs', 'Docs'))


def make_source(work, src, name, unflagged):
    part = os.path.join(work, 'part.img')
    with open(part, 'wb') as f:
        f.truncate(SECTORS * 512)
    must(['mkfs.ntfs', '-F', '-q', '-Q', '-c', '4096', '-p', str(START), '-L', 'reparse', part])
    mnt = tempfile.mkdtemp(prefix='mnt.', dir=work)
    must(['ntfs-3g', '-o', 'streams_interface=windows', part, mnt])
    try:
        populate(mnt, src)
    finally:
        must(['fusermount', '-u', mnt])
        os.rmdir(mnt)
    # A folder whose entry does not say it is one: its index, copied as it stands, would name
    # records that are not copied.
    if unflagged:
        clear_folder_flag(part, 'plain', 'Inner')
    disk = os.path.join(work, name)
    with open(disk, 'wb') as f:
        f.truncate((START + SECTORS + 2048) * 512)
    must(['sfdisk', '-q', disk], input='label: dos\nstart=%d, size=%d, type=7\n' % (START, SECTORS))
    must(['dd', 'if=' + part, 'of=' + disk, 'bs=1M', 'seek=1', 'conv=notrunc', 'status=none'])
    os.remove(part)
    return disk


def clear_folder_flag(part, folder, name):
    """Clears the index flag (0x10000000) of NAME's entry in the index root of FOLDER's record, its
    update sequence undone and redone."""
    n = int(must(['ifind', '-n', '/' + folder, part]).strip())
    with open(part, 'r+b') as f:
        boot = f.read(512)
        cluster = struct.unpack_from('<H', boot, 11)[0] * boot[13]
        code = struct.unpack_from('<b', boot, 0x40)[0]
        size = code * cluster if code > 0 else 1 << -code
        at = struct.unpack_from('<Q', boot, 0x30)[0] * cluster + n * size
        f.seek(at)
        r = bytearray(f.read(size))
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(count - 1):
            r[i * 512 + 510:i * 512 + 512] = r[usa + 2 + 2 * i:usa + 4 + 2 * i]
        a = struct.unpack_from('<H', r, 20)[0]
        done = False
        while not done and struct.unpack_from('<I', r, a)[0] != 0xFFFFFFFF:
            if struct.unpack_from('<I', r, a)[0] == 0x90:
                node = a + struct.unpack_from('<H', r, a + 20)[0] + 16
                e, end = node + struct.unpack_from('<I', r, node)[0], node + struct.unpack_from('<I', r, node + 4)[0]
                while e + 16 <= end and not struct.unpack_from('<H', r, e + 12)[0] & 2:
                    if r[e + 16 + 66:e + 16 + 66 + 2 * r[e + 16 + 64]].decode('utf-16-le') == name:
                        flags = struct.unpack_from('<I', r, e + 16 + 56)[0]
                        struct.pack_into('<I', r, e + 16 + 56, flags & ~0x10000000)
                        done = True
                        break
                    e += struct.unpack_from('<H', r, e + 8)[0]
            a += struct.unpack_from('<I', r, a + 4)[0]
        if not done:
            raise SystemExit('no entry %s in the index root of %s' % (name, folder))
        for i in range(count - 1):
            r[usa + 2 + 2 * i:usa + 4 + 2 * i] = r[i * 512 + 510:i * 512 + 512]
            r[i * 512 + 510:i * 512 + 512] = r[usa:usa + 2]
        f.seek(at)
        f.write(r)


def extract(disk, out, sectors):
    must(['dd', 'if=' + disk, 'of=' + out, 'bs=512', 'skip=%d' % START, 'count=%d' % sectors, 'status=none'])


# --- sleuthkit -------------------------------------------------------------------------------------

def tree(part):
    """Path -> (type, inode) of every name sleuthkit lists, orphans aside."""
    out = {}
    for line in must(['fls', '-r', '-p', '-u', part]).splitlines():
        head, _, path = line.partition('\t')
        if '$OrphanFiles' in path or not path:
            continue
        kind, inode = head.split()[0], head.split()[-1].rstrip(':')
        out[path] = (kind[-1], inode.split('-')[0])
    return out


def icat(part, address):
    r = subprocess.run(['icat', part, address], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.stdout if r.returncode == 0 else None


def attribute_ids(part, inode, kind, name=None):
    """type-id of the attributes of that type (and name) that istat lists."""
    found = []
    for line in must(['istat', part, inode]).splitlines():
        if line.startswith('Type: ') and '(%d-' % kind in line:
            if name is None or ('Name: %s ' % name) in line:
                found.append(line.split('(')[1].split(')')[0])
    return found


def index_entries(part, inode, name):
    """The keys of every entry of index NAME of the record, walked from its root through its
    INDX records (update sequence undone)."""
    root_ids = attribute_ids(part, inode, 144, name)
    if len(root_ids) != 1:
        raise ValueError('%d roots %s' % (len(root_ids), name))
    root = icat(part, '%s-%s' % (inode, root_ids[0]))
    record_bytes = struct.unpack_from('<I', root, 8)[0]
    alloc_ids = attribute_ids(part, inode, 160, name)
    alloc = icat(part, '%s-%s' % (inode, alloc_ids[0])) if alloc_ids else b''
    boot = open(part, 'rb').read(512)
    cluster = struct.unpack_from('<H', boot, 11)[0] * boot[13]
    unit = cluster if cluster <= record_bytes else 512
    keys, seen = [], set()

    def node(buf, header):
        first, length, _, flags = struct.unpack_from('<IIIB', buf, header)
        at, end = header + first, header + length
        while at + 16 <= end:
            size, key_len, eflags = struct.unpack_from('<HHH', buf, at + 8)
            if size < 16 or at + size > end:
                raise ValueError('entry length %d' % size)
            if eflags & 1:
                child(struct.unpack_from('<Q', buf, at + size - 8)[0])
            if eflags & 2:
                break
            keys.append(bytes(buf[at:at + 16 + key_len]))
            at += size

    def child(vcn):
        at = vcn * unit
        if vcn in seen or at + record_bytes > len(alloc) or alloc[at:at + 4] != b'INDX':
            raise ValueError('child VCN %d' % vcn)
        seen.add(vcn)
        r = bytearray(alloc[at:at + record_bytes])
        usa, count = struct.unpack_from('<HH', r, 4)
        for i in range(count - 1):
            r[i * 512 + 510:i * 512 + 512] = r[usa + 2 + 2 * i:usa + 4 + 2 * i]
        node(r, 24)

    node(root, 16)
    return keys


def judge_sleuthkit(part, work, src, excluded, problems):
    names = tree(part)
    visible = {p: v for p, v in names.items() if not p.startswith('$')}
    expect_files = {p for p in src.files if p.split('/')[0] not in excluded}
    expect = set(expect_files)
    for path in list(expect_files) + [p for p in src.reparse if p.split('/')[0] not in excluded]:
        expect.add(path)
        while '/' in path:
            path = os.path.dirname(path)
            expect.add(path)
    missing, extra = sorted(expect - set(visible)), sorted(set(visible) - expect)
    if missing or extra:
        problems.append('sleuthkit tree: missing %s, extra %s' % (missing[:4], extra[:4]))
    # Every file's bytes, recovered by sleuthkit in one run.
    recovered = os.path.join(work, 'recovered')
    shutil.rmtree(recovered, ignore_errors=True)
    run(['tsk_recover', '-a', part, recovered])
    differ = []
    for path in sorted(expect_files):
        try:
            with open(os.path.join(recovered, path), 'rb') as f:
                same = f.read() == src.files[path]
        except OSError:
            same = False
        if not same:
            differ.append(path)
    shutil.rmtree(recovered, ignore_errors=True)
    if differ:
        problems.append('%d files not recovered by sleuthkit as they are: %s' % (len(differ), differ[:3]))
    want_index = set()
    for path, value in sorted(src.reparse.items()):
        if path.split('/')[0] in excluded or path not in visible:
            continue
        inode = visible[path][1]
        if len(attribute_ids(part, inode, 192)) != 1:
            problems.append('%s: no reparse attribute' % path)
        want_index.add((struct.unpack_from('<I', value)[0], inode))
    try:
        reparse = must(['ifind', '-n', '/$Extend/$Reparse', part]).strip()
        got_index = set()
        for key in index_entries(part, reparse, '$R'):
            tag, reference = struct.unpack_from('<IQ', key, 16)
            got_index.add((tag, str(reference & 0xFFFFFFFFFFFF)))
    except (ValueError, struct.error, TypeError, SystemExit) as e:
        problems.append('$Reparse index unreadable: %s' % e)
        return
    if got_index != want_index:
        problems.append('$Reparse index: missing %s, extra %s' %
                        (sorted(want_index - got_index), sorted(got_index - want_index)))
    # Each linked file keeps the names that stay, and counts them.
    for kept, all_names in src.links.items():
        stay = sorted(n for n in all_names if n.split('/')[0] not in excluded)
        if kept not in visible:
            continue
        info = must(['istat', part, visible[kept][1]])
        got_names = sorted(l[6:] for l in info.splitlines() if l.startswith('Name: '))
        links = [l[7:] for l in info.splitlines() if l.startswith('Links: ')]
        want_names = sorted(os.path.basename(n) for n in stay)
        if got_names != want_names or links != [str(len(stay))]:
            problems.append('%s: names %s links %s, not %s' % (kept, got_names, links, want_names))


# --- ntfs-3g ---------------------------------------------------------------------------------------

class Mount:
    def __init__(self, part, work, options=()):
        self.dir = tempfile.mkdtemp(prefix='mnt.', dir=work)
        r = run(['ntfs-3g'] + list(options) + [part, self.dir])
        self.ok = r.returncode == 0
        self.error = r.stdout

    def __enter__(self):
        return self

    def __exit__(self, *_):
        if self.ok:
            run(['fusermount', '-u', self.dir])
        os.rmdir(self.dir)


def getfattr(path):
    r = subprocess.run(['getfattr', '-h', '--only-values', '-n', XATTR, path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    return r.stdout if r.returncode == 0 else None


def judge_ntfs3g(part, work, src, excluded, problems):
    with Mount(part, work, ['-o', 'ro']) as m:
        if not m.ok:
            problems.append('ntfs-3g does not mount the target: %s' % m.error[-200:])
            return
        for path, value in sorted(src.reparse.items()):
            if path.split('/')[0] in excluded:
                if os.path.lexists(os.path.join(m.dir, path.split('/')[0])):
                    problems.append('%s is on the target' % path)
                continue
            # Inner points are read once their outer folder is no reparse point any more.
            if '/' in path and os.path.dirname(path) in src.reparse:
                continue
            got = getfattr(os.path.join(m.dir, path))
            if got != value:
                problems.append('%s: ntfs-3g reads reparse data %s' % (path, got.hex() if got else 'none'))
    copy = part + '.plain'
    shutil.copyfile(part, copy)
    try:
        judge_plain(copy, work, src, excluded, problems)
    finally:
        os.remove(copy)


def judge_plain(copy, work, src, excluded, problems):
    """The copy of a target with its reparse points taken off, read and deleted through ntfs-3g."""
    # The reparse points off, outer ones first, each through its own mount.
    for path in src.opaque:
        if path.split('/')[0] in excluded:
            continue
        with Mount(copy, work) as m:
            full = os.path.join(m.dir, path)
            value = getfattr(full)
            r = run(['setfattr', '-h', '-x', XATTR, full])
            if not m.ok or r.returncode != 0 or value != src.reparse[path]:
                problems.append('%s: reparse point not taken off through ntfs-3g: %s' % (path, r.stdout.strip()))
                return
    with Mount(copy, work) as m:
        found, unread = set(), []
        for top, dirs, files in os.walk(m.dir):
            for name in files:
                found.add(os.path.relpath(os.path.join(top, name), m.dir))
        want = {p for p in src.files if p.split('/')[0] not in excluded}
        if found != want:
            problems.append('ntfs-3g lists %s missing, %s extra' % (sorted(want - found)[:4], sorted(found - want)[:4]))
        for path in sorted(want):
            try:
                with open(os.path.join(m.dir, path), 'rb') as f:
                    same = f.read() == src.files[path]
            except OSError as e:
                same = False
                path += ' (%s)' % e.strerror
            if not same:
                unread.append(path)
        if unread:
            problems.append('%d files not read back through ntfs-3g: %s' % (len(unread), unread[:3]))
        for top in ('Docs', 'Vendor', 'Junction', 'SymDir'):
            r = run(['rm', '-rf', os.path.join(m.dir, top)])
            if r.returncode != 0 or os.path.lexists(os.path.join(m.dir, top)):
                problems.append('deleting %s through ntfs-3g: %s' % (top, r.stdout.strip()[-200:]))
    r = run(['ntfsfix', '-n', copy])
    if r.returncode != 0 or 'processed successfully' not in r.stdout:
        problems.append('ntfsfix -n after the deletions: %s' % r.stdout.strip()[-200:])


def judge(disk, sectors, work, src, excluded, problems):
    part = disk + '.part'
    extract(disk, part, sectors)
    try:
        r = run(['ntfsfix', '-n', part])
        if r.returncode != 0 or 'processed successfully' not in r.stdout:
            problems.append('ntfsfix -n: %s' % r.stdout.strip()[-200:])
        r = run(['ntfsresize', '-i', '-f', '-P', part])
        if r.returncode != 0:
            problems.append('ntfsresize -i: %s' % r.stdout.strip()[-200:])
        judge_sleuthkit(part, work, src, excluded, problems)
        judge_ntfs3g(part, work, src, excluded, problems)
    except SystemExit as e:
        problems.append(str(e))
    finally:
        os.remove(part)


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    src = Source()
    sound = make_source(work, src, 'sound.img', False)
    unflagged = make_source(work, Source(), 'unflagged.img', True)
    # The source as sleuthkit reads it must be what was made, or the judge judges nothing.
    problems = []
    part = os.path.join(work, 'source.part')
    extract(sound, part, SECTORS)
    judge_sleuthkit(part, work, src, [], problems)
    os.remove(part)
    if problems:
        print('FAIL the source as made:\n    ' + '\n    '.join(problems))
        return 1
    flag_mended = "NTFS CloneIndexDirItem - folder entry without its index flag made a folder's"
    remade = "NTFS system file [$Reparse] record unreadable, made afresh from the files' reparse points"
    # The sectors of $Reparse's record, on the source disk, for the case where they cannot be read.
    extract(sound, part, SECTORS)
    record = int(must(['ifind', '-n', '/$Extend/$Reparse', part]).strip())
    with open(part, 'rb') as f:
        boot = f.read(512)
    os.remove(part)
    sector = START + struct.unpack_from('<Q', boot, 48)[0] * boot[13] + record * 1024 // 512
    unreadable = ['--source-read-errors', '%d %d' % (sector, sector + 1)]

    excl = ['--exclude', '\\Excl1', '--exclude', '\\Excl2\\']
    # name, source, target sectors, targets, options, the warning the clone must give, whether the
    # metadata-problem flag must come with it
    cases = [
        ('normal, disk order, larger target', sound, 98304, 1, [], None, False),
        ('fast, as met, smaller target', sound, 40960, 1, ['--fast', '--as-met'], None, False),
        ('normal, as met, two larger targets, reparse folders excluded', sound, 98304, 2, ['--as-met'] + excl, None,
         False),
        ('fast, disk order, two smaller targets, reparse folders excluded', sound, 40960, 2, ['--fast'] + excl, None,
         False),
        ('a folder whose entry lacks its index flag', unflagged, 98304, 1, [], flag_mended, True),
        # $Reparse made afresh must name the reparse folders walked for their entries too.
        ('$Reparse\'s record unreadable', sound, 98304, 1, unreadable, remade, False),
    ]
    failures = 0
    for k, (name, source, sectors, count, options, warning, flagged) in enumerate(cases):
        problems = []
        targets = [os.path.join(work, 'case%d.t%d' % (k, i)) for i in range(count)]
        for t in targets:
            with open(t, 'wb') as f:
                f.truncate((START + sectors + 2048) * 512)
        r = run([os.path.join(ROOT, 'tools', 'diskclone.sh'), source] + targets +
                ['--layout', '%d:%d' % (START, sectors)] + options, timeout=900)
        lines = r.stdout.split('\n')
        if r.returncode != 0:
            problems.append('the clone exited %d' % r.returncode)
        bad = [l for l in lines if l.startswith('** ') or 'left out' in l or
               (l == 'Metadata problem flagged' and not flagged)]
        if bad:
            problems.append('%d lines: %s' % (len(bad), ' | '.join(bad[:3])))
        if warning and not any(warning in l for l in lines):
            problems.append('no warning "%s"' % warning)
        if flagged and 'Metadata problem flagged' not in lines:
            problems.append('no metadata-problem flag')
        excluded = src.excluded if excl[0] in options else []
        for t in targets:
            judge(t, sectors, work, src, excluded, problems)
        print('%s %s' % ('FAIL' if problems else 'ok  ', name))
        for p in problems:
            print('   ', p)
        if problems:
            failures += 1
        else:
            for t in targets:
                os.remove(t)
    # A system folder the filters leave out reaches the target apart from the walk: its index may
    # name only records the target has.
    problems = []
    target = os.path.join(work, 'extend.t')
    with open(target, 'wb') as f:
        f.truncate((START + SECTORS + 2048) * 512)
    r = run([os.path.join(ROOT, 'tools', 'diskclone.sh'), sound, target, '--exclude', '\\$Extend\\'], timeout=900)
    if r.returncode != 0:
        problems.append('the clone exited %d: %s' % (r.returncode, r.stdout.strip()[-300:]))
    part = target + '.part'
    extract(target, part, SECTORS)
    r = run(['ntfsfix', '-n', part])
    if r.returncode != 0 or 'processed successfully' not in r.stdout:
        problems.append('ntfsfix -n: %s' % r.stdout.strip()[-200:])
    try:
        for key in index_entries(part, '11', '$I30'):
            n = struct.unpack_from('<Q', key)[0] & 0xFFFFFFFFFFFF
            if 'Not Allocated' in must(['istat', part, str(n)]):
                problems.append('$Extend names record %d, which is not in use' % n)
    except (ValueError, struct.error, SystemExit) as e:
        problems.append('$Extend\'s index unreadable: %s' % e)
    os.remove(part)
    print('%s $Extend left out by the filters' % ('FAIL' if problems else 'ok  '))
    for p in problems:
        print('   ', p)
    failures += 1 if problems else 0
    print('%d cases, %d failed' % (len(cases) + 1, failures))
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
