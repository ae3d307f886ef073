#pragma once
// Where a stream's data lies on a volume: runs of clusters in stream order, holes included.

#include <cstddef>
#include <cstdint>

#include "clone/core/volumegeometry.h"
#include "lib/base/heapblock.h"

// A start cluster of all ones marks a hole that reads as zeros.
constexpr uint64_t kSparseRunStart = ~uint64_t(0);

#pragma pack(push, 1)
struct ClusterRun {
  uint64_t clusterCount;
  uint64_t startCluster;
};

// One heap block: this header, then runCount runs. Others (the six-bay engine's extent list) read the
// block as bytes, so the layout is packed and fixed.
struct ClusterRunList {
  uint32_t runCount;
  uint64_t totalClusters; // the sum of the run lengths, as the builder counted them
  uint64_t totalBytes;    // the stream's length where the builder knows it, else 0
  ClusterRun runs[];
};
#pragma pack(pop)

static_assert(sizeof(ClusterRun) == 16, "run is two u64");
static_assert(sizeof(ClusterRunList) == 20, "header is u32 + two u64");
static_assert(offsetof(ClusterRunList, runs) == 20, "runs follow the header");

inline bool IsSparseRun(const ClusterRun& run)
{
  return run.startCluster == kSparseRunStart;
}

// A zeroed block with room for runCount runs; null when it cannot be had.
ClusterRunList* AllocateRunList(uint32_t runCount);
void FreeRunList(ClusterRunList* list);
// An owner of a run list that a reader returned; FreeRunList is free().
using RunListPtr = zerk::HeapBlock<ClusterRunList>;

// Appends count runs, growing the block (capacity in runs) as needed. The last run absorbs the first new
// one when they are contiguous and both are real data. False when the block could not grow; the list is
// then unchanged. The header's totals are the builder's business.
bool AppendRuns(ClusterRunList** list, uint32_t* capacity, const ClusterRun* runs, uint32_t count);

// Remembers where the previous lookup ended so that a stream read front to back does not walk the runs
// from the first one on every call. Results are the same with or without it, as long as runs already
// passed are not changed between calls.
struct RunListCursor {
  const ClusterRunList* list = nullptr;
  uint32_t run = 0;
  uint64_t clustersBefore = 0; // clusters of the runs before `run`
};

// How many sectors of the stream lie contiguously from streamSector on, and where: place is relative to
// the geometry's first data sector, or kSparseRunStart inside a hole. 0 when the stream ends before
// streamSector (or the geometry or list is missing).
uint64_t GetRunListSectors(const VolumeGeometry* geometry, const ClusterRunList* list, uint64_t streamSector,
                           uint64_t* place, RunListCursor* cursor = nullptr);

// Clears the bitmap bits of every real run. Runs reaching past bitCount are cleared only up to it and
// make the call return false: a damaged list must not write past the bitmap.
bool FreeRunListInBitmap(const ClusterRunList* list, uint8_t* bitmap, uint64_t bitCount);
