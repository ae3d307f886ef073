#!/usr/bin/env bash
# Partitions of disk images as drive letters of the sandbox Wine prefix, through FUSE (ntfs-3g for
# NTFS, fusefat for FAT12/16/32, exfat-fuse for exFAT) on a loop device that covers just the
# partition; and the helper that takes such a mount down and puts it back when the device emulator
# locks and unlocks the volume (emu/README.md, `mounted`).
#
#   fusevolume.sh mount IMAGE OFFSET LENGTH LETTER [--rw]     mount and link X: (file system from the boot sector)
#   fusevolume.sh unmount LETTER                              undo `mount`; harmless when nothing is mounted
#   fusevolume.sh add CONTROL LETTER IMAGE OFFSET LENGTH FS   mount and link X: (FS: ntfs, fat, exfat, each or -ro)
#   fusevolume.sh serve CONTROL                               answer the emulator's requests (loops)
#   fusevolume.sh remove-all CONTROL                          unmount every letter of CONTROL
#
# CONTROL is a folder of the run (the bench's `mount-control`); `mount` uses VOLUMES (the folder
# `volumes` beside the run's prefix, `volumes-NAME` beside another prefix NAME) and mounts on
# `volume-x` in it. A control folder keeps per
# letter X the settings X.conf (image, offset, length, file system, mount point), the FUSE daemon's
# pid X.pid and its loop device X.loop. Requests are files X.req holding "unmount" or "mount"; the
# answer X.ans holds a Win32 code: 0, or 5 when the mount is busy (a file on it is open), as Windows
# answers a lock. OFFSET and LENGTH are bytes. Drive letters of a prefix are global: callers that
# share one serialise (tools/baycopy.sh takes a lock file in the prefix). C:, P: and T: belong to the
# prefix and are refused. Needs root and a prefix made by tools/lib/wine-prefix.sh (WINEPREFIX set).
set -uo pipefail
. "$(dirname "$0")/nap.sh"

die() { echo "fusevolume: $*" >&2; exit 2; }

letter_of() {  # X or x -> X
  local l=${1^^}
  [[ $l =~ ^[A-Z]$ ]] || die "one drive letter expected, got '$1'"
  case $l in C|P|T) die "$l: belongs to the prefix" ;; esac
  printf '%s' "$l"
}

# The file system at OFFSET of IMAGE from its boot sector: ntfs, fat, exfat, or nothing.
detect_fs() {  # image offset
  local boot
  boot=$(dd if="$1" bs=512 count=1 skip="$2" iflag=skip_bytes status=none | od -An -c | tr -d ' \n')
  case $boot in
    *NTFS*) echo ntfs ;;
    *EXFAT*) echo exfat ;;
    *FAT1[26]* | *FAT32*) echo fat ;;
  esac
}

# A daemon still running: an ended one whose parent has not reaped it yet (a zombie, as daemons
# started by another helper call become under a subreaper) has ended.
running() {  # pid
  local stat
  [ -n "$1" ] && read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# fusefat takes a FAT32 free count of 0xFFFFFFFF ("unknown") for a number and counts from it, so
# after a write it leaves 0xFFFFFFxx or a small wrapped value that fsck.fat calls wrong; Windows'
# driver works out the real count instead. Where the count was unknown when the volume was mounted
# read-write, it is put back to unknown once fusefat has gone. Prints the byte offset of the free
# count in DEVICE when it is unknown now, nothing otherwise.
unknown_free_count_at() {  # device
  local boot fsinfo
  boot=($(od -An -tu2 -j 11 -N 2 "$1") $(od -An -tu2 -j 22 -N 2 "$1") $(od -An -tu2 -j 48 -N 2 "$1"))
  [ ${#boot[@]} = 3 ] && [ "${boot[1]}" = 0 ] && [ "${boot[2]}" != 0 ] && [ "${boot[2]}" != 65535 ] || return 0
  fsinfo=$((boot[0] * boot[2]))
  [ "$(od -An -tx1 -j $((fsinfo + 484)) -N 4 "$1" | tr -d ' \n')" = 72724161 ] || return 0
  [ "$(od -An -tx1 -j $((fsinfo + 488)) -N 4 "$1" | tr -d ' \n')" = ffffffff ] || return 0
  echo $((fsinfo + 488))
}

# The daemons run in the foreground form in the background, so their pid is known and unmounting
# can wait for their last writes; none keeps the caller's output open (ctest would wait for it).
mount_letter() {  # control letter
  local c=$1 x=$2 image offset length fs dir loop pid=
  read -r image offset length fs dir <"$c/$x.conf"
  mkdir -p "$dir"
  local ro=()
  [[ $fs == *-ro ]] && ro=(-r)
  loop=$(losetup -f --show "${ro[@]}" -o "$offset" --sizelimit "$length" "$image") || return 1
  echo "$loop" >"$c/$x.loop"
  case $fs in
    ntfs) ntfs-3g -o no_detach "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 & pid=$! ;;
    ntfs-ro) ntfs-3g -o no_detach,ro "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 & pid=$! ;;
    # fusefat calls its writing experimental and wants that said.
    fat) unknown_free_count_at "$loop" >"$c/$x.fsinfo"
         fusefat -f -o rw+ "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 & pid=$! ;;
    fat-ro) fusefat -f -o ro "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 & pid=$! ;;
    # exfat-fuse has no plain foreground form: it detaches, and its pid is looked up once mounted.
    exfat) mount.exfat-fuse "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 ;;
    exfat-ro) mount.exfat-fuse -o ro "$loop" "$dir" </dev/null >"$c/$x.log" 2>&1 ;;
    *) losetup -d "$loop"; rm -f "$c/$x.loop"; return 1 ;;
  esac
  for _ in {1..200}; do
    mountpoint -q "$dir" && break
    [ -z "$pid" ] || running "$pid" || break
    nap 0.05
  done
  if ! mountpoint -q "$dir"; then
    losetup -d "$loop"
    rm -f "$c/$x.loop"
    return 1
  fi
  [ -n "$pid" ] || pid=$(pgrep -n -f "mount.exfat-fuse.* $loop $dir\$" || true)
  echo "$pid" >"$c/$x.pid"
  ln -sfn "$dir" "$WINEPREFIX/dosdevices/${x,,}:"
}

unmount_letter() {  # control letter [lazy] -> 0, or 1 when busy (never with lazy)
  local c=$1 x=$2 lazy=${3:-} dir= pid loop rest at
  [ -f "$c/$x.conf" ] && read -r rest rest rest rest dir <"$c/$x.conf"
  if [ -n "$dir" ] && mountpoint -q "$dir"; then
    if ! umount "$dir" 2>/dev/null; then
      [ -n "$lazy" ] || return 1
      umount -l "$dir" 2>/dev/null || true
    fi
  fi
  pid=$(cat "$c/$x.pid" 2>/dev/null || true)
  # The daemon writes its last blocks while it exits.
  for _ in {1..400}; do
    running "$pid" || break
    nap 0.025
  done
  loop=$(cat "$c/$x.loop" 2>/dev/null || true)
  if [ -n "$loop" ]; then
    at=$(cat "$c/$x.fsinfo" 2>/dev/null || true)
    [ -z "$at" ] || printf '\377\377\377\377' | dd of="$loop" bs=1 seek="$at" conv=notrunc status=none || true
    rm -f "$c/$x.fsinfo"
    blockdev --flushbufs "$loop" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
    rm -f "$c/$x.loop"
  fi
  return 0
}

# Takes the letter away altogether: mount, loop device, link, settings and an emptied mount point.
remove_letter() {  # control letter
  local c=$1 x=$2 dir= rest
  [ -f "$c/$x.conf" ] && read -r rest rest rest rest dir <"$c/$x.conf"
  unmount_letter "$c" "$x" lazy
  [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/${x,,}:"
  rm -f "$c/$x.conf" "$c/$x.pid" "$c/$x.log"
  [ -z "$dir" ] || rmdir "$dir" 2>/dev/null || true
}

answer() {  # control letter code
  echo "$3" >"$1/$2.ans.tmp" && mv -f "$1/$2.ans.tmp" "$1/$2.ans"
}

# The control folder of `mount`: volumes beside the run's sandbox prefix, volumes-NAME beside any
# other (the window tests' prefixes), so that prefixes that use one letter at once stay apart.
volumes_of_prefix() {
  local name=${WINEPREFIX%/}
  name=${name##*/}
  if [ "$name" = prefix ]; then echo "$(dirname "$WINEPREFIX")/volumes"; else echo "$(dirname "$WINEPREFIX")/volumes-$name"; fi
}

sandbox() {
  : "${WINEPREFIX:?set WINEPREFIX to the sandbox prefix (tools/lib/wine-prefix.sh)}"
  [ -f "$WINEPREFIX/.zerk-sandbox" ] || die "$WINEPREFIX is not a sandbox prefix"
}

case ${1:-} in
  mount)
    [ $# -ge 5 ] && [ $# -le 6 ] || die "mount IMAGE OFFSET LENGTH LETTER [--rw]"
    sandbox
    c=$(volumes_of_prefix) x=$(letter_of "$5") || exit 2
    [ -f "$2" ] || die "no image $2"
    rw=no
    case ${6:-} in --rw) rw=yes ;; "") ;; *) die "mount IMAGE OFFSET LENGTH LETTER [--rw]" ;; esac
    fs=$(detect_fs "$2" "$3")
    [ -n "$fs" ] || { echo "fusevolume: no NTFS, FAT or exFAT at $3 of $2" >&2; exit 1; }
    [ $rw = yes ] || fs=$fs-ro
    mkdir -p "$c"
    remove_letter "$c" "$x"
    echo "$(realpath "$2") $3 $4 $fs $c/volume-${x,,}" >"$c/$x.conf"
    mount_letter "$c" "$x" || { remove_letter "$c" "$x"; echo "fusevolume: mounting failed" >&2; exit 1; }
    ;;
  unmount)
    [ $# -eq 2 ] || die "unmount LETTER"
    sandbox
    x=$(letter_of "$2") || exit 2
    remove_letter "$(volumes_of_prefix)" "$x"
    ;;
  add)
    [ $# -eq 7 ] || die "add CONTROL LETTER IMAGE OFFSET LENGTH FS"
    sandbox
    c=$2 x=$(letter_of "$3") || exit 2
    mkdir -p "$c"
    echo "$(realpath "$4") $5 $6 $7 $c/$x.mnt" >"$c/$x.conf"
    mount_letter "$c" "$x" || die "mounting $4 as $x: failed"
    ;;
  serve)
    [ $# -eq 2 ] || die "serve CONTROL"
    sandbox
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
      nap 0.02
    done
    ;;
  remove-all)
    [ $# -eq 2 ] || die "remove-all CONTROL"
    c=$2
    [ -d "$c" ] || exit 0
    touch "$c/stop"
    for conf in "$c"/?.conf; do
      [ -e "$conf" ] || continue
      x=$(basename "$conf" .conf)
      for _ in {1..100}; do unmount_letter "$c" "$x" && break; nap 0.1; done
      remove_letter "$c" "$x"
    done
    ;;
  *) die "usage: mount|unmount|add|serve|remove-all (see the script's header)" ;;
esac
