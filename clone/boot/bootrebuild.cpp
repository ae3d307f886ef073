/*
 * Turns the source's reserved sectors into the target's boot area. Bytes the source did not supply
 * are zeroed. The target's start sector, drive number, head count and BPB are written, and the
 * layout comes from a VolumeGeometry built in the boot sector code. FAT32 additionally gets fresh
 * FSInfo sectors and a backup boot sector. exFAT gets its checksum sector and a 12-sector backup
 * copy.
 */
#include "clone/boot/bootrebuild.h"

#include <cstring>

#include "clone/boot/bootsector.h"
#include "lib/base/lebytes.h"

namespace {

void WriteFsInfo(uint8_t* sector, uint32_t bytesPerSector, const BootRebuildTarget& where) {
  // The whole sector is cleared because InitFat32FsInfo writes only its signature bytes and
  // counts.
  std::memset(sector, 0, bytesPerSector);
  InitFat32FsInfo(sector);
  Set32(sector + 488, where.freeClusters);
  Set32(sector + 492, where.nextFreeCluster);
}

// exFAT sector 11 holds a checksum of sectors 0 to 10; the rewritten fields change it.
void SetExFatBootChecksum(uint8_t* region, uint32_t bytesPerSector) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 11 * bytesPerSector; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    // The sum rotates right by one bit before each byte is added.
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  // The sum is repeated in every 4-byte word of sector 11.
  for (uint32_t i = 0; i < bytesPerSector; i += 4) Set32(region + 11 * bytesPerSector + i, sum);
}

}  // namespace

uint64_t BootAreaBytes(FileSystemKind kind, const VolumeGeometry& target) {
  // exFAT uses 24 sectors, 12 main and 12 backup; FAT uses the target's reserved count.
  uint32_t sectors = kind == FsExFat ? 24 : target.reservedSectors;
  return uint64_t(sectors) * target.bytesPerSector;
}

bool RebuildBootArea(FileSystemKind kind, const VolumeGeometry& target, uint8_t* area, uint64_t areaBytes,
                     uint64_t sourceBytes, const BootRebuildTarget& where) {
  const uint32_t bps = target.bytesPerSector;
  // With 512-byte sectors FAT32 needs 4096 bytes, exFAT 12288 and FAT12/16 512. Sectors below 512
  // bytes are refused.
  const uint64_t need = kind == FsFat32 ? 8ull * bps : kind == FsExFat ? 24ull * bps : bps;
  if (areaBytes < need || bps < 512) return false;
  if (areaBytes > sourceBytes) std::memset(area + sourceBytes, 0, size_t(areaBytes - sourceBytes));

  if (kind == FsExFat) {
    Set64(area + 64, where.startSector);
    WriteExFatBootFields(target, area, where.rootCluster);
    // The checksum is set before the copy, so the backup at sector 12 carries the same one.
    SetExFatBootChecksum(area, bps);
    std::memcpy(area + 12 * bps, area, 12 * bps);
    return true;
  }

  Set32(area + 28, uint32_t(where.startSector));
  // The drive number sits at 64 in a FAT32 boot sector and at 36 in FAT12/16.
  area[kind == FsFat32 ? 64 : 36] = uint8_t(where.biosDrive);
  if (where.heads) Set16(area + 26, uint16_t(where.heads));
  if (kind == FsFat12 || kind == FsFat16) {
    if (kind == FsFat12)
      WriteFat12Bpb(target, area);
    else
      WriteFat16Bpb(target, area);
    area[37] = 0;
    return true;
  }
  if (kind != FsFat32) return false;
  WriteFat32Bpb(target, area, where.rootCluster);
  area[65] = 0;
  WriteFsInfo(area + bps, bps, where);
  // The backup position is read after WriteFat32Bpb, so it is 6. With 512-byte sectors it needs (6
  // + 2) * 512 = 4096 bytes; then 512 bytes go to sector 6 and FSInfo to sector 7.
  const uint32_t backup = Get16(area + 50);
  if (backup && uint64_t(backup + 2) * bps <= areaBytes) {
    std::memcpy(area + uint64_t(backup) * bps, area, 512);
    // The backup FSInfo follows the backup boot sector; a stale one would disagree with the fresh.
    WriteFsInfo(area + uint64_t(backup + 1) * bps, bps, where);
  }
  return true;
}
