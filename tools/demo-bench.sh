#!/usr/bin/env bash
# tools/demo-bench.sh DIR [FILES]: the demo machine of run.sh and the window tests, made in DIR:
# a two-bay dock whose bay 1 holds a GPT source disk (EFI FAT32, NTFS with FILES files (default
# 3000), a recovery partition; write-protected) and whose bay 2 holds an empty, smaller target, plus
# the system disk. Writes DIR/bench.txt (emu/README.md) and prints its path. Needs root (FUSE).
set -euo pipefail
dir=$(mkdir -p "${1:?usage: demo-bench.sh DIR [FILES]}" && cd "$1" && pwd)
files=${2:-3000}
. "$(dirname "$0")/../tests/support/fixture-lib.sh"
fixture_begin "$dir"
tmp=$fx_tmp mnt=$fx_mnt

# Layout of the source in 512-byte sectors: EFI 64 MiB, data 320 MiB, recovery 32 MiB.
efi_start=2048 efi_bytes=$((64 << 20))
data_start=$((efi_start + efi_bytes / 512)) data_bytes=$((320 << 20))
rec_start=$((data_start + data_bytes / 512)) rec_bytes=$((32 << 20))
source=$dir/source.img
rm -f "$source"
truncate -s 448M "$source"
fx_gpt "$source" -U 6D6D6D6D-1111-2222-3333-444455556666 \
  -n 1:$efi_start:+64M -t 1:ef00 -c 1:"EFI system partition" \
  -n 2:$data_start:+320M -t 2:0700 -c 2:"Basic data partition" \
  -n 3:$rec_start:+32M -t 3:2700 -c 3:"Recovery"

part=$tmp/part.img
truncate -s $efi_bytes "$part"
mkfs.fat -F 32 -s 1 -i 0EF10EF1 -n SYSTEM -h $efi_start "$part" >/dev/null 2>&1
MTOOLS_SKIP_CHECK=1 mmd -i "$part" ::/EFI ::/EFI/Boot
MTOOLS_SKIP_CHECK=1 mcopy -i "$part" /etc/services ::/EFI/Boot/bootx64.efi
fx_place "$source" "$part" $efi_start
rm -f "$part"

truncate -s $data_bytes "$part"
mkfs.ntfs -F -Q -q -p $data_start -L Windows "$part" >/dev/null 2>&1
fx_mount ntfs "$part"
mkdir -p "$mnt/Windows/System32" "$mnt/Users/demo/Documents" "$mnt/Program Files/Zerk"
cp /etc/services "$mnt/Windows/System32/drivers.txt"
for ((i = 0; i < files; i++)); do
  folder=$mnt/Users/demo/Documents/folder$((i / 250))
  [ $((i % 250)) -eq 0 ] && mkdir -p "$folder"
  printf 'demo file %d\n%0*d\n' "$i" $((i % 2000)) 0 >"$folder/file$i.txt"
done
fx_unmount
fx_place "$source" "$part" $data_start
rm -f "$part"

truncate -s $rec_bytes "$part"
mkfs.ntfs -F -Q -q -p $rec_start -L Recovery "$part" >/dev/null 2>&1
fx_place "$source" "$part" $rec_start
rm -f "$part"

rm -f "$dir/target.img" "$dir/system.img"
truncate -s 384M "$dir/target.img"
truncate -s 64M "$dir/system.img"

cat >"$dir/bench.txt" <<BENCH
# The demo machine: the system disk and a two-bay dock (bay 1 source, bay 2 target).
trace = trace.txt
control = control.txt

[disk system]
image = system.img
bus = sata
vendor = ATA
product = SYSTEM SSD
ssd = yes
device-number = 0

[disk source]
image = source.img
bus = usb
vendor = HR
product = DOCK BAY1
serial = DEMO0001
device-number = 1
inquiry-code = HRD2
dock-bay = 0
write-protected = yes
driver-key = {4d36e967-e325-11ce-bfc1-08002be10318}\\0101

[disk target]
image = target.img
bus = usb
vendor = HR
product = DOCK BAY2
serial = DEMO0002
device-number = 2
inquiry-code = HRD2
dock-bay = 1
driver-key = {4d36e967-e325-11ce-bfc1-08002be10318}\\0102

[volume c]
disk = system
offset = 1M
letter = C

[volume efi]
disk = source
offset = $((efi_start * 512))
length = $efi_bytes
letter = E
probe = yes

[volume data]
disk = source
offset = $((data_start * 512))
length = $data_bytes
letter = F
probe = yes

[volume recovery]
disk = source
offset = $((rec_start * 512))
length = $rec_bytes
probe = yes

[usb-controller hc]
instance-id = PCI\\HC0
hcd = 0

[usb-device bay1]
parent = hc
port = 1
instance-id = USB\\DOCKBAY1
disk = source

[usb-device bay2]
parent = hc
port = 2
instance-id = USB\\DOCKBAY2
disk = target
BENCH
echo "$dir/bench.txt"
