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

# Each device with its disk sequence number, which changes when it is detached: one that its own
# clean-up freed meanwhile may be another program's by now.
declare -A loops=()
while read -r dev file; do
  file=${file% (deleted)}
  if [ -n "$file" ] && under "$file"; then
    loops[$dev]=
    { read -r "loops[$dev]" <"/sys/block/${dev#/dev/}/diskseq"; } 2>/dev/null
  fi
done < <(losetup -n -O NAME,BACK-FILE -l 2>/dev/null)
same_attach() {  # device
  local now=
  [ -n "${loops[$1]}" ] || return 0
  { read -r now <"/sys/block/${1#/dev/}/diskseq"; } 2>/dev/null
  [ "$now" = "${loops[$1]}" ]
}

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

for dev in "${!loops[@]}"; do
  echo "release-mounts: detaching $dev"
  # A FUSE daemon that was just unmounted may still hold the device for a moment.
  for _ in {1..50}; do
    same_attach "$dev" || break
    losetup -d "$dev" 2>/dev/null && break
    nap 0.1
  done
done
exit 0
