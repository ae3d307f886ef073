#include "clone/core/partitionboot.h"

#include <cstring>
#include <initializer_list>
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

// A backup may be older than the volume (a format that wrote no backup, or another file system's left
// behind): it is taken only where the structures it points to are there. A structure that cannot be
// read says nothing; one that reads and is not what the backup says refuses it, and at least one must
// read. Without a backup the partition is copied sector by sector, which loses nothing.
enum class Seen { kUnread, kThere, kNot };

Seen Look(const PartitionSectorReader& read, uint64_t sector, uint64_t totalSectors, std::vector<uint8_t>& probe,
          const std::function<bool(const uint8_t*)>& there)
{
  if (sector >= totalSectors || read(probe.data(), sector, 1) != 0)
    return Seen::kUnread;
  return there(probe.data()) ? Seen::kThere : Seen::kNot;
}

bool Corroborated(std::initializer_list<Seen> seen)
{
  bool any = false;
  for (Seen s : seen) {
    if (s == Seen::kNot)
      return false;
    any = any || s == Seen::kThere;
  }
  return any;
}

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A FAT32 backup at sector 6: its geometry fits the partition and every copy of the FAT that reads
// begins with the media byte and the end-of-chain entry.
bool IsFat32BackupSound(const PartitionSectorReader& read, const std::vector<uint8_t>& b, uint64_t totalSectors,
                        uint32_t sectorBytes, std::vector<uint8_t>& probe)
{
  const uint32_t reserved = Get16(&b[14]), fats = b[16], fatSectors = Get32(&b[36]);
  const uint32_t volumeSectors = Get32(&b[32]) != 0 ? Get32(&b[32]) : Get16(&b[19]);
  if (Get16(&b[11]) != sectorBytes || !IsPowerOfTwo(b[13]) || Get16(&b[50]) != kFat32BackupBootSector ||
      reserved <= kFat32BackupBootSector || fats == 0 || fats > 2 || fatSectors == 0 || volumeSectors > totalSectors ||
      reserved + uint64_t(fats) * fatSectors >= volumeSectors)
    return false;
  const uint8_t media = b[21];
  auto fat = [media](const uint8_t* s) {
    return s[0] == media && s[1] == 0xFF && s[2] == 0xFF && (s[3] & 0x0F) == 0x0F && s[4] == 0xFF &&
           s[5] == 0xFF && s[6] == 0xFF && (s[7] & 0x03) == 0x03;
  };
  return Corroborated({Look(read, reserved, totalSectors, probe, fat),
                       fats == 2 ? Look(read, reserved + uint64_t(fatSectors), totalSectors, probe, fat) : Seen::kUnread});
}

// An exFAT backup region: the volume fits the partition and the FAT that reads begins as exFAT's does.
bool IsExFatBackupSound(const PartitionSectorReader& read, const std::vector<uint8_t>& b, uint64_t totalSectors,
                        std::vector<uint8_t>& probe)
{
  const uint64_t volumeSectors = Get64(&b[72]);
  const uint32_t fatOffset = Get32(&b[80]), fatLength = Get32(&b[84]), fats = b[110];
  if (volumeSectors > totalSectors || fatOffset < 24 || fatLength == 0 || fats == 0 || fats > 2)
    return false;
  auto fat = [](const uint8_t* s) {
    static const uint8_t kStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return std::memcmp(s, kStart, sizeof kStart) == 0;
  };
  return Corroborated({Look(read, fatOffset, totalSectors, probe, fat),
                       fats == 2 ? Look(read, fatOffset + uint64_t(fatLength), totalSectors, probe, fat) : Seen::kUnread});
}

// An NTFS backup in the partition's last sector: the volume ends before it, the first records of $MFT
// and $MFTMirr that read are file records, and sector 1 is not another file system's (a FAT volume's
// FSInfo or first FAT, an exFAT extended boot sector): a format over NTFS leaves its backup behind.
bool IsNtfsBackupSound(const PartitionSectorReader& read, const std::vector<uint8_t>& b, uint64_t totalSectors,
                       uint32_t sectorBytes, std::vector<uint8_t>& probe)
{
  const uint32_t spc = b[13];
  const uint64_t volumeSectors = Get64(&b[40]), mft = Get64(&b[48]), mirror = Get64(&b[56]);
  if (Get16(&b[11]) != sectorBytes || !IsPowerOfTwo(spc) || volumeSectors >= totalSectors ||
      mft >= volumeSectors / spc || mirror >= volumeSectors / spc)
    return false;
  auto record = [](const uint8_t* s) { return std::memcmp(s, "FILE", 4) == 0; };
  auto notOther = [](const uint8_t* s) {
    const bool fsInfo = std::memcmp(s, "RRaA", 4) == 0;
    const bool fatStart = (s[0] >= 0xF8 || s[0] == 0xF0) && s[1] == 0xFF && s[2] == 0xFF;
    const bool exFatExtended = s[508] == 0 && s[509] == 0 && s[510] == 0x55 && s[511] == 0xAA;
    return !fsInfo && !fatStart && !exFatExtended;
  };
  return Corroborated({Look(read, mft * spc, totalSectors, probe, record),
                       Look(read, mirror * spc, totalSectors, probe, record)}) &&
         Look(read, 1, totalSectors, probe, notOther) != Seen::kNot;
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
  std::vector<uint8_t> probe;
  try {
    probe.assign(sectorBytes, 0);
  } catch (const std::bad_alloc&) {
    std::memset(sector.data(), 0, sector.size());
    return kNoMemory;
  }
  // The backups inside the boot area come first: a later format of another kind overwrites them, while
  // an NTFS backup in the last sector outlives every format of FAT or exFAT over it.
  if (totalSectors > kFat32BackupBootSector && TakeBackup(read, kFat32BackupBootSector, FsFat32, sector) &&
      IsFat32BackupSound(read, sector, totalSectors, sectorBytes, probe)) {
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
        IsExFatBootRegionSound(region.data(), sectorBytes) && IsExFatBackupSound(read, sector, totalSectors, probe)) {
      std::memcpy(sector.data(), region.data(), sectorBytes);
      found->kind = FsExFat;
      found->from = kExFatBackupBootRegion;
      return 0;
    }
  }
  if (totalSectors > 1 && TakeBackup(read, totalSectors - 1, FsNtfs, sector) &&
      IsNtfsBackupSound(read, sector, totalSectors, sectorBytes, probe)) {
    found->kind = FsNtfs;
    found->from = totalSectors - 1;
    return 0;
  }
  std::memset(sector.data(), 0, sector.size());
  return 0;
}
