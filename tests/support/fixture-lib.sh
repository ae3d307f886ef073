# Shared steps of the fixture builders (sourced): the partition table, the file system in its place,
# the loop device and FUSE mount that fill one, and deterministic data. Needs root for the mounts.
#   fixture_begin OUT     OUT made, every mount, FUSE daemon and loop device left under it by a killed
#                         try taken down (tools/lib/release-mounts.sh); fx_tmp: a scratch folder in OUT,
#                         fx_mnt: a mount point under TMPDIR; both removed at exit with whatever is
#                         still mounted or attached (the builder's EXIT trap; fixture_end if it has its own)
#   fx_data BYTES SEED    BYTES deterministic bytes of the pattern SEED
#   fx_files DIR COUNT    a small tree of COUNT files of varied sizes, written by one process
#   fx_table IMG          the sfdisk script on standard input as IMG's table (512-byte sectors)
#   fx_gpt IMG ARGS...    sgdisk ARGS on IMG (its messages dropped)
#   fx_mbr_entry IMG SLOT TYPE START COUNT   a hand-written MBR entry (SLOT 0-3, not bootable, CHS all
#                         ones), for disks of 4096-byte sectors, which sfdisk counts in 512-byte ones
#   fx_mbr_seal IMG ID    the MBR's disk signature (8 hex digits as the bytes stand) and 55 AA
#   fx_parts IMG          "number start sectors" per partition of IMG's table, by sfdisk
#   fx_gpt_part IMG N     "start sectors" of GPT entry N, by sgdisk (nothing when there is none)
#   fx_place DISK PART START [SECTOR]   the file system image PART written into DISK at sector START
#   fx_attach PART [SECTOR]   a loop device of SECTOR-byte sectors (512) for PART: fx_dev, and
#                         fx_target the device, or PART itself when none is free and the sectors are 512
#   fx_attach_at IMG OFFSET [LENGTH]   a loop device (fx_dev) over LENGTH bytes of IMG from byte OFFSET
#                         (to its end without LENGTH): a partition formatted or mounted in its disk
#   fx_detach             fx_dev detached
#   fx_mount KIND PART [SECTOR]   PART (ntfs or exfat) mounted on fx_mnt through FUSE; exFAT through a
#                         loop device (fx_attach's, or one attached here): its driver mounts block
#                         devices only when run as root
#   fx_unmount            fx_mnt taken down and the loop device detached
#   fx_section KIND NAME [KEY=VALUE]...   a section "[KIND NAME]" of an emulator bench file
#                         (emu/README.md) with its "KEY = VALUE" lines; empty items are left out
#   fx_keys [KEY=VALUE]...   the same lines without a head (the rest of a section)
fx_lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$fx_lib_root/tools/lib/errtrap.sh"
fx_dev=
fx_target=
fx_tmp=
fx_mnt=

fixture_begin() {
  mkdir -p "$1"
  "$fx_lib_root/tools/lib/release-mounts.sh" "$1"
  fx_tmp=$(mktemp -d "$1/.build.XXXXXX")
  fx_mnt=$(mktemp -d -t fixture-mnt.XXXXXX)
  trap fixture_end EXIT
}
fixture_end() {
  fx_unmount 2>/dev/null || true
  [ -z "$fx_mnt" ] || rmdir "$fx_mnt" 2>/dev/null || true
  [ -z "$fx_tmp" ] || rm -rf "$fx_tmp"
}

fx_data() { python3 -c "import sys,random; r=random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"; }

fx_files() {
  python3 - "$1" "$2" <<'PY'
import ctypes, os, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
d, count = sys.argv[1], int(sys.argv[2])
for sub in ("Docs/Deep", "Pictures"):
    os.makedirs(os.path.join(d, sub), exist_ok=True)
for i in range(1, count + 1):
    sub = "Docs"
    if i % 3 == 0:
        sub = "Pictures"
    if i % 7 == 0:
        sub = "Docs/Deep"
    with open(os.path.join(d, sub, "file%d.txt" % i), "wb") as f:
        f.write(bytes([65 + i % 26]) * ((i * 977) % 20000 + 1) + b"file %d\n" % i)
PY
}

fx_table() { sfdisk -q --no-reread "$1" >/dev/null; }
fx_gpt() { local img=$1; shift; sgdisk "$@" "$img" >/dev/null; }

fx_le32() {
  local v=$1
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))"
}
fx_mbr_entry() {
  { printf '\x00\xfe\xff\xff'; printf "$(printf '\\x%02x' "$3")"; printf '\xfe\xff\xff'
    fx_le32 "$4"; fx_le32 "$5"; } | dd of="$1" bs=1 seek=$((446 + 16 * $2)) conv=notrunc status=none
}
fx_mbr_seal() {
  printf "$(sed 's/../\\x&/g' <<<"$2")" | dd of="$1" bs=1 seek=440 conv=notrunc status=none
  printf '\x55\xaa' | dd of="$1" bs=1 seek=510 conv=notrunc status=none
}

fx_parts() {
  sfdisk -d "$1" | awk -v img="$1" 'index($1, img) == 1 && $2 == ":" {
    n = substr($1, length(img) + 1); gsub(/[^0-9]/, "", $4); gsub(/[^0-9]/, "", $6); print n, $4, $6 }'
}

fx_gpt_part() {
  sgdisk -i "$2" "$1" 2>/dev/null |
    awk '/^First sector:/ { f = $3 } /^Last sector:/ { l = $3 } END { if (f != "") print f, l - f + 1 }'
}

fx_place() { dd if="$2" of="$1" bs="${4:-512}" seek="$3" conv=notrunc,sparse status=none; }

fx_attach() {
  fx_dev=$(losetup -b "${2:-512}" -f --show "$1" 2>/dev/null) || fx_dev=
  [ -n "$fx_dev" ] || [ "${2:-512}" = 512 ] || { echo "no loop device for $2-byte sectors" >&2; return 1; }
  fx_target=${fx_dev:-$1}
}
fx_attach_at() {
  fx_dev=$(losetup -f --show -o "$2" ${3:+--sizelimit "$3"} "$1")
  fx_target=$fx_dev
}
fx_detach() {
  if [ -n "$fx_dev" ]; then losetup -d "$fx_dev"; fx_dev=; fi
}
# The daemon's pid is kept: an unmount returns before a daemon on an image file has written its last
# blocks, so fx_unmount waits for it to end.
fx_pid=
fx_running() {  # pid; a zombie has ended
  local stat
  [ -n "$1" ] && read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
fx_mount() {
  local _
  case $1 in
    ntfs) ntfs-3g -o no_detach "$2" "$fx_mnt" </dev/null >/dev/null 2>&1 & fx_pid=$! ;;
    exfat)
      [ -n "$fx_dev" ] || fx_attach "$2" "${3:-512}"
      mount.exfat-fuse "${fx_dev:-$2}" "$fx_mnt" >/dev/null || return
      fx_pid=$(pgrep -n -f "mount.exfat-fuse.* ${fx_dev:-$2} $fx_mnt\$" || true) ;;
    *) echo "fx_mount: unknown kind $1" >&2; return 1 ;;
  esac
  for _ in {1..1200}; do
    mountpoint -q "$fx_mnt" && return 0
    [ -z "$fx_pid" ] || fx_running "$fx_pid" || break
    sleep 0.05
  done
  echo "fx_mount: $1 volume $2 did not mount" >&2
  return 1
}
fx_unmount() {
  local _
  if mountpoint -q "$fx_mnt"; then fusermount -u "$fx_mnt" 2>/dev/null || fusermount -uz "$fx_mnt"; fi
  if [ -n "$fx_pid" ]; then
    for _ in {1..1200}; do
      fx_running "$fx_pid" || break
      sleep 0.05
    done
    # A daemon still running after a minute (its mount busy, detached lazily) is ended: the image is
    # not to be trusted then.
    if fx_running "$fx_pid"; then
      echo "fx_unmount: the daemon of $fx_mnt did not end within a minute" >&2
      kill "$fx_pid" 2>/dev/null
      fx_pid=
      fx_detach
      return 1
    fi
    wait "$fx_pid" 2>/dev/null || true
    fx_pid=
  fi
  fx_detach
}

fx_section() {
  printf '[%s %s]\n' "$1" "$2"
  shift 2
  fx_keys "$@"
}
fx_keys() {
  local item
  for item in "$@"; do
    [ -z "$item" ] || printf '%s = %s\n' "${item%%=*}" "${item#*=}"
  done
}
