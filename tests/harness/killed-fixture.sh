#!/usr/bin/env bash
# A fixture builder killed half-way (as ctest kills one at its timeout: the script alone, its
# children and FUSE daemons left running) must not stop its next try, and the test command's
# clean-up must take down what it left: kills the NTFS builder while it has an image mounted, runs it
# again, and judges the rebuilt images with ntfs-3g's checker.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
out=$work/out
fail() { echo "FAIL: $*"; "$root/tools/lib/release-mounts.sh" "$work" >/dev/null; rm -rf "$work"; exit 1; }

"$root/tests/clone/ntfs/make-fixtures.sh" "$out" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -qF "$out/frag.img " /proc/mounts && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
grep -qF "$out/frag.img " /proc/mounts || fail "the builder never had frag.img mounted"
kill -9 "$pid"
wait "$pid" 2>/dev/null
grep -qF "$out/frag.img " /proc/mounts || fail "the killed builder left nothing mounted: the case shows nothing"
echo "killed the builder with frag.img mounted"

"$root/tests/clone/ntfs/make-fixtures.sh" "$out" || fail "the second try failed"
[ -f "$out/done" ] || fail "the second try did not finish its images"
for img in main frag dirs-4096; do
  ntfsfix -n "$out/$img.img" >/dev/null 2>&1 || fail "ntfsfix -n finds $img.img damaged"
done
grep -qF "$out/" /proc/mounts && fail "an image is still mounted after the second try"
echo "the second try rebuilt the images"

# What the killed try left is in the temporary folder; the test command's clean-up takes it down.
"$root/tools/lib/release-mounts.sh" "$work"
grep -qF "$work/" /proc/mounts && fail "release-mounts left a mount under the work folder"
losetup -n -O BACK-FILE -l 2>/dev/null | grep -qF "$work/" && fail "release-mounts left a loop device"
rm -rf "$work"
echo "nothing left mounted"
