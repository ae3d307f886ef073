#!/usr/bin/env bash
# tools/baydemo.sh WORK [DOCKS]: builds demo six-bay docks for Bayrunner's window in WORK (a folder
# beside the sandbox prefix, so the prefix sees it as T:\NAME): bay 0 of each dock holds a FAT32
# and an NTFS partition with files, bays 1 to 5 of the first dock empty disks of FAT32, NTFS and
# FAT16 (further docks have bay 0 only); each dock is one USB device carrying its disks; every
# partition is mounted through FUSE as a drive letter (fusevolume.sh), the mount helper is started
# in the background, and WORK/bench.txt describes the machine. DOCKS 0 makes a machine without
# disks; BAYDEMO_LOCK_BUSY=DISK:K makes that disk's volume refuse its first K locks. Prints the helper's pid; `fusevolume.sh remove-all WORK/mounts` takes the mounts down.
set -euo pipefail
BAYDEMO_LOCK_BUSY=${BAYDEMO_LOCK_BUSY:-}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/support/fixture-lib.sh"
work=${1:?usage: baydemo.sh WORK [DOCKS]}
docks=${2:-1}
mkdir -p "$work/mounts"
MiB=$((1024 * 1024))
letters=(E F G H I J K L M N O Q R S)
next=0
number=1

fat_files() {  # image offset: a few folders and files, one larger than the small-file limit
  local img=$1 off=$2
  printf 'readme of the demo disk\r\n' >"$work/readme.txt"
  head -c $((3 * MiB)) /dev/urandom >"$work/video.bin"
  head -c 700 /dev/urandom >"$work/small.dat"
  MTOOLS_SKIP_CHECK=1 mmd -i "$img@@$off" ::/Photos ::/Photos/2024 ::/Docs
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img@@$off" "$work/readme.txt" ::/readme.txt
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img@@$off" "$work/video.bin" ::/Photos/2024/video.bin
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img@@$off" "$work/small.dat" ::/Photos/small.dat
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img@@$off" "$work/readme.txt" ::/Docs/notes.txt
}

ntfs_files() {  # image partition-image
  local part=$1
  head -c $((2 * MiB)) /dev/urandom >"$work/archive.bin"
  ntfscp -f "$part" "$work/archive.bin" archive.bin >/dev/null
  ntfscp -f "$part" "$work/readme.txt" readme.txt >/dev/null
}

# disk NAME SIZE_MIB DOCK BAY PARTS...: PARTS as FS:MIB (fat32, fat16, ntfs)
disk() {
  local name=$1 size=$2 dock=$3 bay=$4
  shift 4
  local img=$work/$name.img start=1 parts=()
  truncate -s $((size * MiB)) "$img"
  local table="label: dos"$'\n'
  for p in "$@"; do
    local fs=${p%%:*} mib=${p#*:} type=c
    [ "$fs" = ntfs ] && type=7
    [ "$fs" = fat16 ] && type=6
    table+="start=$((start * 2048)), size=$((mib * 2048)), type=$type"$'\n'
    parts+=("$fs:$((start * MiB)):$((mib * MiB))")
    start=$((start + mib))
  done
  fx_table "$img" <<<"$table"
  fx_section disk "$name" image="$name.img" device-number=$number vendor=JMicron "product=Six Bay $dock-$bay" \
    serial=DEMO$dock$bay dock=dock$dock dock-bay=$bay dock-address=$((bay == 0 ? 0 : 0x10 + bay)) \
    "$([ "$bay" -ne 0 ] || echo write-protected=yes)" >>"$work/disks.txt"
  number=$((number + 1))
  dock_disks[$dock]="${dock_disks[$dock]:-} $name"
  local i=0
  for p in "${parts[@]}"; do
    IFS=: read -r fs off len <<<"$p"
    local part=$work/$name.p$i letter=${letters[$next]}
    next=$((next + 1))
    case $fs in
      ntfs)
        truncate -s "$len" "$part"
        mkntfs -q -F -f -L "BAY$bay" "$part" >/dev/null 2>&1
        [ "$bay" -ne 0 ] || ntfs_files "$part"
        fx_place "$img" "$part" $((off / 512))
        rm -f "$part" ;;
      fat32|fat16)
        mkfs.fat -F "${fs#fat}" -n "BAY$bay" --offset $((off / 512)) "$img" $((len / 1024)) >/dev/null 2>&1
        [ "$bay" -ne 0 ] || fat_files "$img" "$off" ;;
    esac
    local mode=${fs%%[0-9]*}
    [ "$mode" = fat ] || mode=ntfs
    [ "$bay" -ne 0 ] || mode=$mode-ro
    "$root/tools/lib/fusevolume.sh" add "$work/mounts" "$letter" "$img" "$off" "$len" "$mode"
    local kind=${fs^^}
    [ "$fs" != ntfs ] || kind=NTFS
    fx_section volume "$name-$i" disk="$name" offset=$off length=$len letter=$letter mounted=yes \
      file-system=$kind label=BAY$bay free=image \
      "$([ "${BAYDEMO_LOCK_BUSY%%:*}" != "$name" ] || echo "lock-busy=${BAYDEMO_LOCK_BUSY#*:}")" >>"$work/volumes.txt"
    i=$((i + 1))
  done
}

declare -A dock_disks
: >"$work/disks.txt"
: >"$work/volumes.txt"
for ((d = 0; d < docks; d++)); do
  disk "dock${d}bay0" 96 "$d" 0 fat32:48 ntfs:46
  if [ "$d" -eq 0 ]; then
    disk dock0bay1 64 0 1 fat32:62
    disk dock0bay2 64 0 2 ntfs:62
    disk dock0bay3 64 0 3 fat16:62
    disk dock0bay4 64 0 4 ntfs:62
    disk dock0bay5 64 0 5 fat32:62
  fi
done
rm -f "$work/readme.txt" "$work/video.bin" "$work/small.dat" "$work/archive.bin"
# The machine's system disk behind C: (a SATA disk, never offered as a dock) and the device-open
# driver standing by.
truncate -s 1M "$work/system.img"
{
  echo "trace = trace.txt"
  echo "mount-control = mounts"
  echo "device-open-driver = yes"
  fx_section disk system image=system.img bus=sata device-number=0
  fx_section volume system disk=system letter=C
  cat "$work/disks.txt" "$work/volumes.txt"
  # Each dock is one USB device carrying its six disks.
  echo "[usb-controller hc0]"
  for ((d = 0; d < docks; d++)); do
    fx_section usb-device dock$d parent=hc0 port=$((d + 1)) vendor-id=0x152d product-id=0x0567 \
      manufacturer=JMicron "product=Six Bay Dock" serial=DOCK$d
    echo "disk =${dock_disks[$d]}"
  done
} >"$work/bench.txt"
"$root/tools/lib/fusevolume.sh" serve "$work/mounts" >/dev/null 2>&1 &
echo $!
