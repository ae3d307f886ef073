// What the NTFS record and index code needs from the partition clone process: reads of the
// source volume, the source MFT, and the target's record bitmap, clusters and cluster writes.
// The process implements it; tests implement it over image files.
#pragma once
#include <cstdint>

#include "clone/core/runlist.h"
#include "clone/core/volumegeometry.h"

class NtfsCloneHost {
 public:
  virtual ~NtfsCloneHost() = default;

  virtual const VolumeGeometry& SourceGeometry() const = 0;
  virtual const VolumeGeometry& TargetGeometry() const = 0;

  // Reads sectors of a source stream; holes read as zeros. 0 or the error code.
  virtual int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                                 uint32_t sectors) = 0;
  // The source MFT's $DATA runs and record count, and the whole-MFT image of fast mode (null
  // when records are read one by one).
  virtual const ClusterRunList* MftRunList() const = 0;
  virtual uint64_t MftRecordCount() const = 0;
  virtual uint8_t* MftImage() = 0;
  // Record n in its checked form from the records fast mode holds; false when it is not held.
  virtual bool CopyHeldRecord(uint64_t recordNumber, uint8_t* out) { return false; }

  virtual void MarkTargetRecord(uint64_t recordNumber) = 0;
  // Takes count clusters at the target cluster cursor and marks them in the target bitmap.
  virtual int TakeTargetClusters(uint64_t count, uint64_t* start) = 0;
  virtual int WriteTargetClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) = 0;
  // Before a write over clusters that a copy filled: a process that plans its copies for later drops
  // those planned onto them so far, so that the write is what the clusters keep.
  // 0, or the code of the copies made at once for want of room to note it (1223 cancelled, a write's).
  virtual int DropPlannedCopies(uint64_t cluster, uint64_t count) { return 0; }
  // Copies the clusters of a non-resident attribute already placed in a target record and
  // rewrites its runs.
  virtual int CopyNonResidentAttribute(uint8_t* attribute, uint32_t room) = 0;
};
