#!/usr/bin/env bash
# Shows a partition of a disk image as a drive letter of the sandbox Wine prefix, through FUSE:
# ntfs-3g for NTFS, fusefat for FAT12/16/32, exfat-fuse for exFAT, on a loop device that covers
# just the partition.
#
#   tools/mount-volume.sh mount IMAGE OFFSET LENGTH LETTER [--rw]
#   tools/mount-volume.sh unmount LETTER
#
# OFFSET and LENGTH are bytes. Read-only unless --rw. The mount point lives in the run's temporary
# folder (beside WINEPREFIX) and the letter is a link in the prefix's dosdevices; unmount undoes
# both and frees the loop device. Needs root (loop devices) and a prefix from wine-prefix.sh.
set -euo pipefail

: "${WINEPREFIX:?set WINEPREFIX to the sandbox prefix (tools/wine-prefix.sh)}"
[ -f "$WINEPREFIX/.zerk-sandbox" ] || { echo "mount-volume: $WINEPREFIX is not a sandbox prefix" >&2; exit 2; }
run=$(dirname "$WINEPREFIX")

usage() { echo "usage: $0 mount IMAGE OFFSET LENGTH LETTER [--rw] | unmount LETTER" >&2; exit 2; }

letter_of() {
  local l=${1,,}
  [[ $l =~ ^[a-z]$ ]] || { echo "mount-volume: one drive letter expected, got '$1'" >&2; exit 2; }
  case $l in c|p|t) echo "mount-volume: $l: belongs to the prefix" >&2; exit 2 ;; esac
  printf '%s' "$l"
}

unmount_letter() {
  local l mnt
  l=$(letter_of "$1")
  mnt=$run/volume-$l
  if mountpoint -q "$mnt" 2>/dev/null; then
    fusermount -u "$mnt" 2>/dev/null || fusermount -uz "$mnt"
  fi
  if [ -f "$mnt.loop" ]; then
    losetup -d "$(cat "$mnt.loop")" 2>/dev/null || true
    rm -f "$mnt.loop"
  fi
  rm -f "$WINEPREFIX/dosdevices/$l:"
  rmdir "$mnt" 2>/dev/null || true
}

case ${1:-} in
  mount)
    [ $# -ge 5 ] || usage
    image=$2 offset=$3 length=$4
    l=$(letter_of "$5")
    rw=no
    [ "${6:-}" = --rw ] && rw=yes
    [ -f "$image" ] || { echo "mount-volume: no image $image" >&2; exit 2; }
    mnt=$run/volume-$l
    unmount_letter "$l"
    mkdir -p "$mnt"
    ro=(-r)
    [ $rw = yes ] && ro=()
    loop=$(losetup -f --show "${ro[@]}" -o "$offset" --sizelimit "$length" "$image")
    echo "$loop" > "$mnt.loop"
    boot=$(dd if="$loop" bs=512 count=1 status=none | od -An -c | tr -d ' \n')
    opts=()
    [ $rw = no ] && opts=(-o ro)
    # The FUSE daemons stay behind: none may keep the caller's output open (ctest would wait for it).
    case $boot in
      *NTFS*) ntfs-3g "${opts[@]}" "$loop" "$mnt" </dev/null >/dev/null 2>&1 ;;
      *EXFAT*) mount.exfat-fuse "${opts[@]}" "$loop" "$mnt" </dev/null >/dev/null 2>&1 ;;
      # fusefat calls its writing experimental and wants that said.
      *FAT1[26]* | *FAT32*)
        [ $rw = yes ] && opts=(-o rw+)
        fusefat "${opts[@]}" "$loop" "$mnt" </dev/null >/dev/null 2>&1 ;;
      *) unmount_letter "$l"; echo "mount-volume: no NTFS, FAT or exFAT at $offset of $image" >&2; exit 1 ;;
    esac || { unmount_letter "$l"; echo "mount-volume: mounting failed" >&2; exit 1; }
    ln -sfn "$mnt" "$WINEPREFIX/dosdevices/$l:"
    ;;
  unmount)
    [ $# -ge 2 ] || usage
    unmount_letter "$2"
    ;;
  *) usage ;;
esac
