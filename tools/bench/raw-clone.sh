#!/usr/bin/env bash
# Raw clone throughput: the clone harness against `dd bs=1M` on the same 2 GiB image, page cache dropped
# before each run, alternating, three runs each. Prints the medians and the ratio harness / dd.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/raw-clone.XXXXXX)
trap 'rm -rf "$work"' EXIT

image=${1:-}
if [ -z "$image" ]; then
  # One partition of an unknown file system (boot signature only) filling the disk, with data that
  # neither compresses nor is sparse, so both copies move every byte.
  image=$work/source.img
  truncate -s 2G "$image"
  printf 'label: dos\nstart=2048, type=da\n' | sfdisk -q --no-reread "$image"
  dd if=/dev/urandom of="$image" bs=1M seek=1 count=2047 conv=notrunc status=none
  printf '\x55\xaa' | dd of="$image" bs=1 seek=$((1048576 + 510)) conv=notrunc status=none
fi
size=$(stat -c %s "$image")

drop_caches() {
  sync
  echo 3 >/proc/sys/vm/drop_caches
}

# Seconds of one run, to the millisecond.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -n | sed -n 2p
}

# The harness makes its Wine prefix once, outside the timed runs.
. "$root/tools/sandbox.sh"
sandbox_make_prefix "$work"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

harness=()
plain=()
for run in 1 2 3; do
  rm -f "$work/t.img"
  truncate -s "$size" "$work/t.img"
  drop_caches
  harness+=("$(timed "$root/tools/diskclone.sh" "$image" "$work/t.img")")
  rm -f "$work/t.img"
  drop_caches
  plain+=("$(timed dd if="$image" of="$work/t.img" bs=1M status=none)")
done
h=$(median "${harness[@]}")
d=$(median "${plain[@]}")
echo "harness median: ${h} s (runs: ${harness[*]})"
echo "dd bs=1M median: ${d} s (runs: ${plain[*]})"
echo "ratio harness/dd: $(awk -v a="$h" -v b="$d" 'BEGIN { printf "%.2f", a / b }')"
