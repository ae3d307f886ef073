/*
 * Turns a cluster run list into byte extents that follow one another in file order, each extent's
 * start being the previous one's end. Example for FAT with data offset 0x4000 and 4096-byte
 * clusters: a run at cluster 5 lies at 0x4000 + 3 × 4096. A null or empty run list gives an empty
 * list with totalBytes 0.
 */
#include "bayrunner/engine/extentlist.h"

#include <new>

ExtentList* BuildExtentList(const ClusterRunList* runs, uint32_t clusterBytes, uint64_t dataOffset, bool fat,
                            uint64_t dataSize) {
  ExtentList* list = new (std::nothrow) ExtentList;
  if (!list) return nullptr;
  const uint32_t n = runs ? runs->runCount : 0;
  if (n) {
    list->entries = new (std::nothrow) Extent[n];
    if (!list->entries) {
      delete list;
      return nullptr;
    }
  }
  uint64_t position = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ClusterRun& r = runs->runs[i];
    Extent& e = list->entries[i];
    e.length = r.clusterCount * clusterBytes;
    if (IsSparseRun(r)) e.offset = kExtentHole;
    else e.offset = fat ? dataOffset + (r.startCluster - 2) * clusterBytes : r.startCluster * clusterBytes;
    e.start = position;
    e.end = position + e.length;
    position = e.end;
  }
  list->count = n;
  // totalBytes counts every cluster of the runs, holes included, while dataSize is the size the
  // caller passes in.
  list->totalBytes = (runs ? runs->totalClusters : 0) * clusterBytes;
  list->dataSize = dataSize;
  return list;
}
