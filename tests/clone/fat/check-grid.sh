#!/usr/bin/env bash
# Runs fatgrid over the geometry fixtures and judges every image it lays out
# with fsck.fat: no complaint at all (it exits 0 on warnings, so its text is
# read), the width and cluster count fatgrid meant, and the total sectors, all
# from one verbose run of fsck.fat per image.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
runner=${1:?usage: check-grid.sh WINE-RUNNER FATGRID.exe FIXTURES-DIR}
exe=${2:?}
fixtures=${3:?}
rm -rf "$fixtures/grid"
mkdir -p "$fixtures/grid"
sources=(f12-512-1 f12-512-8 f12-2048-2 f12-4096-1 f16-512-4 f16-1024-4 f16-512-64 f16-4096-1
         f32-512-1 f32-512-8 f32-4096-1 f32-512-64)
args=()
for s in "${sources[@]}"; do args+=("geometry\\$s.img"); done
# The builders' layouts, then boot sectors from the formatters for the same sizes and two sector
# sizes: one program start.
"$runner" "$exe" grid+format grid "${args[@]}" | tr -d '\r' >"$fixtures/grid/plan.txt"

# fsck.fat -n -v: its verbose lines (the boot sector's contents and the steps it takes), then what it
# complains of, then its summary. One run per image: the lines below are its verbose ones, every
# other line but the version and the summary is a complaint.
verbose_lines=(
  '^Checking we can access the last sector of the filesystem$'
  '^Boot sector contents:$'
  '^System ID ".*"$'
  '^Media byte 0x[0-9a-f]{2} \(.*\)$'
  '^ *[0-9]+ bytes per logical sector$'
  '^ *[0-9]+ bytes per cluster$'
  '^ *[0-9]+ reserved sectors?$'
  '^First FAT starts at byte [0-9]+ \(sector [0-9]+\)$'
  '^ *[0-9]+ FATs, [0-9]+ bit entries$'
  '^ *[0-9]+ bytes per FAT \(= [0-9]+ sectors\)$'
  '^Root directory start at cluster [0-9]+ \(arbitrary size\)$'
  '^Root directory starts at byte [0-9]+ \(sector [0-9]+\)$'
  '^ *[0-9]+ root directory entries$'
  '^Data area starts at byte [0-9]+ \(sector [0-9]+\)$'
  '^ *[0-9]+ data clusters \([0-9]+ bytes\)$'
  '^[0-9]+ sectors/track, [0-9]+ heads$'
  '^ *[0-9]+ hidden sectors$'
  '^ *[0-9]+ sectors total$'
  '^Checking for unused clusters\.$'
  '^Checking free cluster summary\.$'
)
verbose_re=$(IFS='|'; echo "${verbose_lines[*]}")

bad=0 checked=0 refused=0
images=()
while read -r name bits total clusters; do
  if [ "$bits" = refused ]; then
    refused=$((refused + 1))
    # Only FAT16 and FAT32 may refuse, and only where their smallest cluster count cannot fit.
    IFS=- read -r _ bps _ <<<"$name"
    kib=${name##*-}
    kib=${kib%k}
    small=$((4087 * bps / 1024 * 105 / 100 + 64))
    case "$name" in
      f16-*) limit=$small ;;
      f32-*|fmt32-*) limit=$((65527 * bps / 1024 * 105 / 100 + 1024)) ;;
      # The formatters have no smaller-layout fallback: too large a partition is refused.
      fmt12-*) limit=0; [ "$kib" -le $((4084 * 128 * bps / 1024)) ] || limit=$((kib + 1)) ;;
      fmt16-*) limit=$small; [ "$kib" -le $((65523 * 128 * bps / 1024)) ] || limit=$((kib + 1)) ;;
      *) limit=0 ;;
    esac
    if [ "$kib" -ge "$limit" ]; then
      echo "refused unexpectedly: $name"
      bad=$((bad + 1))
    fi
    continue
  fi
  img=$fixtures/grid/$name.img
  report=$(fsck.fat -n -v "$img" 2>&1) || { echo "$name: fsck.fat failed"; echo "$report"; bad=$((bad + 1)); }
  used=0
  [ "$bits" = 32 ] && used=1  # the root's cluster
  extra=0 width=0 sectors=0
  while IFS= read -r line; do
    if [[ $line =~ $verbose_re ]]; then
      [[ $line =~ ^\ *[0-9]+\ FATs,\ $bits\ bit\ entries$ ]] && width=1
      [[ $line =~ ^\ *$total\ sectors\ total$ ]] && sectors=1
    elif [[ ! $line =~ ^fsck\.fat\ [0-9] && $line != "$img: 0 files, $used/$clusters clusters" ]]; then
      extra=1
    fi
  done <<<"$report"
  if [ "$extra" = 1 ]; then
    echo "$name: fsck.fat says:"; echo "$report"; bad=$((bad + 1))
  fi
  [ "$width" = 1 ] || { echo "$name: not read as FAT$bits"; bad=$((bad + 1)); }
  [ "$sectors" = 1 ] || { echo "$name: total sectors differ from $total"; bad=$((bad + 1)); }
  checked=$((checked + 1))
  images+=("$img")
done <"$fixtures/grid/plan.txt"
[ ${#images[@]} -eq 0 ] || rm -f "${images[@]}"
echo "checked $checked images, $refused layouts refused, $bad problems"
[ "$checked" -ge 150 ] && [ "$bad" -eq 0 ]
