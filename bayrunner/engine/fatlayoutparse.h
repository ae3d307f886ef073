// The bytes of a FAT12/16/32 volume that Bayrunner's raw layout reads, parsed without any I/O: the
// boot sector's fields, a folder's entries and the FSInfo sector. Every reader stays inside the
// length it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "clone/fat/fattable.h"
#include "lib/base/widechar.h"

// Where the parts of a FAT volume lie, from its boot sector; offsets in bytes from the volume start.
struct FatBootFields {
  uint32_t bytesPerSector = 0;
  uint32_t clusterBytes = 0;
  uint8_t numberOfFats = 0;
  uint32_t fatBytes = 0;
  uint64_t firstFatOffset = 0;
  uint64_t secondFatOffset = 0;
  uint64_t dataOffset = 0;
  uint64_t rootOffset = 0;  // FAT12/16 root region
  uint32_t rootBytes = 0;
  uint32_t rootCluster = 0;  // FAT32
  uint32_t clusterCount = 0;  // data clusters the boot sector declares and the FAT can hold
  FatWidth width = FatWidth32;
};

// 0, or 1 when the boot sector is too short or its fields describe no usable volume.
int ParseFatBootFields(const uint8_t* boot, uint32_t bytes, FatWidth width, FatBootFields* fields);

// One live item of a folder: its name (long where it has a sound one) and its short entry.
struct FatFolderItem {
  WideString name;
  uint32_t entryOffset = 0;  // of the short entry
  uint8_t attributes = 0;
  uint32_t firstCluster = 0;
};

// The items of a folder's entries up to the first never-used one; dot entries, the label, deleted
// entries and orphaned long-name entries are skipped.
void ParseFatFolderItems(const uint8_t* data, uint32_t length, std::vector<FatFolderItem>* items);

// Where the FAT32 FSInfo sector of a boot sector lies: its sector number (u16 at 48), or 0 when
// that number does not name a sector of the reserved area other than the boot sector and its backup.
uint32_t FsInfoSectorNumber(const uint8_t* boot, uint32_t bytes);
// The sector carries the three FSInfo signatures (lead, structure, trail).
bool IsFsInfoSector(const uint8_t* sector, uint32_t bytes);
