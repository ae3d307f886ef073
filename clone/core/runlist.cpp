/*
 * Builds, walks and applies run lists kept as one packed heap block: a header, then the runs.
 * AppendRuns grows the block by allocating a larger one and copying the header along with the
 * runs. GetRunListSectors maps a stream sector to its run, optionally resuming from a cursor.
 * FreeRunListInBitmap clears the bits of the clusters that the real runs cover.
 */
#include "clone/core/runlist.h"

#include <cstdlib>
#include <cstring>

#include "clone/core/bitmap.h"

namespace {

size_t RunListBytes(uint32_t runCount)
{
  return offsetof(ClusterRunList, runs) + size_t(runCount) * sizeof(ClusterRun);
}

bool RunListFits(uint64_t runCount)
{
  // Both bounds hold: the byte size must not wrap size_t, and the count must fit the header's
  // 32-bit runCount.
  return runCount <= (SIZE_MAX - offsetof(ClusterRunList, runs)) / sizeof(ClusterRun) && runCount <= UINT32_MAX;
}

} // namespace

ClusterRunList* AllocateRunList(uint32_t runCount)
{
  if (!RunListFits(runCount))
    return nullptr;
  // calloc zeroes the header, so a new list starts with no runs and zero totals.
  return static_cast<ClusterRunList*>(calloc(1, RunListBytes(runCount)));
}

void FreeRunList(ClusterRunList* list)
{
  free(list);
}

bool AppendRuns(ClusterRunList** listPtr, uint32_t* capacity, const ClusterRun* runs, uint32_t count)
{
  if (listPtr == nullptr || capacity == nullptr || runs == nullptr || count == 0)
    return false;
  if (*listPtr == nullptr)
    *capacity = 0;
  ClusterRunList* list = *listPtr;

  // A hole's start of all ones plus its length wraps onto ordinary cluster numbers; merging across a
  // hole would turn data into zeros (or zeros into data), so only two real runs are ever joined.
  if (list != nullptr && list->runCount > 0) {
    ClusterRun& last = list->runs[list->runCount - 1];
    const ClusterRun& first = runs[0];
    // A last run of 10 clusters at 100 and a first new run of 5 at 110 become one run of 15 at
    // 100; the final test keeps the end sum from wrapping.
    if (!IsSparseRun(last) && !IsSparseRun(first) && last.startCluster + last.clusterCount == first.startCluster &&
        last.startCluster <= UINT64_MAX - last.clusterCount) {
      last.clusterCount += first.clusterCount;
      runs++;
      count--;
      if (count == 0)
        return true;
    }
  }

  const uint32_t used = list != nullptr ? list->runCount : 0;
  // Growth leaves 8 runs spare, and >= keeps at least one slot free: 3 used, 2 new and a capacity
  // of 5 grow the block to 13. The copy carries the header too, so the totals survive.
  if (uint64_t(used) + count >= *capacity) {
    const uint64_t grown = uint64_t(used) + count + 8;
    if (!RunListFits(grown))
      return false;
    ClusterRunList* bigger = AllocateRunList(uint32_t(grown));
    if (bigger == nullptr)
      return false;
    if (list != nullptr)
      memcpy(bigger, list, RunListBytes(used));
    FreeRunList(list);
    list = bigger;
    *listPtr = list;
    *capacity = uint32_t(grown);
  }
  memcpy(&list->runs[used], runs, size_t(count) * sizeof(ClusterRun));
  list->runCount = used + count;
  return true;
}

uint64_t GetRunListSectors(const VolumeGeometry* geometry, const ClusterRunList* list, uint64_t streamSector,
                           uint64_t* place, RunListCursor* cursor)
{
  if (geometry == nullptr || list == nullptr || geometry->bytesPerSector == 0)
    return 0;
  const uint64_t sectorsPerCluster = geometry->bytesPerCluster / geometry->bytesPerSector;
  if (sectorsPerCluster == 0)
    return 0;
  // With 8 sectors a cluster, stream sector 20 is cluster 2, sector 4 within it.
  const uint64_t cluster = streamSector / sectorsPerCluster;
  const uint64_t offset = streamSector - cluster * sectorsPerCluster;

  uint32_t run = 0;
  uint64_t before = 0;
  // The cursor is used only for the same list and a cluster at or past its run; a lookup further
  // back walks again from the first run.
  if (cursor != nullptr && cursor->list == list && cursor->run < list->runCount && cursor->clustersBefore <= cluster) {
    run = cursor->run;
    before = cursor->clustersBefore;
  }
  for (; run < list->runCount; run++) {
    const ClusterRun& r = list->runs[run];
    if (cluster - before < r.clusterCount)
      break;
    before += r.clusterCount;
  }
  if (run >= list->runCount)
    return 0;
  if (cursor != nullptr) {
    cursor->list = list;
    cursor->run = run;
    cursor->clustersBefore = before;
  }

  const ClusterRun& r = list->runs[run];
  const uint64_t inRun = cluster - before;
  // Take a run of 3 clusters at 50, first data cluster 2, and cluster 2 with sector 4 within it.
  // Then place is (50+2-2)*8+4 = 404, and (3-2)*8-4 = 4 sectors remain in the run.
  if (place != nullptr) {
    *place = IsSparseRun(r) ? kSparseRunStart
                            : (r.startCluster + inRun - geometry->firstDataCluster) * sectorsPerCluster + offset;
  }
  return (r.clusterCount - inRun) * sectorsPerCluster - offset;
}

bool FreeRunListInBitmap(const ClusterRunList* list, uint8_t* bitmap, uint64_t bitCount)
{
  if (list == nullptr || bitmap == nullptr || list->totalClusters == 0)
    return true;
  bool inside = true;
  for (uint32_t i = 0; i < list->runCount; i++) {
    const ClusterRun& r = list->runs[i];
    if (IsSparseRun(r) || r.clusterCount == 0)
      continue;
    if (r.startCluster >= bitCount) {
      inside = false;
      continue;
    }
    uint64_t count = r.clusterCount;
    // With bitCount 1000, a run of 20 clusters at 990 clears 10 bits and makes the result false.
    if (count > bitCount - r.startCluster) {
      count = bitCount - r.startCluster;
      inside = false;
    }
    BitmapClearRange(bitmap, r.startCluster, count);
  }
  return inside;
}
