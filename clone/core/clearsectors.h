#pragma once
// Shared by disk and drive objects: zeroes count sectors through the object's own (virtual)
// WriteSectors, so that derived targets see the writes, 1 MiB at a time in the engine's sector buffer.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "clone/core/clonecontext.h"
#include "clone/core/partitiontable.h"
#include "clone/core/sectorbuffer.h"

template <typename T>
inline uint32_t ClearSectorsThrough(T* object, uint32_t bytesPerSector, uint64_t sector, uint32_t count)
{
  if (bytesPerSector == 0 || count == 0)
    return 0;
  const uint64_t chunkBytes = std::min<uint64_t>(0x100000, uint64_t(count) * bytesPerSector);
  if (!AllocSectorBuffer(uint32_t(chunkBytes))) {
    LogCloneErrorCode("ClearSectors alloc fail", ERROR_NO_SYSTEM_RESOURCES);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  memset(CloneSectorBuffer.sectorBuffer, 0, size_t(chunkBytes));
  const uint32_t perChunk = uint32_t(chunkBytes / bytesPerSector);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = std::min(perChunk, count - done);
    const uint32_t error = object->WriteSectors(CloneSectorBuffer.sectorBuffer, sector + done, n);
    if (error != 0)
      return error;
    // A disk write at sector 0 stamps the disk signature into the buffer; the next piece must be zeros.
    if (sector + done == 0)
      memset(CloneSectorBuffer.sectorBuffer + kMbrSignatureOffset, 0, 4);
    done += n;
  }
  return 0;
}

