#!/usr/bin/env bash
# Rebuilds the folder indexes of every fixture volume with ntfs_rebuild_writer (under Wine), then
# judges the result with tools we did not write: ntfsfix -n, ntfsls -R (the listing must equal
# the one before), files found by path through read-only ntfs-3g mounts (its own B-tree lookup) and
# read alike on both volumes, and sleuthkit's fls and istat.
set -uo pipefail
writer=${1:?usage: check-rebuilt.sh ntfs_rebuild_writer.exe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(dirname "${WINEPREFIX:?}")/ntfs-fixtures
failed=0
fail() { echo "FAIL: $*"; failed=1; }
mnt_before=$(mktemp -d /tmp/rebuilt-before.XXXXXX) mnt_after=$(mktemp -d /tmp/rebuilt-after.XXXXXX)
unmount() {
  local m
  for m in "$mnt_before" "$mnt_after"; do
    if mountpoint -q "$m"; then fusermount -u "$m" || fusermount -uz "$m"; fi
  done
}
trap 'unmount; rmdir "$mnt_before" "$mnt_after"' EXIT

for c in 512 1024 2048 4096 8192 65536; do
  before=$fixtures/dirs-$c.img
  after=$fixtures/rebuilt-$c.img
  echo "== cluster size $c"
  "$here/../../../tools/lib/wine-run.sh" "$writer" "T:\\ntfs-fixtures\\rebuilt-$c.img" "T:\\ntfs-fixtures\\dirs-$c.folders" ||
    { fail "writer on $c"; continue; }
  ntfsfix -n "$after" >/dev/null 2>&1 || fail "ntfsfix -n on $c"
  # ntfs-3g lists the root's entries first, then each index record in VCN order: compare sets.
  diff <(ntfsls -R "$before" 2>&1 | sort) <(ntfsls -R "$after" 2>&1 | sort) >/dev/null || fail "ntfsls -R differs on $c"
  # sleuthkit misplaces index records when clusters are larger than them (on ntfs-3g's own
  # volumes too) and then takes names from the MFT, typed "-": there only the names are compared.
  listing() { if [ "$c" -gt 4096 ]; then fls -r -p "$1" 2>&1 | cut -d' ' -f2- | sort; else fls -r -p "$1" 2>&1 | sort; fi; }
  diff <(listing "$before") <(listing "$after") >/dev/null ||
    fail "fls -r differs on $c"
  while read -r rec name; do
    istat "$after" "$rec" >/dev/null 2>&1 || fail "istat $rec on $c"
  done <"$fixtures/dirs-$c.folders"
  # Every name of small folders, every 37th (and the last) of large ones, found by its path through
  # ntfs-3g (each lookup walks the new B-tree) and read on both volumes: both mounted read-only, one
  # process reads them all.
  if ntfs-3g -o ro "$before" "$mnt_before" && ntfs-3g -o ro "$after" "$mnt_after"; then
    python3 - "$fixtures" "$c" "$mnt_before" "$mnt_after" <<'PY' || fail "names not read alike on $c"
import sys
fixtures, c, before, after = sys.argv[1:]

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        return e.errno

bad = 0
for line in open("%s/dirs-%s.folders" % (fixtures, c)):
    name = line.rstrip("\n").split(" ", 1)[1]
    files = open("%s/dirs-%s.%s.names" % (fixtures, c, name), "rb").read().split(b"\n")[:-1]
    step = 37 if len(files) > 50 else 1
    for n, f in enumerate(files):
        if n % step and n != len(files) - 1:
            continue
        path = name.encode() + b"/" + f
        want, got = read(before.encode() + b"/" + path), read(after.encode() + b"/" + path)
        shown = "/" + path.decode(errors="replace")
        if isinstance(got, int):
            print("FAIL: ntfs-3g cannot find %s on %s" % (shown, c))
            bad += 1
        elif want != got:
            print("FAIL: %s differs on %s" % (shown, c))
            bad += 1
sys.exit(1 if bad else 0)
PY
  else
    fail "ntfs-3g cannot mount the volumes of $c"
  fi
  unmount
done
[ "$failed" -eq 0 ] && echo "all rebuilt volumes pass"
exit "$failed"
