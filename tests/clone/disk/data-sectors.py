#!/usr/bin/env python3
"""Picks source sectors inside files' data, as sleuthkit sees the files:

    data-sectors.py IMAGE SEED COUNT

IMAGE holds one partition at sector 2048. Prints COUNT disk LBAs, one per file (files drawn with SEED
among those whose data lies outside their records), on one line; on an NTFS volume the first files are a
file with two names and the named stream of a file, when there are such. Each file's path goes to
standard error.
"""
import random
import re
import subprocess
import sys

START = 2048


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, errors='replace', check=True).stdout


def main():
    image, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    stat = run('fsstat', '-o', str(START), image)
    ntfs = 'NTFS' in stat
    # sleuthkit gives NTFS data as clusters, FAT and exFAT data as sectors of the volume.
    unit = int(re.search(r'Cluster Size: (\d+)', stat).group(1)) // 512 if ntfs else 1
    files = {}
    for line in run('fls', '-r', '-p', '-o', str(START), image).splitlines():
        m = re.match(r'^r/r (\d+)(?:-(\d+)-(\d+))?:\t(.*)$', line)
        if m and not m.group(4).startswith('$') and '/$' not in m.group(4):
            files.setdefault((m.group(1), m.group(2), m.group(3)), []).append(m.group(4))
    rng = random.Random(seed)
    keys = sorted(files)
    first = []
    if ntfs:
        first += [k for k in keys if len(files[k]) > 1][:1]
        first += [k for k in keys if ':' in files[k][0]][:1]
    rest = [k for k in keys if k not in first]
    rng.shuffle(rest)
    lbas = []
    for key in first + rest:
        if len(lbas) == count:
            break
        inode = key[0] if key[1] is None else '%s-%s-%s' % key
        text = run('istat', '-o', str(START), image, inode)
        if ntfs:
            m = re.search(r'Type: \$DATA \(%s-%s\)[^\n]*Non-Resident[^\n]*\n((?:[\d ]+\n)+)' % (key[1], key[2]), text)
            blocks = [int(b) for b in m.group(1).split() if int(b) > 0] if m else []
        else:
            m = re.search(r'Sectors:\n((?:[\d ]+\n)+)', text)
            blocks = [int(b) for b in m.group(1).split() if int(b) > 0] if m else []
        if not blocks:
            continue
        lbas.append(START + rng.choice(blocks) * unit + rng.randrange(unit))
        print(files[key][0], file=sys.stderr)
    print(' '.join(map(str, lbas)))


if __name__ == '__main__':
    main()
