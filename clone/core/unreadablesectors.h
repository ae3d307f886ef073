#pragma once
// The raw copy's way past sectors it cannot read. A chunk whose read failed is read again in smaller
// pieces, so that only the sectors that cannot be read are lost (written as zeros), and each run of
// them is named in one error line by its first LBA and count. What that costs is bounded, since a
// failing disk may hold thousands of bad sectors and take seconds over each failed read:
// - a failed chunk is read in pieces of 32 KiB, and a failed piece sector by sector, until the chunk
//   has met kProbedUnreadable unreadable sectors; past that a failed piece is lost whole;
// - a chunk that follows a run of unreadable sectors is first asked for its first sector: when that
//   reads, the run has ended. Else its last sector: when that cannot be read either, the run is taken
//   to go on through the whole chunk (a dead stretch costs three failed reads a chunk); else where the
//   run ends is found by halving, one sector at a time.

#include <cstdint>
#include <vector>

class clCustomDriveCloneProcess;

class clUnreadableSectors {
public:
  static constexpr uint32_t kPieceBytes = 0x8000;
  static constexpr uint32_t kProbedUnreadable = 64;

  // diskStart: the partition's first sector on its disk, so that the lines name disk LBAs.
  clUnreadableSectors(clCustomDriveCloneProcess* process, uint64_t diskStart, uint32_t sectorBytes,
                      uint64_t copyFirst);
  clUnreadableSectors(const clUnreadableSectors&) = delete;
  clUnreadableSectors& operator=(const clUnreadableSectors&) = delete;

  // A chunk of count partition sectors from sector whose read failed with error: reads what can be
  // read into buffer, zeros in place of the rest. False when a cancel came first (nothing to write).
  bool ReadChunk(uint8_t* buffer, uint64_t sector, uint32_t count, uint32_t error);
  // A chunk that read whole: the run before it has ended.
  void ChunkRead();
  // The copy has written its first `written` sectors (the zeros among them too): the runs that have
  // ended are named (one still open may go on into the next chunk).
  void Written(uint64_t written);
  // At the copy's end, or where a cancel or a failed write stops it: every run is named as far as the
  // sectors written reach, and no further.
  void Finish(uint64_t written);

  // Reads taken by ReadChunk, for tests of its cost.
  uint64_t reads = 0;

private:
  struct Run {
    uint64_t first; // partition sectors
    uint64_t count;
    uint32_t error;
  };
  // offset: sectors into the chunk.
  bool Read(uint8_t* buffer, uint64_t offset, uint32_t count, uint32_t* error);
  void Bad(uint8_t* buffer, uint64_t offset, uint32_t count, uint32_t error);
  void Good();
  void Name(const Run& run);

  clCustomDriveCloneProcess* process_;
  uint64_t diskStart_;
  uint32_t sectorBytes_;
  uint64_t copyFirst_;      // the partition sector the copy starts at
  uint64_t chunkFirst_ = 0; // the partition sector buffer[0] holds
  std::vector<Run> ended_;  // runs a readable sector has ended, not yet named
  Run open_{0, 0, 0};       // the run still going on (count 0: none)
};
