#!/usr/bin/env bash
# Clone harness (tests and benchmarks; never shipped): clones SOURCE.img onto TARGET.img (and
# TARGET2.img) with the engine, running tools/diskclone/diskclone.exe under Wine on an emulator bench in
# which the source is write-protected. Prints the clone log as UTF-8 lines (errors start with "** ") and
# exits 0 when no error was counted, 1 otherwise, 2 on a usage error. See tools/README.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: diskclone.sh SOURCE.img TARGET.img [TARGET2.img] [--layout L] [--exclude PATH]... [--fast]" >&2
  echo "       [--abort-after BYTES] [--target-sector-size N] [--source-sector-size N] [--source-read-errors 'LBA...']" >&2
  echo "       [--exfat] [--metadata-image FILE] [--report-memory]" >&2
  exit 2
}

images=()
args=()
target_sector=
source_sector=512
read_errors=
metadata_image=
while [ $# -gt 0 ]; do
  case $1 in
    --layout|--exclude|--abort-after)
      [ $# -ge 2 ] || usage
      args+=("$1" "$2"); shift 2 ;;
    --fast|--exfat|--report-memory) args+=("$1"); shift ;;
    --metadata-image) [ $# -ge 2 ] || usage; metadata_image=$2; shift 2 ;;
    --target-sector-size) [ $# -ge 2 ] || usage; target_sector=$2; shift 2 ;;
    --source-sector-size) [ $# -ge 2 ] || usage; source_sector=$2; shift 2 ;;
    --source-read-errors) [ $# -ge 2 ] || usage; read_errors=$2; shift 2 ;;
    -*) usage ;;
    *) images+=("$1"); shift ;;
  esac
done
[ ${#images[@]} -ge 2 ] && [ ${#images[@]} -le 3 ] || usage
for img in "${images[@]}"; do
  [ -f "$img" ] || { echo "diskclone: no image $img" >&2; exit 2; }
done
target_sector=${target_sector:-$source_sector}

arch=${DISKCLONE_ARCH:-x64}
. "$root/tools/lib/pieces.sh"
exe=${DISKCLONE_EXE:-$(pieces_need "$arch" diskclone)} || exit 2
[ -f "$exe" ] || { echo "diskclone: $exe is not built" >&2; exit 2; }
exe=$(realpath "$exe")

# A sandbox prefix: the caller's (ctest's) when it has one, else a fresh one for this run.
. "$root/tools/lib/sandbox.sh"
sandbox_enter diskclone || exit 2
trap sandbox_leave EXIT

# The emulator opens the images through the prefix's T: drive, which is the prefix's parent folder.
names=(source target target2)
for i in "${!images[@]}"; do
  ln -s "$(realpath "${images[$i]}")" "$work/${names[$i]}.img"
done
{
  # The emulator's trace costs about a second per GiB moved: only on request.
  [ -z "${DISKCLONE_TRACE:-}" ] || echo "trace = trace.txt"
  echo "[disk source]"
  echo "image = source.img"
  echo "sector-size = $source_sector"
  echo "device-number = 1"
  echo "write-protected = yes"
  [ -z "$read_errors" ] || echo "read-errors = $read_errors"
  for i in 1 2; do
    [ $i -lt ${#images[@]} ] || continue
    echo "[disk ${names[$i]}]"
    echo "image = ${names[$i]}.img"
    echo "sector-size = $target_sector"
    echo "device-number = $((i + 1))"
    [ -z "${DISKCLONE_WRITE_RATE:-}" ] || echo "write-rate = $DISKCLONE_WRITE_RATE"
  done
} >"$work/bench.txt"
bench="T:\\$(basename "$work")\\bench.txt"

targets=(--target 2)
if [ -n "$metadata_image" ]; then
  # Written inside the work folder, which the prefix can see, and moved into place afterwards.
  args+=(--metadata-image "T:\\$(basename "$work")\\image.zkv")
fi
[ ${#images[@]} -lt 3 ] || targets+=(--target2 3)
set +e
# Started from a folder that the prefix can see, so Wine has a working folder to give the program.
(cd "$work" && DEVICE_BENCH=$bench "$root/tools/lib/wine-run.sh" "$exe" --source 1 "${targets[@]}" "${args[@]}") |
  tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
if [ -n "$metadata_image" ] && [ -f "$work/image.zkv" ]; then
  mv -f "$work/image.zkv" "$metadata_image"
fi
if [ -n "${DISKCLONE_TRACE:-}" ]; then
  cp "$work/trace.txt" "$DISKCLONE_TRACE" 2>/dev/null || true
fi
exit "$rc"
