#!/usr/bin/env bash
# Takes down what a killed test or fixture builder left behind under the given folders: every mount
# whose mount point or source lies there (or whose source is a loop device of a file there), the
# deepest first, then those loop devices. A FUSE daemon ends with its mount. Harmless when nothing
# is left; prints one line per thing it took down.
#
#   release-mounts.sh FOLDER...
set -uo pipefail
. "$(dirname "$0")/nap.sh"

dirs=()
for d in "$@"; do
  dirs+=("$(realpath -m "$d")")
done
[ ${#dirs[@]} -gt 0 ] || exit 0

under() {
  local p=$1 d
  for d in "${dirs[@]}"; do
    [[ $p == "$d" || $p == "$d"/* ]] && return 0
  done
  return 1
}

# Each loop device of a file under the folders, held open from here on: a device held stays attached
# (a detach only marks it to go with its last holder), so it cannot change hands while its mounts are
# taken down and it is detached. Once held, its file is looked up again: between the listing and the
# open, its own clean-up may have freed it and another program attached it.
declare -A loops=()
while read -r dev file; do
  file=${file% (deleted)}
  [ -n "$file" ] && under "$file" || continue
  { exec {fd}<"$dev"; } 2>/dev/null || continue
  back=$(losetup -n -O BACK-FILE "$dev" 2>/dev/null) seq=
  if [ -n "$back" ] && under "${back% (deleted)}"; then
    { read -r seq <"/sys/block/${dev#/dev/}/diskseq"; } 2>/dev/null
    loops[$dev]="$fd $seq"
  else
    exec {fd}<&-
  fi
done < <(losetup -n -O NAME,BACK-FILE -l 2>/dev/null)

# /proc/mounts writes a blank, tab, line break and backslash in a path as octal escapes.
unescape() {
  local s=${1//\\040/ }
  s=${s//\\011/$'\t'}
  s=${s//\\012/$'\n'}
  printf '%s' "${s//\\134/\\}"
}
targets=()
while read -r src tgt _; do
  src=$(unescape "$src") tgt=$(unescape "$tgt")
  if under "$tgt" || under "$src" || [ -n "${loops[$src]+set}" ]; then
    targets+=("$tgt")
  fi
done </proc/mounts

if [ ${#targets[@]} -gt 0 ]; then
  while IFS= read -r t; do
    echo "release-mounts: unmounting $t"
    umount "$t" 2>/dev/null || fusermount -uz "$t" 2>/dev/null || umount -l "$t" 2>/dev/null || true
  done < <(printf '%s\n' "${targets[@]}" | awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-)
fi

# Each goes once this script and a FUSE daemon that may still be ending have let go of it; the
# script waits a while for that (the device's sequence number changes when it goes).
for dev in "${!loops[@]}"; do
  echo "release-mounts: detaching $dev"
  losetup -d "$dev" 2>/dev/null
  read -r fd seq <<<"${loops[$dev]}"
  exec {fd}<&-
  for _ in {1..50}; do
    now=
    { read -r now <"/sys/block/${dev#/dev/}/diskseq"; } 2>/dev/null
    [ -n "$seq" ] && [ "$now" = "$seq" ] || break
    nap 0.1
  done
done
exit 0
