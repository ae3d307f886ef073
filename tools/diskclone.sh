#!/usr/bin/env bash
# Clone harness (tests and benchmarks; never shipped): clones SOURCE.img onto TARGET.img (and
# TARGET2.img) with the engine, running tools/diskclone/diskclone.exe under Wine on an emulator bench in
# which the source is write-protected. Prints the clone log as UTF-8 lines (errors start with "** ") and
# exits 0 when no error was counted, 1 otherwise, 2 on a usage error. See tools/README.md.
# diskclone.sh --batch LIST runs the clones of LIST (one a line: SOURCE.img TARGET.img [TARGET2.img] [--fast]
# [--exfat] [--as-met] [--plan-bytes N] [--layout L] [--abort-after BYTES] [--abort-at-read N]
# [--metadata-image FILE] [--source-read-errors LBA,...]
# [--target-write-errors LBA,...] [--target2-write-errors LBA,...]) in one program run, each between
# "== clone K" and "== exit K CODE".
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: diskclone.sh SOURCE.img TARGET.img [TARGET2.img] [--layout L] [--exclude PATH]... [--fast]" >&2
  echo "       [--abort-after BYTES] [--abort-at-read N] [--target-sector-size N] [--source-sector-size N] [--source-read-errors 'LBA...']" >&2
  echo "       [--target-write-errors 'LBA...'] [--target2-write-errors 'LBA...'] [--exfat] [--metadata-image FILE]" >&2
  echo "       [--report-memory] [--as-met]" >&2
  echo "       [--plan-bytes N] [--read-order auto|disk|met|sweeps] [--report-order]" >&2
  echo "       diskclone.sh --batch LIST" >&2
  exit 2
}

images=()
args=()
target_sector=
source_sector=512
read_errors=
write_errors=
write_errors2=
metadata_image=
batch=
while [ $# -gt 0 ]; do
  case $1 in
    --layout|--exclude|--abort-after|--abort-at-read)
      [ $# -ge 2 ] || usage
      args+=("$1" "$2"); shift 2 ;;
    --fast|--exfat|--report-memory|--as-met|--report-order) args+=("$1"); shift ;;
    --read-order) [ $# -ge 2 ] || usage; args+=("$1" "$2"); shift 2 ;;
    --plan-bytes) [ $# -ge 2 ] || usage; args+=("$1" "$2"); shift 2 ;;
    --metadata-image) [ $# -ge 2 ] || usage; metadata_image=$2; shift 2 ;;
    --target-sector-size) [ $# -ge 2 ] || usage; target_sector=$2; shift 2 ;;
    --source-sector-size) [ $# -ge 2 ] || usage; source_sector=$2; shift 2 ;;
    --source-read-errors) [ $# -ge 2 ] || usage; read_errors=${2//,/ }; shift 2 ;;
    --target-write-errors) [ $# -ge 2 ] || usage; write_errors=${2//,/ }; shift 2 ;;
    --target2-write-errors) [ $# -ge 2 ] || usage; write_errors2=${2//,/ }; shift 2 ;;
    --batch) [ $# -ge 2 ] || usage; batch=$2; shift 2 ;;
    -*) usage ;;
    *) images+=("$1"); shift ;;
  esac
done
if [ -n "$batch" ]; then
  [ ${#images[@]} -eq 0 ] && [ -f "$batch" ] || usage
else
  [ ${#images[@]} -ge 2 ] && [ ${#images[@]} -le 3 ] || usage
  [ -z "$write_errors2" ] || [ ${#images[@]} -eq 3 ] || usage
fi
for img in "${images[@]}"; do
  [ -f "$img" ] || { echo "diskclone: no image $img" >&2; exit 2; }
done
target_sector=${target_sector:-$source_sector}

# link_image PATH LINK: LINK names the image PATH from the root (no process start but ln's).
link_image() {
  case $1 in
    /*) ln -s "$1" "$2" ;;
    *) ln -s "$PWD/$1" "$2" ;;
  esac
}

arch=${DISKCLONE_ARCH:-x64}
. "$root/tools/lib/pieces.sh"
exe=${DISKCLONE_EXE:-$(pieces_need "$arch" diskclone)} || exit 2
[ -f "$exe" ] || { echo "diskclone: $exe is not built" >&2; exit 2; }
exe=$(realpath "$exe")

# A sandbox prefix: the caller's (ctest's) when it has one, else a fresh one for this run.
. "$root/tools/lib/sandbox.sh"
sandbox_enter diskclone || exit 2
trap sandbox_leave EXIT

# A batch: every clone's source and targets on a bench of their own numbers (3K+1 the source,
# write-protected, 3K+2 and 3K+3 the targets); the metadata images are written inside the work folder
# and moved into place afterwards. A list's LBAs are separated by commas (a line's words by blanks).
if [ -n "$batch" ]; then
  wbatch="T:\\${work##*/}"
  k=0
  moves=()
  : >"$work/batch.txt"
  : >"$work/bench.txt"
  while read -r src tgt rest; do
    [ -n "$src" ] || continue
    set -- $rest
    tgt2=
    if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
      tgt2=$1
      shift
    fi
    [ -f "$src" ] && [ -f "$tgt" ] && { [ -z "$tgt2" ] || [ -f "$tgt2" ]; } ||
      { echo "diskclone: no image $src, $tgt or $tgt2" >&2; exit 2; }
    # The disks are named in failure lines by their image files, as given.
    line="--source $((3 * k + 1)) --target $((3 * k + 2)) --target-name $tgt"
    [ -z "$tgt2" ] || line+=" --target2 $((3 * k + 3)) --target2-name $tgt2"
    bad= refused= refused2=
    while [ $# -gt 0 ]; do
      case $1 in
        --fast|--exfat|--as-met) line+=" $1"; shift ;;
        --plan-bytes|--layout|--abort-after|--abort-at-read) [ $# -ge 2 ] || usage; line+=" $1 $2"; shift 2 ;;
        --metadata-image) [ $# -ge 2 ] || usage
          line+=" --metadata-image $wbatch\\m$k.zkv"; moves+=("$work/m$k.zkv" "$2"); shift 2 ;;
        --source-read-errors) [ $# -ge 2 ] || usage; bad=${2//,/ }; shift 2 ;;
        --target-write-errors) [ $# -ge 2 ] || usage; refused=${2//,/ }; shift 2 ;;
        --target2-write-errors) [ $# -ge 2 ] || usage; refused2=${2//,/ }; shift 2 ;;
        *) usage ;;
      esac
    done
    [ -z "$refused2" ] || [ -n "$tgt2" ] || usage
    link_image "$src" "$work/s$k.img"
    printf '[disk s%d]\nimage = s%d.img\nsector-size = %s\ndevice-number = %d\nwrite-protected = yes\n' \
      $k $k "$source_sector" $((3 * k + 1)) >>"$work/bench.txt"
    [ -z "$bad" ] || echo "read-errors = $bad" >>"$work/bench.txt"
    for t in 0 1; do
      image=$tgt name=t$k
      [ $t -eq 0 ] || image=$tgt2 name=u$k
      [ -n "$image" ] || continue
      link_image "$image" "$work/$name.img"
      printf '[disk %s]\nimage = %s.img\nsector-size = %s\ndevice-number = %d\n' \
        $name $name "$target_sector" $((3 * k + 2 + t)) >>"$work/bench.txt"
      errors=$refused
      [ $t -eq 0 ] || errors="$refused $refused2"
      [ -z "${errors// /}" ] || echo "write-errors = $errors" >>"$work/bench.txt"
    done
    echo "$line" >>"$work/batch.txt"
    k=$((k + 1))
  done <"$batch"
  set +e
  # The program prints "== clone 0" first: a run that printed nothing never started (ZERK_RUN_PRINTS).
  # Each line is passed on as it comes (tr would hold them until the end): a caller that waits for
  # a clone's lines tells a clone that hangs from a program that never started.
  (cd "$work" && DEVICE_BENCH="$wbatch\\bench.txt" ZERK_RUN_PRINTS=1 "$root/tools/lib/wine-run.sh" "$exe" --batch "$wbatch\\batch.txt") |
    sed -u 's/\r//g'
  rc=${PIPESTATUS[0]}
  set -e
  for ((i = 0; i < ${#moves[@]}; i += 2)); do
    [ ! -f "${moves[i]}" ] || mv -f "${moves[i]}" "${moves[i + 1]}"
  done
  exit "$rc"
fi

# A spinning disk's lines ("SEEK_MS RATE"; DISKCLONE_SPIN_PACE=no: its costs only counted), and a disk's
# further bench lines ("key = value; ...").
spin() {
  [ -n "$1" ] || return 0
  local seek rate
  read -r seek rate <<<"$1"
  echo "seek-time = $seek"
  echo "transfer-rate = $rate"
  [ "${DISKCLONE_SPIN_PACE:-yes}" = yes ] || echo "pace = no"
}
keys() {
  [ -n "$1" ] || return 0
  tr ';' '\n' <<<"$1" | sed 's/^ *//'
}

# The emulator opens the images through the prefix's T: drive, which is the prefix's parent folder.
names=(source target target2)
for i in "${!images[@]}"; do
  link_image "${images[$i]}" "$work/${names[$i]}.img"
done
{
  # The emulator's trace costs about a second per GiB moved: only on request.
  [ -z "${DISKCLONE_TRACE:-}" ] || echo "trace = trace.txt"
  [ -z "${DISKCLONE_MODEL:-}" ] || echo "model-file = model.txt"
  echo "[disk source]"
  echo "image = source.img"
  echo "sector-size = $source_sector"
  echo "device-number = 1"
  echo "write-protected = yes"
  [ -z "$read_errors" ] || echo "read-errors = $read_errors"
  spin "${DISKCLONE_SOURCE_SPIN:-}"
  keys "${DISKCLONE_SOURCE_KEYS:-}"
  for i in 1 2; do
    [ $i -lt ${#images[@]} ] || continue
    echo "[disk ${names[$i]}]"
    echo "image = ${names[$i]}.img"
    echo "sector-size = $target_sector"
    echo "device-number = $((i + 1))"
    errors=$write_errors
    [ $i -eq 1 ] || errors="$write_errors $write_errors2"
    [ -z "${errors// /}" ] || echo "write-errors = $errors"
    [ -z "${DISKCLONE_WRITE_RATE:-}" ] || echo "write-rate = $DISKCLONE_WRITE_RATE"
    spin "${DISKCLONE_TARGET_SPIN:-}"
    keys "${DISKCLONE_TARGET_KEYS:-}"
  done
} >"$work/bench.txt"
bench="T:\\${work##*/}\\bench.txt"

# The disks are named in failure lines by their image files, as given.
targets=(--target 2 --target-name "${images[1]}")
if [ -n "$metadata_image" ]; then
  # Written inside the work folder, which the prefix can see, and moved into place afterwards.
  args+=(--metadata-image "T:\\${work##*/}\\image.zkv")
fi
[ ${#images[@]} -lt 3 ] || targets+=(--target2 3 --target2-name "${images[2]}")
set +e
# Started from a folder that the prefix can see, so Wine has a working folder to give the program.
# The program prints a line before it ends, whatever happens: a run that printed nothing never started
# (ZERK_RUN_PRINTS, tools/lib/wine-run.sh).
(cd "$work" && DEVICE_BENCH=$bench ZERK_RUN_PRINTS=1 "$root/tools/lib/wine-run.sh" "$exe" --source 1 "${targets[@]}" "${args[@]}") |
  tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
if [ -n "$metadata_image" ] && [ -f "$work/image.zkv" ]; then
  mv -f "$work/image.zkv" "$metadata_image"
fi
if [ -n "${DISKCLONE_TRACE:-}" ]; then
  cp "$work/trace.txt" "$DISKCLONE_TRACE" 2>/dev/null || true
fi
if [ -n "${DISKCLONE_MODEL:-}" ]; then
  cp "$work/model.txt" "$DISKCLONE_MODEL" 2>/dev/null || : >"$DISKCLONE_MODEL"
fi
exit "$rc"
