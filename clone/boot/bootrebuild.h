// The reserved area (boot region) of a rebuilt FAT or exFAT target: the
// source's boot sectors with the target's layout written into them.
#pragma once

#include <cstdint>

#include "clone/core/filesystemkind.h"
#include "clone/core/volumegeometry.h"

struct BootRebuildTarget {
  uint64_t startSector = 0;  // the target partition's first sector on its disk
  uint32_t biosDrive = 0x80;
  uint32_t heads = 0;        // 0 keeps the source's value
  uint32_t rootCluster = 0;  // FAT32 and exFAT
  // FAT32 FSInfo: the clone knows both exactly; readers warn about an unknown count.
  uint32_t freeClusters = 0xFFFFFFFF;
  uint32_t nextFreeCluster = 0xFFFFFFFF;
};

// `area` holds areaBytes (the target's reserved sectors; for exFAT 24
// sectors), of which the first sourceBytes are the source's own reserved
// sectors as read. False when the area is too small for the kind.
bool RebuildBootArea(FileSystemKind kind, const VolumeGeometry& target, uint8_t* area, uint64_t areaBytes,
                     uint64_t sourceBytes, const BootRebuildTarget& where);

// Bytes of the target's boot area that RebuildBootArea fills.
uint64_t BootAreaBytes(FileSystemKind kind, const VolumeGeometry& target);
