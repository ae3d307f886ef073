#!/usr/bin/env bash
# One end-to-end case of Bayrunner's copy engine through tools/baycopy.sh on the disks of
# make-bay-disks.sh, judged by fsck.fat, ntfsfix, ntfsresize, ntfsinfo, sleuthkit, and the files read by mtools and
# ntfs-3g (README.md).
set -uo pipefail
case=${1:?usage: check-baycopy.sh CASE DISKS WORK}
disks=${2:?}
work=${3:?}/$case
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
# What a killed earlier run of this case left mounted or attached there goes first.
[ ! -d "$work" ] || "$root/tools/lib/release-mounts.sh" "$work"
rm -rf --one-file-system "$work"
mkdir -p "$work"
loops=()
mounts=()
trap 'for m in "${mounts[@]}"; do fusermount -u "$m" 2>/dev/null; done
      for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done; rm -rf --one-file-system "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

target() {  # name -> a fresh copy in the work folder
  cp --sparse=always "$disks/$1.img" "$work/$1.img"
  echo "$work/$1.img"
}

# One read-only loop device per image, made in the main shell after the run (attach) and looked up;
# the image's file system (ntfs or fat) is read from its boot sector once, there. Attaching an image
# again forgets the files read from it before.
declare -A loop_dev fs_of files_of
attach() {
  local i sig
  for i in "$@"; do
    loop_dev[$i]=$(losetup -f --show -r -o 1048576 "$i")
    loops+=("${loop_dev[$i]}")
    IFS= read -r -N 11 sig <"${loop_dev[$i]}"
    [[ $sig == ???NTFS* ]] && fs_of[$i]=ntfs || fs_of[$i]=fat
    unset "files_of[$i]"
  done
}

# The files of an attached image, read once: FAT extracted whole by mcopy into the work folder, NTFS
# mounted read-only by ntfs-3g there (unmounted on exit). A path is looked up as it stands, then
# case aside, as the file systems do. file_of sets $file to the local copy of a file, or fails when
# the image does not hold it.
nfiles=0
declare -A names
read_files() {  # image
  local dir=$work/files/$nfiles rel l
  # What a subshell reads would be read again, and its mounts left behind.
  [ "$BASH_SUBSHELL" = 0 ] || { fail "${1##*/} read in a subshell"; return 1; }
  files_of[$1]=$nfiles
  nfiles=$((nfiles + 1))
  mkdir -p "$dir"
  case ${fs_of[$1]:-} in
    ntfs)  # through a loop device of its own: ntfs-3g opens its device exclusively
      l=$(losetup -f --show -r -o 1048576 "$1")
      loops+=("$l")
      ntfs-3g -o ro "$l" "$dir" || fail "ntfs-3g cannot mount ${1##*/}"
      mounts+=("$dir") ;;
    fat) mcopy -s -n -i "$1@@1M" ::/ "$dir/" || fail "mcopy cannot read ${1##*/}" ;;
    *) fail "${1##*/} was read before it was attached" ;;
  esac
  find "$dir" -mindepth 1 -printf '%P\0' >"$work/names.txt"
  local rels
  mapfile -d '' -t rels <"$work/names.txt"
  for rel in "${rels[@]}"; do names[${files_of[$1]}/${rel,,}]=$rel; done
}
file_of() {  # image path
  local path=${2#/}
  [ -n "${files_of[$1]:-}" ] || read_files "$1"
  file=$work/files/${files_of[$1]}/$path
  [ -n "$path" ] && [ -f "$file" ] && return
  [ -n "${names[${files_of[$1]}/${path,,}]:-}" ] || return 1
  file=$work/files/${files_of[$1]}/${names[${files_of[$1]}/${path,,}]}
  [ -f "$file" ]
}

# Sets $file to a file with the bytes of a file on an image, none (/dev/null) when it is missing.
bytes_of() {  # image path
  file_of "$1" "$2" || file=/dev/null
}

exists() {  # image path (a file or a folder)
  local path=${2#/}
  [ -n "${files_of[$1]:-}" ] || read_files "$1"
  [ -n "${names[${files_of[$1]}/${path,,}]:-}" ]
}

check_fs() {  # image
  local l=${loop_dev[$1]}
  if [ "${fs_of[$1]}" = ntfs ]; then
    ntfsfix -n "$l" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "ntfsfix -n ${1##*/}"; }
    ntfsresize -i -f -P "$l" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "ntfsresize -i ${1##*/}"; }
  else
    fsck.fat -n "$l" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat -n ${1##*/}"; }
  fi
}

same() {  # source-image path target-image target-path
  local from
  file_of "$1" "$2" || fail "the source's $2 is missing on ${1##*/}"
  from=$file
  if ! file_of "$3" "$4"; then
    fail "$4 missing on ${3##*/}"
  elif ! cmp -s -- "$from" "$file"; then
    fail "$4 on ${3##*/} differs from the source's $2"
  fi
}

# Raw writes only into locked target volumes, no dock copy refused, no write through a disk handle.
check_trace() {
  awk '
    /^lock volume [^ ]+ -> 0/ { locked[$3] = 1 }
    /^unlock volume/ { delete locked[$3] }
    /^write volume/ && / -> 0 / { if (!locked[$3] || $3 == "v0") { print "unlocked or source write: " $0; bad = 1 } }
    /^write disk/ { print "disk write: " $0; bad = 1 }
    /refused/ && !/injected failure/ { print $0; bad = 1 }
    END { exit bad }' "$work/trace.txt" || fail "trace shows a write it should not"
}

run() {  # expected-rc args...
  local want=$1
  shift
  BAYCOPY_TRACE=$work/trace.txt BAYCOPY_RESELECTED=$work/reselected.txt "$root/tools/baycopy.sh" "$@" >"$work/result.txt" 2>&1
  local rc=$?
  cat "$work/result.txt"
  [ "$rc" = "$want" ] || fail "baycopy.sh ended with $rc, expected $want"
}

# The result file with its times masked.
mask() { sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+ :/TT :/; s/^Report Time : .*/Report Time : TT/' "$1"; }

# The sector of the bay's disk (512-byte sectors, partition at 1 MiB) where an NTFS file's base record
# starts, from the boot sector's MFT cluster and the record number ntfsinfo gives.
record_lba() {  # image path
  local l bps spc mft number
  l=$(losetup -f --show -r -o 1048576 "$1")
  number=$(ntfsinfo -F "$2" "$l" | sed -nE 's/^Dumping Inode ([0-9]+).*/\1/p')
  losetup -d "$l"
  bps=$(od -An -tu2 -j $((1048576 + 11)) -N 2 "$1" | tr -d ' ')
  spc=$(od -An -tu1 -j $((1048576 + 13)) -N 1 "$1" | tr -d ' ')
  mft=$(od -An -tu8 -j $((1048576 + 48)) -N 8 "$1" | tr -d ' ')
  echo $((2048 + (mft * bps * spc + number * 1024) / 512))
}

# The records of an NTFS file's set, as ntfs-3g reads it through its attribute list: every attribute
# it finds (the list aside) must be named by exactly one list entry (type, record, instance, lowest
# VCN), and every entry must name one it finds. Its records into $work/records.txt; fails the case on
# a mismatch.
set_records() {  # image path
  : >"$work/records.txt"
  ntfsinfo -v -F "$2" "${loop_dev[$1]}" >"$work/set.txt" 2>"$work/set.err" || { cat "$work/set.err"; fail "ntfsinfo -F $2"; }
  [ -s "$work/set.err" ] && { cat "$work/set.err"; fail "ntfsinfo complains about $2"; }
  python3 - "$work/set.txt" >"$work/records.txt" <<'PY' || { cat "$work/records.txt"; fail "$2: the attribute list does not name what the records hold"; }
import collections, re, sys
attrs, entries, listed = [], [], False
for line in open(sys.argv[1]):
    m = re.match(r'Dumping attribute \S+ \((0x[0-9a-f]+)\) from mft record (\d+)', line)
    if m:
        attrs.append({'type': int(m[1], 16), 'record': int(m[2]), 'vcn': 0})
        listed = False
        continue
    s = line.strip()
    if s == 'Dumping attribute list:':
        listed = True
    elif listed and s.startswith('Attribute type:'):
        entries.append({'type': int(s.split()[-1], 16)})
    elif listed and entries and ':' in s:
        key, value = s.split(':', 1)
        field = {'Starting VCN': 'vcn', 'MFT reference': 'record', 'Instance': 'id'}.get(key)
        if field:
            entries[-1][field] = int(value.split()[0])
    elif attrs and s.startswith('Attribute instance:'):
        attrs[-1]['id'] = int(s.split()[2])
    elif attrs and s.startswith('Lowest VCN'):
        attrs[-1]['vcn'] = int(s.split()[2])
key = lambda a: (a['type'], a['record'], a.get('id'), a['vcn'])
found = collections.Counter(key(a) for a in attrs if a['type'] != 0x20)
named = collections.Counter(key(e) for e in entries)
if not entries or found != named:
    print('found', sorted(found.items()), 'named', sorted(named.items()))
    sys.exit(1)
print(' '.join(str(r) for r in sorted({a['record'] for a in attrs})))
PY
}

# Whether MFT record N is in use in $MFT's bitmap (read by ntfscat, once an attached image) and by
# its own flags (istat). Sets $state to yes or no, or to what disagrees.
declare -A mft_bitmap
record_in_use() {  # image number
  local bytes line
  if [ -z "${mft_bitmap[${loop_dev[$1]}]:-}" ]; then
    ntfscat -a 0xb0 -i 0 "${loop_dev[$1]}" >"$work/mftbitmap.bin"
    od -An -tu1 -v "$work/mftbitmap.bin" >"$work/mftbitmap.txt"
    mft_bitmap[${loop_dev[$1]}]=" $(<"$work/mftbitmap.txt")"
  fi
  read -r -d '' -a bytes <<<"${mft_bitmap[${loop_dev[$1]}]}"
  istat -o 2048 "$1" "$2" >"$work/istat.txt"
  state=
  while IFS= read -r line; do [[ $line == *"Allocated File" ]] && state+=${state:+$'\n'}$line; done <"$work/istat.txt"
  if [ $(($2 / 8)) -ge ${#bytes[@]} ]; then
    state="record $2 is past \$MFT's bitmap"
  elif (((bytes[$2 / 8] >> ($2 % 8)) & 1)); then
    [ "$state" = "Allocated File" ] && state=yes || state="record $2 is in the bitmap but not in use ($state)"
  else
    [ "$state" = "Not Allocated File" ] && state=no || state="record $2 is in use but not in the bitmap ($state)"
  fi
}

# The same through $MFT's runs, for a volume whose MFT lies in pieces (4 KiB clusters).
mft_record_lba() {  # image path
  local l number
  l=$(losetup -f --show -r -o 1048576 "$1")
  number=$(ntfsinfo -F "$2" "$l" | sed -nE 's/^Dumping Inode ([0-9]+).*/\1/p')
  losetup -d "$l"
  mft_number_lba "$1" "$number"
}
mft_number_lba() {  # image record-number
  local l
  l=$(losetup -f --show -r -o 1048576 "$1")
  python3 - "$2" <<PY
import re, sys
number = int(sys.argv[1])
text = """$(ntfsinfo -v -i 0 "$l")"""
data = text[text.index('Dumping attribute \$DATA'):]
vcn = number * 1024 // 4096
for v, lcn, n in re.findall(r'^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$', data, re.M):
    v, lcn, n = int(v, 16), int(lcn, 16), int(n, 16)
    if v <= vcn < v + n:
        print(2048 + ((lcn + vcn - v) * 4096 + number * 1024 % 4096) // 512)
        break
PY
  losetup -d "$l"
}

# The source's sum as make-bay-disks.sh recorded it when it built the disks, against its sum after the run.
src_sum=
keep_source() {  # image
  local sum name
  src_sum=
  while read -r sum name; do [ "$name" = "${1##*/}" ] && src_sum=$sum; done <"$disks/sums.txt"
  [ -n "$src_sum" ] || fail "no sum of ${1##*/} recorded in $disks/sums.txt"
}
source_unchanged() {  # image
  local sum
  sum=$(md5sum <"$1")
  [ "${sum%% *}" = "$src_sum" ] || fail "the source image changed"
}

sizes=(0 1 511 512 513 1024 1025 4095 4096 4097 8388608 8388609 20971520)
fatfiles=("A folder with a long name/A file with a rather long name.data" "D1/D2/D3/D4/D5/deep file.bin"
          SUB/PAGEFILE.SYS KEEP.BIN fragmented.bin)
for s in "${sizes[@]}"; do fatfiles+=("SIZES/Size-$s.bin"); done

case $case in
  fat)  # FAT32 source onto FAT16, FAT32 and NTFS of other cluster sizes and a FAT16 with older files
    src=$disks/fatsrc.img
    keep_source "$src"
    t1=$(target fat16) t2=$(target fat32) t3=$(target ntfs) t4=$(target fat16old)
    untouched=$(mtype -i "$t4@@1M" ::/UNTOUCH.BIN | md5sum)
    run 0 "$src" "$t1" "$t2" "$t3" "$t4"
    attach "$src" "$t1" "$t2" "$t3" "$t4"
    for t in "$t1" "$t2" "$t3" "$t4"; do
      check_fs "$t"
      for f in "${fatfiles[@]}"; do same "$src" "$f" "$t" "$f"; done
    done
    bytes_of "$t4" UNTOUCH.BIN
    [ "$(md5sum <"$file")" = "$untouched" ] || fail "a file not selected changed"
    source_unchanged "$src"
    check_trace
    mask "$work/result.txt" >"$work/masked.txt"
    diff -u "$here/golden-fat.txt" "$work/masked.txt" || fail "the result file differs from the golden text"
    ;;
  fat12)  # a few paths into a folder of a FAT12 target that does not exist yet
    src=$disks/fatsrc.img
    t=$(target fat12)
    run 0 "$src" "$t" --select SIZES/Size-4097.bin --select /fragmented.bin --select "A folder with a long name" \
      --into /into/here
    attach "$src" "$t"
    check_fs "$t"
    same "$src" SIZES/Size-4097.bin "$t" into/here/Size-4097.bin
    same "$src" fragmented.bin "$t" into/here/fragmented.bin
    same "$src" "A folder with a long name/A file with a rather long name.data" "$t" \
      "into/here/A folder with a long name/A file with a rather long name.data"
    exists "$t" KEEP.BIN && fail "KEEP.BIN was not selected"
    check_trace
    ;;
  ntfs)  # NTFS source onto NTFS: sparse holes kept, CJK and deep names
    src=$disks/ntfssrc.img
    keep_source "$src"
    t=$(target ntfs)
    run 0 "$src" "$t" --select sizes --select 长名字的文件夹 --select d1 --select sparse.bin
    attach "$src" "$t"
    check_fs "$t"
    for s in "${sizes[@]}"; do same "$src" "sizes/size-$s.bin" "$t" "sizes/size-$s.bin"; done
    same "$src" 长名字的文件夹/深/更深/文件.bin "$t" 长名字的文件夹/深/更深/文件.bin
    same "$src" "d1/d2/d3/d4/d5/deep file.bin" "$t" "d1/d2/d3/d4/d5/deep file.bin"
    same "$src" sparse.bin "$t" sparse.bin
    # Not through a pipe into grep -q: under pipefail, ntfsinfo killed by SIGPIPE once grep has its
    # match would fail the check.
    ntfsinfo -v -F sparse.bin "${loop_dev[$t]}" >"$work/sparse-info.txt"
    grep -q '<HOLE>' "$work/sparse-info.txt" || fail "sparse.bin lost its holes"
    source_unchanged "$src"
    check_trace
    ;;
  ntfsfat)  # NTFS source onto FAT32: holes written as zeros, a 4 GiB+ file refused with 112
    src=$disks/ntfssrc.img
    t=$(target fat32big)
    run 1 "$src" "$t" --select sizes --select d1 --select sparse.bin --select huge.bin
    attach "$src" "$t"
    check_fs "$t"
    for s in "${sizes[@]}"; do same "$src" "sizes/size-$s.bin" "$t" "sizes/size-$s.bin"; done
    same "$src" sparse.bin "$t" sparse.bin
    grep -q 'huge.bin -(112)' "$work/result.txt" || fail "huge.bin should fail with 112"
    exists "$t" huge.bin && fail "the unfinished huge.bin was left on the target"
    check_trace
    ;;
  cancel)  # cancelled after the first file: it stays valid, the unfinished ones are deleted
    src=$disks/fatsrc.img
    t=$(target fat32)
    run 1 "$src" "$t" --select SIZES/Size-20971520.bin --select SIZES/Size-8388608.bin --select SIZES/Size-8388609.bin \
      --cancel-after-files 1
    attach "$src" "$t"
    check_fs "$t"
    n=0
    for s in 20971520 8388608 8388609; do
      if exists "$t" "Size-$s.bin"; then
        same "$src" "SIZES/Size-$s.bin" "$t" "Size-$s.bin"
        n=$((n + 1))
      fi
    done
    [ $n = 1 ] || fail "$n files left after the cancel, expected 1"
    grep -q 'Copy File(s) Failed' "$work/result.txt" || fail "no failure line for the cancel"
    # The two unfinished files are selected again, each from its source.
    sort "$work/reselected.txt" >"$work/reselected-sorted.txt"
    m=0
    for s in 20971520 8388608 8388609; do
      exists "$t" "Size-$s.bin" && continue
      grep -Fqx "F:\\Size-$s.bin <- E:\\SIZES\\Size-$s.bin" "$work/reselected-sorted.txt" && m=$((m + 1))
    done
    [ $m = 2 ] && [ "$(wc -l <"$work/reselected-sorted.txt")" = 2 ] ||
      fail "unfinished files not selected again: $(cat "$work/reselected-sorted.txt")"
    check_trace
    mask "$work/result.txt" >"$work/masked.txt"
    diff -u "$here/golden-cancel.txt" "$work/masked.txt" || fail "the result file differs from the golden text"
    ;;
  copyfail)  # the second dock request fails: that file gets 29, the run goes on; a busy lock is retried
    src=$disks/fatsrc.img
    t=$(target fat32)
    run 1 "$src" "$t" --select SIZES/Size-4097.bin --select SIZES/Size-1025.bin --select fragmented.bin \
      --copy-fails 2 --lock-busy 1:3
    attach "$src" "$t"
    check_fs "$t"
    [ "$(grep -c -- '-(29)' "$work/result.txt")" = 1 ] || fail "expected one file failed with 29"
    n=0
    for f in SIZES/Size-4097.bin SIZES/Size-1025.bin fragmented.bin; do
      if exists "$t" "${f#SIZES/}"; then
        same "$src" "$f" "$t" "${f#SIZES/}"
        n=$((n + 1))
      fi
    done
    [ $n = 2 ] || fail "$n files copied, expected 2"
    [ "$(grep -c '^lock volume v1 -> 5' "$work/trace.txt")" = 3 ] || fail "the busy lock was not retried"
    check_trace
    mask "$work/result.txt" >"$work/masked.txt"
    diff -u "$here/golden-copyfail.txt" "$work/masked.txt" || fail "the result file differs from the golden text"
    ;;
  rights)  # without full rights: through the device-open driver the copy works; without it the dock is unreachable
    src=$disks/fatsrc.img
    t=$(target fat32)
    run 0 "$src" "$t" --select SIZES/Size-8388609.bin --select KEEP.BIN --rights driver
    attach "$src" "$t"
    check_fs "$t"
    same "$src" SIZES/Size-8388609.bin "$t" Size-8388609.bin
    same "$src" KEEP.BIN "$t" KEEP.BIN
    check_trace
    grep -q '^open-driver \\DosDevices\\PHYSICALDRIVE1 -> 0' "$work/trace.txt" || fail "bay 0 was not opened through the driver"
    grep -q '^open-driver \\DosDevices\\F: -> 0' "$work/trace.txt" || fail "the target volume was not opened through the driver"
    grep -q '^dock copy bay0 .* -> ok' "$work/trace.txt" || fail "no hardware copy through the driver's handle"
    t2=$(target fat32)
    run 1 "$src" "$t2" --rights none
    grep -q 'does not answer' "$work/result.txt" || fail "without the driver the dock should not answer"
    grep -q 'ZOREDEDI rw -> 2' "$work/trace.txt" || fail "the driver was not tried"
    grep -q '^scsi disk' "$work/trace.txt" && fail "a SCSI command went out without a transport"
    cmp -s "$disks/fat32.img" "$t2" || fail "the target changed although the dock was unreachable"
    ;;
  dockfaults)  # a bay whose query fails or answers short or wrong is left out; a failed set mode is not checked
    src=$disks/fatsrc.img
    for q in fail short wrong; do
      t1=$(target fat32) t2=$(target fat16)
      run 1 "$src" "$t1" "$t2" --dock-query 2:$q
      grep -q 'target drive G: is not on a bay' "$work/result.txt" || fail "dock-query $q: bay 2 was not left out"
      grep -q "^dock query bay2 -> injected $q reply" "$work/trace.txt" || fail "dock-query $q: no query of bay 2"
      # A fresh copy of the disk before the run: it still holds the disk's bytes.
      cmp -s "$disks/fat32.img" "$t1" || fail "dock-query $q: a target changed"
      grep -q '^dock copy' "$work/trace.txt" && fail "dock-query $q: a copy was sent"
    done
    t=$(target fat32)
    run 0 "$src" "$t" --select SIZES/Size-4097.bin --dock-mode-fails
    attach "$src" "$t"
    check_fs "$t"
    same "$src" SIZES/Size-4097.bin "$t" Size-4097.bin
    grep -q '^dock mode bay0 2 -> injected failure' "$work/trace.txt" || fail "set mode was not sent"
    check_trace
    ;;
  sector4k)  # bays of 4 KiB sectors copy between them; a 512-byte bay cannot take their sectors (50)
    src=$disks/fatsrc4k.img
    t1=$(target ntfs4k) t2=$(target fat32)
    run 1 "$src" "$t1" "$t2" --sector-size 0:4096 --sector-size 1:4096
    attach "$src" "$t1" "$t2"
    check_fs "$t1"
    check_fs "$t2"
    for s in 1000 1025 4097 8388609; do same "$src" "SIZES/Size-$s.bin" "$t1" "SIZES/Size-$s.bin"; done
    same "$src" SIZES/Size-1000.bin "$t2" SIZES/Size-1000.bin
    [ "$(grep -c -- '-(50)' "$work/result.txt")" = 3 ] || fail "expected three files refused with 50 on the 512-byte bay"
    exists "$t2" SIZES/Size-4097.bin && fail "a refused file was left on the 512-byte bay"
    check_trace
    ;;
  fragsource)  # a source whose $DATA spans several records behind a non-resident attribute list
    src=$disks/ntfsfrag.img
    keep_source "$src"
    t1=$(target ntfs) t2=$(target fat32)
    run 0 "$src" "$t1" "$t2" --select frag.bin
    attach "$src" "$t1" "$t2"
    for t in "$t1" "$t2"; do
      check_fs "$t"
      same "$src" frag.bin "$t" frag.bin
    done
    source_unchanged "$src"
    check_trace
    ;;
  fragoverwrite)  # a file of a thousand pieces behind a non-resident attribute list overwritten by a larger one
    src=$disks/fragsrc.img
    t=$(target ntfsfrag)
    attach "$disks/ntfsfrag.img"
    set_records "$disks/ntfsfrag.img" frag.bin
    [ "$(wc -w <"$work/records.txt")" -ge 3 ] || fail "the fixture's frag.bin is in fewer than three records"
    run 0 "$src" "$t" --select FRAG.BIN
    attach "$src" "$t"
    check_fs "$t"
    same "$src" FRAG.BIN "$t" frag.bin
    set_records "$t" frag.bin
    for r in $(cat "$work/records.txt"); do
      record_in_use "$t" "$r"
      [ "$state" = yes ] || fail "frag.bin's record $r: $state"
    done
    check_trace
    ;;
  multirec)  # files held in several records overwritten by smaller, larger and equal-cluster files: read
              # back whole through their attribute lists, records no longer needed free in $MFT's bitmap
    old=$disks/ntfsmulti.img
    attach "$old"
    declare -A before
    for name in multi.bin links.bin; do
      set_records "$old" "$name"
      before[$name]=$(cat "$work/records.txt")
      [ "$(wc -w <<<"${before[$name]}")" -ge 2 ] || fail "the fixture's $name is in one record"
    done
    link="link 05 $(printf 'n%.0s' $(seq 190)).bin"
    for from in multismall multilarge multiequal; do
      src=$disks/$from.img
      t=$(target ntfsmulti)
      mv "$t" "$work/$from-t.img"
      t=$work/$from-t.img
      run 0 "$src" "$t" --select MULTI.BIN --select LINKS.BIN
      grep -qx 'Copy completed.' "$work/result.txt" || fail "$from: the run did not complete"
      attach "$src" "$t"
      check_fs "$t"
      same "$src" MULTI.BIN "$t" multi.bin
      same "$src" LINKS.BIN "$t" links.bin
      same "$src" LINKS.BIN "$t" "$link"
      bytes_of "$src" MULTI.BIN
      cmp -s <(icat -o 2048 "$t" "$(ntfsinfo -F multi.bin "${loop_dev[$t]}" | sed -nE 's/^Dumping Inode ([0-9]+).*/\1/p')") \
        "$file" || fail "$from: sleuthkit reads another multi.bin"
      for name in multi.bin links.bin; do
        set_records "$t" "$name"
        after=$(cat "$work/records.txt")
        for r in $after; do
          record_in_use "$t" "$r"
          [ "$state" = yes ] || fail "$from: $name's record $r: $state"
        done
        for r in ${before[$name]}; do
          grep -qw "$r" <<<"$after" && continue
          record_in_use "$t" "$r"
          [ "$state" = no ] || fail "$from: $name's old record $r was not freed: $state"
        done
        echo "$from $name: records ${before[$name]} -> $after"
        [ "$from-$name" = multismall-multi.bin ] && echo "$after" >"$work/multismall.records"
        case $from-$name in
          multismall-multi.bin) [ "$(wc -w <<<"$after")" -lt "$(wc -w <<<"${before[$name]}")" ] ||
                                  fail "$from: no record of $name freed" ;;
        esac
      done
      check_trace
    done
    # The base record of multi.bin cannot be written while it gains records: it fails with 23 and is
    # read back as it was, and $MFT's bitmap and the volume bitmap are as they were: the records and
    # clusters it took are free again.
    t=$(target ntfsmulti)
    mv "$t" "$work/recordfail.img"
    t=$work/recordfail.img
    run 1 "$disks/multilarge.img" "$t" --write-errors "1:$(mft_record_lba "$t" multi.bin)" --select MULTI.BIN
    attach "$t"
    check_fs "$t"
    grep -q 'multi.bin -(23)' "$work/result.txt" || fail "no row for multi.bin with 23"
    bytes_of "$old" multi.bin
    was=$file
    bytes_of "$t" multi.bin
    cmp -s "$was" "$file" || fail "the old multi.bin changed"
    set_records "$t" multi.bin
    [ "$(cat "$work/records.txt")" = "${before[multi.bin]}" ] || fail "multi.bin's records changed"
    cmp -s <(ntfscat -a 0xb0 -i 0 "${loop_dev[$old]}") <(ntfscat -a 0xb0 -i 0 "${loop_dev[$t]}") ||
      fail "\$MFT's bitmap changed"
    cmp -s <(ntfscat -i 6 "${loop_dev[$old]}") <(ntfscat -i 6 "${loop_dev[$t]}") || fail "the volume bitmap changed"
    check_trace
    # A record that multi.bin no longer needs cannot be written free: the file fails with 23 and that
    # record, still in use on the disk, stays in use in $MFT's bitmap too.
    freed=
    for r in ${before[multi.bin]}; do grep -qw "$r" <<<"$(cat "$work/multismall.records")" || freed=$r; done
    [ -n "$freed" ] || fail "no record of multi.bin is freed by multismall"
    t=$(target ntfsmulti)
    mv "$t" "$work/freefail.img"
    t=$work/freefail.img
    run 1 "$disks/multismall.img" "$t" --write-errors "1:$(mft_number_lba "$t" "${freed:-0}")" --select MULTI.BIN
    attach "$t"
    check_fs "$t"
    grep -q 'multi.bin -(23)' "$work/result.txt" || fail "no row for multi.bin with 23"
    record_in_use "$t" "${freed:-0}"
    [ "$state" = yes ] || fail "record $freed, whose write failed: $state"
    check_trace
    ;;
  chain)  # a bay-2 file copied over a bay-0 file that is itself copied to bay 3: refused, no disk touched
    src=$disks/fatsrc.img
    t1=$(target fat32)
    mv "$t1" "$work/t1.img"
    t2=$(target fat32)
    mv "$t2" "$work/t2.img"
    t3=$(target fat32)
    mv "$t3" "$work/t3.img"
    head -c 9000 /dev/urandom >"$work/other.bin"
    mcopy -i "$work/t2.img@@1M" "$work/other.bin" ::/Size-4097.bin
    sums=$(md5sum "$src" "$work/t1.img" "$work/t2.img" "$work/t3.img" | cut -d' ' -f1)
    run 1 "$src" "$work/t1.img" "$work/t2.img" "$work/t3.img" --chain SIZES/Size-4097.bin
    [ "$(md5sum "$src" "$work/t1.img" "$work/t2.img" "$work/t3.img" | cut -d' ' -f1)" = "$sums" ] ||
      fail "an image changed in a refused run"
    grep -q '^Prepare Failed' "$work/result.txt" || fail "the chain was not refused while the run was prepared"
    grep -q '^dock mode bay0 ' "$work/trace.txt" || fail "the dock was never reached: the trace proves nothing"
    awk '/^(write|lock) (volume|disk) / || /^dock copy / { print "touched: " $0; bad = 1 } END { exit bad }' \
      "$work/trace.txt" || fail "the refused run locked, wrote or copied"
    check_trace
    ;;
  fsinfo)  # FAT32 targets whose FSInfo number is 0 or past the reserved area, or names a sector without
          # signatures, in the bays of one run (each volume's FSInfo is its own)
    src=$disks/fatsrc.img
    hows=(zero past unsigned)
    ts=()
    declare -A before fat_before
    for how in "${hows[@]}"; do
      t=$(target fat32)
      mv "$t" "$work/$how.img"
      t=$work/$how.img
      ts+=("$t")
      boot=$((1048576))
      case $how in
        zero) printf '\x00\x00' | dd of="$t" bs=1 seek=$((boot + 48)) conv=notrunc status=none ;;
        past) printf '\x00\x01' | dd of="$t" bs=1 seek=$((boot + 48)) conv=notrunc status=none ;;  # sector 256
        unsigned) printf '\x02\x00' | dd of="$t" bs=1 seek=$((boot + 48)) conv=notrunc status=none ;;  # a sector of zeros
      esac
      before[$how]=$(dd if="$t" bs=512 skip=2048 count=32 status=none | md5sum)
      fat_before[$how]=$(dd if="$t" bs=512 skip=$((2048 + 256)) count=1 status=none | md5sum)
    done
    run 0 "$src" "${ts[@]}" --select SIZES/Size-4097.bin
    for how in "${hows[@]}"; do
      t=$work/$how.img
      after=$(dd if="$t" bs=512 skip=2048 count=32 status=none | md5sum)
      # The reserved area (boot sector, its backup, FSInfo) and sector 256 are as they were.
      [ "${before[$how]}" = "$after" ] || fail "$how: the reserved area changed"
      [ "$(dd if="$t" bs=512 skip=$((2048 + 256)) count=1 status=none | md5sum)" = "${fat_before[$how]}" ] ||
        fail "$how: sector 256 changed"
      mdir -i "$t@@1M" ::/Size-4097.bin >/dev/null 2>&1 || fail "$how: the file was not copied"
    done
    check_trace
    ;;
  overwrite)  # every file of over.txt copied over its old self on NTFS and FAT targets, from FAT32 and from NTFS
    for from in oversrc oversrcntfs; do
      src=$disks/$from.img
      ts=()
      for name in ntfsold fat12old fat16over fat32old; do
        t=$(target $name)
        mv "$t" "$work/$from-$name.img"
        ts+=("$work/$from-$name.img")
      done
      run 0 "$src" "${ts[@]}"
      grep -qx 'Copy completed.' "$work/result.txt" || fail "$from: the run did not complete"
      attach "$src" "${ts[@]}"
      for t in "${ts[@]}"; do
        check_fs "$t"
        while read -r name old new; do same "$src" "$name" "$t" "$name"; done <"$disks/over.txt"
      done
      check_trace
    done
    ;;
  compressed)  # a compressed file in an uncompressed folder overwritten: its new $DATA is plain, and so
               # say its flags, in its records and in the folder's index
    t=$(target ntfsold)
    run 0 "$disks/oversrc.img" "$t" --select PACKED.BIN
    grep -qx 'Copy completed.' "$work/result.txt" || fail "the run did not complete"
    attach "$disks/oversrc.img" "$t"
    check_fs "$t"
    same "$disks/oversrc.img" PACKED.BIN "$t" PACKED.BIN
    ntfsinfo -F /PACKED.BIN "${loop_dev[$t]}" >"$work/info.txt" 2>&1
    grep -q 'Dumping attribute \$DATA' "$work/info.txt" || fail "no \$DATA for packed.bin"
    grep -E 'COMPRESSED|Compressed size' "$work/info.txt" && fail "packed.bin's record still says compressed"
    # The folder's entry, as ntfsinfo dumps the root's index: the lines before the name are its own.
    ntfsinfo -v -i 5 "${loop_dev[$t]}" 2>/dev/null | grep -i -B4 "Filename:.*'packed.bin'" >"$work/entry.txt"
    [ -s "$work/entry.txt" ] || fail "no index entry for packed.bin"
    grep 'COMPRESSED' "$work/entry.txt" && fail "packed.bin's index entry still says compressed"
    check_trace
    ;;
  recordfail)  # the records of overwritten NTFS files cannot be written: those files fail with 23 and keep
               # their data, sizes and clusters, the bitmap and the folder agree with them, the others are copied
    src=$disks/oversrc.img
    attach "$disks/ntfsold.img" "$src"
    # Each run: the files whose record writes fail, then the ones copied beside them.
    for files in "MORE.BIN SHRINK.BIN : LESS.BIN GROW.BIN" "RESIDENT.BIN : EQUAL.BIN EMPTY.BIN"; do
      failing=(${files% : *})
      copied=(${files#* : })
      t=$(target ntfsold)
      mv "$t" "$work/${failing[0]}.img"
      t=$work/${failing[0]}.img
      lbas=
      selects=()
      for name in "${failing[@]}"; do lbas+=$(record_lba "$t" "$name"),; done
      for name in "${failing[@]}" "${copied[@]}"; do selects+=(--select "$name"); done
      run 1 "$src" "$t" --write-errors "1:${lbas%,}" "${selects[@]}"
      attach "$t"
      check_fs "$t"
      for name in "${failing[@]}"; do
        grep -q "$name -(23)" "$work/result.txt" || fail "no row for $name with 23"
        bytes_of "$disks/ntfsold.img" "$name"
        was=$file
        bytes_of "$t" "$name"
        cmp -s "$was" "$file" || fail "the old $name changed"
      done
      for name in "${copied[@]}"; do same "$src" "$name" "$t" "$name"; done
      check_trace
    done
    ;;
  splitindex)  # files added to a folder whose index records lie in pieces between runs (512-byte clusters)
    src=$disks/fatsrc.img
    t=$(target ntfssplit)
    run 0 "$src" "$t" --select KEEP.BIN --select SIZES/Size-4097.bin --select "A folder with a long name" --into /D
    grep -qx 'Copy completed.' "$work/result.txt" || fail "the run did not complete"
    attach "$src" "$t" "$disks/ntfssplit.img"
    check_fs "$t"
    same "$src" KEEP.BIN "$t" D/KEEP.BIN
    same "$src" SIZES/Size-4097.bin "$t" D/Size-4097.bin
    same "$src" "A folder with a long name/A file with a rather long name.data" "$t" \
      "D/A folder with a long name/A file with a rather long name.data"
    # Every name the folder had is still found through its index, with its bytes.
    for ((i = 0; i < 80; i++)); do
      printf -v k %03d "$i"
      name="D/A file with a rather long name number $k.bin"
      got=
      file_of "$t" "$name" && IFS= read -r -d '' got <"$file"
      [ "$got" = "$k" ] || fail "$name lost"
    done
    diff <(ntfsls -a -p / "${loop_dev[$disks/ntfssplit.img]}") <(ntfsls -a -p / "${loop_dev[$t]}") >/dev/null ||
      fail "the root changed"
    check_trace
    ;;
  mftbitmapruns)  # a target whose $MFT bitmap's runs reach past its allocated cluster: its buffer is
                  # never overrun; the volume loads, a file in one record is overwritten, and the file in
                  # several records (which would need that bitmap) is refused and kept as it was
    src=$work/src.img
    cp --sparse=always "$disks/multismall.img" "$src"
    head -c 4096 /dev/urandom >"$work/h1.bin"
    mcopy -o -i "$src@@1M" "$work/h1.bin" ::/H00001
    t=$(target ntfsmulti)
    mv "$t" "$work/damaged.img"
    t=$work/damaged.img
    # ntfs-3g refuses the damaged volume: it mounts a sound copy while the engine reads the damaged one.
    cp --sparse=always "$disks/ntfsmulti.img" "$work/mounted.img"
    read -r at bytes < <(python3 "$here/stretch-mft-runs.py" "$t" 0xb0 3000)
    run 1 "$src" "$t" --mount-image "1:$work/mounted.img" --select H00001 --select MULTI.BIN
    grep -qx 'Copy completed.' "$work/result.txt" || fail "the run did not complete"
    grep -q 'multi.bin -(50)' "$work/result.txt" || fail "no row for multi.bin with 50"
    # The damage undone (the engine never writes record 0), the disk is judged.
    dd if="$disks/ntfsmulti.img" of="$t" bs=1 skip="$at" seek="$at" count="$bytes" conv=notrunc status=none
    attach "$disks/ntfsmulti.img" "$t"
    check_fs "$t"
    bytes_of "$t" h00001
    cmp -s "$work/h1.bin" "$file" || fail "h00001 was not overwritten"
    bytes_of "$disks/ntfsmulti.img" multi.bin
    was=$file
    bytes_of "$t" multi.bin
    cmp -s "$was" "$file" || fail "the old multi.bin changed"
    check_trace
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac
[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "case $case passed"
