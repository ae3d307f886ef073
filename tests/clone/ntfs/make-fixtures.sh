#!/usr/bin/env bash
# Builds the NTFS fixture volumes with mkfs.ntfs and ntfs-3g, and what ntfs-3g itself reads
# from them (file contents by record number, folder listings), into OUT (default: the folder
# that is T: in the test prefix). Runs once per test run; the rebuilt copies are fresh each time.
set -euo pipefail

out=${1:-$(dirname "${WINEPREFIX:?}")/ntfs-fixtures}
# A try that was killed may have left an image mounted, which ntfs-3g would refuse to mount again:
# fixture_begin takes it down.
. "$(dirname "$0")/../../support/fixture-lib.sh"
fixture_begin "$out"
mnt=$fx_mnt

mount_image() { fx_mount ntfs "$1"; }
unmount_image() { fx_unmount; }
make_image() { # image size cluster-bytes
  rm -f "$1"
  truncate -s "$2" "$1"
  mkfs.ntfs -F -q -Q -c "$3" -L fixture "$1" >/dev/null 2>&1
}
# Contents are random: what is expected of them is read back from the image by ntfscat.
pattern() { head -c "$1" /dev/urandom; }

if [ ! -f "$out/done" ]; then
  rm -rf "$out"/*
  mkdir -p "$out/expected"

  # Contents: resident, non-resident, empty, sparse and nested files.
  make_image "$out/main.img" 64M 4096
  mount_image "$out/main.img"
  mkdir -p "$mnt/sub/deep"
  pattern 100 small >"$mnt/small.txt"
  : >"$mnt/empty.txt"
  pattern 100000 medium >"$mnt/medium.bin"
  pattern 3000000 big >"$mnt/big.bin"
  pattern 50000 second >"$mnt/sub/second.bin"
  pattern 700 nested >"$mnt/sub/deep/nested.txt"
  truncate -s 10M "$mnt/sparse.bin"
  pattern 8192 holeA | dd of="$mnt/sparse.bin" bs=4096 seek=300 conv=notrunc status=none
  pattern 5000 holeB | dd of="$mnt/sparse.bin" bs=1 seek=9000000 conv=notrunc status=none
  (cd "$mnt" && find . -type f -printf '%i %p\n') >"$out/main.files"
  unmount_image

  # A file whose runs fill extension records: free space in single clusters, then 8 MB.
  make_image "$out/frag.img" 32M 4096
  mount_image "$out/frag.img"
  # One process writes the thousands of files (a process per file is slow on a loaded machine).
  python3 - "$mnt" <<'PY'
import ctypes, os, sys
ctypes.CDLL(None).prctl(1, 9)  # PR_SET_PDEATHSIG: dies with a builder that is killed
d, i, path = sys.argv[1], 0, None
while os.path.ismount(d):
    path = os.path.join(d, "f%d" % i)
    try:
        with open(path, "wb") as f:
            f.write(os.urandom(4096))
        if os.stat(path).st_size == 4096:
            i += 1
            continue
    except OSError:
        pass
    break
if path and os.path.exists(path):
    os.remove(path)
for k in range(0, i, 2):
    os.remove(os.path.join(d, "f%d" % k))
PY
  pattern 8000000 fragmented >"$mnt/fragmented.bin"
  (cd "$mnt" && find . -type f \( -name fragmented.bin -o -name f1 -o -name f3 \) -printf '%i %p\n') >"$out/frag.files"
  unmount_image

  # Folders for the index rebuild, one volume per cluster size.
  for c in 512 1024 2048 4096 8192 65536; do
    make_image "$out/dirs-$c.img" 64M "$c"
    mount_image "$out/dirs-$c.img"
    mkdir "$mnt/d600" "$mnt/dsmall" "$mnt/dempty"
    (cd "$mnt/d600" && for n in $(seq -w 1 600); do : >"File_$n-$((10#$n * 7919 % 1000)).txt"; done)
    (cd "$mnt/dsmall" && : >a.txt && : >B.txt && : >c.txt)
    if [ "$c" = 4096 ]; then
      mkdir "$mnt/d5000"
      (cd "$mnt/d5000" && for n in $(seq -w 1 5000); do : >"entry-$n-with-a-longer-name.dat"; done)
    fi
    pattern 3000 inroot >"$mnt/d600/File_0300-700.txt"
    (cd "$mnt" && find . -mindepth 1 -maxdepth 1 -type d -printf '%i %P\n') >"$out/dirs-$c.folders"
    while read -r rec name; do
      ls -a "$mnt/$name" | grep -vx -e . -e .. >"$out/dirs-$c.$name.names" || true
    done <"$out/dirs-$c.folders"
    unmount_image
  done

  for f in main frag; do
    while read -r rec path; do ntfscat -i "$rec" "$out/$f.img" >"$out/expected/$f-$rec.bin"; done <"$out/$f.files"
    # ntfs-3g's own view of the records that the record tests read (the files above and $MFT, the
    # root folder, $Bitmap and $Secure): every attribute with its sizes and runs, and the bitmap.
    for rec in 0 5 6 9 $(cut -d' ' -f1 "$out/$f.files"); do
      # It complains of what it cannot decode in $Secure's indexes; the tests read what it could.
      ntfsinfo -v -t -i "$rec" "$out/$f.img" >"$out/expected/$f-$rec.info" 2>/dev/null
    done
    ntfscat -i 6 "$out/$f.img" >"$out/expected/$f.bitmap"
  done
  # The volume bitmap after ntfs-3g deleted some of the files: what freeing their runs must give.
  freed() { # volume path...
    local v=$1
    shift
    cp --sparse=always "$out/$v.img" "$fx_tmp/$v.img"
    mount_image "$fx_tmp/$v.img"
    (cd "$mnt" && rm -- "$@")
    unmount_image
    ntfscat -i 6 "$fx_tmp/$v.img" >"$out/expected/$v.freed-bitmap"
    rm -f "$fx_tmp/$v.img"
    printf '%s\n' "$@" >"$out/$v.freed"
  }
  freed main ./medium.bin ./big.bin ./sparse.bin ./sub/second.bin
  freed frag ./fragmented.bin ./f1
  touch "$out/done"
fi

for c in 512 1024 2048 4096 8192 65536; do
  cp --sparse=always "$out/dirs-$c.img" "$out/rebuilt-$c.img"
done
