#!/usr/bin/env bash
# Bayrunner's copy engine on disk images (tests only; never shipped): a six-bay dock with SOURCE.img
# in bay 0 and the targets in bays 1.., each image's first partition mounted through FUSE as a drive
# letter of the sandbox prefix, and tools/baycopy/baycopy.exe run under Wine to copy the selected
# paths. Prints the result file; exits 0 when every file was copied, 1 otherwise, 2 on a usage error.
# See tools/README.md. The tests run it hundreds of times and every process started costs tens of
# milliseconds of processor on some of our machines: what the shell can do itself, it does.
set -euo pipefail
unset CDPATH
here=${0%/*}
[ "$here" != "$0" ] || here=.
. "$here/lib/errtrap.sh"
cd "$here/.." && root=$PWD && cd "$OLDPWD"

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
exe=${BAYCOPY_EXE:-}
if [ -z "$exe" ] && [ -f "$root/build/$arch/pieces.txt" ]; then
  # The tree's list names the program (lib/pieces.sh, which builds it when it is not built yet).
  while IFS=$'\t' read -r name _ file; do
    [ "$name" != baycopy ] || { [ ! -f "$file" ] || exe=$file; break; }
  done <"$root/build/$arch/pieces.txt"
fi
[ -n "$exe" ] || exe=$(pieces_need "$arch" baycopy) || exit 2
[ -f "$exe" ] || { echo "baycopy: $exe is not built" >&2; exit 2; }
[[ $exe == /* ]] || exe=$PWD/$exe

own_prefix=
if [ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/.zerk-sandbox" ]; then
  run=${WINEPREFIX%/}
  run=${run%/*}
  work=$run/baycopy.$$
  mkdir "$work" 2>/dev/null || work=$(mktemp -d "$run/baycopy.XXXXXX")
else
  own_prefix=$(mktemp -d /tmp/baycopy.XXXXXX)
  export ZERK_ROOT=$root HOME=$own_prefix/home WINEPREFIX=$own_prefix/prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  "$root/tools/lib/wine-prefix.sh" >/dev/null 2>&1 || { echo "baycopy: making the Wine prefix failed" >&2; exit 2; }
  work=$(mktemp -d "$own_prefix/baycopy.XXXXXX")
fi
control=$work/mounts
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

# The drive letters E: to J: of a prefix belong to one run at a time. Inside a test run that asks
# for it (ZERK_BAYCOPY_PREFIXES=N), copies of the run's prefix beside it (bay-prefix-1 ...
# bay-prefix-(N-1), lib/prefix-copy.sh; the test command makes them, and ends their servers) let N
# runs go side by side: a run takes the first one free, or waits for one. The first run in a copy
# starts its server, which stays for the runs after it.
if [ -z "$own_prefix" ]; then
  pool=("$WINEPREFIX") locks=("$WINEPREFIX/.baycopy.lock")
  if [ "${WINEPREFIX##*/}" = prefix ]; then
    for ((n = 1; n < ${ZERK_BAYCOPY_PREFIXES:-1}; n++)); do
      pool+=("$run/bay-prefix-$n") locks+=("$run/bay-prefix-$n.lock")
    done
  fi
  slot=
  for n in "${!pool[@]}"; do
    exec 9>"${locks[n]}"
    if [ ${#pool[@]} = 1 ]; then flock 9; slot=$n; break; fi
    if flock -n 9; then slot=$n; break; fi
  done
  if [ -z "$slot" ]; then
    slot=$(($$ % ${#pool[@]}))
    exec 9>"${locks[slot]}"
    flock 9
  fi
  if [ "$slot" != 0 ] && [ ! -f "${locks[slot]}.server" ]; then
    if [ ! -f "${pool[slot]}/.zerk-sandbox" ]; then
      "$root/tools/lib/prefix-copy.sh" "$WINEPREFIX" "${pool[slot]}" 9>&- ||
        { echo "baycopy: copying the Wine prefix failed" >&2; exit 2; }
      # Another run's letters in the prefix as it was copied are not this prefix's.
      rm -f "${pool[slot]}"/dosdevices/[e-j]:
    fi
    # Detached from the caller's output and from the lock.
    WINEPREFIX=${pool[slot]} wineserver -p </dev/null >/dev/null 2>&1 9>&-
    : >"${locks[slot]}.server"
  fi
  export WINEPREFIX=${pool[slot]}
fi

# Where an image's first partition lies (bytes), or the whole image when it has no table, into
# `offset` and `length`. The table holds LBAs of the bay's own sectors.
partition() {  # image sector-size
  local line
  offset=0 length=
  while read -r line; do
    if [[ $line =~ start=\ *([0-9]+),\ *size=\ *([0-9]+) ]]; then
      offset=$((BASH_REMATCH[1] * $2)) length=$((BASH_REMATCH[2] * $2))
      return
    fi
  done < <(sfdisk -d "$1" 2>/dev/null)
  length=$(stat -c %s "$1")
}

letters=(E F G H I J)
# Without full rights every plain read/write open is refused, the system drive's too (that is how
# the library tells); with the device-open driver Bayrunner's opens go through it.
refused=
[ "$rights" = full ] || refused="read-write-open-refused = yes"
truncate -s 1M "$work/system.img"
mounts=()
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
    img=${images[$i]}
    [[ $img == /* ]] || img=$PWD/$img
    ln -s "$img" "$work/bay$i.img"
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
    partition "${images[$i]}" "$ss"
    # The boot sector's OEM name: "NTFS" at byte 3 on NTFS.
    kind=$(od -An -tx1 -j $((offset + 3)) -N 4 "${images[$i]}")
    fs=fat
    [ "${kind//[[:space:]]/}" != 4e544653 ] || fs=ntfs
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
    img=${mountimage[$i]:-${images[$i]}}
    [[ $img == /* ]] || img=$PWD/$img
    mounts+=("${letters[$i]}" "$img" "$offset" "$length" "$fs")
  done
} >"$work/bench.txt"
# The FUSE daemons must not hold the lock: one that a killed run leaves behind would keep its prefix.
"$root/tools/lib/fusevolume.sh" add "$control" "${mounts[@]}" 9>&- ||
  { echo "baycopy: mounting the images failed" >&2; exit 2; }
"$root/tools/lib/fusevolume.sh" serve "$control" 9>&- &
server=$!

name=${work##*/}
bench="T:\\$name\\bench.txt"
disks=1
for ((i = 2; i <= ${#images[@]}; i++)); do disks+=" $i"; done
targets=()
for ((i = 1; i < ${#images[@]}; i++)); do targets+=(--target "${letters[$i]}"); done
[ -z "${BAYCOPY_RESELECTED:-}" ] || args+=(--reselected "T:\\$name\\reselected.txt")
set +e
# Wine's long-lived processes (wineserver, the desktop's explorer.exe) must not inherit the lock.
(cd "$work" && DEVICE_BENCH=$bench "$root/tools/lib/wine-run.sh" "$exe" --bay0 1 --disks "$disks" --source E \
  "${targets[@]}" "${args[@]}" --result "T:\\$name\\result.txt") 9>&- | tr -d '\r'
rc=${PIPESTATUS[0]}
set -e
[ -z "${BAYCOPY_TRACE:-}" ] || cp "$work/trace.txt" "$BAYCOPY_TRACE" 2>/dev/null || true
[ -z "${BAYCOPY_RESELECTED:-}" ] || tr -d '\r' <"$work/reselected.txt" >"$BAYCOPY_RESELECTED" 2>/dev/null || true
exit "$rc"
