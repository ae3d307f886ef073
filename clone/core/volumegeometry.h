#pragma once
// The file-system layout of one partition, as read from its boot sector or computed for a target.

#include <cstdint>

struct VolumeGeometry {
  uint32_t bytesPerSector = 512;
  uint64_t totalSectors = 0;
  uint32_t bytesPerCluster = 0;
  // FAT: sectors before the first FAT; exFAT: the 24 sectors of the main and backup boot regions.
  uint32_t reservedSectors = 0;
  uint32_t rootFolderBytes = 0;  // FAT12/16 only
  uint64_t fatBytes = 0;         // one allocation table
  uint32_t firstFatSector = 0;
  uint32_t secondFatSector = 0;  // 0 with a single table
  uint16_t rootFolderSector = 0; // FAT12/16 only
  uint32_t firstDataSector = 0;
  uint32_t firstDataCluster = 0;
  uint32_t fileRecordBytes = 1024; // NTFS
  uint32_t indexRecordBytes = 4096; // NTFS
};

// Before a raw copy: keeps sector size, total sectors and cluster size, zeroes the rest of the layout.
void ResetVolumeLayout(VolumeGeometry& geometry);

// The largest single structure a copy of this layout moves at once. Computed in 64 bits: the caller
// refuses a need that its 32-bit buffer cannot hold instead of silently taking a truncated size.
uint64_t GeometryBufferNeed(const VolumeGeometry& geometry);
