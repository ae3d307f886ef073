// The source's FAT and boot area where sectors of them cannot be read: what the file system keeps a
// copy of is read from the copy, what the clone writes afresh is not needed from the source.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/partitionboot.h"
#include "clone/fat/fatdriveclone.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kFatPieceSectors = 128;
constexpr size_t kFat32Flags = 40;
constexpr uint16_t kFat32OneFatActive = 0x80;
constexpr size_t kFat32BackupField = 50;
constexpr uint32_t kFat32BootSectors = 3; // the boot sector, FSInfo and the next, copied as a group

std::string Lba(const clCustomDriveCloneProcess* process, uint64_t sector)
{
  return std::to_string(process->sourceDrive->startSector + sector);
}

// The second FAT mirrors the first unless FAT32's flags say one table alone is in use.
bool SecondFatMirrors(const clCustomDriveCloneProcess* process, FatWidth width)
{
  const std::vector<uint8_t>& boot = process->bootSector;
  if (process->sourceDrive->geometry.secondFatSector == 0)
    return false;
  return width != FatWidth32 || boot.size() < 512 || !(Get16(boot.data() + kFat32Flags) & kFat32OneFatActive);
}

// Where the source's boot area keeps a copy of sector i (-1: none): FAT32's backup boot sectors copy
// the first three, exFAT's backup boot region the main one.
int64_t CopyOfBootSector(FileSystemKind kind, const uint8_t* boot, uint32_t sectors, uint32_t i)
{
  if (kind == FsExFat)
    return i < kExFatBootRegionSectorCount ? int64_t(i + kExFatBootRegionSectorCount) : -1;
  if (kind != FsFat32)
    return -1;
  const uint32_t backup = Get16(boot + kFat32BackupField);
  if (backup < kFat32BootSectors || backup + kFat32BootSectors > sectors)
    return -1;
  if (i < kFat32BootSectors)
    return backup + i;
  if (i >= backup && i < backup + kFat32BootSectors)
    return i - backup;
  return -1;
}

// The sectors of the source's boot area the rebuild writes afresh: FAT32's FSInfo sector, backup boot
// sector and backup FSInfo (the rebuild puts them at 1, 6 and 7), exFAT's checksum sector and its
// whole backup region.
bool WrittenAfresh(FileSystemKind kind, uint32_t i)
{
  if (kind == FsExFat)
    return i >= kExFatBootRegionSectorCount - 1;
  return kind == FsFat32 && (i == 1 || i == kFat32BackupBootSector || i == kFat32BackupBootSector + 1);
}

} // namespace

uint32_t ReadFatImage(clCustomDriveCloneProcess* process, FatWidth width, uint8_t* image, uint32_t sectors)
{
  const VolumeGeometry& g = process->sourceDrive->geometry;
  const uint32_t error = process->ReadSectors(image, g.firstFatSector, sectors);
  if (error == 0 || !SecondFatMirrors(process, width))
    return error;
  // A sector of the first FAT that cannot be read is the second FAT's sector, read alone.
  const char* name = width == FatWidth12 ? "FAT12" : width == FatWidth16 ? "FAT16" : "FAT32";
  for (uint32_t done = 0; done < sectors;) {
    const uint32_t n = std::min(kFatPieceSectors, sectors - done);
    uint8_t* piece = image + uint64_t(done) * g.bytesPerSector;
    if (process->ReadSectors(piece, g.firstFatSector + done, n) != 0) {
      for (uint32_t s = 0; s < n; s++) {
        uint8_t* at = piece + uint64_t(s) * g.bytesPerSector;
        const uint64_t sector = uint64_t(g.firstFatSector) + done + s;
        const uint32_t first = process->ReadSectors(at, sector, 1);
        if (first == 0)
          continue;
        if (process->ReadSectors(at, uint64_t(g.secondFatSector) + done + s, 1) != 0)
          return first;
        const std::string text = std::string(name) + " FAT sector at LBA [" + Lba(process, sector) + "] read fail, Error(" +
                                 std::to_string(first) + "), taken from the second FAT";
        LogCloneWarning(text.c_str());
      }
    }
    done += n;
  }
  return 0;
}

uint32_t ReadSourceBootArea(clCustomDriveCloneProcess* process, FileSystemKind kind, uint8_t* area, uint32_t sectors)
{
  if (process->ReadSectors(area, 0, sectors) == 0)
    return 0;
  const uint32_t bps = process->sourceDrive->geometry.bytesPerSector;
  const char* name = kind == FsFat12 ? "FAT12" : kind == FsFat16 ? "FAT16" : kind == FsFat32 ? "FAT32" : "XFAT";
  // Sector by sector: first what reads, then each gap from its copy, or as zeros the rebuild fills.
  std::vector<uint32_t> unread(sectors, 0);
  for (uint32_t i = 0; i < sectors; i++)
    unread[i] = process->ReadSectors(area + uint64_t(i) * bps, i, 1);
  const uint8_t* boot = process->bootSector.size() >= 512 ? process->bootSector.data() : area;
  for (uint32_t i = 0; i < sectors; i++) {
    if (unread[i] == 0)
      continue;
    uint8_t* at = area + uint64_t(i) * bps;
    std::memset(at, 0, bps);
    if (WrittenAfresh(kind, i))
      continue;
    const int64_t copy = CopyOfBootSector(kind, boot, sectors, i);
    if (copy >= 0 && uint64_t(copy) < sectors && unread[copy] == 0) {
      std::memcpy(at, area + uint64_t(copy) * bps, bps);
      const std::string text = std::string(name) + " boot area sector at LBA [" + Lba(process, i) +
                               "] read fail, Error(" + std::to_string(unread[i]) + "), taken from its copy at LBA [" +
                               Lba(process, uint64_t(copy)) + "]";
      LogCloneWarning(text.c_str());
      continue;
    }
    // Boot code without a copy: the volume and its files stay whole without it, the line says so.
    const std::string text = std::string(name) + " Read BOOT fail, LBA=[" + Lba(process, i) + "], written as zeros";
    LogCloneErrorCode(text.c_str(), unread[i]);
  }
  return 0;
}
