#!/usr/bin/env bash
# Shadowkeep and the snapshot link end to end under Wine: the driver starts Shadowkeep through the
# link, which asks the snapshot stand-in for snapshots of emulated volumes; clones read the frozen
# copies. Judged by the clone log, the stand-in's trace, and sleuthkit on the target.
# usage: snapshot-e2e.sh DRIVER.exe VSSAPI64.dll VSSAPI32.dll [winpe]
set -uo pipefail
driver=$(realpath "${1:?}") standin64=$(realpath "${2:?}") standin32=$(realpath "${3:?}") mode=${4:-all}
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${WINEPREFIX:?}"
. "$root/tools/lib/wine-env.sh"
arch=$(basename "$(dirname "$(dirname "$(dirname "$driver")")")")
work=$(dirname "$WINEPREFIX")/snapshot-e2e-$arch-$mode-$$
mkdir -p "$work"
win() { printf 'T:\\%s\\%s' "$(basename "$work")" "$1"; }
cleanup() {
  "$ZERK_WINE" reg delete 'HKCU\Software\Wine\AppDefaults\Shadowkeep.exe' /f >/dev/null 2>&1
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# Shadowkeep loads VSSAPI.DLL from the system folder; the stand-in is taken only where a test
# asks for it (vssapi=n), stock Wine's own otherwise.
# New files, not the old ones rewritten: the window tests' prefixes share this prefix's (prefix-copy.sh).
cp --remove-destination "$standin64" "$WINEPREFIX/drive_c/windows/system32/vssapi.dll"
cp --remove-destination "$standin32" "$WINEPREFIX/drive_c/windows/syswow64/vssapi.dll"

# Source disk: an NTFS partition (E:) holding marker.txt, and a FAT one (F:, which the snapshot
# provider does not support).
original=$(printf 'ORIGINAL-SNAPSHOT-BYTES-%.0s' $(seq 1 100))
changed=$(printf 'CHANGED-AFTER-SNAPSHOT--%.0s' $(seq 1 100))
truncate -s 48M "$work/ntfs.img"
mkfs.ntfs -F -q -f -s 512 -p 2048 -H 255 -S 63 "$work/ntfs.img" >/dev/null 2>&1
printf '%s' "$original" >"$work/marker.txt"
ntfscp -q "$work/ntfs.img" "$work/marker.txt" /marker.txt >/dev/null 2>&1
truncate -s 16M "$work/fat.img"
mkfs.fat -F 16 -i 12345678 "$work/fat.img" >/dev/null
truncate -s 1M "$work/pristine.img"
cat "$work/ntfs.img" "$work/fat.img" >>"$work/pristine.img"
truncate -s 72M "$work/pristine.img"
printf 'label: dos\nlabel-id: 0x12345678\nstart=2048, size=98304, type=7\nstart=100352, size=32768, type=6\n' |
  sfdisk -q "$work/pristine.img"
offset=$(grep -a -bo 'ORIGINAL-SNAPSHOT-BYTES-' "$work/pristine.img" | head -1 | cut -d: -f1)
[ -n "$offset" ] || { echo "FAIL: the fixture holds no marker"; exit 1; }
truncate -s 8M "$work/system.img"

cat >"$work/bench.txt" <<BENCH
trace = trace.txt
[disk system]
image = system.img
device-number = 0
[disk source]
image = source.img
device-number = 1
write-protected = yes
[disk target]
image = target.img
device-number = 2
[volume c]
disk = system
letter = C
[volume e]
disk = source
offset = 1M
length = 48M
letter = E
file-system = NTFS
[volume f]
disk = source
offset = 49M
length = 16M
letter = F
file-system = FAT
BENCH

# run NAME [VAR=VALUE...] -- DRIVER-ARGS: one driver run on fresh images, trace and log.
run() {
  case_name=$1
  shift
  local vars=()
  while [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  cp "$work/pristine.img" "$work/source.img"
  rm -f "$work/target.img" "$work/trace.txt" "$work/Log.TXT"
  truncate -s 72M "$work/target.img"
  (cd "$work" && env WINEDLLOVERRIDES="mscoree,mshtml=;vssapi=n" DEVICE_BENCH="$(win bench.txt)" "${vars[@]}" \
    timeout 300 "$root/tools/lib/wine-run.sh" "$driver" --data "$(win data)" --log "$(win Log.TXT)" "$@") \
    >"$work/out.txt" 2>"$work/err.txt"
  tr -d '\r' <"$work/out.txt" >"$work/$case_name.out"
  iconv -f UTF-16LE -t UTF-8 "$work/Log.TXT" 2>/dev/null | tr -d '\r' | sed 's/^\xef\xbb\xbf//' >"$work/$case_name.log"
  tr -d '\r' <"$work/trace.txt" 2>/dev/null | grep '^vss ' >"$work/$case_name.trace"
  ls "$work"/shadowcopy* >/dev/null 2>&1 && fail "frozen copies left behind: $(ls "$work"/shadowcopy*)"
}
has() { grep -qF -- "$2" "$work/$case_name.$1" || fail "$1 lacks: $2"; }
lacks() { ! grep -qF -- "$2" "$work/$case_name.$1" || fail "$1 has: $2"; }
# In order, not necessarily next to each other.
in_order() {
  local file=$work/$case_name.$1 line=0 n
  shift
  for text in "$@"; do
    n=$(grep -nF -- "$text" "$file" | awk -F: -v after="$line" '$1 > after {print $1; exit}')
    [ -n "$n" ] || { fail "$(basename "$file") lacks, in order: $text"; return; }
    line=$n
  done
}
show() { [ $failures -eq 0 ] || { echo "--- $case_name"; cat "$work/$case_name.out" "$work/$case_name.log" "$work/err.txt"; }; }

# The target's marker.txt, read by sleuthkit from the target's first partition.
target_marker() {
  local start inode
  start=$(sfdisk -d "$work/target.img" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\).*type=7.*/\1/p' | head -1)
  [ -n "$start" ] || return 1
  inode=$(fls -o "$start" "$work/target.img" 2>/dev/null | sed -n 's/^r\/r \([0-9-]*\):\tmarker.txt$/\1/p')
  [ -n "$inode" ] || return 1
  icat -o "$start" "$work/target.img" "$inode"
}

device1='\\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy1'

if [ "$mode" = winpe ]; then
  # Under Windows PE the link writes, starts and deletes nothing.
  run winpe -- --volume 'E:\' --winpe-key
  has out "extract 0"
  has out "server-file absent"
  has out "start 1"
  has out "server-file-after absent"
  lacks out "server-exit"
  lacks log "Shadowkeep is Started."
  [ -s "$work/winpe.trace" ] && fail "the stand-in was called"
  show
  echo "snapshot-e2e winpe: $failures failures"
  [ $failures -eq 0 ]
  exit
fi

# A clone of the NTFS volume whose live bytes change after the snapshot: the target has the
# snapshot's. The FAT volume is not supported by the provider: logged as skipped and left out.
run snapshot-clone -- --volume 'E:\' --volume 'F:\' --clone 1 2 --poke "$(win source.img)" "$offset" "$changed"
has out "start 1"
has out "openlog 1"
has out "request 1"
has out "device 0 $device1"
has out "device 1 -"
has out "poke done"
has out "clone 1"
has out "server-exit 0"
has out "server-file present"
has out "server-file-after absent"
has log "Shadowkeep is Started."
has log "Shadowkeep is Connectted."
has log " * VssSkip : AddToSnapshotSet [F:\\] not supported, code=[-2147212532]"
lacks log " * VssError"
has log "Open Snapshot [$device1] success"
in_order log "Shadowkeep is Started." "Shadowkeep is Connectted." "Clone Start" "Create Snapshot [E:\\]" \
  "Open Snapshot [$device1] success" "Clone Stop"
has trace "vss CreateVssBackupComponents internal layout=later"
has trace "vss SetBackupState(0, 1, 5, 0)"
has trace "vss Wait(INFINITE) DoSnapshotSet"
lacks trace "Wait() "
lacks trace "DeleteSnapshots"
lacks trace "AbortBackup"
in_order trace "vss BackupComplete" "vss Cancel BackupComplete" "vss Wait(INFINITE) BackupComplete" \
  "vss QueryStatus BackupComplete" "vss Release components"
grep -qaF "$changed" "$work/source.img" || fail "the live volume was not changed"
[ "$(target_marker)" = "$original" ] || fail "the target's marker.txt is not the snapshot's: $(target_marker | head -c 48)"
start=$(sfdisk -d "$work/target.img" | sed -n 's/.*start= *\([0-9]*\).*type=7.*/\1/p' | head -1)
size=$(sfdisk -d "$work/target.img" | sed -n 's/.*size= *\([0-9]*\).*type=7.*/\1/p' | head -1)
dd if="$work/target.img" of="$work/target-ntfs.img" bs=512 skip="$start" count="$size" status=none
ntfsfix -n "$work/target-ntfs.img" >"$work/ntfsfix.txt" 2>&1 || fail "ntfsfix -n: $(cat "$work/ntfsfix.txt")"
rm -f "$work/target-ntfs.img"
show

# Stock Wine's VSSAPI.DLL cannot make snapshots: its line is logged and the clone reads the live
# volume.
run stock-wine WINEDLLOVERRIDES="mscoree,mshtml=;vssapi=b" -- --volume 'E:\' --clone 1 2 \
  --poke "$(win source.img)" "$offset" "$changed"
has log " * VssError : CreateVssBackupComponents, code=[-2147467263]"
has log "ShadowkeepQuery fail"
has out "device 0 -"
has out "clone 1"
has out "server-exit 0"
[ "$(target_marker)" = "$changed" ] || fail "the target's marker.txt is not the live one"
show

# Injected failures: each logs its step's line and leaves no device name; a set made before the
# failure is deleted, one not made yet is not.
while IFS='|' read -r name setting line deleted; do
  run "fail-$name" VSS_EMU_FAIL="$setting" -- --volume 'E:\'
  has log " * VssError : $line"
  has out "device 0 -"
  has out "server-exit 0"
  has trace "vss AbortBackup"
  if [ "$deleted" = yes ]; then has trace "vss DeleteSnapshots"; else lacks trace "DeleteSnapshots"; fi
  show
done <<'CASES'
prepare|PrepareForBackup:0x80004005|PrepareForBackup, code=[-2147467259]|no
gather-wait|GatherWriterMetadata.Wait:0x80042302|GatherWriterMetadataWait, code=[-2147212542]|no
gather-cancelled|GatherWriterMetadata.Status:0x0004230B|GatherWriterMetadata was cancelled., code=[-2147467259]|no
writer|GetWriterMetadata:0x80070005|GetWriterMetadata, code=[-2147024891]|no
prepare-status|PrepareForBackup.Status:0x80042302|Prepare for backup failed., code=[-2147212542]|no
snapshot-status|DoSnapshotSet.Status:0x00042309|DoSnapshotSet failed., code=[-2147467259]|yes
properties|GetSnapshotProperties:0x80004005|GetSnapshotProperties, code=[-2147467259]|yes
CASES

# Windows XP's layout, chosen for Shadowkeep alone by Wine's per-program version.
"$ZERK_WINE" reg add 'HKCU\Software\Wine\AppDefaults\Shadowkeep.exe' /v Version /t REG_SZ /d winxp /f >/dev/null 2>&1
run xp-good -- --volume 'E:\'
has out "device 0 $device1"
has trace "vss CreateVssBackupComponents internal layout=xp"
has trace "vss Wait() DoSnapshotSet"
lacks trace "Wait(INFINITE)"
lacks trace "DeleteSnapshots"
in_order trace "vss BackupComplete" "vss Cancel BackupComplete" "vss Wait() BackupComplete" \
  "vss QueryStatus BackupComplete" "vss Release components"
show
run xp-prepare VSS_EMU_FAIL=PrepareForBackup:0x80004005 -- --volume 'E:\'
has log " * VssError : XpPrepareForBackup, code=[-2147467259]"
show
run xp-properties VSS_EMU_FAIL=GetSnapshotProperties:0x80004005 -- --volume 'E:\'
has log " * VssError : XpGetSnapshotProperties, code=[-2147467259]"
has trace "vss DeleteSnapshots"
show
"$ZERK_WINE" reg delete 'HKCU\Software\Wine\AppDefaults\Shadowkeep.exe' /f >/dev/null 2>&1

# A cancel while Shadowkeep waits on a step: the step's end logs the cancel, the set is aborted,
# and the link's wait has ended without a reply.
run cancel VSS_EMU_DELAY=PrepareForBackup.Wait:3000 -- --volume 'E:\' \
  --cancel-when "$(win trace.txt)" "delay PrepareForBackup.Wait"
has out "cancel sent"
has out "request 0"
has out "device 0 -"
has log " * Cancelled."
has log "Clone Aborted"
has trace "vss AbortBackup"
has out "server-exit 0"
show

# A client that gets to the pipe before Shadowkeep (held back by the stand-in's slow load) is
# refused; Shadowkeep still connects and serves.
run foreign VSS_EMU_DELAY=load:2000 -- --volume 'E:\' --foreign
has out "foreign refused"
has out "device 0 $device1"
has log "Shadowkeep is Connectted."
lacks log " * Cancelled."
show

# A second create request while a set exists is answered and does nothing.
run twice -- --volume 'E:\' --twice
has out "request-again 1"
has out "device 0 $device1"
[ "$(grep -c 'CreateVssBackupComponents' "$work/twice.trace")" = 1 ] || fail "the set was made twice"
show

# Damaged requests from the pipe's server never break Shadowkeep.
run malformed -- --malformed
has out "raw-connected 1"
has out "malformed ok exit 0"
show

# A pipe served by a program other than the one that started Shadowkeep is not used.
run foreign-server -- --malformed --foreign-server
has out "raw-connected 1"
# No answer either way: the query is unanswered (-1), or Shadowkeep hung up before it was written (-2).
grep -qE -- "foreign-server answer -[12] exit 1" "$work/$case_name.out" || fail "out lacks: foreign-server answer -1/-2 exit 1"
show

# Shadowkeep without Mirrorvale2's pipe exits 1; a 32-bit Shadowkeep on 64-bit Windows too.
run keep-server -- --keep
case_name=no-pipe
sk="$work/data/ZERK Shadowkeep/Shadowkeep.exe"
if [ -f "$sk" ]; then
  (cd "$work" && timeout 120 "$root/tools/lib/wine-run.sh" "$sk" >/dev/null 2>&1)
  rc=$?
  [ $rc -eq 1 ] || fail "Shadowkeep without a pipe exited $rc"
else
  fail "no Shadowkeep was kept"
fi
# The 32-bit build refuses to run on 64-bit Windows even with the pipe there.
sk32=$(realpath "$(dirname "$standin32")/../shadowkeep/Shadowkeep.exe")
if [ "$ZERK_HOST32" = yes ]; then
  run x86-on-x64 -- --malformed --server-exe "P:$(printf '%s' "${sk32#"$(realpath "$root")"}" | tr / '\\')"
  has out "raw-connected 0"
  has out "unconnected exit 1"
  show
fi

# A Shadowkeep still running from before holds its file: start-up goes on, and the clone writes
# and starts a server file of its own.
if [ -f "$sk" ]; then
  (cd "$work" && VSS_EMU_DELAY=load:15000 WINEDLLOVERRIDES="mscoree,mshtml=;vssapi=n" DEVICE_BENCH="$(win bench.txt)" \
    timeout 120 "$root/tools/lib/wine-run.sh" "$sk" >/dev/null 2>&1) &
  held=$!
  for _ in $(seq 1 100); do grep -q 'delay load' "$work/trace.txt" 2>/dev/null && break; sleep 0.1; done
  cp "$work/trace.txt" "$work/held-trace.txt" 2>/dev/null
  run held-file -- --volume 'E:\' --keep
  has out "extract 0"
  has out "start 1"
  has out "device 0 $device1"
  lacks log "Write Shadowkeep fail"
  wait $held
  run after-held -- --volume 'E:\'
  has out "device 0 $device1"
  show
fi

echo "snapshot-e2e: $failures failures"
[ $failures -eq 0 ]
