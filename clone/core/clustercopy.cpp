// Copy primitives over cluster run lists and clusters, shared by the file-system strategies.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/sectorprefetch.h"
#include "clone/core/driveclone.h"
#include "lib/base/heapblock.h"

namespace {

// Returns 0 when the sector size is 0; WriteClusters refuses a 0 here with
// ERROR_INVALID_PARAMETER.
uint64_t SectorsPerCluster(const VolumeGeometry& g)
{
  return g.bytesPerSector != 0 ? g.bytesPerCluster / g.bytesPerSector : 0;
}

// Sectors of a list's clusters in the geometry's sector size, rounded up.
uint64_t StreamSectors(const ClusterRunList* list, const VolumeGeometry& g)
{
  if (g.bytesPerSector == 0)
    return 0;
  const uint64_t bytes = list->totalClusters * g.bytesPerCluster;
  // Example: 3 clusters of 4096 bytes over 512-byte sectors give 24 sectors. Rounding up matters
  // only when a cluster is not a whole number of sectors.
  return (bytes + g.bytesPerSector - 1) / g.bytesPerSector;
}

} // namespace

uint32_t WriteClusters(clCustomDriveCloneProcess* process, const void* buffer, uint64_t cluster, uint32_t clusters)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  const VolumeGeometry& g = process->targetDrive->geometry;
  const uint64_t perCluster = SectorsPerCluster(g);
  const uint64_t sectors = uint64_t(clusters) * perCluster;
  uint32_t error = ERROR_INVALID_PARAMETER;
  // The request is refused when the clusters do not fit a 32-bit sector count or when the cluster
  // lies before the first data cluster.
  if (perCluster != 0 && sectors <= UINT32_MAX && cluster >= g.firstDataCluster) {
    // Example: firstDataCluster 2, 8 sectors per cluster and firstDataSector 1000 put cluster 5 at
    // (5 - 2) * 8 + 1000 = 1024.
    const uint64_t sector = (cluster - g.firstDataCluster) * perCluster + g.firstDataSector;
    error = WriteTargetSectors(process, buffer, sector, uint32_t(sectors));
  }
  if (error != 0)
    LogCloneErrorCode("Write Cluster fail", error);
  return error;
}

uint32_t WriteBoot(clCustomDriveCloneProcess* process, const void* buffer, uint32_t sectors)
{
  // Writes from the target's sector 0. Failures are logged here, so callers only pass the code on.
  const uint32_t error = WriteTargetSectors(process, buffer, 0, sectors);
  if (error != 0)
    LogCloneErrorCode("Write BOOT fail", error);
  return error;
}

uint32_t ReadRunListSectors(clCustomDriveCloneProcess* process, const ClusterRunList* list, void* buffer,
                            uint64_t firstStreamSector, uint32_t sectors)
{
  if (!process->sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const VolumeGeometry& g = process->sourceDrive->geometry;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  RunListCursor cursor;
  uint32_t done = 0;
  while (done < sectors) {
    uint64_t place = 0;
    // place is relative to the first data sector, or kSparseRunStart for a hole, and available
    // counts the contiguous sectors from there. A 0 ends the read with error 1.
    const uint64_t available = GetRunListSectors(&g, list, firstStreamSector + done, &place, &cursor);
    if (available == 0)
      return 1;
    const uint32_t n = uint32_t(std::min<uint64_t>(available, sectors - done));
    uint8_t* at = out + size_t(done) * g.bytesPerSector;
    if (place == kSparseRunStart) {
      memset(at, 0, size_t(n) * g.bytesPerSector);
    } else if (!TakePrefetched(process, g.firstDataSector + place, n, at)) {
      const uint32_t error = process->ReadSectors(at, g.firstDataSector + place, n);
      if (error != 0)
        return error;
    }
    done += n;
  }
  return 0;
}

uint8_t* LoadClusterListData(clCustomDriveCloneProcess* process, const ClusterRunList* list, uint32_t* length,
                             uint32_t* error)
{
  *length = 0;
  if (!process->sourceDrive || list == nullptr) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  const VolumeGeometry& g = process->sourceDrive->geometry;
  // Counted in 64 bits: a stream too large for one 32-bit block is refused, not wrapped to a small one.
  const uint64_t bytes = list->totalClusters * uint64_t(g.bytesPerCluster);
  // The division test catches a multiplication that wrapped 64 bits. The UINT32_MAX bound keeps
  // the size within the 32-bit length that is returned.
  if (g.bytesPerSector == 0 || (g.bytesPerCluster != 0 && bytes / g.bytesPerCluster != list->totalClusters) ||
      bytes > UINT32_MAX) {
    LogCloneErrorValue64("LoadClusterListData - stream of [%I64d] Bytes too large", int64_t(bytes));
    *error = ERROR_ARITHMETIC_OVERFLOW;
    return nullptr;
  }
  // An empty stream gets a 1-byte block, so success never returns null. The block passes to the
  // caller only through release() at the end.
  zerk::HeapBlock<uint8_t> data(static_cast<uint8_t*>(malloc(bytes != 0 ? size_t(bytes) : 1)));
  if (data == nullptr) {
    // A last error of 0 falls back to ERROR_NOT_ENOUGH_MEMORY, so this failure never reports code
    // 0.
    const uint32_t code = GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    LogCloneErrorValueCode("LoadClusterListData - allocate buffer [%i] Bytes fail", int32_t(bytes), code);
    *error = code;
    return nullptr;
  }
  // Only whole sectors are read, because bytes / bytesPerSector rounds down.
  const uint32_t readError = ReadRunListSectors(process, list, data.get(), 0, uint32_t(bytes / g.bytesPerSector));
  if (readError != 0) {
    LogCloneErrorCode("LoadClusterListData - read fail", readError);
    *error = readError;
    return nullptr;
  }
  // The recorded size never reaches past what was read.
  *length = uint32_t(std::min<uint64_t>(list->totalBytes, bytes));
  *error = 0;
  return data.release();
}

uint8_t* AllocClusterBuffer(clCustomDriveCloneProcess* process, uint32_t bytes)
{
  uint64_t rounded = bytes;
  const uint32_t cluster = process->targetDrive ? process->targetDrive->geometry.bytesPerCluster : 0;
  // Rounded up to whole target clusters, so a buffer handed to WriteClusters covers its last
  // cluster: 5000 bytes with 4096-byte clusters become 8192.
  if (cluster != 0)
    rounded = (uint64_t(bytes) + cluster - 1) / cluster * cluster;
  // Returns null both when the rounded size passes 32 bits and when malloc fails.
  if (rounded > UINT32_MAX)
    return nullptr;
  return static_cast<uint8_t*>(malloc(rounded != 0 ? size_t(rounded) : 1));
}

uint32_t CopyClusterList(clCustomDriveCloneProcess* process, const ClusterRunList* source,
                         const ClusterRunList* target)
{
  if (!process->sourceDrive || !process->targetDrive || source == nullptr)
    return ERROR_FILE_NOT_FOUND;
  const VolumeGeometry& sg = process->sourceDrive->geometry;
  const VolumeGeometry& tg = process->targetDrive->geometry;
  // total comes from the source list alone, and the target list is indexed at the same stream
  // offset, done.
  const uint64_t total = StreamSectors(source, sg);
  RunListCursor sourceCursor;
  RunListCursor targetCursor;
  // Copies planned for a walk in disk order (diskordercopy.h) that must not land once this one failed.
  uint64_t firstTarget = UINT64_MAX;
  // Drops every copy planned from the lowest target sector handed to CopyOrPlanSectors so far,
  // then returns the code.
  auto fail = [&](uint32_t code) {
    if (firstTarget != UINT64_MAX)
      DropPlannedCopies(process, firstTarget);
    return code;
  };
  uint64_t done = 0;
  while (done < total) {
    uint64_t sourcePlace = 0;
    uint64_t targetPlace = 0;
    const uint64_t sourceRun = GetRunListSectors(&sg, source, done, &sourcePlace, &sourceCursor);
    if (sourceRun == 0) {
      LogCloneError("CopyClusterList fail - GetSourceSectors fail");
      return fail(1);
    }
    const uint64_t targetRun = GetRunListSectors(&tg, target, done, &targetPlace, &targetCursor);
    if (targetRun == 0) {
      LogCloneError("CopyClusterList fail - GetTargetSectors fail");
      return fail(1);
    }
    // Each pass advances by the shortest of the two contiguous runs, so a piece never crosses a
    // run boundary on either side. For example, runs of 16 and 10 sectors copy 10, then the
    // remaining 6 against the next target run.
    const uint64_t n = std::min({total - done, sourceRun, targetRun});
    done += n;
    const bool sourceSparse = sourcePlace == kSparseRunStart;
    const bool targetSparse = targetPlace == kSparseRunStart;
    // A hole on both sides needs no write.
    if (sourceSparse && targetSparse)
      continue;
    // Real source data has no place to go in a target hole, so the copy fails.
    if (!sourceSparse && targetSparse) {
      LogCloneError("CopyClusterList fail - TargetSectorNo fail");
      return fail(1);
    }
    if (sourceSparse) {
      // Holes on the source become zeros on a real target run, piece by piece within 32-bit counts.
      for (uint64_t cleared = 0; cleared < n;) {
        const uint32_t m = uint32_t(std::min<uint64_t>(n - cleared, 0x80000000u));
        const uint32_t error = ClearTargetSectors(process, tg.firstDataSector + targetPlace + cleared, m);
        if (error != 0) {
          LogCloneErrorCode("CopyClusterList fail - ClearSectors fail", error);
          return fail(error);
        }
        cleared += m;
      }
      continue;
    }
    // firstTarget tracks only sectors given to CopyOrPlanSectors; cleared sectors do not move it.
    firstTarget = std::min(firstTarget, tg.firstDataSector + targetPlace);
    const uint32_t error =
        CopyOrPlanSectors(process, sg.firstDataSector + sourcePlace, tg.firstDataSector + targetPlace, n);
    if (error != 0) {
      LogCloneErrorCode("CopyClusterList fail - CopySectors fail", error);
      return fail(error);
    }
  }
  return 0;
}

uint32_t FatCopyClusterList(clCustomDriveCloneProcess* process, const ClusterRunList* source,
                            uint64_t firstTargetCluster, uint32_t* targetClusters)
{
  if (!process->sourceDrive || !process->targetDrive || source == nullptr)
    return ERROR_FILE_NOT_FOUND;
  const VolumeGeometry& sg = process->sourceDrive->geometry;
  const VolumeGeometry& tg = process->targetDrive->geometry;
  // There is no target run list here, so the stream lands in consecutive target sectors starting
  // at firstTargetCluster.
  const uint64_t targetStart =
      (firstTargetCluster - tg.firstDataCluster) * SectorsPerCluster(tg) + tg.firstDataSector;
  // Only the stream's recorded bytes: with a smaller target cluster the rest of the last source
  // cluster would run past the clusters the target gives the stream.
  uint64_t total = StreamSectors(source, sg);
  // Example: 1500 recorded bytes over 512-byte sectors cap total at 3 sectors, even when the
  // source cluster holds 8. A totalBytes of 0 keeps the cluster-rounded count.
  if (source->totalBytes != 0 && sg.bytesPerSector != 0)
    total = std::min<uint64_t>(total, (source->totalBytes + sg.bytesPerSector - 1) / sg.bytesPerSector);
  RunListCursor cursor;
  uint64_t done = 0;
  while (done < total) {
    uint64_t place = 0;
    const uint64_t run = GetRunListSectors(&sg, source, done, &place, &cursor);
    if (run == 0) {
      // Only a walk that ends before total is flagged as a metadata problem; clear and copy
      // failures below are not.
      MarkCloneMetadataProblem();
      LogCloneError("FatCopyClusterList fail - GetSectors fail");
      // Every copy this stream planned lies at or after targetStart, so dropping from there covers
      // all of them.
      DropPlannedCopies(process, targetStart);
      return 1;
    }
    const uint64_t n = std::min(total - done, run);
    if (place == kSparseRunStart) {
      for (uint64_t cleared = 0; cleared < n;) {
        const uint32_t m = uint32_t(std::min<uint64_t>(n - cleared, 0x80000000u));
        const uint32_t error = ClearTargetSectors(process, targetStart + done + cleared, m);
        if (error != 0) {
          LogCloneErrorCode("FatCopyClusterList fail - ClearSectors fail", error);
          DropPlannedCopies(process, targetStart);
          return error;
        }
        cleared += m;
      }
    } else {
      const uint32_t error = CopyOrPlanSectors(process, sg.firstDataSector + place, targetStart + done, n);
      if (error != 0) {
        LogCloneErrorCode("FatCopyClusterList fail - CopySectors fail", error);
        DropPlannedCopies(process, targetStart);
        return error;
      }
    }
    done += n;
  }
  if (targetClusters != nullptr) {
    const uint32_t cluster = tg.bytesPerCluster;
    *targetClusters = cluster != 0 ? uint32_t((source->totalBytes + cluster - 1) / cluster) : 0;
  }
  return 0;
}
