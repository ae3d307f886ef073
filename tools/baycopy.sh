#!/usr/bin/env bash
# Bayrunner's copy engine on disk images (tests only; never shipped): a six-bay dock with SOURCE.img
# in bay 0 and the targets in bays 1.., each image's first partition mounted through FUSE as a drive
# letter of the sandbox prefix, and tools/baycopy/baycopy.exe run under Wine to copy the selected
# paths. Prints the result file; exits 0 when every file was copied, 1 otherwise, 2 on a usage error.
# See tools/README.md.
set -euo pipefail
. "$(dirname "$0")/../tools/lib/errtrap.sh"
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: baycopy.sh SOURCE.img TARGET.img [TARGET.img ...] [--select PATH]... [--into FOLDER]" >&2
  echo "       [--cancel-after-files N] [--sector-size BAY:N] [--copy-fails N] [--lock-busy BAY:K]" >&2
  echo "       [--dock-query BAY:fail|short|wrong] [--dock-mode-fails] [--rights full|driver|none]" >&2
  echo "       [--chain PATH] [--write-errors BAY:LBA[,LBA]...] [--mount-image BAY:IMAGE]" >&2
  exit 2
}

images=()
args=()
declare -A sector lockbusy dockquery writeerrors mountimage
copy_fails=
mode_fails=
rights=full
while [ $# -gt 0 ]; do
  case $1 in
    --select|--into|--cancel-after-files|--chain) [ $# -ge 2 ] || usage; args+=("$1" "$2"); shift 2 ;;
    --sector-size) [ $# -ge 2 ] || usage; sector[${2%%:*}]=${2#*:}; shift 2 ;;
    --lock-busy) [ $# -ge 2 ] || usage; lockbusy[${2%%:*}]=${2#*:}; shift 2 ;;
    --write-errors) [ $# -ge 2 ] || usage; writeerrors[${2%%:*}]=${2#*:}; shift 2 ;;
    --mount-image) [ $# -ge 2 ] || usage; mountimage[${2%%:*}]=${2#*:}; shift 2 ;;
    --copy-fails) [ $# -ge 2 ] || usage; copy_fails=$2; shift 2 ;;
    --dock-query) [ $# -ge 2 ] || usage; dockquery[${2%%:*}]=${2#*:}; shift 2 ;;
    --dock-mode-fails) mode_fails=yes; shift ;;
    --rights) [ $# -ge 2 ] || usage; rights=$2; shift 2 ;;
    -*) usage ;;
    *) images+=("$1"); shift ;;
  esac
done
[ ${#images[@]} -ge 2 ] && [ ${#images[@]} -le 6 ] || usage
case $rights in full|driver|none) ;; *) usage ;; esac
for img in "${images[@]}"; do
  [ -f "$img" ] || { echo "baycopy: no image $img" >&2; exit 2; }
done

arch=${BAYCOPY_ARCH:-x64}
. "$root/tools/lib/pieces.sh"
exe=${BAYCOPY_EXE:-$(pieces_need "$arch" baycopy)} || exit 2
[ -f "$exe" ] || { echo "baycopy: $exe is not built" >&2; exit 2; }
exe=$(realpath "$exe")

own_prefix=
if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/.zerk-sandbox" ]; then
  work=$(mktemp -d "$(dirname "$WINEPREFIX")/baycopy.XXXXXX")
else
  own_prefix=$(mktemp -d /tmp/baycopy.XXXXXX)
  export ZERK_ROOT=$root HOME=$own_prefix/home WINEPREFIX=$own_prefix/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  "$root/tools/lib/wine-prefix.sh" >/dev/null 2>&1 || { echo "baycopy: making the Wine prefix failed" >&2; exit 2; }
  work=$(mktemp -d "$own_prefix/baycopy.XXXXXX")
fi
control=$work/mounts
mkdir -p "$control"
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  "$root/tools/lib/fusevolume.sh" remove-all "$control" >/dev/null 2>&1 || true
  rm -rf --one-file-system "$work"
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null || true
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT
# A signal ends the script through its exit trap, so the mounts and loop devices do not stay behind.
trap "exit 143" TERM
trap "exit 130" INT
trap "exit 129" HUP

# The drive letters E: to J: of a shared prefix belong to one run at a time.
exec 9>"$WINEPREFIX/.baycopy.lock"
flock 9

# Where an image's first partition lies (bytes), or the whole image when it has no table. The
# table holds LBAs of the bay's own sectors.
partition() {  # image sector-size -> "offset length"
  local img=$1 ss=$2 line start size
  line=$(sfdisk -d "$img" 2>/dev/null | grep -m1 ' start=' || true)
  if [ -z "$line" ]; then
    echo "0 $(stat -c %s "$img")"
    return
  fi
  start=$(sed -E 's/.*start= *([0-9]+).*/\1/' <<<"$line")
  size=$(sed -E 's/.*size= *([0-9]+).*/\1/' <<<"$line")
  echo "$((start * ss)) $((size * ss))"
}

letters=(E F G H I J)
# Without full rights every plain read/write open is refused, the system drive's too (that is how
# the library tells); with the device-open driver Bayrunner's opens go through it.
refused=
[ "$rights" = full ] || refused="read-write-open-refused = yes"
truncate -s 1M "$work/system.img"
{
  echo "trace = trace.txt"
  echo "mount-control = mounts"
  [ "$rights" != driver ] || echo "device-open-driver = yes"
  echo "[disk system]"
  echo "image = system.img"
  echo "bus = sata"
  echo "device-number = 0"
  echo "$refused"
  echo "[volume system]"
  echo "disk = system"
  echo "letter = C"
  for i in "${!images[@]}"; do
    ss=${sector[$i]:-512}
    ln -s "$(realpath "${images[$i]}")" "$work/bay$i.img"
    echo "[disk bay$i]"
    echo "image = bay$i.img"
    echo "sector-size = $ss"
    echo "device-number = $((i + 1))"
    echo "vendor = JMicron"
    echo "product = Six Bay $i"
    echo "dock = six"
    echo "dock-bay = $i"
    echo "dock-address = $((i == 0 ? 0 : 0x10 + i))"
    [ "$i" -ne 0 ] || echo "write-protected = yes"
    [ "$i" -ne 0 ] || [ -z "$copy_fails" ] || echo "dock-copy-fails = $copy_fails"
    [ "$i" -ne 0 ] || [ -z "$mode_fails" ] || echo "dock-mode-fails = yes"
    [ -z "${dockquery[$i]:-}" ] || echo "dock-query = ${dockquery[$i]}"
    [ -z "${writeerrors[$i]:-}" ] || echo "write-errors = ${writeerrors[$i]//,/ }"
    echo "$refused"
  done
  for i in "${!images[@]}"; do
    ss=${sector[$i]:-512}
    read -r offset length < <(partition "${images[$i]}" "$ss")
    kind=$(dd if="${images[$i]}" bs=1 skip=$((offset + 3)) count=4 status=none | tr -d "\\0")
    fs=fat
    [ "$kind" != NTFS ] || fs=ntfs
    echo "[volume v$i]"
    echo "disk = bay$i"
    echo "offset = $offset"
    echo "length = $length"
    echo "letter = ${letters[$i]}"
    echo "mounted = yes"
    if [ $fs = fat ]; then echo "file-system = FAT32"; else echo "file-system = NTFS"; fi
    echo "free = image"
    [ -z "${lockbusy[$i]:-}" ] || echo "lock-busy = ${lockbusy[$i]}"
    [ "$i" -ne 0 ] || fs=$fs-ro
    "$root/tools/lib/fusevolume.sh" add "$control" "${letters[$i]}" "$(realpath "${mountimage[$i]:-${images[$i]}}")" "$offset" "$length" "$fs" ||
      { echo "baycopy: mounting ${images[$i]} failed" >&2; exit 2; }
  done
} >"$work/bench.txt"
"$root/tools/lib/fusevolume.sh" serve "$control" &
server=$!

bench="T:\\$(basename "$work")\\bench.txt"
disks=$(seq -s ' ' 1 ${#images[@]})
targets=()
for ((i = 1; i < ${#images[@]}; i++)); do targets+=(--target "${letters[$i]}"); done
[ -z "${BAYCOPY_RESELECTED:-}" ] || args+=(--reselected "T:\\$(basename "$work")\\reselected.txt")
set +e
# Wine's long-lived processes (wineserver, the desktop's explorer.exe) must not inherit the lock.
(cd "$work" && DEVICE_BENCH=$bench "$root/tools/lib/wine-run.sh" "$exe" --bay0 1 --disks "$disks" --source E \
  "${targets[@]}" "${args[@]}" --result "T:\\$(basename "$work")\\result.txt") 9>&- | tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
[ -z "${BAYCOPY_TRACE:-}" ] || cp "$work/trace.txt" "$BAYCOPY_TRACE" 2>/dev/null || true
[ -z "${BAYCOPY_RESELECTED:-}" ] || tr -d '\r' <"$work/reselected.txt" >"$BAYCOPY_RESELECTED" 2>/dev/null || true
exit "$rc"
