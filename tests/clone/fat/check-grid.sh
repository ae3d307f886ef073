#!/usr/bin/env bash
# Runs fatgrid over the geometry fixtures and judges every image it lays out
# with fsck.fat: no complaint at all (it exits 0 on warnings, so its text is
# read), the width and cluster count fatgrid meant, and the total sectors.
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
"$runner" "$exe" grid grid "${args[@]}" | tr -d '\r' >"$fixtures/grid/plan.txt"
# Boot sectors from the formatters, for the same sizes and two sector sizes.
"$runner" "$exe" format grid | tr -d '\r' >>"$fixtures/grid/plan.txt"

bad=0 checked=0 refused=0
while read -r name bits total clusters; do
  if [ "$bits" = refused ]; then
    refused=$((refused + 1))
    # Only FAT16 and FAT32 may refuse, and only where their smallest cluster count cannot fit.
    bps=$(cut -d- -f2 <<<"$name")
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
  report=$(fsck.fat -n "$img" 2>&1) || { echo "$name: fsck.fat failed"; echo "$report"; bad=$((bad + 1)); }
  used=0
  [ "$bits" = 32 ] && used=1  # the root's cluster
  extra=$(grep -v -e '^fsck.fat [0-9]' -e "^$img: 0 files, $used/$clusters clusters\$" <<<"$report" || true)
  if [ -n "$extra" ]; then
    echo "$name: fsck.fat says:"; echo "$report"; bad=$((bad + 1))
  fi
  verbose=$(fsck.fat -n -v "$img" 2>&1 || true)
  grep -q "FATs, $bits bit entries" <<<"$verbose" || { echo "$name: not read as FAT$bits"; bad=$((bad + 1)); }
  grep -q "^ *$total sectors total" <<<"$verbose" || { echo "$name: total sectors differ from $total"; bad=$((bad + 1)); }
  checked=$((checked + 1))
  rm -f "$img"
done <"$fixtures/grid/plan.txt"
echo "checked $checked images, $refused layouts refused, $bad problems"
[ "$checked" -ge 150 ] && [ "$bad" -eq 0 ]
