"""What the file systems' own checkers say of a partition image: None when it is clean."""
import re
import subprocess


def _run(args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors='replace')


def _tail(text):
    return ' / '.join(text.strip().splitlines()[-2:])


def checker_complaint(kind, part):
    """KIND is 'ntfs', 'exfat' or anything else for FAT; PART a file holding the partition alone."""
    if kind == 'ntfs':
        r = _run(['ntfsfix', '-n', part])
        if 'processed successfully' not in r.stdout:
            return 'ntfsfix -n: ' + _tail(r.stdout)
        r = _run(['ntfsresize', '-i', '-f', '-P', part])
        if r.returncode != 0:
            return 'ntfsresize -i: ' + _tail(r.stdout)
        return None
    if kind == 'exfat':
        tool, quiet = 'fsck.exfat', r'exfatprogs version|.*: clean\. directories \d+, files \d+$'
    else:
        tool, quiet = 'fsck.fat', r'fsck\.fat \d|.* files, \d+/\d+ clusters$'
    r = _run([tool, '-n', part])
    complaints = [l for l in r.stdout.splitlines() if not re.match(quiet, l)]
    if r.returncode != 0 or complaints:
        return '%s -n: %s' % (tool, ' / '.join(complaints[:4] or [str(r.returncode)]))
    return None
