#pragma once
// A partition's boot sector and file-system kind, taken from the file system's own backup of it when
// partition sector 0 cannot be read. The clone's processes, the harness's planner and the
// application's partition list all learn the kind here, so that they plan alike.

#include <cstdint>
#include <functional>
#include <vector>

#include "clone/core/filesystemkind.h"

// Reads count sectors of the partition from a partition sector into buffer; a Win32 code.
using PartitionSectorReader = std::function<uint32_t(void* buffer, uint64_t sector, uint32_t count)>;

// Where the backups lie: NTFS keeps one in the partition's last sector, FAT32 at sector 6 (where its
// formatters put it), exFAT a copy of its 12-sector main boot region from sector 12.
constexpr uint64_t kFat32BackupBootSector = 6;
constexpr uint64_t kExFatBackupBootRegion = 12;
constexpr uint32_t kExFatBootRegionSectorCount = 12;

struct PartitionBootSector {
  std::vector<uint8_t> sector;     // one sector; zeros when nothing could be read
  FileSystemKind kind = FsNotFormatted;
  uint64_t from = 0;               // the partition sector it was read from: 0, or its backup's place
  uint32_t readError = 0;          // sector 0's read error; 0 when sector 0 was read
};

// Reads partition sector 0 and decides the kind from it. When sector 0 cannot be read, the first
// backup that reads and is a boot sector of its own kind is taken (exFAT's only with its checksum
// sector agreeing); when there is none the kind is FsUnknown, so that the partition is copied sector
// by sector and never left out as unformatted. A damaged sector 0 that reads is taken as it is.
// Returns 0, or 1450 when no buffer could be had.
uint32_t FindPartitionBootSector(const PartitionSectorReader& read, uint64_t totalSectors, uint32_t sectorBytes,
                                 PartitionBootSector* found);

// The exFAT boot checksum of a 12-sector boot region's first 11 sectors holds in its 12th.
bool IsExFatBootRegionSound(const uint8_t* region, uint32_t sectorBytes);
