#!/usr/bin/env bash
# 8.3 names of another system's OEM code page, end to end: a FAT16 disk whose entries carry only short
# names (no long names), their bytes in code page CP, cloned by the harness under a locale whose OEM
# code page is CP, with files and folders excluded by their names as the system shows them. mtools,
# told the same code page, lists source and target: the target must hold the source's tree less what
# was excluded, and pass fsck.fat -n.
#   check-codepage-names.sh CP LOCALE WORKDIR
set -euo pipefail
. "$(dirname "$0")/../../../tools/lib/errtrap.sh"
cp=${1:?usage: check-codepage-names.sh CP LOCALE WORKDIR}
locale=${2:?}
work=${3:?}/cp$cp
root=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 MTOOLSRC=$work/mtoolsrc LC_ALL=C.UTF-8
printf 'mtools_skip_check=1\ndefault_codepage=%s\n' "$cp" >"$MTOOLSRC"

# Names per code page: a kept file, an excluded file, a kept folder holding an excluded and a kept
# file, and an excluded folder. 850: a name beginning with the byte 0xE5 (stored as 0x05); 932:
# double-byte names, a second byte that is a capital letter, a lead byte 0xE5.
case $cp in
  437) names=("£¥Σ.TXT" "ÇÑ.TXT" "ΣΩ" "ÄÖÜ.BIN" "Æ.TXT" "ΓΦ") ;;
  850) names=("ØÐ.TXT" "ÕÞ.TXT" "ÂÊÎ" "Ý.BIN" "Ó.TXT" "ÚÛ") ;;
  932) names=("日本.TXT" "蘂ア.TXT" "資料" "書.BIN" "ｱｲ.TXT" "機密") ;;
  *) echo "no names for code page $cp" >&2; exit 2 ;;
esac
keep=${names[0]} exfile=${names[1]} dir=${names[2]} inner=${names[3]} innerkeep=${names[4]} exdir=${names[5]}

part=$work/part.img
truncate -s 16M "$part"
mkfs.fat -F 16 -n CODEPAGE -i 12345678 "$part" >/dev/null
put() {  # NAME-ON-DISK SEED
  python3 -c "import sys,random; r=random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(3000 + $2)))" >"$work/data"
  mcopy -i "$part" "$work/data" "::/$1"
}
if [ "$cp" = 932 ]; then
  # mtools (4.0.32) keeps only the first byte of a double-byte character when it makes a short name:
  # the entries are made under ASCII stand-ins (in code page 437: under 932 it gives them long names
  # too) and their 11 name bytes then written in code page 932.
  printf 'mtools_skip_check=1\ndefault_codepage=437\n' >"$work/mtoolsrc437"
  MTOOLSRC=$work/mtoolsrc437
  mmd -i "$part" ::/DIRKEEP ::/DIREX
  put KEEP.TXT 1; put EXFILE.TXT 2; put DIRKEEP/INNER.BIN 3; put DIRKEEP/INNERK.TXT 4; put DIREX/SECRET.TXT 5
  MTOOLSRC=$work/mtoolsrc
  python3 - "$part" "KEEP.TXT=$keep" "EXFILE.TXT=$exfile" "DIRKEEP=$dir" "INNER.BIN=$inner" \
           "INNERK.TXT=$innerkeep" "DIREX=$exdir" <<'PY'
import mmap, sys
def short(name, codec):
    base, _, ext = name.partition(".")
    b, e = base.encode(codec), ext.encode(codec)
    assert len(b) <= 8 and len(e) <= 3, name
    raw = b.ljust(8, b" ") + e.ljust(3, b" ")
    return b"\x05" + raw[1:] if raw[0] == 0xE5 else raw
with open(sys.argv[1], "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    for pair in sys.argv[2:]:
        old, new = pair.split("=")
        at = m.find(short(old, "ascii"))
        assert at >= 0, old
        m[at:at + 11] = short(new, "cp932")
    m.flush()
PY
else
  mmd -i "$part" "::/$dir" "::/$exdir"
  put "$keep" 1; put "$exfile" 2; put "$dir/$inner" 3; put "$dir/$innerkeep" 4; put "$exdir/SECRET.TXT" 5
fi

# Short names only: a long name would carry the name past the code page.
python3 - "$part" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
root = 512 * (int.from_bytes(d[14:16], 'little') + 2 * int.from_bytes(d[22:24], 'little'))
entries = [d[i:i + 32] for i in range(root, len(d) - 32, 32)]
if any(e[11] == 0x0F and e[0] not in (0, 0xE5) and e[26:28] == b'\0\0' and (e[0] & 0x3F) in range(1, 21) for e in entries):
    sys.exit('fixture: long-name entries made')
PY

disk=$work/source.img target=$work/target.img
truncate -s 17M "$disk"
printf 'label: dos\nstart=2048, size=32768, type=6\n' | sfdisk -q --no-reread "$disk"
dd if="$part" of="$disk" bs=1M seek=1 conv=notrunc status=none
truncate -s 17M "$target"

listing() {  # IMAGE
  mdir -i "$1@@1M" -/ -b :: | sort
}
listing "$disk" >"$work/source.txt"
cat "$work/source.txt"
# mtools must read back what was meant, else the fixture proves nothing.
for n in "$keep" "$exfile" "$dir/" "$dir/$inner" "$dir/$innerkeep" "$exdir/"; do
  grep -qxF "::/$n" "$work/source.txt" || { echo "fixture: mtools does not list $n"; exit 1; }
done

LC_ALL=$locale "$root/tools/diskclone.sh" "$disk" "$target" \
  --exclude "\\$exfile" --exclude "\\$dir\\$inner" --exclude "\\$exdir\\" >"$work/log.txt" 2>&1 || {
  cat "$work/log.txt"; echo "the clone counted errors"; exit 1; }

bad=0
grep -v -x -F -e "::/$exfile" -e "::/$dir/$inner" "$work/source.txt" | grep -v -F "::/$exdir/" >"$work/expected.txt"
listing "$target" >"$work/actual.txt"
diff "$work/expected.txt" "$work/actual.txt" || { echo "trees differ"; bad=1; }
dd if="$target" of="$work/tpart.img" bs=1M skip=1 status=none
report=$(fsck.fat -n "$work/tpart.img" 2>&1) || { echo "fsck.fat failed:"; echo "$report"; bad=1; }
if [ "$(grep -c -v -e '^fsck.fat [0-9]' -e ' files, [0-9]*/[0-9]* clusters$' <<<"$report")" -ne 0 ]; then
  echo "fsck.fat complains:"; echo "$report"; bad=1
fi
[ "$bad" -eq 0 ] && echo "code page $cp: excluded by their names, the rest copied"
exit "$bad"
