#pragma once
// What Windows would tell about a volume, read from the file system on the image itself: the
// file-system name, label, serial number, size and free space of a FAT12/16/32 or NTFS volume.
#include "emu/emulator.h"

namespace emu {

struct VolumeFacts {
  std::string fileSystem;  // "FAT", "FAT32" or "NTFS"
  std::string label;
  uint32_t serial = 0;
  uint64_t totalBytes = 0;  // clusters times cluster size, as GetDiskFreeSpaceEx reports it
  uint64_t freeBytes = 0;
};

// False when the volume's first extent holds no file system this reader knows.
bool ProbeVolume(const Volume& volume, VolumeFacts& facts);

}  // namespace emu
