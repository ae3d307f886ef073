#!/usr/bin/env bash
# The clone kernel end to end: tools/clone.sh runs the application layer (models, planner, kernel,
# Shadowkeep with the snapshot stand-in) on emulator benches made from the fixture disks; every
# target is judged by sgdisk/sfdisk, fsck.fat, ntfsfix, ntfsresize, fsck.exfat and sleuthkit's trees
# and contents, and the result folder, Log.TXT and the emulator's trace by their lines.
# usage: kernel-e2e.sh ARCH FIXTURES CASE [CLONERUN.exe]
set -uo pipefail
arch=${1:?arch} fix=${2:?fixture folder} case_name=${3:?case}
[ -z "${4:-}" ] || export CLONE_EXE=$4
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/fixture-lib.sh"
: "${WINEPREFIX:?run under tools/test.sh}"
work=$(dirname "$WINEPREFIX")/kernel-$arch-$case_name-$$
rm -rf "$work"
mkdir -p "$work"
cleanup() { [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# bench SOURCE-IMAGE BAY1 BAY2 [EXTRA-SOURCE-KEYS] [EXTRA-TARGET-KEYS]: a system disk, the source as a
# plain SATA disk (write-protected) unless it sits in bay 1, and the dock's two bays; volumes from
# SOURCE.vols.
bench() {
  local source=$1 bay1=$2 bay2=$3 extra=${4:-} extraTarget=${5:-} bay image
  local images=("" "$bay1" "$bay2")
  {
    echo "trace = trace.txt"
    echo "ram-cache-driver = yes"
    fx_section disk system image=system.img bus=sata device-number=0
    if [ "$bay1" != source ]; then
      fx_section disk source image=source.img bus=sata device-number=1 write-protected=yes
      [ -z "$extra" ] || printf '%s\n' "$extra"
    fi
    for bay in 1 2; do
      image=${images[$bay]}
      [ -n "$image" ] || continue
      if [ "$image" = source ]; then
        fx_section disk source image=source.img write-protected=yes
        [ -z "$extra" ] || printf '%s\n' "$extra"
      else
        fx_section disk "$image" image="$image.img"
        [ -z "$extraTarget" ] || printf '%s\n' "$extraTarget"
      fi
      fx_keys bus=usb vendor=HR "product=DOCK $bay" serial=B$bay device-number=$((bay + 1)) inquiry-code=HRD2 \
        dock-bay=$((bay - 1))
    done
    fx_section volume c disk=system letter=C
    cat "$source.vols"
    fx_section usb-controller hc 'instance-id=PCI\HC0' hcd=0
    for bay in 1 2; do
      image=${images[$bay]}
      [ -n "$image" ] || continue
      fx_section usb-device dock$bay parent=hc port=$bay "instance-id=USB\\DOCK$bay" disk="$image"
    done
  } >"$work/bench.txt"
  sed -i 's/^disk = SOURCE$/disk = source/' "$work/bench.txt"
}

# volumes SOURCE-NAME: the bench's volumes of the fixture's partitions (letters E, F, G...; the
# recovery partition of the GPT source without one).
volumes() {
  local name=$1 letters=(E F H G I) i=0 n start sectors
  : >"$work/$name.vols"
  while read -r n start sectors; do
    {
      fx_section volume "$name$n" disk=SOURCE offset=$((start * 512)) length=$((sectors * 512))
      if [ "$name/$n" = gpt/3 ]; then
        fx_keys probe=yes
      elif [ "$name/$n" = gpt/4 ]; then
        fx_keys letter=${letters[$i]} file-system=exFAT
      else
        fx_keys letter=${letters[$i]} probe=yes
      fi
    } >>"$work/$name.vols"
    i=$((i + 1))
  done <"$fix/$name-source.parts"
}

run() { # clone.sh arguments
  (cd "$work" && CLONE_ARCH=$arch timeout 600 "$root/tools/clone.sh" --bench "$work/bench.txt" \
    --results "$work/results" "$@") >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  ! grep -q "off the GUI thread" "$work/out.txt" || fail "the window was called off the GUI thread"
  tr -d '\r' <"$work/trace.txt" 2>/dev/null >"$work/trace.clean" || :
  folder=$(sed -n 's/^Result folder \[\(.*\)\]$/\1/p' "$work/out.txt" | tail -1)
  log=
  if [ -n "$folder" ] && [ -f "$folder/Log.TXT" ]; then
    iconv -f UTF-16LE -t UTF-8 "$folder/Log.TXT" | tr -d '\r' | sed 's/^\xef\xbb\xbf//' >"$work/log.txt"
    log=$work/log.txt
  fi
}
has() { grep -qF -- "$2" "$1" || fail "$(basename "$1") lacks: $2"; }
lacks() { ! grep -qF -- "$2" "$1" || fail "$(basename "$1") has: $2"; }
in_order() {
  local file=$1 line=0 n
  shift
  for text in "$@"; do
    n=$(grep -nF -- "$text" "$file" | awk -F: -v after="$line" '$1 > after {print $1; exit}')
    [ -n "$n" ] || { fail "$(basename "$file") lacks, in order: $text"; return; }
    line=$n
  done
}

# The RAM-cache skip went on for the disks during the clone, and every disk's last request turned
# it off again.
ram_cache_on_then_off() {
  grep -q '^ram-cache code=0x222054 .* 01$' "$work/trace.clean" || fail "RAM-cache skip never on"
  local left
  left=$(awk '/^ram-cache code=0x222054 / { last[$5] = $6 } END { for (d in last) if (last[d] != "00") print d }' \
    "$work/trace.clean")
  [ -z "$left" ] || fail "RAM-cache skip left on for device(s) $left"
}

clean_end() {
  [ "$rc" = 0 ] || fail "exit code $rc"
  has "$work/out.txt" "End text [20044] Clone completed."
  has "$work/out.txt" "After end: aborted [0]"
  lacks "$work/out.txt" "Result folder"
  [ -z "$(ls -A "$work/results" 2>/dev/null)" ] || fail "a result folder was left: $(ls "$work/results")"
}

# Partition starts and sizes of an image, "start sectors" per line, by sfdisk.
parts_of() { sfdisk -d "$1" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([^,]*\).*/\1 \2 \3/p'; }

# judge_fs SOURCE-IMG SOURCE-START TARGET-IMG TARGET-START TARGET-SECTORS KIND: the target partition
# by its file system's checker, and its tree and contents against the source's by sleuthkit.
judge_fs() {
  local simg=$1 sstart=$2 timg=$3 tstart=$4 tsectors=$5 kind=$6 p=$work/part.img
  dd if="$timg" of="$p" bs=512 skip="$tstart" count="$tsectors" status=none
  case $kind in
    fat) fsck.fat -n "$p" >"$work/fsck.txt" 2>&1 || fail "fsck.fat at $tstart: $(head -5 "$work/fsck.txt")"
         ! grep -qi "warn\|differ" "$work/fsck.txt" || fail "fsck.fat warns at $tstart: $(head -5 "$work/fsck.txt")" ;;
    ntfs) ntfsfix -n "$p" >"$work/fsck.txt" 2>&1 || fail "ntfsfix at $tstart: $(tail -3 "$work/fsck.txt")"
          ntfsresize -i -f -P "$p" >"$work/resize.txt" 2>&1 || fail "ntfsresize at $tstart: $(tail -3 "$work/resize.txt")" ;;
    exfat) fsck.exfat -n "$p" >"$work/fsck.txt" 2>&1 || fail "fsck.exfat at $tstart: $(tail -3 "$work/fsck.txt")" ;;
  esac
  rm -f "$p"
  # The source's files as sleuthkit recovers them were read once, by the fixture builder.
  local name=${simg##*/} src
  src=$fix/recovered/${name%.img}-$sstart
  rm -rf "$work/dst"
  mkdir -p "$work/dst"
  tsk_recover -a -o "$tstart" "$timg" "$work/dst" >/dev/null 2>&1
  local found=
  shopt -s dotglob
  for found in "$src"/*; do [ -e "$found" ] && break; found=; done
  shopt -u dotglob
  [ -n "$found" ] || fail "sleuthkit reads no file on the source at $sstart"
  diff -r "$src" "$work/dst" >"$work/diff.txt" 2>&1 || fail "trees differ at $tstart: $(head -5 "$work/diff.txt")"
  rm -rf "$work/dst"
}

# judge_gpt TARGET: sgdisk's check, the four (PARTITIONS) partitions in source order with their types, names
# and attributes, each on a 1 MiB boundary, the recovery partition at its source size, and each file system.
judge_gpt() {
  local t=$work/$1.img
  sgdisk -v "$t" >"$work/sgdisk.txt" 2>&1
  has "$work/sgdisk.txt" "No problems found"
  local kinds=(fat ntfs ntfs exfat) n
  for n in $(seq 1 "${PARTITIONS:-4}"); do
    local tfirst tsectors sstart
    read -r tfirst tsectors < <(fx_gpt_part "$t" "$n")
    sstart=$(awk -v p="$n" '$1 == p { print $2 }' "$fix/gpt-source.parts")
    [ -n "$tfirst" ] || { fail "$1 has no partition $n"; continue; }
    [ $((tfirst % 2048)) = 0 ] || fail "$1 partition $n starts at $tfirst, not on a 1 MiB boundary"
    [ "$(sgdisk -i "$n" "$t" | grep -E '^(Partition GUID code|Partition name|Attribute flags)')" = \
      "$(sgdisk -i "$n" "$fix/gpt-source.img" | grep -E '^(Partition GUID code|Partition name|Attribute flags)')" ] ||
      fail "$1 partition $n differs from the source's entry"
    if [ $n = 3 ]; then
      [ "$tsectors" = "$(awk '$1 == 3 { print $3 }' "$fix/gpt-source.parts")" ] ||
        fail "$1: the recovery partition changed its size"
    fi
    judge_fs "$fix/gpt-source.img" "$sstart" "$t" "$tfirst" "$tsectors" "${kinds[$((n - 1))]}"
  done
  # The backup header and entry array sit at this disk's own end.
  local sectors=$(($(stat -c %s "$t") / 512))
  [ "$(sgdisk -p "$t" 2>/dev/null | awk '/^Disk .* sectors/ { print $3 }')" = "$sectors" ] ||
    fail "$1: sgdisk sees another size"
  dd if="$t" bs=512 skip=$((sectors - 1)) count=1 status=none | head -c 8 | grep "EFI PART" >/dev/null ||
    fail "$1: no backup header in its last sector"
}

# judge_mbr TARGET: the four data partitions of the MBR source, three primaries and the fourth in
# the first EBR 2048 sectors before it, every entry on a 1 MiB boundary, each file system judged.
judge_mbr() {
  local t=$work/$1.img
  sfdisk -d "$t" >"$work/sfdisk.txt" 2>"$work/sfdisk.err" || fail "sfdisk -d: $(cat "$work/sfdisk.err")"
  [ ! -s "$work/sfdisk.err" ] || fail "sfdisk warns: $(cat "$work/sfdisk.err")"
  has "$work/sfdisk.txt" "label-id: 0x1badcafe"
  has "$work/sfdisk.txt" "$1.img1 : start=        4096"
  has "$work/sfdisk.txt" "type=f"
  local ext logical sources kinds i=0 start sectors type
  ext=$(sed -n "s/.*$1.img4 : start= *\\([0-9]*\\),.*/\\1/p" "$work/sfdisk.txt")
  logical=$(sed -n "s/.*$1.img5 : start= *\\([0-9]*\\),.*/\\1/p" "$work/sfdisk.txt")
  [ -n "$ext" ] && [ -n "$logical" ] && [ $((logical - ext)) = 2048 ] ||
    fail "the fourth partition is not 2048 sectors after its EBR"
  [ "$(grep -c 'type=7' "$work/sfdisk.txt")" = 3 ] || fail "not three NTFS partitions: $(cat "$work/sfdisk.txt")"
  while read -r start sectors type; do
    [ $((start % 2048)) = 0 ] || fail "$1: the entry at $start (type $type) is not on a 1 MiB boundary"
  done < <(parts_of "$t")
  sources=($(awk '$1 != 2 { print $2 }' "$fix/mbr-source.parts"))
  kinds=(fat ntfs ntfs ntfs)
  while read -r start sectors type; do
    [ "$type" = f ] && continue
    judge_fs "$fix/mbr-source.img" "${sources[$i]}" "$t" "$start" "$sectors" "${kinds[$i]}"
    i=$((i + 1))
  done < <(parts_of "$t")
  [ $i = 4 ] || fail "$i data partitions on $1"
}

truncate -s 8M "$work/system.img"
volumes gpt
volumes mbr
case $case_name in
  gpt-two-targets)
    # A smaller and a larger target in the dock's bays: one layout for the smaller, each backup GPT
    # at its own disk's end.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 110M "$work/small.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" small large
    run --source 1
    clean_end
    ram_cache_on_then_off
    has "$work/out.txt" "Target slot 0 [2]"
    has "$work/out.txt" "Target slot 1 [3]"
    judge_gpt small
    judge_gpt large
    [ "$(parts_of "$work/small.img" | sed 's/ [^ ]*$//')" = "$(parts_of "$work/large.img" | sed 's/ [^ ]*$//')" ] ||
      fail "the two targets have different layouts"
    ;;
  read-order)
    # The order the clone reads its files in comes from its disks: the source does not answer the
    # seek-penalty query, but its IDENTIFY data give a rotation rate, and the target says it seeks, so
    # both seek; the target comes out byte for byte as from a clone onto disks that do not seek.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 110M "$work/small.img"
    spin=$'seek-time = 10\ntransfer-rate = 120M\npace = no'
    bench "$work/gpt" "" small "$spin"$'\nseek-penalty = none' "$spin"
    run --source 1
    clean_end
    has "$work/out.txt" "Read order [disk order, long target sweeps], source [seeks (its rotation rate)], targets [seeks (it says)]"
    judge_gpt small
    mv "$work/small.img" "$work/sweeps.img"
    truncate -s 110M "$work/small.img"
    bench "$work/gpt" "" small
    run --source 1
    clean_end
    has "$work/out.txt" "Read order [disk order], source [does not seek (it says)], targets [does not seek (it says)]"
    cmp -s "$work/small.img" "$work/sweeps.img" || fail "the target differs with the read order"
    ;;
  write-fail)
    # Bay 2's disk refuses a sector of the FAT32 partition's FAT (at 2048, 38 reserved sectors on) and
    # one of a file's data in the NTFS partition (where a clean clone put it): it drops out of those
    # two partitions alone, each named with its bay and model as not finished, their boot sectors
    # cleared there; the other partitions still reach it, and bay 1's disk is a whole clone. The end
    # text names bay 2's disk.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 110M "$work/small.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" small large
    run --source 1
    clean_end
    read -r d2 _ < <(fx_gpt_part "$work/small.img" 2)
    # A sector in the middle of a file's data on the NTFS partition, where the clean clone put it.
    file=Docs/Deep/file266.txt
    inode=$(fls -r -p -o "$d2" "$work/small.img" | awk -F'\t' -v f="$file" '$2 == f { split($1, a, /[ -]/); print a[2] }')
    cluster=$(istat -r -o "$d2" "$work/small.img" "$inode" 2>/dev/null | sed -n 's/.*Starting address: \([0-9]*\),.*/\1/p' | head -1)
    per=$(( $(fsstat -o "$d2" "$work/small.img" | sed -n 's/^Cluster Size: //p') / 512 ))
    refused=$((d2 + ${cluster:-0} * per + per * 2))
    [ -n "$cluster" ] || fail "no data cluster of $file on the clean clone"
    rm -rf "$work/results" && rm -f "$work/small.img" "$work/large.img"
    truncate -s 110M "$work/small.img"
    truncate -s 200M "$work/large.img"
    sed -i "/^\[disk large\]$/a write-errors = 2114 $refused" "$work/bench.txt"
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    name="Disk=[Bay 2 - Disk 3 - 200M / HR DOCK 2]"
    has "$work/out.txt" "End text [20045]"
    has "$work/out.txt" "The clone on the disk in bay 2 is not complete: Disk 3 - 200M / HR DOCK 2"
    lacks "$work/out.txt" "in bay 1 is not complete"
    [ -f "$folder/DeviceInfo.txt" ] || fail "no DeviceInfo.txt"
    if [ -n "$log" ]; then
      has "$log" "Target Disk [1] Write fail, LBA=["
      has "$log" "$name, Error(23)"
      has "$log" "** [F:\\$(tr / '\\' <<<"$file")] - Target Disk [1] Write fail, Error(23)"
      has "$log" "Target Disk [1] Partition [0] not finished, LBA=[2048], $name"
      has "$log" "Target Disk [1] Partition [1] not finished, LBA=[$d2], $name"
      lacks "$log" "Target Disk [0]"
      lacks "$log" "Partition [2] not finished"
      lacks "$log" "Partition [3] not finished"
      in_order "$log" "Target Disk [1] Write fail" "Clone Stop"
    else
      fail "no Log.TXT"
    fi
    judge_gpt small
    sgdisk -v "$work/large.img" >"$work/sgdisk.txt" 2>&1
    has "$work/sgdisk.txt" "No problems found"
    kinds=(fat ntfs ntfs exfat)
    while read -r n start sectors; do
      tstart= tsectors=
      read -r tstart tsectors < <(fx_gpt_part "$work/large.img" "$n")
      [ -n "$tstart" ] || { fail "large has no partition $n"; continue; }
      if [ "$n" -le 2 ]; then
        # Never a copy that looks whole: no boot sector, no file system.
        [ -z "$(dd if="$work/large.img" bs=512 skip="$tstart" count=1 status=none | tr -d '\0' | head -c 1)" ] ||
          fail "large's partition $n keeps a boot sector"
        ! fls -o "$tstart" "$work/large.img" >/dev/null 2>&1 || fail "sleuthkit reads large's partition $n"
        continue
      fi
      judge_fs "$fix/gpt-source.img" "$start" "$work/large.img" "$tstart" "$tsectors" "${kinds[$((n - 1))]}"
    done <"$fix/gpt-source.parts"
    ram_cache_on_then_off
    ;;
  write-fail-table)
    # Bay 2's disk refuses sector 0, where both targets hold an old table: its table cannot be
    # removed, so it is named and left as it was, and bay 1's disk gets the whole clone.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    for t in small large; do
      cp "$fix/mbr-source.img" "$work/$t.img"
      truncate -s $([ $t = small ] && echo 110M || echo 200M) "$work/$t.img"
    done
    before=$(md5sum <"$work/large.img")
    bench "$work/gpt" small large
    sed -i '/^\[disk large\]$/a write-errors = 0' "$work/bench.txt"
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    name="Disk=[Bay 2 - Disk 3 - 200M / HR DOCK 2]"
    has "$work/out.txt" "End text [20045]"
    has "$work/out.txt" "The clone on the disk in bay 2 is not complete: Disk 3 - 200M / HR DOCK 2"
    if [ -n "$log" ]; then
      has "$log" "** Target Disk [1] Delete Partition fail, $name, Error(23)"
      has "$log" "Target Disk [1] Partition [0] not finished, LBA=[2048], $name"
      lacks "$log" "Target Disk [0]"
      lacks "$log" "** Delete Partition"
      has "$log" "Clone Stop"
    else
      fail "no Log.TXT"
    fi
    judge_gpt small
    [ "$(md5sum <"$work/large.img")" = "$before" ] || fail "bay 2's disk was written"
    ;;
  gpt-larger)
    # One larger target in bay 2, fast mode, and a folder of the NTFS partition left out.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" "" large
    run --source 1 --fast
    clean_end
    judge_gpt large
    ;;
  unchecked)
    # The exFAT partition (G:) unchecked wholly: no process, and the rebuilt table leaves it out.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 110M "$work/small.img"
    bench "$work/gpt" small ""
    run --source 1 --exclude 'G:\'
    clean_end
    PARTITIONS=3 judge_gpt small
    [ -z "$(fx_gpt_part "$work/small.img" 4)" ] || fail "the unchecked partition has an entry"
    ;;
  too-small)
    # The fixed partitions alone need more than the target has: the plan fails and nothing is written.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 40M "$work/small.img"
    bench "$work/gpt" small ""
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20045]"
    [ -n "$log" ] && has "$log" "** Create Drive Process fail" && has "$log" "** Create DiskProcess fail"
    [ -n "$log" ] && lacks "$log" "Clone Start"
    [ -z "$(tr -d '\0' <"$work/small.img" | head -c 1)" ] || fail "the target was written"
    ;;
  mbr-logical)
    # A smaller target: the layout is rebuilt with the first partition at 4096, EBRs 2048 sectors
    # before each logical partition.
    ln -s "$fix/mbr-source.img" "$work/source.img"
    truncate -s 80M "$work/small.img"
    bench "$work/mbr" small ""
    run --source 1
    clean_end
    judge_mbr small
    ;;
  copy-machine)
    # The disk in bay 1 is the source, bay 2 the target.
    ln -s "$fix/mbr-source.img" "$work/source.img"
    truncate -s 96M "$work/target.img"
    bench "$work/mbr" source target
    run --copy-machine
    clean_end
    has "$work/out.txt" "Source [2]"
    has "$work/out.txt" "Target slot 1 [3]"
    lacks "$work/out.txt" "Target slot 0"
    judge_mbr target
    ;;
  read-error)
    # A sector of a file's data on the EFI partition (FAT32, read through its volume) that cannot be
    # read: an error, the result folder with Log.TXT and DeviceInfo.txt, no metadata image.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    efi=$(awk '$1 == 1 { print $2 }' "$fix/gpt-source.parts")
    inode=$(fls -r -p -o "$efi" "$fix/gpt-source.img" | awk -F'[ :\t]+' '/Docs\/file10.txt$/ { print $2 }')
    data=$(($(istat -o "$efi" "$fix/gpt-source.img" "$inode" | awk '/^Sectors:/ { getline; print $1 }') + efi))
    bench "$work/gpt" large "" "read-errors = $data"
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20045]"
    [ -n "$folder" ] && [ -f "$folder/Log.TXT" ] && [ -f "$folder/DeviceInfo.txt" ] ||
      fail "result folder without Log.TXT and DeviceInfo.txt: $(ls "$folder" 2>&1)"
    [ ! -f "$folder/Mirrorvale2.ZKV" ] || fail "a metadata image without a metadata problem"
    [ -n "$log" ] && has "$log" "** "
    ram_cache_on_then_off
    ;;
  boot-backup)
    # The boot sectors of the EFI partition (FAT32) and of the NTFS data partition cannot be read: each is
    # known from its backup (sector 6, the partition's last sector) and cloned by its file system, every
    # file system whole; the log says where each boot sector was taken from (the failed reads themselves
    # are error lines of the application's reads). Neither volume can say how much of it is in use, so
    # both keep at least their size: the target is the larger one.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    read -r efi _ < <(awk '$1 == 1 { print $2, $3 }' "$fix/gpt-source.parts")
    read -r data dataSectors < <(awk '$1 == 2 { print $2, $3 }' "$fix/gpt-source.parts")
    bench "$work/gpt" large "" "read-errors = $efi $data"
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20045]"
    if [ -n "$log" ]; then
      lacks "$log" "Create Drive Process fail"
      has "$log" "Boot sector at LBA [$efi] read fail, Error(23), taken from its backup at LBA [$((efi + 6))]"
      has "$log" "Boot sector at LBA [$data] read fail, Error(23), taken from its backup at LBA [$((data + dataSectors - 1))]"
      has "$log" "Open Snapshot ["
    else
      fail "no Log.TXT"
    fi
    judge_gpt large
    ;;
  snapshot-read-error)
    # A sector of a file's data on the NTFS data partition, which is read through its snapshot, cannot be
    # read: the frozen copy fails that read as the disk does, so the file is named and left out, and
    # every other file of the partition comes out whole.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    data=$(awk '$1 == 2 { print $2 }' "$fix/gpt-source.parts")
    inode=$(fls -r -p -o "$data" "$fix/gpt-source.img" | awk -F'[ :\t]+' '$NF == "Docs/file10.txt" { print $2 }')
    cluster=$(istat -o "$data" "$fix/gpt-source.img" "${inode%%-*}" | sed -n '/Type: \$DATA/{n;p;}' | awk '{ print $1 }')
    perCluster=$(($(fsstat -o "$data" "$fix/gpt-source.img" | awk '/^Cluster Size:/ { print $3 }') / 512))
    bad=$((data + cluster * perCluster + 1))
    bench "$work/gpt" large "" "read-errors = $bad"
    run --source 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20045]"
    if [ -n "$log" ]; then
      has "$log" "Open Snapshot ["
      grep -q '^.*\*\* \[.*Docs\\file10\.txt\] - ' "$log" || fail "no line names Docs\\file10.txt"
    else
      fail "no Log.TXT"
    fi
    tstart= tsectors=
    read -r tstart tsectors < <(fx_gpt_part "$work/large.img" 2)
    [ -n "$tstart" ] || fail "large has no partition 2"
    rm -rf "$work/dst"
    mkdir -p "$work/dst"
    tsk_recover -a -o "$tstart" "$work/large.img" "$work/dst" >/dev/null 2>&1
    diff -r "$fix/recovered/gpt-source-$data" "$work/dst" >"$work/diff.txt" 2>&1
    [ "$(cat "$work/diff.txt")" = "Only in $fix/recovered/gpt-source-$data/Docs: file10.txt" ] ||
      fail "the target's files are not the source's less Docs/file10.txt: $(head -5 "$work/diff.txt")"
    p=$work/part.img
    dd if="$work/large.img" of="$p" bs=512 skip="$tstart" count="$tsectors" status=none
    ntfsfix -n "$p" >"$work/fsck.txt" 2>&1 || fail "ntfsfix: $(tail -3 "$work/fsck.txt")"
    rm -f "$p"
    ;;
  metadata-error|image-full)
    # A FAT16 folder entry whose first cluster lies past the FAT: damaged metadata, so the metadata
    # image is written beside Log.TXT and DeviceInfo.txt. image-full: the image's folder is full
    # after its first 4 KiB, and the short image is logged.
    cp "$fix/mbr-source.img" "$work/source.img"
    python3 - "$work/source.img" "$(awk '$1 == 1 { print $2 }' "$fix/mbr-source.parts")" <<'PY'
import struct, sys
path, start = sys.argv[1], int(sys.argv[2]) * 512
with open(path, 'r+b') as f:
    f.seek(start)
    bs = f.read(512)
    per_sector = struct.unpack_from('<H', bs, 11)[0]
    reserved = struct.unpack_from('<H', bs, 14)[0]
    fats, root_entries = bs[16], struct.unpack_from('<H', bs, 17)[0]
    fat_sectors = struct.unpack_from('<H', bs, 22)[0]
    root = start + (reserved + fats * fat_sectors) * per_sector
    f.seek(root)
    entries = f.read(root_entries * 32)
    for i in range(0, len(entries), 32):
        e = entries[i:i + 32]
        if e[0] not in (0, 0xE5) and e[11] & 0x10 and e[11] != 0x0F:
            f.seek(root + i + 26)
            f.write(struct.pack('<H', 0xFFF0))
            break
    else:
        sys.exit('no folder entry')
PY
    truncate -s 96M "$work/target.img"
    bench "$work/mbr" target ""
    if [ "$case_name" = image-full ]; then
      sed -i '1i full-file = Mirrorvale2.ZKV 4096' "$work/bench.txt"
      run --source 1
      [ "$rc" = 1 ] || fail "exit code $rc"
      has "$work/trace.clean" "full file write of"
      if [ -n "$log" ]; then has "$log" "** Write Metadata Image fail, Error(112)"; else fail "no Log.TXT"; fi
      [ -f "$folder/DeviceInfo.txt" ] || fail "no DeviceInfo.txt"
    else
      run --source 1
      [ "$rc" = 1 ] || fail "exit code $rc"
      has "$work/out.txt" "End text [20045]"
      [ -z "$log" ] || lacks "$log" "Metadata Image fail"
      for f in Log.TXT DeviceInfo.txt Mirrorvale2.ZKV; do
        [ -f "$folder/$f" ] || fail "result folder lacks $f: $(ls "$folder" 2>&1)"
      done
      # The image holds the source's tables: expanded, sfdisk reads the source's partitions from it.
      if [ -f "$folder/Mirrorvale2.ZKV" ]; then
        DISKCLONE_ARCH=$arch "$root/tools/metadata-extract.sh" "$folder/Mirrorvale2.ZKV" "$work/expanded.img" \
          >"$work/extract.txt" 2>&1 || fail "metadata-extract: $(tail -3 "$work/extract.txt")"
        [ "$(parts_of "$work/expanded.img")" = "$(parts_of "$work/source.img")" ] ||
          fail "the metadata image's tables are not the source's"
      fi
    fi
    ;;
  cancel)
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --cancel-after 1
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20046]"
    [ -f "$folder/DeviceInfo.txt" ] || fail "no DeviceInfo.txt"
    [ ! -f "$folder/Mirrorvale2.ZKV" ] || fail "a metadata image after a cancel"
    if [ -n "$log" ]; then
      in_order "$log" "Clone Aborted" "Clone Stop"
      has "$log" "Error(1223)"
    else
      fail "no Log.TXT"
    fi
    ram_cache_on_then_off
    ;;
  cancel-before-engine)
    # A cancel while the clone prepares: nothing is copied, nothing asked of Shadowkeep, the target
    # stays untouched, and the log keeps the cancel.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --cancel-before-engine
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "End text [20046]"
    has "$work/out.txt" "After end: aborted [0]"
    [ -f "$folder/DeviceInfo.txt" ] || fail "no DeviceInfo.txt"
    if [ -n "$log" ]; then
      has "$log" "Clone Aborted"
      has "$log" "Error(1223)"
      lacks "$log" "Clone Start"
      lacks "$log" "Create Snapshot"
    else
      fail "no Log.TXT"
    fi
    [ -z "$(tr -d '\0' <"$work/large.img" | head -c 1)" ] || fail "the target was written"
    ram_cache_on_then_off
    ;;
  no-thread)
    # The worker cannot be started: an error box (20011), no log and no result folder, nothing
    # written, the RAM-cache skip never turned on.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --no-thread
    [ "$rc" = 1 ] || fail "exit code $rc"
    has "$work/out.txt" "Box error"
    has "$work/out.txt" "Outcome [4]"
    lacks "$work/out.txt" "Result folder"
    [ -z "$(ls -A "$work/results" 2>/dev/null)" ] || fail "a result folder was made"
    ! grep -q '^ram-cache code=0x222054 .* 01$' "$work/trace.clean" || fail "the RAM-cache skip went on"
    [ -z "$(tr -d '\0' <"$work/large.img" | head -c 1)" ] || fail "the target was written"
    ;;
  fault)
    # An exception inside the engine: the clean-up still runs (RAM-cache skip off, log closed,
    # Shadowkeep stopped), and the next clone connects and ends cleanly.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --fault in-engine --runs 2
    in_order "$work/out.txt" "End text [20045]" "End text [20044]"
    [ -n "$log" ] && has "$log" "Clone fail - unexpected exception"
    ram_cache_on_then_off
    judge_gpt large
    # The same inside a partition's copy, with the target's writers at work: the clone ends with
    # its error line and the result folder, and the next one runs to a sound target.
    rm -rf "$work/results"
    truncate -s 0 "$work/large.img"
    truncate -s 200M "$work/large.img"
    run --source 1 --fault in-copy --runs 2
    in_order "$work/out.txt" "End text [20045]" "Result folder" "End text [20044]"
    if [ -n "$log" ]; then
      in_order "$log" "Clone Start" "Clone fail - unexpected exception"
    else
      fail "no Log.TXT of the clone that failed in its copy"
    fi
    judge_gpt large
    ;;
  cancel-then-start)
    # The first clone is cancelled while the snapshot stand-in delays a step; Shadowkeep sees the
    # cancel only when that step returns. The next clone, started at once, still gets its server.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --runs 2 --first-env VSS_EMU_DELAY=DoSnapshotSet:8000 \
      --cancel-when-traced "vss delay DoSnapshotSet"
    in_order "$work/out.txt" "Cancel when traced" "End text [20046]" "End text [20044]"
    if [ -n "$log" ]; then
      has "$log" "Clone Aborted"
      # Shadowkeep's own line of the cancel reached the first clone's log before it was closed.
      has "$log" " * Cancelled."
      lacks "$log" "Write Shadowkeep fail"
      lacks "$log" "Terminated"
    else
      fail "no Log.TXT of the cancelled clone"
    fi
    judge_gpt large
    ;;
  hung-server)
    # The stand-in never returns from a step: the cancelled clone ends its Shadowkeep, and the next
    # clone runs with a server of its own.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --runs 2 --first-env VSS_EMU_DELAY=DoSnapshotSet:3600000 \
      --cancel-when-traced "vss delay DoSnapshotSet"
    in_order "$work/out.txt" "Cancel when traced" "End text [20046]" "End text [20044]"
    if [ -n "$log" ]; then
      has "$log" "** Shadowkeep is not Ended, Terminated."
      lacks "$log" "Write Shadowkeep fail"
    else
      fail "no Log.TXT of the cancelled clone"
    fi
    judge_gpt large
    ;;
  same-minute)
    # Clones within one minute: a failed clone's kept folder is neither overwritten nor deleted by
    # the next one, which gets the same name with a suffix.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --fault in-engine --runs 2 --fixed-clock
    in_order "$work/out.txt" "End text [20045]" "End text [20044]"
    case $folder in */"Mirrorvale2_result 05-16-08-56") ;; *) fail "first folder named [$folder]" ;; esac
    if [ -n "$log" ]; then
      has "$log" "Clone fail - unexpected exception"
    else
      fail "the failed clone's Log.TXT was not kept: $(ls -R "$work/results" 2>&1)"
    fi
    # Two failing clones of one minute: two folders, each with its own log.
    sed -i '/^\[disk large\]$/a write-errors = 2114' "$work/bench.txt"
    rm -rf "$work/results"
    run --source 1 --runs 2 --fixed-clock
    mapfile -t folders < <(sed -n 's/^Result folder \[\(.*\)\]$/\1/p' "$work/out.txt")
    [ "${#folders[@]}" = 2 ] || fail "not two result folders: ${folders[*]}"
    [ "${folders[0]:-}" != "${folders[1]:-}" ] || fail "both clones used one folder: ${folders[0]:-}"
    case ${folders[1]:-} in *"Mirrorvale2_result 05-16-08-56 (2)") ;; *) fail "second folder named [${folders[1]:-}]" ;; esac
    for f in "${folders[@]}"; do
      [ -f "$f/Log.TXT" ] || { fail "no Log.TXT in $f"; continue; }
      [ "$(iconv -f UTF-16LE -t UTF-8 "$f/Log.TXT" | grep -c "Clone Prepare")" = 1 ] ||
        fail "$f/Log.TXT does not hold one clone"
    done
    ;;
  server-end-lines)
    # Ending the backup fails: Shadowkeep's line reaches Log.TXT, and its exit code counts.
    ln -s "$fix/gpt-source.img" "$work/source.img"
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    run --source 1 --first-env VSS_EMU_FAIL=BackupComplete:0x80004005
    has "$work/out.txt" "End text [20045]"
    if [ -n "$log" ]; then
      has "$log" " * VssError : BackupComplete, code=[-2147467259]"
      has "$log" "** Shadowkeep ExitCode = 2"
    else
      fail "no Log.TXT"
    fi
    has "$work/trace.clean" "vss BackupComplete"
    judge_gpt large
    ;;
  unknown-fs)
    # The exFAT partition's boot sector made unknown (its signature kept): the volume is asked for,
    # the stand-in refuses it as unsupported, and that is no error; the partition is copied raw.
    cp "$fix/gpt-source.img" "$work/source.img"
    g4=$(awk '$1 == 4 { print $2 }' "$fix/gpt-source.parts")
    printf 'NOTAFSYS' | dd of="$work/source.img" bs=1 seek=$((g4 * 512 + 3)) conv=notrunc status=none
    truncate -s 200M "$work/large.img"
    bench "$work/gpt" large ""
    sed -i 's/^file-system = exFAT$/file-system = RAW/' "$work/bench.txt"
    run --source 1
    clean_end
    has "$work/trace.clean" 'vss AddToSnapshotSet(G:\) -> 0x8004230c'
    has "$work/trace.clean" "vss DoSnapshotSet -> 0x00000000"
    t4=$(sgdisk -i 4 "$work/large.img" | awk '/^First sector:/ { print $3 }')
    n4=$(awk '$1 == 4 { print $3 }' "$fix/gpt-source.parts")
    [ -n "$t4" ] && cmp -s <(dd if="$work/source.img" bs=512 skip="$g4" count="$n4" status=none) \
      <(dd if="$work/large.img" bs=512 skip="$t4" count="$n4" status=none) ||
      fail "the unknown partition was not copied whole"
    ;;
  gpt-last-sector)
    # A GPT source whose partitions keep their sizes (attribute bits) and whose last one ends on the
    # last usable sector, as gdisk and sgdisk end it by default, onto a target of its own size: the
    # planner keeps the source's table, and each FAT volume is copied file by file.
    truncate -s 64M "$work/source.img"
    fx_gpt "$work/source.img" -n 1:2048:+20M -t 1:ef00 -c 1:EFI -A 1:set:0 \
      -n 2:0:0 -t 2:2700 -c 2:Recovery -A 2:set:0 -A 2:set:63
    last=$(sgdisk -p "$work/source.img" | sed -n 's/.*last usable sector is \([0-9]*\).*/\1/p')
    : >"$work/bound.vols"
    n=0
    while read -r start sectors; do
      n=$((n + 1))
      [ $n = 1 ] || [ $((start + sectors - 1)) = "$last" ] || fail "fixture: partition $n ends before $last"
      truncate -s $((sectors * 512)) "$work/p$n.img"
      mkfs.fat -F 16 -s 2 -n "BOUND$n" -i 1234ABCD "$work/p$n.img" >/dev/null
      rm -rf "$work/tree" && fx_files "$work/tree" $((10 * n))
      MTOOLS_SKIP_CHECK=1 mcopy -s -i "$work/p$n.img" "$work/tree"/* ::/
      fx_place "$work/source.img" "$work/p$n.img" "$start"
      rm -f "$work/p$n.img"
      { fx_section volume "bound$n" disk=SOURCE offset=$((start * 512)) length=$((sectors * 512))
        fx_keys letter=$([ $n = 1 ] && echo E || echo F) probe=yes; } >>"$work/bound.vols"
    done < <(fx_gpt_part "$work/source.img" 1; fx_gpt_part "$work/source.img" 2)
    truncate -s 64M "$work/same.img"
    bench "$work/bound" same ""
    run --source 1
    clean_end
    sgdisk -v "$work/same.img" >"$work/sgdisk.txt" 2>&1
    has "$work/sgdisk.txt" "No problems found"
    [ "$(parts_of "$work/source.img")" = "$(parts_of "$work/same.img")" ] || fail "the table is not the source's"
    while read -r start sectors type; do
      dd if="$work/same.img" of="$work/part.img" bs=512 skip="$start" count="$sectors" status=none
      fsck.fat -n "$work/part.img" >"$work/fsck.txt" 2>&1 || fail "fsck.fat at $start: $(head -5 "$work/fsck.txt")"
      rm -rf "$work/src" "$work/dst"
      tsk_recover -a -o "$start" "$work/source.img" "$work/src" >/dev/null 2>&1
      tsk_recover -a -o "$start" "$work/same.img" "$work/dst" >/dev/null 2>&1
      [ -n "$(ls -A "$work/src")" ] || fail "sleuthkit reads no file on the source at $start"
      diff -r "$work/src" "$work/dst" >/dev/null 2>&1 || fail "trees differ at $start"
    done < <(parts_of "$work/source.img")
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
if [ $failures -ne 0 ]; then
  echo "--- out"; cat "$work/out.txt"; echo "--- err"; head -20 "$work/err.txt"
  [ -z "$log" ] || { echo "--- log"; cat "$log"; }
  exit 1
fi
echo "PASS [$case_name]"
