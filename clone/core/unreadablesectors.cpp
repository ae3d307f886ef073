/*
 * ReadChunk recovers a chunk whose read failed: it rereads pieces and single sectors through Read,
 * which addresses sectors from chunkFirst_, so ReadChunk sets that before any read. Bad zeros the
 * sectors that fail and either extends the open run or opens a new one, and Good moves the open
 * run into ended_. Written names the ended runs only as far as the copy has written; Finish first
 * closes the open run so that it is named too.
 */
#include "clone/core/unreadablesectors.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/driveclone.h"

clUnreadableSectors::clUnreadableSectors(clCustomDriveCloneProcess* process, uint64_t diskStart,
                                         uint32_t sectorBytes, uint64_t copyFirst)
    : process_(process), diskStart_(diskStart), sectorBytes_(sectorBytes), copyFirst_(copyFirst)
{
}

bool clUnreadableSectors::ReadChunk(uint8_t* buffer, uint64_t sector, uint32_t count, uint32_t error)
{
  chunkFirst_ = sector;
  uint32_t at = 0;
  uint32_t first = error;
  // A run open just before this chunk is tested on the chunk's first sector. If that sector reads,
  // Good ends the run, so the next check fails and the chunk goes straight to the piece loop.
  if (open_.count != 0 && open_.first + open_.count == sector) {
    if (IsCloneAborted())
      return false;
    if (Read(buffer, 0, 1, &first))
      Good();
  }
  if (open_.count != 0 && open_.first + open_.count == sector) {
    // The run before goes on into this chunk's first sector: through all of it when its last sector
    // cannot be read either, else up to where halving finds the first sector that reads.
    if (IsCloneAborted())
      return false;
    uint32_t e = first;
    // With count 1, the only sector has already failed. Otherwise, when the last sector also
    // fails, the whole chunk is taken as part of the run.
    if (count == 1 || !Read(buffer, count - 1, 1, &e)) {
      Bad(buffer, 0, count, e);
      return true;
    }
    // Halving over [1, count-1], where count-1 is known to read. Example: count 8, sectors 0..2
    // bad: middle 4 reads (high 4), 2 fails (low 3), 3 reads (high 3), so low is 3. Bad extends
    // the open run, so e is not used there.
    uint32_t low = 1, high = count - 1;
    while (low < high) {
      if (IsCloneAborted())
        return false;
      const uint32_t middle = low + (high - low) / 2;
      if (Read(buffer, middle, 1, &e))
        high = middle;
      else
        low = middle + 1;
    }
    Bad(buffer, 0, low, e);
    at = low;
  }
  // 32 KiB pieces: 64 sectors of 512 bytes, 8 of 4096; at least 1 for larger sectors.
  const uint32_t piece = std::max<uint32_t>(1, kPieceBytes / sectorBytes_);
  uint32_t unreadable = 0;
  for (uint32_t p = at; p < count; p += piece) {
    const uint32_t n = std::min(piece, count - p);
    if (IsCloneAborted())
      return false;
    uint32_t e = 0;
    if (Read(buffer, p, n, &e)) {
      Good();
      continue;
    }
    for (uint32_t s = p; s < p + n; s++) {
      // unreadable counts across the whole chunk; after 64, the rest of a failed piece is zeroed
      // with the piece's error and not read.
      if (unreadable >= kProbedUnreadable) {
        Bad(buffer, s, p + n - s, e);
        unreadable += p + n - s;
        break;
      }
      if (IsCloneAborted())
        return false;
      uint32_t one = 0;
      if (Read(buffer, s, 1, &one)) {
        Good();
      } else {
        Bad(buffer, s, 1, one);
        unreadable++;
      }
    }
  }
  return true;
}

void clUnreadableSectors::ChunkRead()
{
  Good();
}

void clUnreadableSectors::Written(uint64_t written)
{
  // written counts from copyFirst_. Example: copyFirst_ 0, written 100, a run at 90 of 20 is named
  // with count 10, and a run at 120 is dropped for good.
  const uint64_t end = copyFirst_ + written;
  for (const Run& run : ended_)
    if (run.first < end)
      Name(Run{run.first, std::min(run.count, end - run.first), run.error});
  ended_.clear();
}

void clUnreadableSectors::Finish(uint64_t written)
{
  Good();
  Written(written);
}

void clUnreadableSectors::Name(const Run& run)
{
  // diskStart_ turns the partition sector into a disk LBA.
  const std::string text = "CopySectors read fail, LBA=[" + std::to_string(diskStart_ + run.first) + "], Count=[" +
                           std::to_string(run.count) + "], written as zeros";
  LogCloneErrorCode(text.c_str(), run.error);
}

bool clUnreadableSectors::Read(uint8_t* buffer, uint64_t offset, uint32_t count, uint32_t* error)
{
  reads++;
  *error = process_->ReadSectors(buffer + offset * sectorBytes_, chunkFirst_ + offset, count);
  return *error == 0;
}

void clUnreadableSectors::Bad(uint8_t* buffer, uint64_t offset, uint32_t count, uint32_t error)
{
  std::memset(buffer + offset * sectorBytes_, 0, size_t(count) * sectorBytes_);
  const uint64_t first = chunkFirst_ + offset;
  // An adjacent failure extends the open run, which keeps its first error code.
  if (open_.count != 0 && open_.first + open_.count == first) {
    open_.count += count;
    return;
  }
  // A run that is not adjacent closes the open one before starting.
  Good();
  open_ = Run{first, count, error};
}

void clUnreadableSectors::Good()
{
  if (open_.count != 0)
    ended_.push_back(open_);
  open_.count = 0;
}
