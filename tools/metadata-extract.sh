#!/usr/bin/env bash
# Expands a metadata image (Mirrorvale2.ZKV) into a sparse raw disk image that ordinary disk tools
# can read: metadata-extract.sh IMAGE OUT.img. Runs tools/diskclone/metadataextract.exe under Wine;
# sectors the image does not hold read as zeros. Exit 0 on success, 1 when the image cannot be read,
# 2 on a usage error. See tools/README.md.
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)

[ $# -eq 2 ] || { echo "usage: metadata-extract.sh IMAGE OUT.img" >&2; exit 2; }
image=$1
out=$2
[ -f "$image" ] || { echo "metadata-extract: no image $image" >&2; exit 2; }

arch=${DISKCLONE_ARCH:-x64}
. "$root/tools/lib/pieces.sh"
exe=${METADATA_EXTRACT_EXE:-$(pieces_need "$arch" metadataextract)} || exit 2
[ -f "$exe" ] || { echo "metadata-extract: $exe is not built" >&2; exit 2; }
exe=$(realpath "$exe")

# A sandbox prefix: the caller's (ctest's) when it has one, else a fresh one for this run.
. "$root/tools/lib/sandbox.sh"
sandbox_enter extract || exit 2
trap sandbox_leave EXIT

# The program sees the prefix's parent folder as T:.
ln -s "$(realpath "$image")" "$work/image.zkv"
dir="T:\\$(basename "$work")"
set +e
(cd "$work" && "$root/tools/lib/wine-run.sh" "$exe" "$dir\\image.zkv" "$dir\\out.img") | tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -eq 0 ]; then
  # GNU mv keeps the holes when it has to copy.
  mv -f "$work/out.img" "$out"
fi
exit "$rc"
