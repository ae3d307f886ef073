#!/usr/bin/env bash
# Partitions of disk images as drive letters of the sandbox Wine prefix, through FUSE (ntfs-3g for
# NTFS, fusefat for FAT12/16/32, exfat-fuse for exFAT) on a loop device that covers just the
# partition; and the helper that takes such a mount down and puts it back when the device emulator
# locks and unlocks the volume (emu/README.md, `mounted`).
#
#   fusevolume.sh mount IMAGE OFFSET LENGTH LETTER [--rw]     mount and link X: (file system from the boot sector)
#   fusevolume.sh unmount LETTER                              undo `mount`; harmless when nothing is mounted
#   fusevolume.sh add CONTROL LETTER IMAGE OFFSET LENGTH FS [LETTER IMAGE OFFSET LENGTH FS]...
#                                                             mount and link X: (FS: ntfs, fat, exfat, each or -ro)
#   fusevolume.sh serve CONTROL                               answer the emulator's requests (loops)
#   fusevolume.sh remove-all CONTROL                          unmount every letter of CONTROL
#
# CONTROL is a folder of the run (the bench's `mount-control`); `mount` uses VOLUMES (the folder
# `volumes` beside the run's prefix, `volumes-NAME` beside another prefix NAME) and mounts on
# `volume-x` in it. A control folder keeps per letter X the settings X.conf (image, offset, length,
# file system, mount point), the FUSE daemon's pid X.pid and its loop device X.loop (with the
# attach's disk sequence number). Requests are files X.req holding "unmount" or "mount"; the answer
# X.ans holds a Win32 code: 0, or 5 when the mount is busy (a file on it is open), as Windows
# answers a lock. A read-only volume's daemon stays through a lock (nothing it does can race a raw
# write): its mount point is bound to X.mnt.ro first, so the unmount of X.mnt still tells busy from
# free, and the mount binds it back. OFFSET and LENGTH are bytes. Drive letters of a prefix are
# global: callers that share one serialise (tools/baycopy.sh takes a lock file of the prefix). C:, P:
# and T: belong to the prefix and are refused. Needs root and a prefix made by
# tools/lib/wine-prefix.sh (WINEPREFIX set).
# Every process started costs tens of milliseconds of processor on some of our machines and each
# baycopy.sh run calls this script many times: what the shell can do itself, it does.
set -uo pipefail
here=${BASH_SOURCE[0]%/*}
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
. "$here/nap.sh"

die() { echo "fusevolume: $*" >&2; exit 2; }

letter_of() {  # X or x -> X, in `x`
  x=${1^^}
  [[ $x =~ ^[A-Z]$ ]] || die "one drive letter expected, got '$1'"
  case $x in C|P|T) die "$x: belongs to the prefix" ;; esac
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

# Whether DIR (a path with no link in it) is a mount point, from the mount table: no process, and
# no look at the folder itself that a hung daemon could hold up. The table writes a blank, tab, line
# break and backslash in a path as octal escapes.
mounted() {  # dir
  local want=${1//\\/\\134} point _
  want=${want// /\\040} want=${want//$'\t'/\\011} want=${want//$'\n'/\\012}
  while read -r _ _ _ _ point _; do
    [ "$point" != "$want" ] || return 0
  done </proc/self/mountinfo
  return 1
}

# The folder DIR with every link resolved, in `real` (mountinfo names mount points so).
realdir() { local back=$PWD; cd -P -- "$1" && real=$PWD && cd -- "$back"; }

# fusefat takes a FAT32 free count of 0xFFFFFFFF ("unknown") for a number and counts from it, so
# after a write it leaves 0xFFFFFFxx or a small wrapped value that fsck.fat calls wrong; Windows'
# driver works out the real count instead. Where the count was unknown when the volume was mounted
# read-write, it is put back to unknown once fusefat has gone. Prints the byte offset of the free
# count in DEVICE when it is unknown now, nothing otherwise.
unknown_free_count_at() {  # device
  local b f bps fat16 info fsinfo
  # The boot sector's first 50 bytes: bytes per sector at 11, the FAT12/16 FAT size at 22 (0 on
  # FAT32), the FSInfo sector at 48 (all little-endian).
  b=($(od -An -tu1 -N 50 "$1"))
  [ ${#b[@]} = 50 ] || return 0
  bps=$((b[11] | b[12] << 8)) fat16=$((b[22] | b[23] << 8)) info=$((b[48] | b[49] << 8))
  [ $fat16 = 0 ] && [ $info != 0 ] && [ $info != 65535 ] || return 0
  fsinfo=$((bps * info))
  # The FSInfo's second signature (484) and its free count (488).
  f=($(od -An -tx1 -j $((fsinfo + 484)) -N 8 "$1"))
  [ "${f[*]:0:4}" = "72 72 41 61" ] && [ "${f[*]:4:4}" = "ff ff ff ff" ] || return 0
  echo $((fsinfo + 488))
}

# Whether LOOP is still the attach numbered SEQ (the kernel's disk sequence number, new with every
# attach and detach). Without a number (a kernel that keeps none) the device is taken as it stands.
ours() {  # loop seq
  local now=
  [ -n "$2" ] || return 0
  { read -r now <"/sys/block/${1#/dev/}/diskseq"; } 2>/dev/null
  [ "$now" = "$2" ]
}

# Puts the unknown free count back (at byte AT, when given), flushes and detaches LOOP, only while it
# is still the attach numbered SEQ: one that went free meanwhile (its daemon gone, its detach done by
# an earlier call) may be another program's by now. It is held open from the check on: a device held
# stays attached (a detach only marks it to go with its last holder), so it cannot change hands
# between the check and the writes; it goes when this lets go of it.
release_device() {  # loop seq [at]
  local pin
  { exec {pin}<"$1"; } 2>/dev/null || return 0
  if ours "$1" "$2"; then
    [ -z "${3:-}" ] || printf '\377\377\377\377' | dd of="$1" bs=1 seek="$3" conv=notrunc status=none || true
    blockdev --flushbufs "$1" 2>/dev/null || true
    losetup -d "$1" 2>/dev/null || true
  else
    echo "fusevolume: $1 is another attach by now; left alone" >&2
  fi
  exec {pin}<&-
}

# The daemons run in the foreground form in the background, so their pid is known and unmounting
# can wait for their last writes; none keeps the caller's output open (ctest would wait for it).
mount_letter() {  # control letter
  local c=$1 x=$2 image offset length fs dir loop seq pid link
  read -r image offset length fs dir <"$c/$x.conf"
  link=$WINEPREFIX/dosdevices/${x,,}:
  # A read-only volume kept through a lock (unmount_letter keep) only needs its mount point back.
  if [[ $fs == *-ro ]] && mounted "$dir.ro"; then
    mounted "$dir" || mount --bind "$dir.ro" "$dir" 2>/dev/null || return 1
    [ "$link" -ef "$dir" ] || ln -sfn "$dir" "$link"
    return 0
  fi
  local ro=()
  if [[ $fs == *-ro ]]; then
    ro=(-r)
    [ -d "$dir.ro" ] || mkdir -p "$dir" "$dir.ro"
  else
    [ -d "$dir" ] || mkdir -p "$dir"
  fi
  # A daemon that ends before its mount appears is started once more on a new device, and the
  # test command's summary names it (ZERK_MOUNT_RETRIES); its words go to the caller's output.
  local try why ended
  for try in 1 2; do
    loop=$(losetup -f --show "${ro[@]}" -o "$offset" --sizelimit "$length" "$image") || return 1
    seq= pid=
    { read -r seq <"/sys/block/${loop#/dev/}/diskseq"; } 2>/dev/null
    echo "$loop $seq" >"$c/$x.loop"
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
      *) losetup -d "$loop"; : >"$c/$x.loop"; return 1 ;;
    esac
    # A daemon that has said it mounted the volume was seen to take over 10 s for the mount to appear
    # on a machine whose disks were busy with other work: it gets a minute while it runs.
    for _ in {1..1200}; do
      mounted "$dir" && break
      [ -z "$pid" ] || running "$pid" || break
      nap 0.05
    done
    mounted "$dir" && break
    why="no mount after 60 s" ended=
    if [ -n "$pid" ] && ! running "$pid"; then
      wait "$pid"
      why="${fs%-ro} daemon ended with $? before mounting" ended=yes
    fi
    why+=" on $loop (backed by '$(losetup -n -O BACK-FILE "$loop" 2>&1)'): $(tr '\n' ' ' <"$c/$x.log" 2>/dev/null)"
    [ -z "$pid" ] || ! running "$pid" || kill "$pid" 2>/dev/null
    release_device "$loop" "$seq"
    : >"$c/$x.loop"
    echo "fusevolume: $x: ${image##*/} at $offset: $why" >&2
    [ "$try" = 1 ] && [ -n "$ended" ] || return 1
    [ -z "${ZERK_MOUNT_RETRIES:-}" ] || printf '%s\t%s\n' "${image##*/}" "${why:0:160}" >>"$ZERK_MOUNT_RETRIES"
  done
  [ -n "$pid" ] || pid=$(pgrep -n -f "mount.exfat-fuse.* $loop $dir\$" || true)
  echo "$pid" >"$c/$x.pid"
  [ "$link" -ef "$dir" ] || ln -sfn "$dir" "$link"
}

# HOW: full (default) takes the mount down and ends its daemon, failing when busy; lazy does so even
# when busy (detaching the mount); keep leaves a read-only volume's daemon running, its mount
# point bound to DIR.ro, and takes down only DIR (busy as the full form would be).
unmount_letter() {  # control letter [full|lazy|keep] -> 0, or 1 when busy (never with lazy)
  local c=$1 x=$2 how=${3:-full} dir= fs= pid= loop= seq= at= rest point
  [ -f "$c/$x.conf" ] && read -r rest rest rest fs dir <"$c/$x.conf"
  [ -n "$dir" ] || return 0
  if [ "$how" = keep ] && [[ $fs == *-ro ]] && mounted "$dir" &&
     { mounted "$dir.ro" || mount --bind "$dir" "$dir.ro" 2>/dev/null; }; then
    umount "$dir" 2>/dev/null
    return
  fi
  for point in "$dir" "$dir.ro"; do
    mounted "$point" || continue
    if ! umount "$point" 2>/dev/null; then
      [ "$how" = lazy ] || return 1
      umount -l "$point" 2>/dev/null || true
    fi
  done
  { read -r pid <"$c/$x.pid"; } 2>/dev/null
  # The daemon writes its last blocks while it exits.
  for _ in {1..400}; do
    running "$pid" || break
    nap 0.025
  done
  { read -r loop seq <"$c/$x.loop"; } 2>/dev/null
  if [ -n "$loop" ]; then
    { read -r at <"$c/$x.fsinfo"; } 2>/dev/null
    release_device "$loop" "$seq" "$at"
    [ -z "$at" ] || : >"$c/$x.fsinfo"
    : >"$c/$x.loop"
  fi
  return 0
}

# Takes the letter away altogether: mount, loop device, link, settings and an emptied mount point.
# The files and folders to remove go into `gone` and `gone_dirs`, for one rm and one rmdir.
remove_letter() {  # control letter
  local c=$1 x=$2 dir= rest
  [ -f "$c/$x.conf" ] && read -r rest rest rest rest dir <"$c/$x.conf"
  unmount_letter "$c" "$x" lazy
  [ -z "${WINEPREFIX:-}" ] || gone+=("$WINEPREFIX/dosdevices/${x,,}:")
  gone+=("$c/$x.conf" "$c/$x.pid" "$c/$x.log" "$c/$x.loop" "$c/$x.fsinfo" "$c/$x.req")
  [ -z "$dir" ] || gone_dirs+=("$dir" "$dir.ro")
}
gone=()
gone_dirs=()
remove_gone() {
  [ ${#gone[@]} = 0 ] || rm -f "${gone[@]}"
  [ ${#gone_dirs[@]} = 0 ] || rmdir "${gone_dirs[@]}" 2>/dev/null
  gone=() gone_dirs=()
}

# Written in place: the emulator takes an answer only once it ends with its line break.
answer() {  # control letter code
  echo "$3" >"$1/$2.ans"
}

# The control folder of `mount`: volumes beside the run's sandbox prefix, volumes-NAME beside any
# other (the window tests' prefixes), so that prefixes that use one letter at once stay apart.
volumes_of_prefix() {
  local name=${WINEPREFIX%/} run
  run=${name%/*}
  name=${name##*/}
  if [ "$name" = prefix ]; then echo "$run/volumes"; else echo "$run/volumes-$name"; fi
}

sandbox() {
  : "${WINEPREFIX:?set WINEPREFIX to the sandbox prefix (tools/lib/wine-prefix.sh)}"
  [ -f "$WINEPREFIX/.zerk-sandbox" ] || die "$WINEPREFIX is not a sandbox prefix"
}

case ${1:-} in
  mount)
    [ $# -ge 5 ] && [ $# -le 6 ] || die "mount IMAGE OFFSET LENGTH LETTER [--rw]"
    sandbox
    letter_of "$5"
    c=$(volumes_of_prefix)
    [ -f "$2" ] || die "no image $2"
    rw=no
    case ${6:-} in --rw) rw=yes ;; "") ;; *) die "mount IMAGE OFFSET LENGTH LETTER [--rw]" ;; esac
    fs=$(detect_fs "$2" "$3")
    [ -n "$fs" ] || { echo "fusevolume: no NTFS, FAT or exFAT at $3 of $2" >&2; exit 1; }
    [ $rw = yes ] || fs=$fs-ro
    mkdir -p "$c" && realdir "$c" && c=$real || exit 2
    remove_letter "$c" "$x"
    remove_gone
    echo "$(realpath "$2") $3 $4 $fs $c/volume-${x,,}" >"$c/$x.conf"
    mount_letter "$c" "$x" || { remove_letter "$c" "$x"; remove_gone; echo "fusevolume: mounting failed" >&2; exit 1; }
    ;;
  unmount)
    [ $# -eq 2 ] || die "unmount LETTER"
    sandbox
    letter_of "$2"
    remove_letter "$(volumes_of_prefix)" "$x"
    remove_gone
    ;;
  add)
    [ $# -ge 7 ] && [ $(($# % 5)) = 2 ] || die "add CONTROL LETTER IMAGE OFFSET LENGTH FS [LETTER IMAGE OFFSET LENGTH FS]..."
    sandbox
    c=$2
    shift 2
    { [ -d "$c" ] || mkdir -p "$c"; } && realdir "$c" && c=$real || exit 2
    while [ $# -gt 0 ]; do
      letter_of "$1"
      image=$2
      [[ $image == /* ]] || image=$PWD/$image
      echo "$image $3 $4 $5 $c/$x.mnt" >"$c/$x.conf"
      mount_letter "$c" "$x" || die "mounting $2 as $x: failed"
      shift 5
    done
    ;;
  serve)
    [ $# -eq 2 ] || die "serve CONTROL"
    sandbox
    c=$2
    # A request is taken by emptying its file: the emulator puts the next one in its place (a
    # rename) only once it has the answer.
    while [ ! -e "$c/stop" ]; do
      for req in "$c"/?.req; do
        [ -s "$req" ] || continue
        x=${req##*/} x=${x%.req} verb=
        read -r verb <"$req"
        : >"$req"
        case $verb in
          unmount) if unmount_letter "$c" "$x" keep; then answer "$c" "$x" 0; else answer "$c" "$x" 5; fi ;;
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
    : >"$c/stop"
    for conf in "$c"/?.conf; do
      [ -e "$conf" ] || continue
      x=${conf##*/} x=${x%.conf}
      for _ in {1..100}; do unmount_letter "$c" "$x" && break; nap 0.1; done
      remove_letter "$c" "$x"
    done
    remove_gone
    ;;
  *) die "usage: mount|unmount|add|serve|remove-all (see the script's header)" ;;
esac
