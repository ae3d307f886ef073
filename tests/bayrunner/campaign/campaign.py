#!/usr/bin/env python3
"""Randomized Bayrunner campaign: sequences of copies and overwrites onto FAT12, FAT16, FAT32 and NTFS
targets through tools/baycopy.sh, every target read back and checked by tools we did not write.

    campaign.py WORKDIR SEED... [--fresh N [--name TEST]] [--jobs N] [--keep]

Each seed builds its four targets (cluster sizes, sector size, fragmented or nearly full free space and
files already there, all drawn from the seed), then runs two or three copies, each from a fresh FAT32 or
NTFS source whose files take names already on the targets (overwrites: larger, smaller, the same cluster
count, resident NTFS files made non-resident) and new ones (sizes at and around the cluster sizes, 0 and 1
byte, the 1024-byte line between Windows' copy and the dock's, long and non-ASCII names, folders, sparse
NTFS files). After every copy each target's whole tree is read back (mtools for FAT, ntfs-3g for NTFS)
and compared byte for byte with what it must hold, and the targets must pass fsck.fat -n, or ntfsfix -n
and ntfsresize -i -f -P. A file that differs from its source must be named by a failure row of the
result file and still be what it was before the copy (or be absent when it is new); "Copy completed."
with a file that differs and is named by no row, a crash, a hang or a write outside the locked target
volumes fails the seed. The seeds are printed; a failing one is rerun with the same seed.
"""
import contextlib
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from freshseeds import fresh_seeds  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
PART = 1 << 20  # every disk's partition starts at 1 MiB
KINDS = ('fat12', 'fat16', 'fat32', 'ntfs')
LETTERS = 'FGHI'  # the targets' drive letters in baycopy.sh's bench (the source is E:)
COPY_TIMEOUT = 900
ENV = dict(os.environ, MTOOLS_SKIP_CHECK='1', LC_ALL='C.UTF-8')


def run(args, check=True, **kw):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace',
                       env=ENV, **kw)
    if check and r.returncode != 0:
        raise RuntimeError('%s failed (%d): %s' % (' '.join(map(str, args[:3])), r.returncode, r.stdout[-600:]))
    return r


@contextlib.contextmanager
def loop(image, read_only=True):
    """A loop device over the partition of image."""
    dev = run(['losetup', '-f', '--show'] + (['-r'] if read_only else []) + ['-o', str(PART), image]).stdout.strip()
    try:
        yield dev
    finally:
        run(['losetup', '-d', dev], check=False)


@contextlib.contextmanager
def ntfs_mounted(image, work, read_only=False):
    """The NTFS partition of image mounted through ntfs-3g."""
    mnt = tempfile.mkdtemp(prefix='mnt.', dir=work)
    with loop(image, read_only) as dev:
        run(['ntfs-3g', '-o', 'ro' if read_only else 'rw', dev, mnt])
        try:
            yield mnt
        finally:
            if run(['fusermount', '-u', mnt], check=False).returncode:
                run(['fusermount', '-uz', mnt], check=False)
            os.rmdir(mnt)


def digest(data):
    return hashlib.sha1(data).hexdigest()


# ------------------------------------------------------------------------------------------ disks


class Disk:
    """A disk image with one MBR partition at 1 MiB holding a FAT or NTFS file system."""

    def __init__(self, path, kind, sector, cluster, size):
        self.path, self.kind, self.sector, self.cluster, self.size = path, kind, sector, cluster, size

    def describe(self):
        return '%s %d-byte clusters, %d-byte sectors, %d MiB' % (self.kind, self.cluster, self.sector,
                                                               self.size >> 20)


def make_disk(path, kind, sector, cluster, size):
    if os.path.exists(path):
        os.remove(path)
    with open(path, 'wb') as f:
        f.truncate(size)
    ptype = {'fat12': '1', 'fat16': '6', 'fat32': 'c', 'ntfs': '7'}[kind]
    # The table counts in the disk's own sectors (baycopy.sh reads it so).
    table = 'label: dos\nstart=%d, size=%d, type=%s\n' % (PART // sector, (size - PART) // sector, ptype)
    subprocess.run(['sfdisk', '-q', '--no-reread', path], input=table, text=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if kind == 'ntfs':
        with loop(path, read_only=False) as dev:
            run(['mkntfs', '-Q', '-F', '-c', str(cluster), '-s', str(sector), dev])
    else:
        run(['mkfs.fat', '-F', kind[3:], '-S', str(sector), '-s', str(cluster // sector), '-i', '1234ABCD',
             '--offset', str(PART // sector), path])
    return Disk(path, kind, sector, cluster, size)


def target_disk(path, kind, sector, rng):
    """A target of kind with a cluster size and a size drawn from rng; FAT cluster counts stay well
    inside their kind's range."""
    if kind == 'ntfs':
        cluster = rng.choice([c for c in (512, 1024, 2048, 4096, 4096, 8192, 65536) if c >= sector])
        return make_disk(path, kind, sector, cluster, rng.choice((24, 32, 48)) << 20)
    spc = rng.choice((1, 2, 4, 8) if sector == 512 else (1, 2) if kind != 'fat32' else (1,))
    cluster = sector * spc
    if kind == 'fat12':
        count = rng.randrange(1500, 3800)
    elif kind == 'fat16':
        count = rng.randrange(5000, 20000)
    else:
        count = rng.randrange(70000, 90000)
    # Reserved sectors, two FATs and a root folder besides the clusters, in 64 KiB steps.
    size = PART + count * cluster + 32 * sector + 2 * (count * 4 + 2 * sector) + 16384 + 65536
    return make_disk(path, kind, sector, cluster, (size + 65535) // 65536 * 65536)


def put_files(disk, files, work):
    """Writes files ({path: bytes or ('sparse', size, [(offset, bytes)])}) onto disk, folders made as
    needed; existing files are replaced. FAT through mtools, NTFS through ntfs-3g."""
    if not files:
        return
    if disk.kind == 'ntfs':
        with ntfs_mounted(disk.path, work) as mnt:
            for path, data in files.items():
                full = os.path.join(mnt, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'wb') as f:
                    if isinstance(data, tuple):
                        f.truncate(data[1])
                        for offset, piece in data[2]:
                            f.seek(offset)
                            f.write(piece)
                    else:
                        f.write(data)
        return
    stage = tempfile.mkdtemp(prefix='stage.', dir=work)
    try:
        for path, data in files.items():
            full = os.path.join(stage, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'wb') as f:
                f.write(expand(data))
        image = '%s@@%d' % (disk.path, PART)
        # One mcopy for the whole tree: folders are made, files of the same name replaced.
        run(['mcopy', '-s', '-Q', '-D', 'o', '-i', image] + [os.path.join(stage, n) for n in sorted(os.listdir(stage))]
            + ['::/'])
    finally:
        shutil.rmtree(stage)


def remove_files(disk, paths, work):
    if not paths:
        return
    if disk.kind == 'ntfs':
        with ntfs_mounted(disk.path, work) as mnt:
            for p in paths:
                os.remove(os.path.join(mnt, p))
    else:
        run(['mdel', '-i', '%s@@%d' % (disk.path, PART)] + ['::/' + p for p in paths])


def expand(data):
    """The bytes a file holds: sparse descriptions read as their holes of zeros and their pieces."""
    if not isinstance(data, tuple):
        return data
    out = bytearray(data[1])
    for offset, piece in data[2]:
        out[offset:offset + len(piece)] = piece
    return bytes(out)


def free_bytes(disk, work):
    if disk.kind == 'ntfs':
        with ntfs_mounted(disk.path, work, read_only=True) as mnt:
            st = os.statvfs(mnt)
            return st.f_bavail * st.f_frsize
    r = run(['mdir', '-i', '%s@@%d' % (disk.path, PART), '::/'], check=False).stdout
    m = re.search(r'([\d ]+) bytes free', r)
    return int(m.group(1).replace(' ', '')) if m else 0


def read_tree(disk, work):
    """{path: digest} of every file on disk as mtools or ntfs-3g read it, and the problems met."""
    out = {}
    if disk.kind == 'ntfs':
        with ntfs_mounted(disk.path, work, read_only=True) as mnt:
            for base, dirs, files in os.walk(mnt):
                for name in files:
                    full = os.path.join(base, name)
                    with open(full, 'rb') as f:
                        out[os.path.relpath(full, mnt)] = digest(f.read())
        return out
    dest = tempfile.mkdtemp(prefix='read.', dir=work)
    try:
        image = '%s@@%d' % (disk.path, PART)
        listing = run(['mdir', '-/', '-b', '-a', '-i', image, '::/'], check=False).stdout.split('\n')
        if any(l.startswith('::/') for l in listing):
            run(['mcopy', '-s', '-n', '-Q', '-i', image, '::/*', dest])
        for base, dirs, files in os.walk(dest):
            for name in files:
                full = os.path.join(base, name)
                with open(full, 'rb') as f:
                    out[os.path.relpath(full, dest)] = digest(f.read())
    finally:
        shutil.rmtree(dest)
    return out


def check_fs(disk):
    """None, or what the file system's checker says against the target."""
    with loop(disk.path) as dev:
        if disk.kind == 'ntfs':
            r = run(['ntfsfix', '-n', dev], check=False)
            if 'processed successfully' not in r.stdout:
                return 'ntfsfix -n: ' + ' / '.join(r.stdout.strip().splitlines()[-3:])
            r = run(['ntfsresize', '-i', '-f', '-P', dev], check=False)
            if r.returncode != 0:
                return 'ntfsresize -i: ' + ' / '.join(r.stdout.strip().splitlines()[-3:])
            return None
        r = run(['fsck.fat', '-n', dev], check=False)
        # A FAT32 target's FSInfo free count is set to "unknown" whenever its FAT changed, as it
        # should be: fsck.fat notes that, and it is no fault.
        complaints = [l for l in r.stdout.splitlines()
                      if not re.match(r'fsck\.fat \d|.* files, \d+/\d+ clusters$|Free cluster summary uninitialized', l)]
        if r.returncode != 0 or complaints:
            return 'fsck.fat -n: ' + ' / '.join(complaints[:4] or [str(r.returncode)])
    return None


def fold(path, kind):
    """Paths as a target's file system compares them: FAT ignores case."""
    return path.lower() if kind != 'ntfs' else path


# ------------------------------------------------------------------------------------ the seed's plan

FOLDERS = ['', '', '', 'SUB', 'Deep folder/Level two', 'Ünïcode Ördner', '文件夹', 'Папка']
STEMS = ['DATA{n}.BIN', 'A file with a long name {n}.data',
         'An even longer name of a file that goes on and on past the short-name limits {n}.bin',
         'Größe {n}.bin', 'файл {n}.bin', '数据文件 {n}.bin', 'mixed Case {n}.Bin']


def non_ascii(path):
    return any(ord(c) > 127 for c in path)


def plan_sizes(rng, clusters):
    """Sizes at and around cluster boundaries of the disks, the small-file line, and a few others."""
    sizes = [0, 1, 1023, 1024, 1025]
    for c in clusters:
        for k in (1, 2, 3, rng.randrange(4, 64)):
            sizes += [k * c - 1, k * c, k * c + 1]
    sizes += [rng.randrange(100, 900), rng.randrange(1025, 4000), rng.randrange(1, 2 << 20)]
    return sorted(set(s for s in sizes if s >= 0))


def random_data(rng, size):
    return rng.randbytes(size)


def source_file(rng, size, sparse_ok):
    """A file's contents: plain bytes, or for an NTFS source now and then a sparse file whose holes
    span whole clusters."""
    if sparse_ok and size >= 256 << 10 and rng.random() < 0.3:
        pieces = []
        for _ in range(rng.randrange(1, 4)):
            at = rng.randrange(0, size - 4096) // 4096 * 4096
            pieces.append((at, random_data(rng, min(rng.randrange(1, 20000), size - at))))
        return ('sparse', size, pieces)
    return random_data(rng, size)


class Seed:
    def __init__(self, seed, work):
        self.seed, self.work = seed, work
        self.rng = random.Random(seed)
        rng = self.rng
        self.sector = 4096 if rng.random() < 0.15 else 512
        self.targets = [target_disk(os.path.join(work, '%s.img' % k), k, self.sector, rng) for k in KINDS]
        self.model = [dict() for _ in KINDS]  # per target: folded path -> (path, digest)
        n = 0
        self.names = []
        for _ in range(rng.randrange(6, 14)):
            folder = rng.choice(FOLDERS)
            name = rng.choice(STEMS).format(n=n)
            n += 1
            self.names.append((folder + '/' if folder else '') + name)
        self.sizes = plan_sizes(rng, sorted({t.cluster for t in self.targets} | {512, 4096}))
        self.log = []
        self.brief = ['%d-byte sectors' % self.sector]

    def note(self, text):
        self.log.append(text)

    def prepare_targets(self):
        """Files already on the targets: some of the names to be copied (resident and non-resident
        on NTFS), fillers that fragment the free space or leave little of it."""
        rng = self.rng
        for i, t in enumerate(self.targets):
            files = {}
            free = free_bytes(t, self.work)
            # The files before take at most half of the free space (a small FAT12 holds less than
            # some of the sizes drawn): one that would not fit is given a small size instead.
            budget = free // 2
            for name in self.names:
                # FAT targets are written through a FUSE driver that cannot make non-ASCII names:
                # such files are put there before the copy, so that it overwrites them.
                if rng.random() < 0.5 or (t.kind != 'ntfs' and non_ascii(name)):
                    size = rng.choice(self.sizes + [rng.randrange(1, 700)])
                    if -(-size // t.cluster) * t.cluster + t.cluster > budget:
                        size = rng.randrange(0, 700)
                    budget -= -(-size // t.cluster) * t.cluster + t.cluster
                    files[name] = random_data(rng, size)
            # Now and then on NTFS one of them in several records: a cluster of data at every other
            # cluster makes some 600 runs, more than one record holds. Drawn apart, so that the
            # seeds kept in CMakeLists.txt still draw what they drew.
            own = random.Random(self.seed * 31 + i)
            if t.kind == 'ntfs' and t.cluster <= 4096 and own.random() < 0.5:
                name = own.choice(self.names)
                if 300 * t.cluster + 8 * t.cluster <= budget:
                    budget -= 300 * t.cluster + 8 * t.cluster
                    files[name] = ('sparse', 600 * t.cluster - own.randrange(0, t.cluster),
                                   [(2 * k * t.cluster, random_data(own, t.cluster)) for k in range(300)])
                    self.note('%s held in several records on %s' % (name, t.kind))
            style = rng.choice(('plain', 'fragmented', 'fragmented', 'full'))
            fill = {}
            if style != 'plain':
                piece = t.cluster * rng.choice((1, 1, 2, 3))
                count = min(160, int((free // 2 + max(budget, 0)) * 0.6) // max(piece, 1))
                for k in range(count):
                    fill['FILL/F%04d.BIN' % k] = random_data(rng, piece - rng.randrange(0, min(piece, 200)))
            put_files(t, {**files, **fill}, self.work)
            gone = [p for k, p in enumerate(sorted(fill)) if k % 2 == 0]
            remove_files(t, gone, self.work)
            for p in gone:
                del fill[p]
            if style == 'full':
                # The free space left a little above or below what one step needs.
                left = free_bytes(t, self.work)
                keep = rng.randrange(256 << 10, 6 << 20)
                if left > keep + t.cluster:
                    size = min(left - keep, 64 << 20)
                    filler = (random_data(rng, 65536) * (size // 65536 + 1))[:size]
                    fill['FILL/FULL.BIN'] = filler
                    put_files(t, {'FILL/FULL.BIN': filler}, self.work)
            for p, data in {**files, **fill}.items():
                self.model[i][fold(p, t.kind)] = (p, digest(expand(data)))
            self.note('target %s, %s, %d files before' % (t.describe(), style, len(files) + len(fill)))
            self.brief.append('%s %d %s' % (t.kind, t.cluster, style))

    def make_source(self, step):
        rng = self.rng
        kind = rng.choice(('fat32', 'ntfs'))
        chosen = [n for n in self.names if rng.random() < 0.6] or [rng.choice(self.names)]
        files = {}
        large = [s for s in self.sizes if s > 1024]
        for name in chosen:
            # Files up to 1024 bytes are copied through Windows, here the FUSE drivers of the harness;
            # fusefat's truncation of an existing file leaves its entry naming freed clusters, so a
            # name already on a FAT target gets a size that the dock copies.
            on_fat = any(fold(name, 'fat') in self.model[i] for i, t in enumerate(self.targets) if t.kind != 'ntfs')
            size = rng.choice(large if on_fat else self.sizes)
            files[name] = source_file(rng, size, kind == 'ntfs')
        total = sum(len(expand(d)) for d in files.values())
        path = os.path.join(self.work, 'source%d.img' % step)
        if kind == 'ntfs':
            cluster = rng.choice([c for c in (512, 1024, 4096, 4096, 8192) if c >= self.sector])
            size = max(64 << 20, PART + total * 2 + (16 << 20))
        else:
            cluster = self.sector * rng.choice((1, 2) if self.sector == 4096 else (1, 2, 8))
            size = max(PART + 70000 * cluster + (8 << 20), PART + total * 2 + (16 << 20))
        disk = make_disk(path, kind, self.sector, cluster, (size + PART - 1) // PART * PART)
        put_files(disk, files, self.work)
        return disk, files


# -------------------------------------------------------------------------------------- one copy


ROW = re.compile(r'^\S+ : ([A-Z]):\\(.*?) -\((\d+)\)')


def copy_step(state, step):
    """One copy from a fresh source onto every target; the problems found."""
    source, files = state.make_source(step)
    # FAT targets cannot get new non-ASCII names (see prepare_targets): those go to the root only.
    into = 'Into/Here' if state.rng.random() < 0.15 and not any(map(non_ascii, files)) else ''
    state.note('step %d: %s source (%d-byte clusters), %d files%s: %s' % (
        step, source.kind, source.cluster, len(files), ' into ' + into if into else '',
        ', '.join('%s=%d' % (p, len(expand(d))) for p, d in sorted(files.items()))))
    trace = os.path.join(state.work, 'trace.txt')
    args = [os.path.join(ROOT, 'tools', 'baycopy.sh'), source.path] + [t.path for t in state.targets]
    if state.sector != 512:
        args += [a for i in range(len(state.targets) + 1) for a in ('--sector-size', '%d:%d' % (i, state.sector))]
    if into:
        args += ['--into', into]
    try:
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace',
                           env=dict(ENV, BAYCOPY_TRACE=trace), timeout=COPY_TIMEOUT)
    except subprocess.TimeoutExpired:
        return ['step %d: no end after %d s (hang)' % (step, COPY_TIMEOUT)], ''
    result = r.stdout
    problems = []
    if r.returncode not in (0, 1):
        problems.append('step %d: baycopy.sh exited %d (crash?)' % (step, r.returncode))
        return problems, result
    lines = result.split('\n')
    head = next((k for k, l in enumerate(lines) if l.startswith('Report Time :')), len(lines))
    outcome = next((l for l in lines[head + 1:head + 4] if l.strip()), '')
    completed = outcome == 'Copy completed.'
    rows = {}
    for line in lines:
        m = ROW.match(line)
        if m and m.group(1) in LETTERS:
            rows.setdefault(LETTERS.index(m.group(1)), {})[m.group(2).replace('\\', '/')] = int(m.group(3))
    if 'Unhandled' in result:
        problems.append('step %d: Wine reports an unhandled exception' % step)
    # The only failures a sound target may give: a volume too full for the files (112, for the drive
    # or for a file), and a file whose data the NTFS source holds in its record (50).
    if not completed and not (outcome == 'Check Free Space Failed' and rows and
                              all(e == 112 for r in rows.values() for e in r.values())):
        problems.append('step %d: the run ended with "%s"' % (step, outcome))
    for i, row in rows.items():
        for path, e in row.items():
            name = path[len(into) + 1:] if into and path.startswith(into + '/') else path
            # Records of 4096 bytes (on disks of 4096-byte sectors) hold data of up to some 3.5 KiB.
            resident = source.kind == 'ntfs' and state.sector == 4096 and len(expand(files.get(name, b''))) <= 4096
            if e != 112 and not (e == 50 and resident):
                problems.append('step %d, %s: %s failed with %d' % (step, KINDS[i], path or 'the drive', e))
    copied_total = 0
    for i, t in enumerate(state.targets):
        got = read_tree(t, state.work)
        got_folded = {fold(p, t.kind): h for p, h in got.items()}
        failed = {fold(p, t.kind) for p in rows.get(i, {})}
        model = state.model[i]
        expected = dict(model)
        for name, data in files.items():
            path = (into + '/' if into else '') + name
            key = fold(path, t.kind)
            new = digest(expand(data))
            old = model.get(key, (path, None))[1]
            have = got_folded.get(key)
            if have == new and (have != old or key not in failed):
                expected[key] = (path, new)
                copied_total += 1
                continue
            # Not copied: it must be named by a row (or the whole run failed), and be as it was.
            if completed and key not in failed:
                problems.append('step %d, %s: %s differs from its source (%s), yet no row names it and the report says "Copy completed."' % (
                    step, t.kind, path, 'missing' if have is None else 'other bytes'))
            elif have != old:
                problems.append('step %d, %s: %s was not copied (%s) and is not what it was before (%s)' % (
                    step, t.kind, path, 'row -(%d)' % rows[i].get(path, 0) if key in failed else outcome,
                    'missing' if have is None else 'other bytes'))
        for key, (path, h) in expected.items():
            if key in {fold((into + '/' if into else '') + n, t.kind) for n in files}:
                continue
            if got_folded.get(key) != h:
                problems.append('step %d, %s: %s, not copied in this step, changed (%s)' % (
                    step, t.kind, path, 'missing' if key not in got_folded else 'other bytes'))
        for key in got_folded:
            if key not in expected:
                problems.append('step %d, %s: %s appeared on the target' % (step, t.kind, key))
        state.model[i] = expected
        bad = check_fs(t)
        if bad:
            problems.append('step %d, %s: %s' % (step, t.kind, bad))
    m = re.search(r'File\(s\) Copyed :(\S+) Files', result)
    if m and m.group(1).isdigit() and int(m.group(1)) != copied_total:
        problems.append('step %d: the report counts %s files copied, the targets hold %d' % (step, m.group(1), copied_total))
    if not problems and r.returncode == 0 and not completed:
        problems.append('step %d: exit 0 but the report says "%s"' % (step, outcome))
    if not re.search(r'^Copy completed\.$|Failed$', outcome):
        problems.append('step %d: no outcome line in the report' % step)
    problems += check_trace(trace, step)
    return problems, result


def check_trace(trace, step):
    """Raw writes only into locked target volumes, none through a disk handle."""
    locked, bad = set(), []
    try:
        with open(trace, errors='replace') as f:
            for line in f:
                w = line.split()
                if line.startswith('lock volume ') and ' -> 0' in line:
                    locked.add(w[2])
                elif line.startswith('unlock volume '):
                    locked.discard(w[2])
                elif line.startswith('write volume ') and ' -> 0 ' in line and (w[2] not in locked or w[2] == 'v0'):
                    bad.append('step %d: unlocked or source write: %s' % (step, line.strip()))
                elif line.startswith('write disk '):
                    bad.append('step %d: disk write: %s' % (step, line.strip()))
    except OSError:
        pass
    finally:
        with contextlib.suppress(OSError):
            os.remove(trace)
    return bad[:3]


def one_seed(seed, work):
    os.makedirs(work, exist_ok=True)
    state = Seed(seed, work)
    state.prepare_targets()
    problems, log = [], ''
    steps = state.rng.choice((2, 3, 3))
    state.brief.append('%d copies' % steps)
    for step in range(1, steps + 1):
        found, result = copy_step(state, step)
        log += result
        if found:
            problems += found
            break
        for f in os.listdir(work):
            if f.startswith('source'):
                os.remove(os.path.join(work, f))
    return problems, state.log if problems else ', '.join(state.brief), log


# ------------------------------------------------------------------------------------ the campaign


def own_prefix():
    """Outside the test command: a sandbox prefix of our own, made once for all seeds."""
    base = tempfile.mkdtemp(prefix='baycampaign.')
    ENV.update(ZERK_ROOT=ROOT, HOME=base + '/home', WINEPREFIX=base + '/prefix', WINEDEBUG='-all',
               WINEDLLOVERRIDES='mscoree,mshtml=')
    ENV.pop('DISPLAY', None)
    try:
        run([os.path.join(ROOT, 'tools', 'lib', 'wine-prefix.sh')])
    except BaseException:
        subprocess.run(['wineserver', '-k'], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(base, ignore_errors=True)
        raise
    return base


def parse(args):
    options = {'--fresh': '0', '--name': None, '--jobs': '1'}
    keep = '--keep' in args
    args = [a for a in args if a != '--keep']
    for opt in options:
        if opt in args:
            i = args.index(opt)
            options[opt] = args[i + 1]
            del args[i:i + 2]
    return args, options, keep


def run_seeds(seeds, work, keep):
    """Each seed in turn in this process; the failed ones."""
    prefix = None
    if not os.path.isfile(os.path.join(os.environ.get('WINEPREFIX', '/nonexistent'), '.zerk-sandbox')):
        prefix = own_prefix()
    failed = []
    try:
        for seed in seeds:
            folder = os.path.join(work, 'seed-%d' % seed)
            try:
                problems, notes, log = one_seed(seed, folder)
            except Exception as e:  # noqa: BLE001 - the seed fails, the others still run
                problems, notes, log = ['the harness failed: %s: %s' % (type(e).__name__, e)], [], ''
            if problems:
                failed.append(seed)
                out = ['FAIL seed %d:' % seed] + ['     %s' % n for n in notes] + ['    %s' % p for p in problems]
                out.append('    result: ' + '\n      '.join(l for l in log.split('\n') if l.strip())[-3000:])
                print('\n'.join(out), flush=True)
                if not keep:
                    shutil.rmtree(folder, ignore_errors=True)
            else:
                print('ok   seed %d: %s' % (seed, notes), flush=True)
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        if prefix:
            subprocess.run(['wineserver', '-k'], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix, ignore_errors=True)
    return failed


def run_jobs(seeds, work, keep, jobs):
    """The seeds shared among JOBS copies of this script, each in a Wine prefix of its own (the drive
    letters of one prefix serve one copy at a time); the failed ones."""
    env = {k: v for k, v in os.environ.items() if k != 'WINEPREFIX'}
    children = []
    for j in range(jobs):
        part = seeds[j::jobs]
        if part:
            args = [sys.executable, os.path.abspath(__file__), os.path.join(work, 'job%d' % j)] + [str(s) for s in part]
            children.append(subprocess.Popen(args + (['--keep'] if keep else []), env=env, stdout=subprocess.PIPE,
                                             stderr=subprocess.STDOUT, text=True, errors='replace'))
    failed, reported = [], set()
    import selectors
    sel = selectors.DefaultSelector()
    for c in children:
        sel.register(c.stdout, selectors.EVENT_READ)
    open_ = len(children)
    while open_:
        for key, _ in sel.select():
            line = key.fileobj.readline()
            if not line:
                sel.unregister(key.fileobj)
                open_ -= 1
                continue
            m = re.match(r'(FAIL|ok) +seed (\d+):', line)
            if m:
                reported.add(int(m.group(2)))
                if m.group(1) == 'FAIL':
                    failed.append(int(m.group(2)))
            if not line.startswith('bayrunner campaign:'):
                print(line, end='', flush=True)
    # A copy of the script that died (its prefix could not be made, a crash, a kill) judged none of
    # its remaining seeds: those fail, or the campaign would count them as passed.
    for j, c in enumerate(children):
        c.wait()
        lost = [s for s in c.args[3:] if s.isdigit() and int(s) not in reported]
        if lost:
            print('FAIL seeds %s: their copy of the campaign ended (exit %d) before judging them' % (
                ' '.join(lost), c.returncode), flush=True)
            failed += [int(s) for s in lost]
    return failed


def main():
    args, options, keep = parse(sys.argv[1:])
    if not args:
        print(__doc__)
        return 2
    work = os.path.abspath(args[0])
    seeds = [int(s) for s in args[1:]]
    seeds += fresh_seeds(options['--name'], int(options['--fresh']))
    print('bayrunner campaign: seeds %s' % ' '.join(map(str, seeds)), flush=True)
    jobs = max(1, int(options['--jobs']))
    if jobs > 1:
        failed = run_jobs(seeds, work, keep, jobs)
    else:
        failed = run_seeds(seeds, work, keep)
    print('bayrunner campaign: %d runs, %d failed%s' % (
        len(seeds), len(failed), ' (seeds %s: rerun them with the same seeds)' % ' '.join(map(str, failed)) if failed else ''))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
