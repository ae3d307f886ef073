#!/usr/bin/env bash
# Disk images for the device tests, made with sfdisk: an MBR disk with an extended partition (three
# primaries and six logicals), a GPT disk with nine partitions, and a small system disk. They go to
# the run's temporary folder (T: in the Wine prefix), in a folder per architecture.
set -eu
. "$(dirname "$0")/../../support/fixture-lib.sh"
arch=${1:?architecture}
: "${WINEPREFIX:?run under tools/test.sh}"
out=$(dirname "$WINEPREFIX")/devfix-$arch
rm -rf "$out"
mkdir -p "$out"
cd "$out"

truncate -s 64M mbr9.img
fx_table mbr9.img <<'SFDISK'
label: dos
label-id: 0x1234abcd
start=2048, size=4096, type=7, bootable
start=6144, size=4096, type=c
start=10240, size=4096, type=83
start=14336, type=5
size=4096, type=7
size=4096, type=b
size=4096, type=83
size=4096, type=7
size=4096, type=c
size=4096, type=7
SFDISK

truncate -s 64M gpt9.img
{
  echo "label: gpt"
  for i in 1 2 3 4 5 6 7 8 9; do echo "size=4MiB, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"; done
} | fx_table gpt9.img

truncate -s 8M system.img
echo 'start=2048, type=7' | fx_table system.img

# What sfdisk itself reads back, for the tests to compare with.
sfdisk -d mbr9.img > mbr9.dump
sfdisk -d gpt9.img > gpt9.dump
