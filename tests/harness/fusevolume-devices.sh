#!/usr/bin/env bash
# The FUSE volume helper and the mount clean-up touch only loop devices that are still theirs, and a
# daemon that dies before mounting is started once more: a fusefat that fails its first start (a
# stand-in ahead of it in PATH) still gives a mounted letter, with the retry recorded; a device that
# was detached under a mount and attached to another image is neither written (the FAT32 free count
# put back on unmount) nor detached by remove-all.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
other=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() {
  [ -z "$other" ] || losetup -d "$other" 2>/dev/null
  "$root/tools/lib/release-mounts.sh" "$work" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX/dosdevices" "$work/bin"
: >"$WINEPREFIX/.zerk-sandbox"
truncate -s 64M "$work/fat.img"
mkfs.fat -F 32 -n FUSEVOL "$work/fat.img" >/dev/null
printf 'kept\n' >"$work/kept.txt"
mcopy -i "$work/fat.img" "$work/kept.txt" ::/KEPT.TXT
# An unknown free count, which unmounting a written volume puts back.
printf '\377\377\377\377' | dd of="$work/fat.img" bs=1 seek=1000 conv=notrunc status=none
cmp -s <(printf '\377\377\377\377') <(dd if="$work/fat.img" bs=1 skip=1000 count=4 status=none) ||
  fail "the image's FSInfo is not at sector 1"
truncate -s 8M "$work/other.img"

# A fusefat whose first start dies as one reading an emptied device does.
real=$(command -v fusefat)
cat >"$work/bin/fusefat" <<EOF
#!/usr/bin/env bash
if [ ! -e "$work/first" ]; then : >"$work/first"; echo "Floating point exception" >&2; exit 136; fi
exec "$real" "\$@"
EOF
chmod +x "$work/bin/fusefat"

c=$work/control
export ZERK_MOUNT_RETRIES=$work/retries.log
: >"$ZERK_MOUNT_RETRIES"
PATH=$work/bin:$PATH "$root/tools/lib/fusevolume.sh" add "$c" E "$work/fat.img" 0 $((64 << 20)) fat \
  2>"$work/add.err" || fail "add failed: $(cat "$work/add.err")"
[ "$(cat "$WINEPREFIX/dosdevices/e:/KEPT.TXT" 2>/dev/null)" = kept ] || fail "E: does not show KEPT.TXT"
grep -q 'fat.img.*fat daemon ended with 136 before mounting.*Floating point exception' "$ZERK_MOUNT_RETRIES" ||
  fail "the retry is not recorded: $(cat "$ZERK_MOUNT_RETRIES")"
grep -q 'ended with 136' "$work/add.err" || fail "the first start's end is not told: $(cat "$work/add.err")"
[ "$(grep -c . "$ZERK_MOUNT_RETRIES")" = 1 ] || fail "$(grep -c . "$ZERK_MOUNT_RETRIES") retries recorded"

# The device goes away under the mount, and the device the record names is now another image's: the
# record keeps its attach's number but names the other device (put there by hand, so that a parallel
# test taking the freed number meanwhile changes nothing).
read -r dev seq <"$c/E.loop"
fusermount -u "$c/E.mnt" || fail "fusermount"
read -r pid <"$c/E.pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
losetup -d "$dev" || fail "detaching $dev"
other=$(losetup -f --show "$work/other.img") || fail "attaching other.img"
echo "$other $seq" >"$c/E.loop"
"$root/tools/lib/fusevolume.sh" remove-all "$c" 2>"$work/remove.err"
[ "$(losetup -n -O BACK-FILE "$other" 2>/dev/null)" = "$work/other.img" ] ||
  fail "remove-all detached $other, another image's"
cmp -s "$work/other.img" <(head -c 8M /dev/zero) || fail "remove-all wrote to $other, another image's"
grep -q "another attach by now" "$work/remove.err" || fail "remove-all did not tell: $(cat "$work/remove.err")"

[ "$failures" = 0 ] || exit 1
echo "retried a dead daemon once; left another's device alone"
