#!/usr/bin/env bash
# Disk images for the app model tests, in the run's temporary folder (T:\appfix-ARCH):
#   sizes.img   MBR: exFAT, unknown and unformatted boot sectors, then logicals with a 4 MiB and a
#               100 GiB NTFS boot sector (sparse; only boot sectors are written)
#   gpt.img     GPT with two NTFS-signed partitions, the first with attribute bits set (sgdisk -A), and
#               a FAT32-signed one of 40 MiB
#   filter.img  MBR: an NTFS partition (a tree, an empty folder, a junction) and a FAT16 one (a tree),
#               mounted read-only as Q: and R: of the prefix through FUSE until the cleanup step
# with what Linux lists of the two mounts in filter-ntfs.list and filter-fat.list.
set -euo pipefail
arch=${1:?architecture}
: "${WINEPREFIX:?run under tools/test.sh}"
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/tests/support/fixture-lib.sh"
mountvol=$root/tools/lib/fusevolume.sh
out=$(dirname "$WINEPREFIX")/appfix-$arch
mnt=$(dirname "$WINEPREFIX")/volumes
"$mountvol" unmount q
"$mountvol" unmount r
rm -rf "$out"
mkdir -p "$out"
cd "$out"
failed() { zerk_failed_step "$@" 2; "$mountvol" unmount q; "$mountvol" unmount r; }
trap 'failed "$?" "$LINENO" "$BASH_COMMAND"' ERR

# A boot sector: 55 AA at its end and, when given, 8 bytes of name at byte 3 (exFAT, NTFS).
boot_sector() { # image byte-offset [name]
  printf '\x55\xaa' | dd of="$1" bs=1 seek=$(($2 + 510)) conv=notrunc status=none
  if [ -n "${3:-}" ]; then printf '%s' "$3" | dd of="$1" bs=1 seek=$(($2 + 3)) conv=notrunc status=none; fi
}
start_of() { sfdisk -d "$1" | awk -v p="$1$2 " 'index($0, p) == 1 { sub(/,/, "", $4); print $4 }'; }

truncate -s 101G sizes.img
fx_table sizes.img <<'SFDISK'
label: dos
start=2048, size=32768, type=7
start=34816, size=32768, type=7
start=67584, size=32768, type=7
start=100352, type=5
size=8192, type=7
size=209715200, type=7
SFDISK
boot_sector sizes.img $(($(start_of sizes.img 1) * 512)) 'EXFAT   '
boot_sector sizes.img $(($(start_of sizes.img 2) * 512))
boot_sector sizes.img $(($(start_of sizes.img 5) * 512)) 'NTFS    '
boot_sector sizes.img $(($(start_of sizes.img 6) * 512)) 'NTFS    '
# The bench's volumes of these partitions (offsets from sfdisk's own reading of the table): the
# 100 GiB NTFS one 30 GiB used, with a quota that leaves its caller 1 GiB; the 4 MiB one 1 MiB used.
{
  echo "[volume bigntfs]"
  echo "disk = sizes"
  echo "offset = $(($(start_of sizes.img 6) * 512))"
  echo "length = $((209715200 * 512))"
  echo "letter = G"
  echo "free = 70G"
  echo "available = 1G"
  echo "[volume smallntfs]"
  echo "disk = sizes"
  echo "offset = $(($(start_of sizes.img 5) * 512))"
  echo "length = $((8192 * 512))"
  echo "letter = H"
  echo "free = 3M"
  echo "[volume unknown]"
  echo "disk = sizes"
  echo "offset = $(($(start_of sizes.img 2) * 512))"
  echo "length = $((32768 * 512))"
  echo "guid = {5a5a0000-0000-4000-8000-000000000002}"
} > sizes.bench

truncate -s 104M gpt.img
fx_gpt gpt.img -n 1:2048:+16M -t 1:0700 -A 1:set:60 -A 1:set:63 -n 2:0:+16M -t 2:0700 -n 3:0:+40M -t 3:0700
sgdisk -v gpt.img >/dev/null
for p in 1 2; do
  read -r first sectors < <(fx_gpt_part gpt.img "$p")
  boot_sector gpt.img $((first * 512)) 'NTFS    '
  printf '[volume gpt%s]\ndisk = gpt\noffset = %s\nlength = %s\nletter = %s\nfree = 12M\n' \
    "$p" $((first * 512)) $((sectors * 512)) "$([ "$p" = 1 ] && echo J || echo K)" >> gpt.bench
done
# The third a FAT32 of 40 MiB with 1 MiB used: below the smallest FAT32 the clone can build.
read -r first sectors < <(fx_gpt_part gpt.img 3)
boot_sector gpt.img $((first * 512))
printf 'FAT32   ' | dd of=gpt.img bs=1 seek=$((first * 512 + 82)) conv=notrunc status=none
printf '[volume gpt3]\ndisk = gpt\noffset = %s\nlength = %s\nletter = L\nfree = 39M\n' \
  $((first * 512)) $((sectors * 512)) >> gpt.bench

truncate -s 96M filter.img
fx_table filter.img <<'SFDISK'
label: dos
start=2048, size=81920, type=7
start=83968, type=6
SFDISK
ntfs_at=$(($(start_of filter.img 1) * 512)) ntfs_len=$((81920 * 512))
fat_at=$(($(start_of filter.img 2) * 512)) fat_len=$((96 * 1048576 - fat_at))
fx_attach_at filter.img "$ntfs_at" "$ntfs_len"
mkfs.ntfs -F -Q -q -L FILTERNT "$fx_dev" >/dev/null 2>&1 || { fx_detach; exit 1; }
fx_detach
fx_attach_at filter.img "$fat_at" "$fat_len"
mkfs.fat -F 16 -i 1234abcd "$fx_dev" >/dev/null || { fx_detach; exit 1; }
fx_detach

"$mountvol" mount filter.img "$ntfs_at" "$ntfs_len" q --rw
q=$mnt/volume-q
mkdir -p "$q/Docs/Deep" "$q/Empty" "$q/Windows/System32/Config"
head -c 300 /dev/urandom > "$q/Windows/System32/Config/System"
head -c 1000 /dev/urandom > "$q/Docs/a.txt"
head -c 3000 /dev/urandom > "$q/Docs/b.bin"
head -c 70000 /dev/urandom > "$q/Docs/Deep/c.dat"
head -c 10 /dev/urandom > "$q/top.txt"
head -c 123 /dev/urandom > "$q/Windows/System32/kernel.dll"
# A junction to \Docs, as Windows makes them (mount-point reparse tag); ntfs-3g resolves its C:
# target through .NTFS-3G/C:, which points back at this volume.
mkdir -p "$q/.NTFS-3G"
ln -s .. "$q/.NTFS-3G/C:"
mkdir "$q/Link"
reparse=$(python3 - <<'PY'
import struct
sub = "\\??\\C:\\Docs".encode("utf-16le"); shown = "C:\\Docs".encode("utf-16le")
body = struct.pack("<HHHH", 0, len(sub), len(sub) + 2, len(shown)) + sub + b"\0\0" + shown + b"\0\0"
print("0x" + (struct.pack("<IHH", 0xA0000003, len(body), 0) + body).hex())
PY
)
setfattr -n system.ntfs_reparse_data -v "$reparse" "$q/Link"
"$mountvol" unmount q

"$mountvol" mount filter.img "$fat_at" "$fat_len" r --rw
r=$mnt/volume-r
mkdir -p "$r/MUSIC/OLD"
head -c 5000 /dev/urandom > "$r/MUSIC/SONG1.MP3"
head -c 7000 /dev/urandom > "$r/MUSIC/OLD/SONG2.MP3"
head -c 100 /dev/urandom > "$r/README.TXT"
"$mountvol" unmount r
# What fusefat wrote must be a sound FAT file system.
loop=$(losetup -f --show -r -o "$fat_at" --sizelimit "$fat_len" filter.img)
fsck.fat -n "$loop" >/dev/null || { losetup -d "$loop"; echo "make-fixtures: fsck.fat found faults" >&2; exit 1; }
losetup -d "$loop"

# Read-only from here on, for the tests; what Linux lists of them is what the tests expect. ntfs-3g
# resolves the junction only on a fresh mount.
"$mountvol" mount filter.img "$ntfs_at" "$ntfs_len" q
"$mountvol" mount filter.img "$fat_at" "$fat_len" r
(cd "$q" && find . -mindepth 1 -printf '%y %s %P\n' | sort) > filter-ntfs.list
(cd "$r" && find . -mindepth 1 -printf '%y %s %P\n' | sort) > filter-fat.list
# Sizes as the file-system drivers report them: total and free bytes.
for l in q r; do
  stat -f -c '%S %b %f' "$mnt/volume-$l" | awk '{ printf "%d %d\n", $1 * $2, $1 * $3 }' > filter-$l.statfs
done
printf '%s %s %s %s\n' "$ntfs_at" "$ntfs_len" "$fat_at" "$fat_len" > filter.offsets
