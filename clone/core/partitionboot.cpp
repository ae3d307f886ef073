#include "clone/core/partitionboot.h"

#include <cstring>
#include <new>

#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kNoMemory = 1450;

// exFAT's bytes-per-sector shift and the fields left out of its boot checksum.
constexpr size_t kExFatSectorShift = 108;
constexpr size_t kExFatVolumeFlags = 106;
constexpr size_t kExFatPercentInUse = 112;

// The backup at sector, when it reads and is a boot sector of the kind wanted.
bool TakeBackup(const PartitionSectorReader& read, uint64_t sector, FileSystemKind kind, std::vector<uint8_t>& buffer)
{
  return read(buffer.data(), sector, 1) == 0 && BootSectorFileSystemKind(buffer.data(), buffer.size()) == kind;
}

} // namespace

bool IsExFatBootRegionSound(const uint8_t* region, uint32_t sectorBytes)
{
  if (sectorBytes < 512)
    return false;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 11 * sectorBytes; i++) {
    if (i == kExFatVolumeFlags || i == kExFatVolumeFlags + 1 || i == kExFatPercentInUse)
      continue;
    sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
  }
  const uint8_t* check = region + 11 * sectorBytes;
  for (uint32_t i = 0; i + 4 <= sectorBytes; i += 4)
    if (Get32(check + i) != sum)
      return false;
  return true;
}

uint32_t FindPartitionBootSector(const PartitionSectorReader& read, uint64_t totalSectors, uint32_t sectorBytes,
                                 PartitionBootSector* found)
{
  *found = PartitionBootSector();
  std::vector<uint8_t> region;
  try {
    found->sector.assign(sectorBytes, 0);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  std::vector<uint8_t>& sector = found->sector;
  found->readError = read(sector.data(), 0, 1);
  if (found->readError == 0) {
    found->kind = BootSectorFileSystemKind(sector.data(), sector.size());
    return 0;
  }
  found->kind = FsUnknown;
  if (totalSectors > 1 && TakeBackup(read, totalSectors - 1, FsNtfs, sector)) {
    found->kind = FsNtfs;
    found->from = totalSectors - 1;
    return 0;
  }
  if (totalSectors > kFat32BackupBootSector && TakeBackup(read, kFat32BackupBootSector, FsFat32, sector)) {
    found->kind = FsFat32;
    found->from = kFat32BackupBootSector;
    return 0;
  }
  // exFAT's copy counts only with its region's checksum, in the disk's own sector size.
  const uint64_t regionEnd = kExFatBackupBootRegion + kExFatBootRegionSectorCount;
  if (totalSectors >= regionEnd && TakeBackup(read, kExFatBackupBootRegion, FsExFat, sector) &&
      (uint32_t(1) << (sector[kExFatSectorShift] & 31)) == sectorBytes) {
    try {
      region.assign(size_t(sectorBytes) * kExFatBootRegionSectorCount, 0);
    } catch (const std::bad_alloc&) {
      std::memset(sector.data(), 0, sector.size());
      return kNoMemory;
    }
    if (read(region.data(), kExFatBackupBootRegion, kExFatBootRegionSectorCount) == 0 &&
        IsExFatBootRegionSound(region.data(), sectorBytes)) {
      std::memcpy(sector.data(), region.data(), sectorBytes);
      found->kind = FsExFat;
      found->from = kExFatBackupBootRegion;
      return 0;
    }
  }
  std::memset(sector.data(), 0, sector.size());
  return 0;
}
