/*
 * Copies one record's file data from the source drive to the target drive. It walks the target's
 * extents and, for each one, the source extents that cover the same file positions. Data pieces go
 * through the dock's hardware copy between bays, source holes become zero writes on the target,
 * and target holes are only counted. Every piece adds to record->bytesDone, and the hardware path
 * polls for cancel before each piece.
 */
#include "bayrunner/engine/datacopy.h"

#include <cstdlib>

#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/extentlist.h"
#include "bayrunner/engine/fatlayout.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "lib/base/heapblock.h"

namespace {

constexpr uint64_t kCopyPiece = 0x800000;
// Upper bound on the zero buffer that ZeroVolumeRange allocates.
constexpr uint32_t kZeroPiece = 0x100000;

int FillTarget(CopyDrive* source, CopyDrive* target, CopyRecord* record) {
  const ExtentList* tx = ItemExtents(record->targetItem);
  const ExtentList* sx = ItemExtents(record->sourceItem);
  if (!tx) return 0;
  for (uint32_t i = 0; i < tx->count; ++i) {
    const Extent& t = tx->entries[i];
    if (t.offset == kExtentHole) {
      record->bytesDone += t.length;
      continue;
    }
    uint32_t j = 0;
    while (sx && j < sx->count && sx->entries[j].end <= t.start) ++j;
    // When no source extent covers this position, the copy fails with 1.
    if (!sx || j == sx->count) return 1;
    // d is how far into that source extent the target's start lies. Example: for a target start of
    // 12 KiB and a source extent [8 KiB, 16 KiB), d is 4 KiB and 4 KiB remain available.
    uint64_t d = t.start - sx->entries[j].start;
    uint64_t available = sx->entries[j].length - d;
    uint64_t written = 0;
    for (;;) {
      const Extent& s = sx->entries[j];
      // Each piece ends where either the target extent or the current source extent runs out,
      // whichever comes first.
      uint64_t piece = t.length - written < available ? t.length - written : available;
      int e = s.offset == kExtentHole ? ZeroVolumeRange(target, t.offset + written, piece, record)
                                      : CopyVolumeRange(source, s.offset + d, target, t.offset + written, piece, record);
      if (e) return e;
      written += piece;
      if (written >= t.length) break;
      if (++j == sx->count) break;  // the source ends first: the rest stays unwritten
      d = 0;
      available = sx->entries[j].length;
    }
  }
  return 0;
}

}  // namespace

int CopyFromFatSource(CopyDrive* source, CopyDrive* target, CopyRecord* record) {
  return FillTarget(source, target, record);
}

int CopyFromNtfsSource(CopyDrive* source, CopyDrive* target, CopyRecord* record) {
  return FillTarget(source, target, record);
}

int CopyVolumeRange(CopyDrive* source, uint64_t sourceOffset, CopyDrive* target, uint64_t targetOffset, uint64_t length,
                    CopyRecord* record) {
  for (uint64_t p = 0; p < length;) {
    // A cancel returns ERROR_CANCELLED, with the pieces before it already copied and counted.
    if (PollCopyCancel()) return ERROR_CANCELLED;
    const uint32_t piece = uint32_t(length - p < kCopyPiece ? length - p : kCopyPiece);
    // Offsets are volume-relative. Adding each drive's partition offset turns them into disk
    // positions for the bay-to-bay copy.
    int e = DockHardwareCopy(source->bay, source->partitionOffset + sourceOffset + p, target->bay,
                             target->partitionOffset + targetOffset + p, piece);
    if (e) return e;
    record->bytesDone += piece;
    p += piece;
  }
  return 0;
}

int ZeroVolumeRange(CopyDrive* target, uint64_t offset, uint64_t length, CopyRecord* record) {
  const uint32_t size = uint32_t(length < kZeroPiece ? length : kZeroPiece);
  // At least one byte is allocated, so a zero length still gets a buffer. The loop then writes
  // nothing and returns 0.
  zerk::HeapBlock<void> zeros(calloc(1, size ? size : 1));
  if (!zeros) return ERROR_NO_SYSTEM_RESOURCES;
  int e = 0;
  for (uint64_t p = 0; !e && p < length;) {
    const uint32_t piece = uint32_t(length - p < size ? length - p : size);
    e = WriteVolume(target, offset + p, zeros.get(), piece);
    if (!e) {
      record->bytesDone += piece;
      p += piece;
    }
  }
  return e;
}
