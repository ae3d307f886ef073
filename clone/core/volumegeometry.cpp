/*
 * Keeps or computes a partition's layout: resets it for a raw copy and sizes the largest structure
 * to be moved.
 */
#include "clone/core/volumegeometry.h"

#include <algorithm>

void ResetVolumeLayout(VolumeGeometry& geometry)
{
  VolumeGeometry reset;
  reset.bytesPerSector = geometry.bytesPerSector;
  reset.totalSectors = geometry.totalSectors;
  reset.bytesPerCluster = geometry.bytesPerCluster;
  reset.fileRecordBytes = 0;
  reset.indexRecordBytes = 0;
  geometry = reset;
}

uint64_t GeometryBufferNeed(const VolumeGeometry& geometry)
{
  uint64_t need = geometry.rootFolderBytes;
  // reservedSectors is widened before the multiply, so the product cannot wrap at 32 bits.
  need = std::max<uint64_t>(need, uint64_t(geometry.reservedSectors) * geometry.bytesPerSector);
  need = std::max<uint64_t>(need, geometry.fatBytes);
  need = std::max<uint64_t>(need, geometry.bytesPerCluster);
  return need;
}
