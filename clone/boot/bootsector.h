// The FAT, exFAT and NTFS boot-sector fields the engine reads and rewrites. Every sector argument points at a
// buffer of at least 512 bytes (one boot sector).
#pragma once

#include <cstdint>

#include "clone/core/filesystemkind.h"
#include "clone/core/volumegeometry.h"

constexpr uint32_t kBootSectorBytes = 512;

// The 32-bit total when nonzero, else the 16-bit one; 0 for a null sector.
uint32_t BpbTotalSectors(const uint8_t* bpb);
void SetBpbTotalSectors(uint8_t* bpb, uint32_t sectors);
uint64_t Fat32TotalSectors(const uint8_t* bpb);
void SetFat32TotalSectors(uint8_t* bpb, uint64_t sectors);
uint32_t FatClusterCount(const uint8_t* bpb);
uint32_t Fat32ClusterCount(const uint8_t* bpb);

// Fills a zeroed 512-byte sector with a fresh FSInfo: free count and next free unknown.
void InitFat32FsInfo(uint8_t* sector);

// The readers leave total sectors alone (it comes from the partition). They
// return false for fields that no valid volume has (a zero or odd sector or
// cluster size, no FAT, a media byte outside the format's, a FAT12/16 without
// root entries), which would make the layout arithmetic meaningless.
bool ReadFat1216Geometry(const uint8_t* sector, VolumeGeometry& g);
bool ReadFat32Geometry(const uint8_t* sector, VolumeGeometry& g);
bool ReadExFatGeometry(const uint8_t* sector, VolumeGeometry& g);
bool ReadNtfsGeometry(const uint8_t* sector, VolumeGeometry& g);

// The target arrives with its sector size and total sectors; false when no
// valid layout exists. A FAT12/16 target too large for the largest cluster
// gets its total sectors lowered to what the file system can address, and a
// FAT32 one is capped at 0xFFFFFFFF sectors: callers log the change.
bool BuildFat12TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector);
bool BuildFat16TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector);
bool BuildFat32TargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector);
bool BuildExFatTargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector);
bool BuildNtfsTargetGeometry(const VolumeGeometry& src, VolumeGeometry& dst, uint64_t startSector);

// Bytes of the smallest partition the FAT16 and FAT32 builders above lay a file system on,
// wherever it starts, with sectors of `bytesPerSector` (and, for FAT16, a root folder of
// `rootFolderBytes`); every larger partition gets one too. 0 for a sector size no FAT has.
uint64_t SmallestFat16TargetBytes(uint32_t bytesPerSector, uint32_t rootFolderBytes);
uint64_t SmallestFat32TargetBytes(uint32_t bytesPerSector);

// Layout into a boot sector; only the layout fields change, the caller starts
// from the source's sector.
void WriteFat12Bpb(const VolumeGeometry& g, uint8_t* sector);
void WriteFat16Bpb(const VolumeGeometry& g, uint8_t* sector);
void WriteFat32Bpb(const VolumeGeometry& g, uint8_t* sector, uint32_t rootCluster);
void WriteExFatBootFields(const VolumeGeometry& g, uint8_t* sector, uint32_t rootCluster);
void WriteNtfsBootFields(const VolumeGeometry& g, uint8_t* sector, uint64_t mftCluster,
                         uint64_t mftMirrorCluster);

// Cluster-count windows that every FAT reader agrees on (Windows reads fewer
// than 4087 clusters as FAT12, Linux 4085 or more as FAT16; likewise around 65525).
constexpr uint32_t kFat12MaxClusters = 4084;
constexpr uint32_t kFat16MinClusters = 4087;
constexpr uint32_t kFat16MaxClusters = 65524;
constexpr uint32_t kFat32MinClusters = 65527;
constexpr uint32_t kFat32MaxClusters = 0x0FFFFFF5;
