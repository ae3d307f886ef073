"""Clones through one start of the clone harness (`tools/diskclone.sh --batch LIST`: one Wine start
for a list of clones), shared by the damaged-source campaign and the hostile-values table. Each item
has line() (its line of the list) and gets output (its lines), and ended: 'exit' with rc, 'hang',
'crash' or 'died'."""

import os
import queue
import re
import signal
import subprocess
import threading
import time


def clone_batch(items, listing, limit, quiet):
    """Clones ITEMS, their list written to the file LISTING. A clone that crashes (Wine's
    "Unhandled") or runs past LIMIT seconds ends the start, and the clones after it get a start of
    their own. The limit counts from the clone's last line with QUIET, else from its first line (and
    between two clones, from the end of the last). A start that cloned nothing is tried twice more,
    then its clones end 'died' with what the harness said."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..')
    starts = 0
    while items:
        with open(listing, 'w') as f:
            f.write(''.join(i.line() + '\n' for i in items))
        proc = subprocess.Popen([os.path.join(root, 'tools', 'diskclone.sh'), '--batch', listing],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in iter(proc.stdout.readline, b'')] + [lines.put(None)],
                         daemon=True).start()
        current, text, since, before, ended, killed = None, [], time.monotonic(), [], [], False
        while True:
            try:
                raw = lines.get(timeout=1)
            except queue.Empty:
                raw = b''
            if raw is None:
                break
            # Only newlines end a line: damaged names may hold bytes that splitlines() also breaks at.
            line = raw.decode('utf-8', 'replace')[:-1] if raw.endswith(b'\n') else raw.decode('utf-8', 'replace')
            m = re.match(r'== (clone|exit) (\d+)(?: (-?\d+))?$', line) if raw else None
            if m and m.group(1) == 'clone':
                current, text, since = items[int(m.group(2))], [], time.monotonic()
            elif m and current is not None:
                current.output, current.rc, current.ended = '\n'.join(text), int(m.group(3)), 'exit'
                ended.append(current)
                current, since = None, time.monotonic()
            elif raw:
                (text if current is not None else before).append(line)
                if quiet:
                    since = time.monotonic()
            hung = time.monotonic() - since > limit
            if 'Unhandled' in line or hung:
                # Wine's debugger waits for ever after a crash: the start is ended here.
                os.killpg(proc.pid, signal.SIGKILL)
                killed = True
                if current is not None:
                    current.output, current.ended = '\n'.join(text), 'hang' if hung else 'crash'
                elif ended and not hung:
                    # A crash after a clone's end (its clean-up, a thread it left) is that clone's.
                    ended[-1].output += '\n' + '\n'.join(before[-3:])
                    ended[-1].ended = 'crash'
                break
        proc.wait()
        proc.stdout.close()
        # The harness ends 0 when every clone's exit was 0, else 1: any other end came after the last
        # clone's, and is that clone's.
        if not killed and current is None and ended:
            want = 1 if any(i.rc != 0 for i in ended) else 0
            if proc.returncode != want:
                ended[-1].output += '\nthe harness ended with exit %d after this clone' % proc.returncode
                ended[-1].ended = 'died'
        if current is not None and not current.ended:
            # The program died between its lines.
            current.output, current.ended = '\n'.join(text), 'died'
        rest = [i for i in items if not i.ended]
        if len(rest) == len(items):
            # The program did not start (Wine, now and then, under load).
            starts += 1
            print('note: the harness cloned nothing (exit %d), start %d: %s' % (
                proc.returncode, starts, ' / '.join(before[-3:])), flush=True)
            if starts > 2:
                for i in rest:
                    i.output, i.ended = 'the harness ran no clone (exit %d)\n%s' % (
                        proc.returncode, '\n'.join(before)), 'died'
                rest = []
        items = rest
    if os.path.exists(listing):
        os.remove(listing)
