#!/usr/bin/env bash
# Partitions of disk images as drive letters of the sandbox Wine prefix, through FUSE (ntfs-3g for
# NTFS, fusefat for FAT) on a loop device, and the helper that takes such a mount down and puts it
# back when the device emulator locks and unlocks the volume (emu/README.md, `mounted`).
#
#   fusevolume.sh add CONTROL LETTER IMAGE OFFSET LENGTH FS   mount and link X: (FS: ntfs, fat, ntfs-ro, fat-ro)
#   fusevolume.sh serve CONTROL                               answer the emulator's requests (loops)
#   fusevolume.sh remove-all CONTROL                          unmount every letter of CONTROL
#
# CONTROL is a folder of the run (the bench's `mount-control`); it keeps per letter X the mount
# point X.mnt, the settings X.conf, the FUSE daemon's pid X.pid and its loop device X.loop.
# Requests are files X.req holding "unmount" or "mount"; the answer X.ans holds a Win32 code:
# 0, or 5 when the mount is busy (a file on it is open), as Windows answers a lock.
# WINEPREFIX must name the sandbox prefix (tools/wine-prefix.sh).
set -uo pipefail

die() { echo "fusevolume: $*" >&2; exit 2; }

mount_letter() {  # control letter
  local c=$1 x=$2 image offset length fs loop dir pid
  read -r image offset length fs <"$c/$x.conf"
  dir=$c/$x.mnt
  mkdir -p "$dir"
  local ro=()
  [[ $fs == *-ro ]] && ro=(-r)
  loop=$(losetup -f --show "${ro[@]}" -o "$offset" --sizelimit "$length" "$image") || return 1
  echo "$loop" >"$c/$x.loop"
  case $fs in
    ntfs) ntfs-3g -o no_detach "$loop" "$dir" >"$c/$x.log" 2>&1 & pid=$! ;;
    ntfs-ro) ntfs-3g -o no_detach,ro "$loop" "$dir" >"$c/$x.log" 2>&1 & pid=$! ;;
    fat) fusefat -f -o rw+ "$loop" "$dir" >"$c/$x.log" 2>&1 & pid=$! ;;
    fat-ro) fusefat -f -o ro "$loop" "$dir" >"$c/$x.log" 2>&1 & pid=$! ;;
    *) losetup -d "$loop"; return 1 ;;
  esac
  echo "$pid" >"$c/$x.pid"
  for _ in $(seq 200); do
    mountpoint -q "$dir" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  mountpoint -q "$dir" || { losetup -d "$loop"; return 1; }
  ln -sfn "$dir" "$WINEPREFIX/dosdevices/${x,,}:"
}

unmount_letter() {  # control letter -> 0, or 1 when busy
  local c=$1 x=$2 dir=$1/$2.mnt pid loop
  if mountpoint -q "$dir"; then
    umount "$dir" 2>/dev/null || return 1
  fi
  pid=$(cat "$c/$x.pid" 2>/dev/null || true)
  # The daemon writes its last blocks while it exits.
  for _ in $(seq 400); do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
    sleep 0.025
  done
  loop=$(cat "$c/$x.loop" 2>/dev/null || true)
  if [ -n "$loop" ]; then
    blockdev --flushbufs "$loop" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
    rm -f "$c/$x.loop"
  fi
  return 0
}

answer() {  # control letter code
  echo "$3" >"$1/$2.ans.tmp" && mv -f "$1/$2.ans.tmp" "$1/$2.ans"
}

case ${1:-} in
  add)
    [ $# -eq 7 ] || die "add CONTROL LETTER IMAGE OFFSET LENGTH FS"
    : "${WINEPREFIX:?}"
    c=$2 x=${3^^}
    mkdir -p "$c"
    echo "$(realpath "$4") $5 $6 $7" >"$c/$x.conf"
    mount_letter "$c" "$x" || die "mounting $4 as $x: failed"
    ;;
  serve)
    [ $# -eq 2 ] || die "serve CONTROL"
    : "${WINEPREFIX:?}"
    c=$2
    while [ ! -e "$c/stop" ]; do
      for req in "$c"/?.req; do
        [ -e "$req" ] || continue
        x=$(basename "$req" .req)
        verb=$(cat "$req")
        rm -f "$req"
        case $verb in
          unmount) if unmount_letter "$c" "$x"; then answer "$c" "$x" 0; else answer "$c" "$x" 5; fi ;;
          mount) if mount_letter "$c" "$x"; then answer "$c" "$x" 0; else answer "$c" "$x" 31; fi ;;
          *) answer "$c" "$x" 1 ;;
        esac
      done
      sleep 0.02
    done
    ;;
  remove-all)
    [ $# -eq 2 ] || die "remove-all CONTROL"
    c=$2
    touch "$c/stop"
    for conf in "$c"/?.conf; do
      [ -e "$conf" ] || continue
      x=$(basename "$conf" .conf)
      for _ in $(seq 100); do unmount_letter "$c" "$x" && break; sleep 0.1; done
      [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/${x,,}:"
    done
    ;;
  *) die "usage: add|serve|remove-all" ;;
esac
