#!/usr/bin/env bash
# One end-to-end FAT clone with the harness, judged by tools we did not write.
#   check-fat-clone.sh CASE FIXTURES WORKDIR
# Each target partition must pass fsck.fat -n without a word of complaint, list the source's tree
# (sleuthkit's fls) minus the excluded and built-in excluded items, hold the same file contents
# (tsk_recover, diff -r), show the fragmented file in one run of sectors (istat) and the new size
# (fsstat). The cancel case must leave the target's boot sector, FATs and root unwritten.
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
case_name=${1:?usage: check-fat-clone.sh CASE FIXTURES WORKDIR}
fixtures=${2:?}
work=${3:?}/$case_name
root=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
export LC_ALL=C.UTF-8

# source image, target size, layout (or -), extra harness arguments; then "src-start:dst-start:dst-sectors"
# for every partition to check.
excludes=()
layout=
case $case_name in
  equal)    src=fatmbr.img size=96M;  parts="2048:2048:16384 22528:22528:49152 73728:73728:81920" ;;
  larger)   src=fatmbr.img size=160M; layout="2048:32768,40960:98304,141312:184320"
            parts="2048:2048:32768 22528:40960:98304 73728:141312:184320" ;;
  smaller)  src=fatmbr.img size=64M;  layout="2048:8192,12288:12288,26624:75776"
            parts="2048:2048:8192 22528:12288:12288 73728:26624:75776" ;;
  exclude)  src=fatmbr.img size=96M;  excludes=(--exclude '\Excluded\' --exclude '\README.TXT')
            parts="2048:2048:16384 22528:22528:49152 73728:73728:81920" ;;
  gpt)      src=fatgpt.img size=64M;  parts="2048:2048:98304" ;;
  gptlarger) src=fatgpt.img size=200M; layout="2048:300000"; parts="2048:2048:300000" ;;
  cancel)   src=fatmbr.img size=96M;  parts="" ;;
  damaged)  src=fatdamaged.img size=32M; parts="2048:2048:40960" ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac

source=$fixtures/$src
target=$work/target.img
truncate -s "$size" "$target"
args=()
[ -z "$layout" ] || args+=(--layout "$layout")
args+=("${excludes[@]}")
if [ "$case_name" = cancel ]; then
  # Stops inside the first (FAT12) partition, after a few files.
  set +e
  "$root/tools/diskclone.sh" "$source" "$target" --abort-after 300000 >"$work/log.txt" 2>&1
  rc=$?
  set -e
  cat "$work/log.txt"
  [ "$rc" -eq 1 ] || { echo "cancelled clone exited $rc"; exit 1; }
  grep -q "Clone Aborted" "$work/log.txt" || { echo "no Clone Aborted line"; exit 1; }
  # Boot sector, both FATs and the root area of the FAT12 target (1 + 2 x 12 + 32 sectors).
  if [ -n "$(dd if="$target" bs=512 skip=2048 count=57 status=none | tr -d '\0' | head -c 1)" ]; then
    echo "the cancelled partition's boot sector, FATs or root were written"; exit 1
  fi
  echo "cancel: nothing of the file system's metadata written"
  exit 0
fi

if [ "$case_name" = damaged ]; then
  # Every damage is logged and counted; the copy goes on and the target comes out sound.
  set +e
  "$root/tools/diskclone.sh" "$source" "$target" >"$work/log.txt" 2>&1
  rc=$?
  set -e
  cat "$work/log.txt"
  [ "$rc" -eq 1 ] || { echo "the damaged clone exited $rc"; exit 1; }
  for line in '[\SHORT.BIN] - Cluster list fail, file left out' '[\BADDIR\] - Source FDT buffer fail' \
              '[\LOOPDIR\SELF\] - Folder loop or too deep'; do
    grep -q -F -- "$line" "$work/log.txt" || { echo "no line: $line"; exit 1; }
  done
  # Judged against the file system before it was damaged.
  source=$fixtures/fatdamaged-intact.img
fi
if [ "$case_name" != damaged ]; then
  "$root/tools/diskclone.sh" "$source" "$target" "${args[@]}" >"$work/log.txt" 2>&1 || {
    cat "$work/log.txt"; echo "the clone counted errors"; exit 1; }
fi

# Lines of fls without inode numbers; deleted entries and sleuthkit's virtual files left out.
tree() {
  fls -r -p -u -o "$2" "$1" | grep -v -e '^[vV]/[vV] ' | sed -E 's/^([^ ]+) [0-9]+:\t/\1 /' | sort
}
# What the target must not hold: built-in exclusions of the root, and what --exclude named.
drop() {
  local pattern='^(r/r|d/d) (PAGEFILE\.SYS|\$RECYCLE\.BIN)(/|$)'
  if [ ${#excludes[@]} -gt 0 ]; then pattern="$pattern|^(r/r|d/d) (Excluded|README\.TXT)(/|$)"; fi
  if [ "$case_name" = damaged ]; then pattern="$pattern|^(r/r|d/d) (BADDIR|LOOPDIR/SELF|SHORT\.BIN)(/|$)"; fi
  grep -v -E "$pattern"
}

bad=0
for p in $parts; do
  IFS=: read -r s t n <<<"$p"
  echo "== partition at $s -> $t ($n sectors)"
  dd if="$target" of="$work/part.img" bs=512 skip="$t" count="$n" status=none
  report=$(fsck.fat -n "$work/part.img" 2>&1) || { echo "fsck.fat failed:"; echo "$report"; bad=1; }
  if [ "$(grep -c -v -e '^fsck.fat [0-9]' -e ' files, [0-9]*/[0-9]* clusters$' <<<"$report")" -ne 0 ]; then
    echo "fsck.fat complains:"; echo "$report"; bad=1
  fi
  tree "$source" "$s" | drop >"$work/expected.txt"
  tree "$target" "$t" >"$work/actual.txt"
  diff "$work/expected.txt" "$work/actual.txt" || { echo "trees differ"; bad=1; }
  rm -rf "$work/src" "$work/dst"
  tsk_recover -a -o "$s" "$source" "$work/src" >/dev/null
  tsk_recover -a -o "$t" "$target" "$work/dst" >/dev/null
  rm -rf "$work/src/PAGEFILE.SYS" "$work/src/\$RECYCLE.BIN"
  [ ${#excludes[@]} -eq 0 ] || rm -rf "$work/src/Excluded" "$work/src/README.TXT"
  if [ "$case_name" = damaged ]; then
    # The file whose chain was too short is left out, and so are the broken folders.
    rm -rf "$work/src/BADDIR" "$work/src/LOOPDIR/SELF" "$work/src/SHORT.BIN"
    diff -r "$work/src" "$work/dst" || { echo "contents differ"; bad=1; }
    info=$(istat -o "$t" "$target" "$(ifind -o "$t" -n ZERO.TXT "$target")")
    grep -q '^Size: 0$' <<<"$info" || { echo "ZERO.TXT is not empty"; bad=1; }
    [ -z "$(sed -n '/^Sectors:/,$p' <<<"$info" | tail -n +2 | tr -d ' 0\n')" ] || { echo "ZERO.TXT has clusters"; bad=1; }
    continue
  fi
  diff -r "$work/src" "$work/dst" || { echo "contents differ"; bad=1; }
  inode=$(ifind -o "$t" -n fragmented.bin "$target")
  # istat pads the last cluster's sector list with zeros.
  gaps=$(istat -o "$t" "$target" "$inode" | sed -n '/^Sectors:/,$p' | tail -n +2 | tr -s ' ' '\n' | grep -v -e '^$' -e '^0$' |
         awk 'NR > 1 && $1 != prev + 1 { g++ } { prev = $1 } END { print g + 0 }')
  [ "$gaps" -eq 0 ] || { echo "fragmented.bin is still in $((gaps + 1)) pieces"; bad=1; }
  stat=$(fsstat -o "$t" "$target")
  last=$(sed -n 's/^Total Range: 0 - //p' <<<"$stat")
  [ "$((last + 1))" -eq "$n" ] || { echo "file system spans $((last + 1)) sectors, not $n"; bad=1; }
  hidden=$(sed -n 's/^Sectors before file system: //p' <<<"$stat")
  [ "$hidden" = "$t" ] || { echo "hidden sectors $hidden, not $t"; bad=1; }
done
[ "$bad" -eq 0 ] && echo "$case_name: all partitions check out"
exit "$bad"
