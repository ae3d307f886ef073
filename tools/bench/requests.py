#!/usr/bin/env python3
# A contender's reads of its source, from one of two records, and what they cost on a spinning disk:
#   requests.py trace TRACE.txt [SEEK_MS RATE]       the device emulator's trace (ours): the reads of
#                                                     `disk source`
#   requests.py strace STRACE.txt SOURCE [SEEK_MS RATE]  `strace -f -e trace=%file,read,pread64,lseek`
#                                                     of a peer: its reads of the file SOURCE
# A seek is a read that does not start where the one before it ended, as the emulator charges it
# (seek-time, transfer-rate). Prints "requests N seeks N MiB N" and, with SEEK_MS and RATE (bytes a
# second, K/M/G binary), " model S s": the seconds those reads take on such a disk.
import re
import sys


def number(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def from_trace(path):
    pattern = re.compile(r"^read disk source offset=(\d+) length=\d+ -> 0 moved=(\d+)")
    with open(path, errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m and int(m.group(2)):
                yield int(m.group(1)), int(m.group(2))


def from_strace(path, source):
    fds, pos = set(), {}
    call = re.compile(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)\) += (-?\d+)")
    with open(path, errors="replace") as f:
        for line in f:
            m = call.match(line)
            if not m:
                continue
            name, args, result = m.group(1), m.group(2), int(m.group(3))
            first = args.split(",", 1)[0]
            if name in ("open", "openat"):
                if '"%s"' % source in args and result >= 0:
                    fds.add(result)
                    pos[result] = 0
                continue
            if not first.isdigit() or int(first) not in fds:
                continue
            fd = int(first)
            if name == "close":
                fds.discard(fd)
            elif name in ("lseek", "_llseek") and result >= 0:
                pos[fd] = result
            elif name == "read" and result > 0:
                yield pos[fd], result
                pos[fd] += result
            elif name == "pread64" and result > 0:
                yield int(args.rsplit(",", 1)[1]), result


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if kind == "strace":
        reads = from_strace(path, rest.pop(0))
    else:
        reads = from_trace(path)
    seek_ms, rate = (float(rest[0]), number(rest[1])) if len(rest) >= 2 else (None, None)
    requests = seeks = moved = 0
    end = None
    for offset, length in reads:
        requests += 1
        seeks += offset != end
        moved += length
        end = offset + length
    line = "requests %d seeks %d MiB %d" % (requests, seeks, moved >> 20)
    if seek_ms is not None:
        line += " model %.1f s" % (seeks * seek_ms / 1000 + moved / rate)
    print(line)


main()
