# Damages an NTFS image (its partition at 1 MiB) for check-baycopy.sh: record 0's non-resident
# attribute TYPE gets one run of CLUSTERS clusters from its first cluster and a highest VCN to match,
# its allocated size left as it was. Prints the record's byte offset and length.
# usage: stretch-mft-runs.py IMAGE TYPE CLUSTERS
import struct, sys
img, typ, clusters = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3])
f = open(img, 'r+b'); base = 1048576
f.seek(base); boot = f.read(512)
cb = struct.unpack_from('<H', boot, 11)[0] * boot[13]
rs = struct.unpack_from('<b', boot, 0x40)[0]
rb = rs * cb if rs > 0 else 1 << -rs
mft = struct.unpack_from('<Q', boot, 0x30)[0]
f.seek(base + mft * cb); rec = bytearray(f.read(rb))
usa, count = struct.unpack_from('<HH', rec, 4)
for i in range(1, count):
    rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
at = struct.unpack_from('<H', rec, 0x14)[0]
while struct.unpack_from('<I', rec, at)[0] != typ:
    at += struct.unpack_from('<I', rec, at + 4)[0]
length = struct.unpack_from('<I', rec, at + 4)[0]
assert rec[at + 8] == 1
ro = struct.unpack_from('<H', rec, at + 0x20)[0]
p = at + ro; h = rec[p]
lcn = int.from_bytes(rec[p + 1 + (h & 15):p + 1 + (h & 15) + (h >> 4)], 'little', signed=True)
n = next(k for k in range(1, 9) if -(1 << (8 * k - 1)) <= lcn < 1 << (8 * k - 1))
run = bytes([0x03 | n << 4]) + clusters.to_bytes(3, 'little') + lcn.to_bytes(n, 'little', signed=True) + b'\0'
assert ro + len(run) <= length
rec[at + ro:at + length] = run + bytes(length - ro - len(run))
struct.pack_into('<Q', rec, at + 0x18, clusters - 1)
for i in range(1, count):
    rec[usa + 2 * i:usa + 2 * i + 2] = rec[i * 512 - 2:i * 512]
    rec[i * 512 - 2:i * 512] = rec[usa:usa + 2]
f.seek(base + mft * cb); f.write(rec)
print(base + mft * cb, rb)  # where the record lies, to put it back
