#!/usr/bin/env bash
# Clones NTFS volumes built with mkfs.ntfs and ntfs-3g onto equal, larger and smaller target
# partitions (moved on their disks), with and without fast mode and exclusions, and judges each
# target with tools we did not write: ntfsfix, ntfsresize, sleuthkit, ntfscat and ntfsinfo.
# usage: clone-images.sh harness DISKCLONE.exe   (whole disks through tools/diskclone.sh)
#        clone-images.sh driver DRIVER.exe       (one partition through the test driver, with faults)
#        clone-images.sh sources OUTDIR          (only the source disks, c4k.disk c512.disk c64k.disk, and
#                                                 what sleuthkit reads on them, SOURCE.facts)
# With NTFS_SOURCES=OUTDIR the clone modes take the source disks made there instead of making their own.
set -uo pipefail
mode=${1:?} exe=${2:?}
root=$(cd "$(dirname "$0")/../../.." && pwd)
if [ "$mode" = sources ]; then
  mkdir -p "$exe"
  rm -rf "$exe"/*.disk "$exe"/*.facts
  work=$(mktemp -d "$exe/.build.XXXXXX")
else
  : "${WINEPREFIX:?}"
  work=$(dirname "$WINEPREFIX")/ntfsclone-$mode-$(basename "$(dirname "$(dirname "$exe")")")-$$
  mkdir -p "$work"
fi
mnt=$(mktemp -d /tmp/ntfsclone-mnt.XXXXXX)
cleanup() {
  if mountpoint -q "$mnt"; then fusermount -u "$mnt" || fusermount -uz "$mnt"; fi
  rmdir "$mnt"
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}
winpath() { printf 'T:\\%s\\%s' "$(basename "$work")" "$1"; }

SIGNATURE=12345678
le64() { # value -> 8 little-endian bytes as printf escapes
  local v=$1 out="" i
  for i in 0 1 2 3 4 5 6 7; do out+=$(printf '\\x%02x' $(((v >> (8 * i)) & 255))); done
  printf '%s' "$out"
}
le32() {
  local v=$1 out="" i
  for i in 0 1 2 3; do out+=$(printf '\\x%02x' $(((v >> (8 * i)) & 255))); done
  printf '%s' "$out"
}
hex16() { printf '%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }

reagent_xml() { # partition offset
  local guid='{00000000-0000-0000-0000-000000000000}'
  printf '%s\r\n' "<?xml version='1.0' encoding='utf-8' standalone='yes'?>" '<WindowsRE version="2.0">' \
    '<WinreBCD id="{7a6bb5c5-0a2f-11e5-9e0c-a41f72b91e9c}"/>' \
    "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"$1\" guid=\"$guid\"/>" \
    "<ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"$guid\"/>" \
    "<PBRImageLocation path=\"\\RecoveryImage\" id=\"0\" offset=\"$1\" guid=\"$guid\" index=\"1\"/>" \
    "<PBRCustomImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"$guid\" index=\"0\"/>" \
    '<InstallState state="1"/>' '<OsInstallAvailable state="0"/>' '<CustomImageAvailable state="0"/>' \
    '<IsAutoRepairOn state="1"/>' '<WinREStaged state="0"/>' '<OperationParam path=""/>' \
    '<OsBuildVersion path="19041.1.amd64fre.vb_release.191206-1406"/>' '<OemTool state="0"/>' \
    '<IsServer state="0"/>' "<DownlevelWinreLocation path=\"\" offset=\"0\" guid=\"$guid\" id=\"0\"/>" \
    '<IsWimBoot state="0"/>' '<NarratorScheduled state="0"/>' '<ScheduledOperation state="4"/>' '</WindowsRE>'
}

# A boot store of 48 KiB with a partition record of the source disk at 4096, and one of another
# type at 8196 that must stay.
bcd_store() { # file partition-offset
  head -c 49152 /dev/urandom >"$1"
  printf "$(le64 "$2")AAAAAAAAAAAA$(le32 1)$(le32 $((16#$SIGNATURE)))" | dd of="$1" bs=1 seek=4096 conv=notrunc status=none
  printf "$(le64 "$2")AAAAAAAAAAAA$(le32 2)$(le32 $((16#$SIGNATURE)))" | dd of="$1" bs=1 seek=8196 conv=notrunc status=none
}

# Hard links across the exclusion. Every name inside \excluded\ or left out by its own path says
# "inside" or "dropped"; the rest of a file's names are kept.
LONG="a rather long hard link name that fills the record up, number"
links() { # mount point
  local m=$1 i
  mkdir -p "$m/links" "$m/excluded/full"
  # Met before and after the excluded folder in the root's order.
  echo a >"$m/a linked.txt"
  ln "$m/a linked.txt" "$m/excluded/sub/a linked inside.txt"
  echo z >"$m/z linked.txt"
  ln "$m/z linked.txt" "$m/excluded/z linked inside.txt"
  # Names on both sides, most of them in extension records; its first name goes, so that its base
  # record keeps none.
  echo split >"$m/links/split"
  for i in $(seq 1 6); do
    ln "$m/links/split" "$m/excluded/$LONG $i, inside"
    ln "$m/links/split" "$m/links/$LONG $i, outside"
  done
  rm "$m/links/split"
  # Every name inside, and none in its base record.
  echo onlyext >"$m/excluded/onlyext"
  for i in $(seq 1 9); do ln "$m/excluded/onlyext" "$m/excluded/$LONG $i, all inside"; done
  rm "$m/excluded/onlyext"
  for i in $(seq 1 5); do rm "$m/excluded/$LONG $i, all inside"; done
  # A folder named from an extension record: its record filled with streams, then renamed.
  for i in $(seq 1 12); do head -c 150 /dev/urandom >"$m/excluded/full:stream$i"; done
  mkdir "$m/excluded/full/below"
  echo below >"$m/excluded/full/below/file inside.txt"
  mv "$m/excluded/full" "$m/excluded/full folder renamed with a name long enough, inside"
  # DOS names go with their long names.
  echo dos >"$m/excluded/sub/Inside Long Name.txt"
  setfattr -n system.ntfs_dos_name -v "INSIDE~1.TXT" "$m/excluded/sub/Inside Long Name.txt"
  ln "$m/excluded/sub/Inside Long Name.txt" "$m/links/dos pair elsewhere.txt"
  echo dos2 >"$m/links/Outside Long Name.txt"
  setfattr -n system.ntfs_dos_name -v "OUTSID~1.TXT" "$m/links/Outside Long Name.txt"
  ln "$m/links/Outside Long Name.txt" "$m/excluded/dos pair inside.txt"
  # Left out by their own paths, in a folder that stays, before and after the kept name.
  echo dropped1 >"$m/links/b kept.txt"
  ln "$m/links/b kept.txt" "$m/links/a dropped.txt"
  echo dropped2 >"$m/links/c kept.txt"
  ln "$m/links/c kept.txt" "$m/links/d dropped.txt"
  # Left out by its long path: its DOS name goes with it and is no unreached item.
  echo dropped3 >"$m/links/Long Name dropped.txt"
  setfattr -n system.ntfs_dos_name -v "LONGNA~1.TXT" "$m/links/Long Name dropped.txt"
}
# The files above by a name that stays.
LINKED=("a linked.txt" "z linked.txt" "links/$LONG 1, outside" "links/dos pair elsewhere.txt"
  "links/Outside Long Name.txt" "links/b kept.txt" "links/c kept.txt")

# The record's names and link count as sleuthkit reads them.
names_of() { # image path
  local inode
  inode=$(ifind -n "$2" "$1") || return 1
  istat "$1" "$inode" | sed -n 's/^Name: //p; s/^Links: /links=/p' | sort
}

# Where a file's names live: "base" and "extension", once for each $FILE_NAME, as ntfsinfo reads them.
name_records() { # image path
  ntfsinfo -F "$2" "$1" 2>/dev/null | awk '/^Dumping Inode/{base=$3}
    /^Dumping attribute \$FILE_NAME/{print ($(NF-1) == base ? "base" : "extension")}' | sort -u | tr '\n' ' '
}

populate() { # partition offset in bytes
  local m=$mnt
  mkdir -p "$m/deep/a/b/c/d" "$m/d600" "$m/Windows/System32/Recovery" "$m/Boot" "$m/Users/u/AppData/Local/Temp" \
    "$m/excluded/sub" "$m/many"
  (cd "$m/d600" && for n in $(seq -w 1 600); do
    echo "$n" >"A file in the big folder, number $n, with a name long enough to need several entries.txt"
  done)
  head -c 70000 /dev/urandom >"$m/deep/a/b/c/d/nested.bin"
  echo hello >"$m/hello.txt"
  ln "$m/hello.txt" "$m/deep/a/hard link to hello.txt"
  echo streamdata >"$m/hello.txt:stream1"
  setfattr -n system.ntfs_object_id -v 0x00112233445566778899aabbccddeeff "$m/hello.txt"
  setfattr -n system.ntfs_object_id -v 0xffeeddccbbaa99887766554433221100 "$m/excluded/sub"
  truncate -s 4M "$m/sparse.bin"
  head -c 8192 /dev/urandom | dd of="$m/sparse.bin" conv=notrunc status=none
  head -c 5000 /dev/urandom | dd of="$m/sparse.bin" bs=1 seek=3000000 conv=notrunc status=none
  head -c 2000000 /dev/urandom >"$m/big.bin"
  # Two files written in turns: the first ends up in two pieces on the source.
  head -c 600000 /dev/urandom >"$m/frag.bin"
  head -c 600000 /dev/urandom >"$m/spacer.bin"
  head -c 600000 /dev/urandom >>"$m/frag.bin"
  # A relative symbolic link as a reparse point, so that $Reparse has an entry.
  echo linked >"$m/target.txt"
  : >"$m/link"
  local name n buf
  name=$(printf 't\0a\0r\0g\0e\0t\0.\0t\0x\0t\0' | od -An -tx1 | tr -d ' \n')
  n=20
  buf="$(hex16 0)$(hex16 $n)$(hex16 $n)$(hex16 $n)01000000$name$name"
  setfattr -n system.ntfs_reparse_data -v "0x0c0000a0$(hex16 $((${#buf} / 2)))0000$buf" "$m/link"
  # Enough names for one file that its record needs an attribute list.
  echo many >"$m/many/f"
  for i in $(seq 1 25); do ln "$m/many/f" "$m/many/hard link $i with a rather long name to fill the record up.txt"; done
  links "$m"
  reagent_xml "$1" >"$m/Windows/System32/Recovery/ReAgent.xml"
  # A short one stays resident in its record; it is patched there.
  mkdir -p "$m/Recovery/WindowsRE"
  printf '<WindowsRE version="2.0">\r\n<WinreLocation path="\\Recovery\\WindowsRE" id="0" offset="%s"/>\r\n</WindowsRE>\r\n' \
    "$1" >"$m/Recovery/WindowsRE/ReAgent.xml"
  bcd_store "$m/Boot/BCD" "$1"
  head -c 100000 /dev/urandom >"$m/bad.bin"
  head -c 20000 /dev/urandom >"$m/bad.bin:bad"
  echo pagefile >"$m/pagefile.sys"
  echo temp >"$m/Users/u/AppData/Local/Temp/t.txt"
  echo kept >"$m/Users/u/AppData/Local/kept.txt"
  echo excluded >"$m/excluded/sub/x.txt"
}

# Source disks, one per cluster size: a partition image populated through ntfs-3g, then laid
# into a disk image at its start sector.
make_source() { # name cluster layout start-sector
  local name=$1 cluster=$2 layout=$3 start=$4 sectors=131072
  local part=$work/$name.part disk=$work/$name.disk
  truncate -s 64M "$part"
  mkfs.ntfs -F -q -Q -c "$cluster" -p "$start" -H 255 -S 63 -L source "$part" >/dev/null 2>&1 || return 1
  ntfs-3g -o streams_interface=windows "$part" "$mnt" || return 1
  populate $((start * 512))
  fusermount -u "$mnt"
  # The cases the exclusion must meet: names only in extension records, and names on both sides.
  [ "$(name_records "$part" "/excluded/$LONG 9, all inside")" = "extension " ] || return 1
  [ "$(name_records "$part" "/excluded/full folder renamed with a name long enough, inside")" = "extension " ] ||
    return 1
  [ "$(name_records "$part" "/links/$LONG 1, outside")" = "base extension " ] || return 1
  if [ "$layout" = floppy ]; then
    mv "$part" "$disk"
    return 0
  fi
  truncate -s $(((start + sectors + 2048) * 512)) "$disk"
  if [ "$layout" = mbr ]; then
    printf 'label: dos\nlabel-id: 0x%s\nstart=%s, size=%s, type=7\n' "$SIGNATURE" "$start" "$sectors" |
      sfdisk -q "$disk" >/dev/null || return 1
  else
    sgdisk -o -n "1:$start:$((start + sectors - 1))" -t 1:0700 "$disk" >/dev/null 2>&1 || return 1
    # The protective entry's size as Windows writes it (all ones).
    printf '\xff\xff\xff\xff' | dd of="$disk" bs=1 seek=458 conv=notrunc status=none
  fi
  dd if="$part" of="$disk" bs=1M seek=$((start / 2048)) conv=notrunc,sparse status=none
  rm -f "$part"
}

extract() { # disk start sectors out
  dd if="$1" of="$4" bs=512 skip="$2" count="$3" status=none
}

# One partition clone: through the harness (the whole disk, the partition placed by --layout)
# or through the driver (the partition alone). Prints the clone's lines; exits as the clone did.
clone() { # source-disk src-start src-sectors target-disk tgt-start tgt-sectors layout fast exclude [driver options]
  local sdisk=$1 sstart=$2 ssectors=$3 tdisk=$4 tstart=$5 tsectors=$6 layout=$7 fast=$8 exclude=$9
  shift 9
  local args=()
  [ "$fast" = fast ] && args+=(--fast)
  if [ "$mode" = harness ]; then
    [ "$exclude" = exclude ] && args+=(--exclude '\excluded\' --exclude '\links\a dropped.txt' --exclude '\links\d dropped.txt'
      --exclude '\links\Long Name dropped.txt')
    DISKCLONE_EXE=$exe "$root/tools/diskclone.sh" "$work/$sdisk" "$work/$tdisk" --layout "$tstart:$tsectors" \
      "${args[@]}" 2>&1
  else
    [ "$exclude" = exclude ] &&
      args+=(--exclude 'D:\excluded\' --exclude 'D:\links\a dropped.txt' --exclude 'D:\links\d dropped.txt'
        --exclude 'D:\links\Long Name dropped.txt')
    [ "$layout" = mbr ] && args+=(--signature "$SIGNATURE")
    # The driver prints on every path of its own (a refusal, the clone's log, its "clusters" line): a run
    # that printed nothing and ended 1 is a Wine start that failed (ZERK_RUN_PRINTS, tools/lib/wine-run.sh).
    ZERK_RUN_PRINTS=1 "$root/tools/lib/wine-run.sh" "$exe" "$(winpath "$sdisk")@$sstart:$ssectors" "$(winpath "$tdisk")@$tstart:$tsectors" \
      --letter D --move $((sstart * 512)) $((tstart * 512)) "${args[@]}" "$@" 2>&1
  fi
}

# The tree as sleuthkit lists it: type and path, without record numbers and the orphan list.
# The name type (first letter) is left out: ntfs-3g's own entries sometimes carry none.
tree() { fls -r -p -u "$1" | sed -E 's/^.\/(.) [*]?[ ]?[0-9]+(-[0-9]+-[0-9]+)?:\t/\1 /' | grep -v '\$OrphanFiles' | sort; }

# CASES="c4k-equal ..." runs only those; "rest" stands for the cases after the table (on c4k).
wanted() { [ -z "${CASES:-}" ] || [[ " $CASES " == *" $1 "* ]]; }
wanted_source() { [ -z "${CASES:-}" ] || [[ " $CASES " == *" $1-"* ]] || { [ "$1" = c4k ] && wanted rest; }; }

# What sleuthkit reads on a source partition, read once for all the cases of that source (by the
# sources mode, for the tests of both modes): a clone leaves the source as it was (each case checks
# that).
source_facts() { # source src-start src-sectors; fills $work/SOURCE.facts: tree, rs/, names.N
  local dir=$work/$1.facts f i=0
  [ -f "$dir/done" ] && return 0
  rm -rf "$dir"
  mkdir -p "$dir"
  extract "$work/$1.disk" "$2" "$3" "$dir/part"
  tree "$dir/part" >"$dir/tree"
  tsk_recover -a "$dir/part" "$dir/rs" >/dev/null || return 1
  for f in "${LINKED[@]}"; do
    names_of "$dir/part" "$f" >"$dir/names.$i"
    i=$((i + 1))
  done
  rm -f "$dir/part"
  touch "$dir/done"
}

run_case() { # name source layout src-start tgt-start tgt-sectors fast exclude
  wanted "$1" || return 0
  case_name=$1
  local source=$work/$2.disk layout=$3 sstart=$4 tstart=$5 tsectors=$6 fast=$7 exclude=$8
  local ssectors=131072 tdisk=$work/$1.tdisk
  [ "$layout" = floppy ] && ssectors=$(($(stat -c %s "$source") / 512))
  truncate -s $(((tstart + tsectors + 2048) * 512)) "$tdisk"
  local before after
  md5sum <"$source" >"$work/sum"
  read -r before <"$work/sum"
  local out rc
  out=$(clone "$2.disk" "$sstart" "$ssectors" "$1.tdisk" "$tstart" "$tsectors" "$layout" "$fast" "$exclude")
  rc=$?
  [ $rc -eq 0 ] || fail "clone exited $rc: $(grep -E '^(\*\*|error)' <<<"$out" | head -5)"
  [[ $'\n'$out =~ $'\n'(\*\*|error) ]] && fail "error lines logged"
  md5sum <"$source" >"$work/sum"
  read -r after <"$work/sum"
  [ "$before" = "$after" ] || fail "the source changed"

  local facts=$work/$2.facts t=$work/$1.t
  if [ -n "${NTFS_SOURCES:-}" ] && [ -f "$NTFS_SOURCES/$2.facts/done" ]; then
    facts=$NTFS_SOURCES/$2.facts
  else
    source_facts "$2" "$sstart" "$ssectors" || fail "reading the source with sleuthkit"
  fi
  extract "$tdisk" "$tstart" "$tsectors" "$t"
  ntfsfix -n "$t" 2>&1 | grep 'processed successfully' >/dev/null || fail "ntfsfix: $(ntfsfix -n "$t" 2>&1 | tail -3)"
  ntfsresize -i -f -P "$t" >/dev/null 2>&1 || fail "ntfsresize -i: $(ntfsresize -i -f -P "$t" 2>&1 | tail -3)"

  local gone='pagefile.sys$|Users/u/AppData/Local/Temp'
  [ "$exclude" = exclude ] && gone+='|excluded|dropped'
  tree "$t" >"$work/tree.t"
  diff <(grep -Ev "$gone" "$facts/tree") "$work/tree.t" >"$work/tree.diff" || fail "trees differ: $(head -5 "$work/tree.diff")"
  grep -E "$gone" "$work/tree.t" >/dev/null && fail "excluded items on the target"

  rm -rf "$work/rs" "$work/rt"
  { cp -al "$facts/rs" "$work/rs" 2>/dev/null || cp -a "$facts/rs" "$work/rs"; } && tsk_recover -a "$t" "$work/rt" >/dev/null || fail "tsk_recover"
  rm -rf "$work/rs/pagefile.sys" "$work/rs/Users/u/AppData/Local/Temp"
  [ "$exclude" = exclude ] && rm -rf "$work/rs/excluded" "$work"/rs/links/*dropped*
  # The boot files are compared below, where their offsets are checked.
  rm -f "$work"/r[st]/Windows/System32/Recovery/ReAgent.xml "$work"/r[st]/Recovery/WindowsRE/ReAgent.xml \
    "$work"/r[st]/Boot/BCD
  find "$work/rs" "$work/rt" -type d -empty -delete
  diff -r "$work/rs" "$work/rt" >/dev/null || fail "contents differ: $(diff -rq "$work/rs" "$work/rt" | head -3)"
  # Every file found by its path through ntfs-3g, with its bytes: each name is looked up in its
  # folder's index, which a mis-sorted index fails although listing it passes. The paths come from
  # the source and nothing lists the mounted folders; one process reads them all.
  local missing
  if ntfs-3g -o ro "$t" "$mnt"; then
    missing=$(cd "$work/rs" && find . -type f -printf '%P\0' | python3 -c '
import sys
bad = []
paths = sys.stdin.buffer.read().split(b"\0")[:-1]
for path in paths:
    try:
        with open(sys.argv[1].encode() + b"/" + path, "rb") as got, open(path, "rb") as want:
            same = got.read() == want.read()
    except OSError:
        same = False
    if not same:
        bad.append(path.decode(errors="replace"))
print("%d of %d %s" % (len(bad), len(paths), ", ".join(bad[:3])))' "$mnt")
    fusermount -u "$mnt"
  else
    missing="the target does not mount"
  fi
  [[ $missing =~ ^0\ of\ [1-9][0-9]*\ $ ]] ||
    fail "files not found by path through ntfs-3g or not equal: ${missing:-none read}"
  [ "$(ntfscat -f "$t" -a 0x80 -n stream1 /hello.txt 2>/dev/null)" = streamdata ] || fail "stream1 lost"

  # A linked file keeps exactly the names that stay, and counts them: sleuthkit's names of its
  # record (ifind, istat) against the source's, less those that go.
  local i=0 f line inode links nwant
  local -A want got
  for f in "${LINKED[@]}"; do
    want=() got=() nwant=0 links=none
    while IFS= read -r line; do
      [[ $line == links=* ]] && continue
      if [ "$exclude" = exclude ]; then
        shopt -s nocasematch
        [[ $line == *inside* || $line == *dropped* ]] && line=
        shopt -u nocasematch
        [ -n "$line" ] || continue
      fi
      want[$line]=$((${want[$line]:-0} + 1))
      nwant=$((nwant + 1))
    done <"$facts/names.$i"
    i=$((i + 1))
    if ifind -n "$f" "$t" >"$work/inode" && read -r inode <"$work/inode" && istat "$t" "$inode" >"$work/istat"; then
      while IFS= read -r line; do
        case $line in
          "Name: "*) line=${line#Name: }; got[$line]=$((${got[$line]:-0} + 1)) ;;
          "Links: "*) links=${line#Links: } ;;
        esac
      done <"$work/istat"
    fi
    local same=yes
    [ "$links" = "$nwant" ] && [ ${#got[@]} = ${#want[@]} ] || same=no
    for line in "${!got[@]}"; do [ "${got[$line]}" = "${want[$line]:-}" ] || same=no; done
    [ $same = yes ] || fail "names of $f: $(printf '%s|' "${!got[@]}")links=$links instead of" \
      "$(printf '%s|' "${!want[@]}")links=$nwant"
  done

  local frag
  for f in big.bin frag.bin spacer.bin deep/a/b/c/d/nested.bin Windows/System32/Recovery/ReAgent.xml Boot/BCD; do
    ntfsinfo -v -F "/$f" "$t" >"$work/info" 2>/dev/null
    frag=no
    while IFS= read -r line; do [[ $line == *'fragments: 1)'* ]] && frag=yes; done <"$work/info"
    [ $frag = yes ] || fail "$f not in one run"
  done
  # The sparse file keeps its hole: two data runs, back to back on the target.
  ntfsinfo -v -F /sparse.bin "$t" 2>/dev/null | awk '/Runlist:/{on=1;next} on&&/0x/{print}' >"$work/runs"
  local holes=0 lines=0 kept=0 lcn1= len1= lcn2=
  while IFS= read -r line; do
    [[ $line == *-1* || $line == *'<HOLE>'* || $line == *0xffffffff* ]] && holes=$((holes + 1))
    lines=$((lines + 1))
    [ $lines -eq 1 ] && read -r _ lcn1 len1 <<<"$line"
    [[ $line == *-1* || $line == *'<HOLE>'* ]] && continue
    kept=$((kept + 1))
    [ $kept -eq 2 ] && read -r _ lcn2 _ <<<"$line"
  done <"$work/runs"
  { [ "$holes" -ge 1 ] && [ $((lcn1 + len1)) -eq $((lcn2)) ]; } || fail "sparse runs: $(tr '\n' ' ' <"$work/runs")"

  # The object-id index names only files that reached the target.
  local objid= ids=
  fls -r -p "$t" >"$work/fls"
  while IFS= read -r line; do
    [[ $line =~ ^r/r\ ([0-9]+-144-[0-9]+):$'\t'\$Extend/\$ObjId:\$O$ ]] && objid=${BASH_REMATCH[1]}
  done <"$work/fls"
  icat "$t" "$objid" 2>/dev/null | od -An -tx1 -v -w1048576 >"$work/objid"
  read -r ids <"$work/objid"
  ids=${ids// /}
  [[ $ids == *00112233445566778899aabbccddeeff* ]] || fail "object id of hello.txt not indexed"
  if [ "$exclude" = exclude ]; then
    [[ $ids != *ffeeddccbbaa99887766554433221100* ]] || fail "object id of an excluded folder still indexed"
  else
    [[ $ids == *ffeeddccbbaa99887766554433221100* ]] || fail "object id of excluded/sub not indexed"
  fi

  local offset=$((tstart * 512)) count=0
  local both_re="<(WinreLocation|PBRImageLocation) [^>]*offset=\"$offset\"" winre_re="<WinreLocation [^>]*offset=\"$offset\""
  ntfscat "$t" /Windows/System32/Recovery/ReAgent.xml >"$work/reagent"
  while IFS= read -r line; do
    [[ $line =~ $both_re ]] && count=$((count + 1))
  done <"$work/reagent"
  [ "$count" = 2 ] || fail "ReAgent.xml offsets not $offset"
  ntfscat "$t" /Recovery/WindowsRE/ReAgent.xml >"$work/reagent"
  count=0
  while IFS= read -r line; do
    [[ $line =~ $winre_re ]] && count=$((count + 1))
  done <"$work/reagent"
  [ "$count" -ge 1 ] || fail "resident ReAgent.xml offset not $offset"
  local expect=$((sstart * 512)) at4096 at8196
  [ "$layout" = mbr ] && expect=$offset
  ntfscat "$t" /Boot/BCD >"$work/bcd"
  { od -An -tu8 -j 4096 -N 8 "$work/bcd"; od -An -tu8 -j 8196 -N 8 "$work/bcd"; } >"$work/bcd.records"
  { read -r at4096 && read -r at8196; } <"$work/bcd.records"
  [ "${at4096:-}" = "$expect" ] || fail "BCD record not $expect"
  [ "${at8196:-}" = $((sstart * 512)) ] || fail "BCD record of type 2 changed"
  [ -n "${KEEP:-}" ] || rm -f "$t" "$tdisk"
}

# A source disk made here, or copied from NTFS_SOURCES (the sources mode's, made once for the tests
# of both modes).
source_disk() { # name cluster layout start-sector
  wanted_source "$1" || return 0
  if [ -n "${NTFS_SOURCES:-}" ] && [ "$mode" != sources ]; then
    cp --sparse=always "$NTFS_SOURCES/$1.disk" "$work/$1.disk"
  else
    make_source "$@"
  fi
}

case_name=fixtures
source_disk c4k 4096 mbr 2048 || fail "making the 4 KiB source"
source_disk c512 512 gpt 2048 || fail "making the 512 B source"
source_disk c64k 65536 floppy 0 || fail "making the 64 KiB source"
if [ "$mode" = sources ]; then
  source_facts c4k 2048 131072 || fail "reading the 4 KiB source with sleuthkit"
  source_facts c512 2048 131072 || fail "reading the 512 B source with sleuthkit"
  source_facts c64k 0 $(($(stat -c %s "$work/c64k.disk") / 512)) || fail "reading the 64 KiB source with sleuthkit"
  # Whole or none: a disk only once all three are made.
  [ $failures -eq 0 ] && mv "$work"/*.disk "$work"/*.facts "$exe"/
  echo "$failures failures"
  [ $failures -eq 0 ]
  exit
fi

#        name          source layout src  tgt    tgt-sectors fast  exclude
run_case c4k-equal     c4k    mbr    2048 2048   131072      slow  keep
run_case c4k-larger    c4k    mbr    2048 20480  196608      fast  exclude
run_case c4k-smaller   c4k    mbr    2048 4096   81920       slow  exclude
run_case c512-equal    c512   gpt    2048 2048   131072      fast  keep
run_case c512-larger   c512   gpt    2048 8192   163840      slow  exclude
run_case c512-smaller  c512   gpt    2048 4096   81920       fast  keep
run_case c64k-equal    c64k   floppy 0    0      131072      slow  keep
run_case c64k-larger   c64k   floppy 0    0      262144      fast  exclude
run_case c64k-smaller  c64k   floppy 0    0      98304       slow  keep
if ! wanted rest; then
  echo "$failures failures"
  [ $failures -eq 0 ]
  exit
fi

# A target that cannot hold the used data fails as a whole with "disk full", and says so.
case_name=too-small
truncate -s 5M "$work/small.tdisk"
out=$(clone c4k.disk 2048 131072 small.tdisk 2048 8192 mbr slow keep)
rc=$?
[ $rc -ne 0 ] || fail "exit 0"
grep -q 'target partition full, Error(112)' <<<"$out" || fail "no disk-full line: $out"
[ "$(stat -c %s "$work/small.tdisk")" = $((5 << 20)) ] || fail "written past the disk"
# A target too small is no damage of the sound source: no metadata image is asked for.
if [ "$mode" = harness ] && grep -q '^Metadata problem flagged' <<<"$out"; then
  fail "a target too small flagged the sound source as damaged: $out"
fi

# A cancel in the middle of the copy ends the NTFS clone with 1223; nothing reports success.
if [ "$mode" = harness ]; then
  case_name=cancel
  truncate -s 70M "$work/cancel.tdisk"
  out=$(DISKCLONE_EXE=$exe "$root/tools/diskclone.sh" "$work/c4k.disk" "$work/cancel.tdisk" --abort-after 3000000 2>&1)
  rc=$?
  [ $rc -ne 0 ] || fail "exit 0 after a cancel"
  grep -q '^\*\* Clone Aborted, Error(1223)' <<<"$out" || fail "no cancel line: $out"
  grep -q '^\*\* NTFS Clone - , Error(1223)' <<<"$out" || fail "the NTFS clone did not report the cancel: $out"
fi

# Faults while copying: a file whose second stream cannot be copied is left out with nothing
# of it left marked; a folder whose index cannot be written keeps an empty index.
if [ "$mode" = driver ]; then
  case_name=faults
  truncate -s 64M "$work/faults.tdisk"
  out=$(clone c4k.disk 2048 131072 faults.tdisk 0 131072 mbr slow keep --fail-copy 'bad.bin' 2 --fail-write 'D:\d600\')
  rc=$?
  [ $rc -eq 0 ] || fail "exit $rc"
  grep -q '\[D:\\bad.bin\] - NTFS Clone File fail' <<<"$out" || fail "no line for bad.bin: $out"
  grep -q 'CloneIndexFileRecords fail' <<<"$out" || fail "no line for d600: $out"
  extract "$work/c4k.disk" 2048 131072 "$work/faults.s"
  ntfsfix -n "$work/faults.tdisk" 2>&1 | grep 'processed successfully' >/dev/null || fail "ntfsfix"
  ntfsresize -i -f -P "$work/faults.tdisk" >/dev/null 2>&1 ||
    fail "ntfsresize -i: $(ntfsresize -i -f -P "$work/faults.tdisk" 2>&1 | tail -3)"
  # sleuthkit also finds files through their parent references, so d600's files are still listed.
  diff <(tree "$work/faults.s" | grep -Ev 'pagefile.sys$|Users/u/AppData/Local/Temp|bad.bin') \
    <(tree "$work/faults.tdisk") >"$work/tree.diff" || fail "trees differ: $(head -5 "$work/tree.diff")"
  [ -z "$(ntfsls "$work/faults.tdisk" -p /d600 2>&1 | grep -vx "\\.")" ] || fail "d600 not empty"
  ntfsls "$work/faults.tdisk" -p / 2>/dev/null | grep -x d600 >/dev/null || fail "d600 gone from the root"

  # A folder whose index cannot be written and whose records then cannot be made again is left
  # out, and only its own record goes: the $MFT's stays.
  case_name=fault-folder-records
  truncate -s 64M "$work/faults2.tdisk"
  out=$(clone c4k.disk 2048 131072 faults2.tdisk 0 131072 mbr slow keep --fail-write 'D:\d600\' \
    --fail-alloc 'D:\d600\' 3)
  rc=$?
  [ $rc -eq 0 ] || fail "exit $rc"
  grep -q '\[D:\\d600\\\] - NTFS CloneIndexDirItem - folder left out' <<<"$out" || fail "no line for d600: $out"
  ntfsinfo -i 0 "$work/faults2.tdisk" 2>/dev/null | grep 'Dumping Inode 0' >/dev/null || fail "\$MFT's record gone"
  ntfsfix -n "$work/faults2.tdisk" 2>&1 | grep 'processed successfully' >/dev/null ||
    fail "ntfsfix: $(ntfsfix -n "$work/faults2.tdisk" 2>&1 | tail -2)"
  ntfsresize -i -f -P "$work/faults2.tdisk" >/dev/null 2>&1 ||
    fail "ntfsresize -i: $(ntfsresize -i -f -P "$work/faults2.tdisk" 2>&1 | tail -3)"
  ntfsls "$work/faults2.tdisk" -p / 2>/dev/null | grep -x d600 >/dev/null && fail "d600 still in the root"
  [ "$(ntfscat "$work/faults2.tdisk" /hello.txt 2>/dev/null)" = hello ] || fail "hello.txt unreadable"
fi

# The target MFT written out in pieces as the walk goes (no memory for it beyond its first piece,
# so late records go out alone), and the source MFT read in fast mode through a few pieces of one
# cluster each, give the same volume, byte for byte, as both MFTs held whole.
if [ "$mode" = driver ]; then
  case_name=mft-pieces
  for budget in whole 0; do
    truncate -s 64M "$work/pieces-$budget.tdisk"
    options=()
    [ "$budget" = whole ] || options=(--mft-budget "$budget" --fast-mft-limit "$budget")
    out=$(clone c4k.disk 2048 131072 "pieces-$budget.tdisk" 0 131072 mbr fast keep "${options[@]}")
    [ $? -eq 0 ] || fail "exit with budget $budget: $(grep -E '^(\*\*|error)' <<<"$out" | head -3)"
  done
  cmp -s "$work/pieces-whole.tdisk" "$work/pieces-0.tdisk" ||
    fail "the MFT in pieces differs: $(cmp "$work/pieces-whole.tdisk" "$work/pieces-0.tdisk" | head -1)"
  rm -f "$work"/pieces-*.tdisk
fi

# A source MFT above the fast-mode limit whose folders' records lie all over it (files made in
# shuffled order): fast mode holds the records without their slack, read once in record order, so
# however the walk jumps the MFT is read in at most one read per piece (never more reads than
# normal mode's one per record when only part of it, or none, is held); every limit gives the
# clone of the MFT read whole, byte for byte, and that clone is the source's tree and contents.
if [ "$mode" = driver ]; then
  case_name=mft-shuffled
  truncate -s 32M "$work/shuffled.disk"
  mkfs.ntfs -F -q -Q "$work/shuffled.disk" >/dev/null 2>&1
  ntfs-3g "$work/shuffled.disk" "$mnt"
  python3 - "$mnt" <<'EOF'
import os, random, sys
rng = random.Random(48)
order = [(d, i) for d in range(20) for i in range(80)]
rng.shuffle(order)
for d, i in order:
    folder = os.path.join(sys.argv[1], "d%02d" % d)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%03d" % i), "wb") as f:
        f.write(bytes([d]) * rng.randint(0, 3000))
EOF
  fusermount -u "$mnt"
  mft=$(ntfsinfo -i 0 "$work/shuffled.disk" 2>/dev/null | awk '/Allocated size:/ { if ($3 > m) m = $3 } END { print m + 0 }')
  [ "$mft" -gt 1572864 ] || fail "the source MFT is only $mft bytes"
  reads() { sed -nE 's/^source MFT reads ([0-9]+).*/\1/p' <<<"$1"; }
  # limit:mode[:target MFT budget]; a limit of 1.5 MiB holds every record (pieces of 24 KiB), 768 KiB
  # part of them. The target MFT met in no order: packed in a budget that holds it, and in one so
  # small that packed chunks go out early and late records alone.
  alone() { sed -nE 's/^target MFT records written alone ([0-9]+).*/\1/p' <<<"$1"; }
  for run in whole:fast 1572864:fast 786432:fast whole:slow 786432:fast:1048576 786432:fast:262144 \
    whole:slow:1048576; do
    IFS=: read -r limit speed budget <<<"$run"
    options=()
    [ "$limit" = whole ] || options=(--fast-mft-limit "$limit")
    [ -z "$budget" ] || options+=(--mft-budget "$budget")
    [ -z "$budget" ] || limit=$limit-$budget
    truncate -s 32M "$work/shuffled-$limit-$speed.tdisk"
    out=$(clone shuffled.disk 0 65536 "shuffled-$limit-$speed.tdisk" 0 65536 floppy "$speed" keep "${options[@]}")
    [ $? -eq 0 ] || fail "exit with limit $limit ($speed): $(grep -E '^(\*\*|error)' <<<"$out" | head -3)"
    grep -Eq '^(\*\*|error)' <<<"$out" && fail "error lines with limit $limit ($speed)"
    [ -n "$budget" ] || declare "reads_${limit}_$speed=$(reads "$out")"
    [ -z "$budget" ] || declare "alone_${budget}_$speed=$(alone "$out")"
  done
  # Fast mode whose read of the whole MFT fails (a sector of the MFT's slack past its last record,
  # which nothing else reads, unreadable) goes on in normal mode, which still learns which records
  # will come: in a budget that holds the target MFT packed no record goes out alone, and the
  # target is normal mode's.
  b=($(od -An -tu1 -j 11 -N 3 "$work/shuffled.disk"))
  unreadable=$(ntfsinfo -v -i 0 "$work/shuffled.disk" 2>/dev/null | python3 -c '
import re, sys
text = sys.stdin.read()
at = text.index("Runlist:")
data = int(re.findall(r"Data size:\s+(\d+)", text[:at])[-1])
allocated = int(re.findall(r"Allocated size:\s+(\d+)", text[:at])[-1])
runs = []
for line in text[at:].splitlines()[1:]:
    m = re.match(r"\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*$", line)
    if not m:
        break
    runs.append([int(x, 16) for x in m.groups()])
sectors_per_cluster = int(sys.argv[1])
if allocated - data >= 1024 and runs:
    vcn, lcn, length = runs[-1]
    print((lcn + length) * sectors_per_cluster - 1)
' "$(( (b[0] | b[1] << 8) * b[2] / 512 ))")
  if [ -z "$unreadable" ]; then
    fail "no slack after the source MFT's last record to make unreadable"
  else
    truncate -s 32M "$work/shuffled-unread-fast.tdisk"
    out=$(clone shuffled.disk 0 65536 shuffled-unread-fast.tdisk 0 65536 floppy fast keep --mft-budget 1048576 \
      --fail-read "$unreadable")
    [ $? -eq 0 ] || fail "exit with the MFT unreadable: $(grep -E '^(\*\*|error)' <<<"$out" | head -3)"
    grep -q 'Disable Fast Mode' <<<"$out" || fail "fast mode went on with sector $unreadable unreadable"
    [ "$(alone "$out")" = 0 ] || fail "records written alone after fast mode failed: $(alone "$out")"
    cmp -s "$work/shuffled-whole-1048576-slow.tdisk" "$work/shuffled-unread-fast.tdisk" ||
      fail "normal mode after fast mode failed differs: $(cmp "$work/shuffled-whole-1048576-slow.tdisk" \
        "$work/shuffled-unread-fast.tdisk" | head -1)"
  fi
  # A target MFT in pieces, met in no order, that the budget holds packed goes out in pieces only, in
  # either mode; one that it cannot hold sends some late records out alone.
  [ "${alone_1048576_fast:-x}" = 0 ] && [ "${alone_1048576_slow:-x}" = 0 ] && [ "${alone_262144_fast:-0}" -gt 0 ] ||
    fail "records written alone: ${alone_1048576_fast:-?} and ${alone_1048576_slow:-?} packed in 1 MiB," \
      "${alone_262144_fast:-?} in 256 KiB"
  pieces=$(((mft + 24575) / 24576))
  [ "${reads_1572864_fast:-0}" -gt 0 ] && [ "$reads_1572864_fast" -le "$pieces" ] ||
    fail "${reads_1572864_fast:-no} MFT reads with every record held, $pieces pieces"
  [ "${reads_whole_slow:-0}" -gt $((10 * pieces)) ] || fail "normal mode read the MFT only ${reads_whole_slow:-no} times"
  for limit in 786432; do
    r=reads_${limit}_fast
    [ "${!r:-0}" -gt 0 ] && [ "${!r}" -le "${reads_whole_slow:-0}" ] ||
      fail "${!r:-no} MFT reads with limit $limit, ${reads_whole_slow:-no} in normal mode"
  done
  echo "mft-shuffled: MFT of $mft bytes read ${reads_1572864_fast:-?} times held, ${reads_786432_fast:-?} in" \
    "part held, ${reads_whole_slow:-?} in normal mode"
  cmp -s "$work/shuffled-whole-slow.tdisk" "$work/shuffled-whole-1048576-slow.tdisk" ||
    fail "normal mode in pieces differs: $(cmp "$work/shuffled-whole-slow.tdisk" "$work/shuffled-whole-1048576-slow.tdisk" | head -1)"
  for limit in 1572864 786432 786432-1048576 786432-262144; do
    cmp -s "$work/shuffled-whole-fast.tdisk" "$work/shuffled-$limit-fast.tdisk" ||
      fail "limit $limit differs: $(cmp "$work/shuffled-whole-fast.tdisk" "$work/shuffled-$limit-fast.tdisk" | head -1)"
  done
  t=$work/shuffled-786432-fast.tdisk
  ntfsfix -n "$t" 2>&1 | grep 'processed successfully' >/dev/null || fail "ntfsfix: $(ntfsfix -n "$t" 2>&1 | tail -3)"
  ntfsresize -i -f -P "$t" >/dev/null 2>&1 || fail "ntfsresize -i: $(ntfsresize -i -f -P "$t" 2>&1 | tail -3)"
  diff <(tree "$work/shuffled.disk") <(tree "$t") >"$work/tree.diff" || fail "trees differ: $(head -5 "$work/tree.diff")"
  rm -rf "$work/rs" "$work/rt"
  tsk_recover -a "$work/shuffled.disk" "$work/rs" >/dev/null && tsk_recover -a "$t" "$work/rt" >/dev/null ||
    fail "tsk_recover"
  [ "$(find "$work/rs" -type f | wc -l)" -ge 1500 ] || fail "only $(find "$work/rs" -type f | wc -l) files recovered"
  diff -r "$work/rs" "$work/rt" >/dev/null || fail "contents differ: $(diff -rq "$work/rs" "$work/rt" | head -3)"
  rm -rf "$work/rs" "$work/rt" "$work"/shuffled*
fi

# A fragmented MFT whose $DATA runs fill extension records (an attribute list in record 0): free
# space cut into two-cluster holes before the MFT has to grow into them.
if [ "$mode" = driver ]; then
  case_name=mft-list
  truncate -s 16M "$work/mftlist.disk"
  mkfs.ntfs -F -q -Q -c 512 "$work/mftlist.disk" >/dev/null 2>&1
  ntfs-3g "$work/mftlist.disk" "$mnt"
  # Files of 1 KiB until the volume is full, every other one emptied, then empty files until no
  # record is left (in one process: thousands of files).
  python3 - "$mnt" <<'EOF'
import os, sys
def fill(name, size):
    try:
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(bytes(size))
        return True
    except OSError:
        return False
n = 0
while fill("f%d" % n, 1024):
    n += 1
for k in range(0, n, 2):
    fill("f%d" % k, 0)
k = 0
while fill("n%d" % k, 0):
    k += 1
EOF
  fusermount -u "$mnt"
  ntfsinfo -i 0 "$work/mftlist.disk" 2>/dev/null | grep ATTRIBUTE_LIST >/dev/null || fail "the source MFT has no attribute list"
  truncate -s 24M "$work/mftlist.tdisk"
  out=$(clone mftlist.disk 0 32768 mftlist.tdisk 0 49152 floppy slow keep)
  [ $? -eq 0 ] || fail "exit: $out"
  t=$work/mftlist.tdisk
  ntfsfix -n "$t" 2>&1 | grep 'processed successfully' >/dev/null || fail "ntfsfix"
  ntfsresize -i -f -P "$t" >/dev/null 2>&1 || fail "ntfsresize -i"
  ntfsinfo -i 0 "$t" 2>/dev/null | grep ATTRIBUTE_LIST >/dev/null && fail "the target MFT keeps a list"
  ntfsinfo -v -i 0 "$t" 2>/dev/null | grep 'Total runs: 2 (fragments: 2)' >/dev/null || fail "MFT data and bitmap not one run each"
  diff <(tree "$work/mftlist.disk" | uniq) <(tree "$t") >"$work/tree.diff" || fail "trees differ: $(head -5 "$work/tree.diff")"
fi

echo "$failures failures"
[ $failures -eq 0 ]
