// Byte extents of a file on its volume, derived from a cluster run list: what the hardware copy
// maps from target to source.
#pragma once

#include <cstdint>

#include "clone/core/runlist.h"

constexpr uint64_t kExtentHole = ~uint64_t(0);

struct Extent {
  uint64_t length;
  uint64_t offset;  // on the volume; kExtentHole for a hole
  uint64_t start;   // position in the file
  uint64_t end;
};

struct ExtentList {
  uint32_t count = 0;
  uint64_t totalBytes = 0;
  uint64_t dataSize = 0;
  Extent* entries = nullptr;
  ~ExtentList() { delete[] entries; }
};

// FAT: offset = dataOffset + (cluster - 2) × cluster bytes. NTFS (dataOffset unused, fat false):
// offset = cluster × cluster bytes, holes kept. Null when memory runs out.
ExtentList* BuildExtentList(const ClusterRunList* runs, uint32_t clusterBytes, uint64_t dataOffset, bool fat,
                            uint64_t dataSize);
