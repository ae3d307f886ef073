#!/usr/bin/env bash
# Long run of a campaign of seeds outside the test command: COUNT fresh seeds of one kind, all cloned
# in one sandbox prefix (a fresh prefix per clone costs more than the clone). KIND is a kind of the
# damaged-source campaign (tests/clone/damaged/campaign.py: ntfs-mft, ntfs-index, fat12, fat16, fat32,
# exfat) or unreadable-KIND for the unreadable-sector campaign (tests/clone/unreadable/campaign.py:
# unreadable-ntfs, unreadable-fat12, ...). Prints a line per seed and, at the end, the runs and the
# failing seeds; exits 1 when a seed failed. Rerun a failing seed alone with the campaign itself
# (tests/clone/damaged/README.md, tests/clone/unreadable/README.md).
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 2 ] || { echo "usage: damaged-longrun.sh KIND COUNT [WORKDIR]" >&2; exit 2; }
kind=$1 count=$2
arch=${DISKCLONE_ARCH:-x64}
fixtures=$root/build/$arch/tests/clone/damaged/fixtures
[ -f "$fixtures/ntfs.img" ] || bash "$root/tests/clone/damaged/make-damaged-fixtures.sh" "$fixtures"

. "$root/tools/lib/sandbox.sh"
sandbox_enter damaged-longrun || exit 2
trap sandbox_leave EXIT
case $kind in
  unreadable-*)
    # The images of a failing seed stay in WORKDIR.
    python3 "$root/tests/clone/unreadable/campaign.py" "${kind#unreadable-}" "$fixtures" "${3:-$work/runs}" \
      --fresh "$count" --keep ;;
  *) python3 "$root/tests/clone/damaged/campaign.py" "$kind" "$fixtures" "${3:-$work/runs}" --fresh "$count" ;;
esac
