#!/usr/bin/env python3
"""Fresh seeds that a second run of the same test replays (tests/README.md, "Fresh seeds").

    from freshseeds import fresh_seeds            # tests/support on sys.path
    seeds = fixed + fresh_seeds('x64.Some.test', 5)

    freshseeds.py NAME COUNT                      # the same for a shell script: one seed a line

NAME is the test's ctest name (None: seeds kept nowhere). When ZERK_SEED_DIR names a folder (tools/test.sh sets one for each
architecture), the seeds are kept in the file NAME there; a run that finds that file runs its seeds
instead of drawing new ones, so that a failure is decided on the seeds that found it. Without
ZERK_SEED_DIR the seeds are drawn and kept nowhere.
"""
import os
import random
import sys


def seed_file(name):
    """Where the test NAME keeps its fresh seeds, or None outside the test command."""
    folder = os.environ.get('ZERK_SEED_DIR')
    return os.path.join(folder, name) if folder else None


def fresh_seeds(name, count, low=1, high=1 << 31):
    """COUNT new seeds in [low, high), or those that an earlier run of NAME drew."""
    path = seed_file(name) if name else None
    if path and os.path.exists(path):
        with open(path) as f:
            seeds = [int(line) for line in f if line.strip()]
        print('%s: the fresh seeds of the run before, replayed: %s' % (name, ' '.join(map(str, seeds))),
              file=sys.stderr, flush=True)
        return seeds
    seeds = [random.SystemRandom().randrange(low, high) for _ in range(count)]
    if path and seeds:
        # Kept before any of them runs: a run that crashes or times out is replayed all the same.
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(''.join('%d\n' % s for s in seeds))
    return seeds


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: freshseeds.py NAME COUNT')
    print('\n'.join(map(str, fresh_seeds(sys.argv[1], int(sys.argv[2])))))
