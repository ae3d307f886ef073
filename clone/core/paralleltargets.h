#pragma once
// A target disk made of up to two disks that are written side by side. Writes are gathered in order into
// blocks of up to 4 MiB (a write that follows the one before it on the disk extends it, any other starts
// a new piece of the block); each disk takes the blocks in order on a writer thread of its own, one disk
// write per piece, while the clone reads on, so a second target costs little more than the first and
// reading overlaps writing. At most kParallelTargetBlocks blocks are in flight: a writer that falls
// behind holds the clone back instead of growing the memory.
//
// A failed write surfaces on the clone thread at the next write, read, table write, end or Flush: one
// line "Target Disk [i] Write fail, LBA=[first sector], Count=[sectors]" per failed disk, naming the
// sectors of the disk write that failed, with its code ("Clear fail ... Count=[n]." for zeros written
// by ClearSectors), i being the disk's slot, and that code returned; a disk write that throws fails
// with 1450 (ERROR_NO_SYSTEM_RESOURCES) for a failed allocation, 1359 (ERROR_INTERNAL_ERROR) for any
// other exception. From then on writes are refused with it; the other disk is not written any further
// either, so both stop where the clone stops. With resumeAfterFlush a Flush that has reported the
// failure lets the disks take writes again (the next partition of a clone follows on both).
//
// Followed by a clone's root step, it holds the step's percentage to what the slowest disk has taken:
// a block keeps the step's read plus written from when it was begun and handed over, and a disk's
// share of it counts in proportion to the bytes written. Whatever the step does not count (cleared
// areas, tables) only holds the bar back meanwhile, and what a cancel drops never counts.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "clone/core/diskobject.h"
#include "lib/os/handles.h"

constexpr uint32_t kParallelTargetBlockBytes = 0x400000;
constexpr uint32_t kParallelTargetBlocks = 6;
constexpr uint32_t kParallelTargetPieces = 512; // per block
// One disk write: the first one, and the bounds of those sized to the disk's pace.
constexpr uint32_t kParallelTargetFirstWrite = 0x40000;
constexpr uint32_t kParallelTargetLeastWrite = 0x10000;
constexpr uint32_t kParallelTargetWriteMs = 250;

// The next disk write's size after `bytes` took `ms`: a quarter second's worth, in whole 64 KiB,
// between 64 KiB and a block.
uint32_t NextParallelWriteBytes(uint32_t bytes, uint32_t ms);

class clParallelTargetDisk : public clCustomDiskObject {
public:
  clParallelTargetDisk();
  ~clParallelTargetDisk() override;
  clParallelTargetDisk(const clParallelTargetDisk&) = delete;
  clParallelTargetDisk& operator=(const clParallelTargetDisk&) = delete;

  // Takes the disks of slots 0 and 1 (either may be null, not both) and starts their writers; the sector
  // size and heads become those of the first disk, the sector count the smaller one's. False (nothing
  // started) when a writer cannot be had.
  bool Start(std::unique_ptr<clCustomDiskObject> first, std::unique_ptr<clCustomDiskObject> second);
  clCustomDiskObject* Target(int slot) const;
  // Waits until every gathered write is on its disk; the error of a failure not yet reported, else 0.
  uint32_t Flush() override;
  // Most bytes held in blocks at one time so far (for the memory bound).
  uint64_t PeakHeldBytes() const { return peakHeld_; }

  // Reads come from the first disk that answers, after the writes before them have landed.
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length) override;
  // Room in the block being gathered (never for sector 0, whose writes a subclass may treat apart);
  // any other call on the disk before the commit ends the room, and its commit then fails.
  uint8_t* WriteRoom(uint64_t sector, uint32_t count) override;
  uint32_t CommitWriteRoom(uint64_t sector, uint32_t count) override;
  uint32_t ClearSectors(uint64_t sector, uint32_t count) override;
  void SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  uint32_t EndWrite(bool ok) override;
  void FollowStep(clStep* root) override;

  bool resumeAfterFlush = false;

protected:
  // The followed step's chain is aborted: nothing more is written, by the writers or by a subclass
  // that writes some sectors to the disks itself.
  bool Dropping() const;

private:
  struct Piece {
    uint64_t offset = 0; // on the disk
    uint32_t at = 0;     // in the block's data
    uint32_t length = 0;
    bool clear = false;  // zeros from ClearSectors
  };
  struct Block {
    uint8_t* data = nullptr;
    uint32_t used = 0;
    uint32_t pieceCount = 0;
    Piece pieces[kParallelTargetPieces];
    int owners = 0; // writers that still have to write it
    std::wstring item; // the item being copied when the block was begun
    // The followed step's read plus written when the block was begun and when it was handed over.
    uint64_t doneFrom = 0;
    uint64_t doneTo = 0;
  };
  struct Writer {
    clParallelTargetDisk* owner = nullptr;
    int slot = 0;
    std::unique_ptr<clCustomDiskObject> disk;
    zerk::KernelHandle thread;
    zerk::KernelHandle work; // auto-reset: a block was queued or the writer must stop
    std::deque<Block*> queue;
    bool busy = false;
    uint32_t error = 0;
    uint64_t failedOffset = 0;
    uint32_t failedLength = 0;
    bool failedClear = false;
    bool reported = false;
    uint64_t landed = 0; // bytes of all blocks written or dropped so far
    uint32_t writeBytes = kParallelTargetFirstWrite;
    // The followed step's read plus written as it stood for what this disk has taken so far (within
    // a block, in proportion to its bytes written).
    uint64_t doneLanded = 0;
    const Block* current = nullptr; // the block being written
    uint64_t currentWritten = 0;
  };

  static unsigned __stdcall WriterMain(void* context);
  void WriterLoop(Writer* writer);
  // Under lock_: the disk write of length bytes at offset failed with error.
  void Fail(Writer* w, uint32_t error, uint64_t offset, uint32_t length, bool clear);
  void Release(Block* block);
  // The block being gathered can take least bytes at offset as one piece (the last one extended or
  // a new one).
  bool HasRoom(uint64_t offset, uint32_t least) const;
  // A write at offset extends the last piece of the block being gathered.
  bool Follows(uint64_t offset) const;
  // Hands the block being gathered to the writers and takes a free one; false when the disks failed.
  bool NextBlock();
  // The next n bytes of the block being gathered are for offset.
  void Take(uint64_t offset, uint32_t n);
  // Hands the block being gathered to the writers.
  void Submit();
  // Waits for a free block; null when the disks failed meanwhile.
  Block* TakeFreeBlock();
  // Logs failures not yet reported; the first failed disk's code, else 0.
  uint32_t ReportFailures();
  uint32_t FailedError();
  void StopWriters();
  // Under lock_: how far the followed step's percentage may go (what the slowest disk has taken).
  void PublishBacklog();
  // The followed step's read plus written now (clone thread); 0 without a step.
  uint64_t StepDone() const;
  bool Slowest(const Writer* w) const;
  // Under lock_: n bytes of the writer's current block are written, or no longer will be.
  void Landed(Writer* w, uint64_t n);

  Writer writers_[2];
  int count_ = 0; // disks with a writer
  bool clearing_ = false;
  Block blocks_[kParallelTargetBlocks];
  std::deque<Block*> free_;
  Block* gathering_ = nullptr;
  struct Room {
    bool open = false;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t at = 0; // in the block being gathered
  } room_;
  CRITICAL_SECTION lock_;
  zerk::KernelHandle changed_; // auto-reset: a block came free or a writer went idle
  bool stopping_ = false;
  uint64_t held_ = 0;
  uint64_t peakHeld_ = 0;
  std::atomic<clStep*> step_{nullptr};
  uint64_t taken_ = 0; // bytes put into blocks so far (under lock_)
  bool dropped_ = false; // a cancel dropped writes: the percentage stays where the disks stopped
};
