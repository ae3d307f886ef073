#!/usr/bin/env bash
# Rebuilds the folder indexes of every fixture volume with ntfs_rebuild_writer (under Wine), then
# judges the result with tools we did not write: ntfsfix -n, ntfsls -R (the listing must equal
# the one before), ntfscat by path (ntfs-3g's own B-tree lookup), and sleuthkit's fls and istat.
set -uo pipefail
writer=${1:?usage: check-rebuilt.sh ntfs_rebuild_writer.exe}
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(dirname "${WINEPREFIX:?}")/ntfs-fixtures
failed=0
fail() { echo "FAIL: $*"; failed=1; }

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
    # Every name of small folders, every 37th of large ones: each lookup walks the new B-tree.
    total=$(wc -l <"$fixtures/dirs-$c.$name.names")
    step=1
    [ "$total" -gt 50 ] && step=37
    n=0
    while read -r file; do
      if [ $((n % step)) -eq 0 ] || [ "$n" -eq $((total - 1)) ]; then
        cmp -s <(ntfscat "$before" "/$name/$file" 2>&1) <(ntfscat "$after" "/$name/$file" 2>&1) ||
          fail "ntfscat /$name/$file on $c"
        ntfscat "$after" "/$name/$file" >/dev/null 2>&1 || fail "ntfscat cannot find /$name/$file on $c"
      fi
      n=$((n + 1))
    done <"$fixtures/dirs-$c.$name.names"
  done <"$fixtures/dirs-$c.folders"
done
[ "$failed" -eq 0 ] && echo "all rebuilt volumes pass"
exit "$failed"
