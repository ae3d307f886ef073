#pragma once
// A target disk made of up to two disks that are written side by side. Writes are gathered in order into
// blocks of up to 4 MiB (a write that follows the one before it on the disk extends it, any other starts
// a new piece of the block); each disk takes the blocks in order on a writer thread of its own, one disk
// write per piece, while the clone reads on, so a second target costs little more than the first and
// reading overlaps writing. At most kParallelTargetBlocks blocks are in flight: a writer that falls
// behind holds the clone back instead of growing the memory.
//
// Each disk ends with what a clone onto it alone would give. A disk that fails a write or a clear drops
// out of what the write belonged to: the partition being copied (BeginPartition), or, for a write to the
// disk as a whole (its table, its boot area, deleting its table), the rest of the clone. The other disk
// goes on; the calls fail, with the failure's code, only once no disk is left for what is being written.
// A failed disk write surfaces on the clone thread at the next write, read, table write, end or Flush:
// one line "Target Disk [i] Write fail, LBA=[first sector], Count=[sectors]" (i the disk's slot; then
// ", Disk=[name]" for a disk named with NameDisk) with its code ("Clear fail ... Count=[n]." for zeros
// written by ClearSectors), and a line "[item] - Target Disk [i] Write fail" naming the item whose data
// the refused sectors held: each gathered write keeps the item the current path named when it was
// taken, and a disk write that fails is written again item by item to find the one the disk refuses.
// A disk write that throws fails with 1450 (ERROR_NO_SYSTEM_RESOURCES) for a failed allocation, 1359
// (ERROR_INTERNAL_ERROR) for any other exception. EndPartition names every disk whose copy of the
// partition is not finished and clears the partition's boot sector there, so that the failed copy
// never looks whole; a disk that refuses that too and does not read zeros there ("Target Disk [i] Boot
// sector not cleared, LBA=[n]") may hold an old volume there and drops out of the rest of the clone
// (no table shows it). The next partition goes to every disk not out of the whole clone.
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
#include <set>
#include <string>
#include <vector>

#include "clone/core/diskobject.h"
#include "lib/os/handles.h"

constexpr uint32_t kParallelTargetBlockBytes = 0x400000;
constexpr uint32_t kParallelTargetBlocks = 6;
constexpr uint32_t kParallelTargetPieces = 512; // per block
// The items a block's writes belong to, and the UTF-16 units of their paths, per block.
constexpr uint32_t kParallelTargetItems = 1024;
constexpr uint32_t kParallelTargetItemUnits = 0x18000;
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
  // The name the user knows the disk of a slot by (its bay and model, its image file): failure lines
  // carry it. Before the clone.
  void NameDisk(int slot, const std::string& name);
  // The disk of a slot failed during the clone (a write, a clear, the table's removal or write, its
  // end): it does not hold a whole clone.
  bool Incomplete(int slot) const;
  // Waits until every gathered write is on its disk and tells the failures found; 0 while a disk is
  // left for what is being written, else the code of the failure that took the last one.
  uint32_t Flush() override;
  // Most bytes held in blocks at one time so far (for the memory bound).
  uint64_t PeakHeldBytes() const { return peakHeld_; }

  bool GathersWrites() const override { return true; }
  void BeginPartition(int32_t index, uint64_t bootSector) override;
  uint32_t EndPartition() override;
  // Reads come from the first disk left for what is being written that answers, after the writes before
  // them have landed.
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

protected:
  // The followed step's chain is aborted: nothing more is written, by the writers or by a subclass
  // that writes some sectors to the disks itself.
  bool Dropping() const;
  // The disk of a slot takes what is being written now (it has not failed there). Clone thread.
  bool Live(int slot) const;
  // Something a subclass or this class did to one disk alone, on the clone thread, failed with error:
  // "Target Disk [slot] " + what (and the disk's name, then end) is logged with the code, and the disk
  // drops out of what is being written.
  void DiskFailed(int slot, const std::string& what, uint32_t error, const char* end = "");
  // 0 while a disk is left for what is being written, else the latest failure's code.
  uint32_t LeftError() const;

private:
  struct Piece {
    uint64_t offset = 0; // on the disk
    uint32_t at = 0;     // in the block's data
    uint32_t length = 0;
    bool clear = false;  // zeros from ClearSectors
  };
  // From the block's byte `at` on, the data is that of the item whose path is the block's item text
  // [text, text + length).
  struct Mark {
    uint32_t at = 0;
    uint32_t text = 0;
    uint32_t length = 0;
  };
  struct Block {
    uint8_t* data = nullptr;
    uint32_t used = 0;
    uint32_t pieceCount = 0;
    Piece pieces[kParallelTargetPieces];
    uint32_t markCount = 0;
    Mark marks[kParallelTargetItems];
    std::vector<wchar_t> itemText; // reserved once, kParallelTargetItemUnits
    int32_t scope = -1;            // the partition its writes belong to, -1 the disk as a whole
    int owners = 0; // writers that still have to write it
    std::wstring item; // the item being copied when the block was begun (display)
    // The followed step's read plus written when the block was begun and when it was handed over.
    uint64_t doneFrom = 0;
    uint64_t doneTo = 0;
  };
  struct Failure {
    uint32_t error = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    bool clear = false;
    std::wstring item;
  };
  struct Writer {
    clParallelTargetDisk* owner = nullptr;
    int slot = 0;
    std::unique_ptr<clCustomDiskObject> disk;
    std::string name;
    zerk::KernelHandle thread;
    zerk::KernelHandle work; // auto-reset: a block was queued or the writer must stop
    std::deque<Block*> queue;
    bool busy = false;
    // Out of the whole clone, or of these partitions; failed at all during the clone.
    bool dropped = false;
    std::set<int32_t> outOf;
    bool incomplete = false;
    std::vector<Failure> untold; // failures not yet logged
    bool lostFailure = false;    // one that could not be kept (no memory): told without its place
    uint64_t landed = 0; // bytes of all blocks written or dropped so far
    uint32_t writeBytes = kParallelTargetFirstWrite;
    // The followed step's read plus written as it stood for what this disk has taken so far (within
    // a block, in proportion to its bytes written).
    uint64_t doneLanded = 0;
    const Block* current = nullptr; // the block being written
    uint64_t currentWritten = 0;
  };
  // The item the current path names: what the next writes belong to.
  struct Item {
    const wchar_t* path = nullptr;
    uint32_t length = 0;
  };
  // A disk write that failed (or a part of it) and the item it held (in the block's item text).
  struct Refused {
    uint64_t offset = 0;
    uint32_t length = 0;
    const wchar_t* item = nullptr;
    uint32_t itemLength = 0;
  };

  static unsigned __stdcall WriterMain(void* context);
  void WriterLoop(Writer* writer);
  // The mark that holds the block's byte `from`, -1 for none.
  static int MarkAt(const Block* block, uint32_t from);
  static Refused ItemAt(const Block* block, uint64_t offset, uint32_t from, uint32_t length);
  // The disk write of n bytes from the block's byte `from` (at the disk's offset) failed with error:
  // written again item by item, the part the disk refuses and its code; 0 when every part went through.
  uint32_t FindRefused(Writer* w, const Block* block, uint64_t offset, uint32_t from, uint32_t n, uint32_t error,
                       Refused* refused);
  // Under lock_: the disk's write failed; it drops out of the scope.
  void Fail(Writer* w, int32_t scope, uint32_t error, const Refused& refused, bool clear);
  // Under lock_: the writer skips what belongs to the scope.
  static bool Skips(const Writer& w, int32_t scope);
  bool AnyLive() const; // under lock_, for the scope being written
  static void ResetBlock(Block* block);
  void Release(Block* block);
  static Item CurrentItem();
  static bool SameItem(const Block& block, const Item& item);
  // The block being gathered can take least bytes at offset as one piece (the last one extended or
  // a new one) of the item.
  bool HasRoom(uint64_t offset, uint32_t least, const Item& item) const;
  bool ItemFits(const Item& item) const;
  // A write at offset extends the last piece of the block being gathered.
  bool Follows(uint64_t offset) const;
  // Hands the block being gathered to the writers and takes a free one; false when the disks failed.
  bool NextBlock();
  // The next n bytes of the block being gathered are the item's, for offset.
  void Take(uint64_t offset, uint32_t n, const Item& item);
  // Hands the block being gathered to the writers.
  void Submit();
  // Waits until every writer's queue is written.
  void WaitIdle();
  // Waits for a free block; null when no disk is left meanwhile.
  Block* TakeFreeBlock();
  // Logs failures not yet told; LeftError.
  uint32_t ReportFailures();
  // placeKnown: the failure's sectors were kept (not for one kept without memory).
  void LogFailure(int slot, const Failure& failure, bool placeKnown);
  std::string Named(int slot, const std::string& text) const;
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
  // What is being written (clone thread): a partition's copy, with its boot sector, or -1.
  int32_t scope_ = -1;
  uint64_t scopeBoot_ = 0;
  uint32_t lastError_ = 0; // the latest failure's code (under lock_)
  mutable CRITICAL_SECTION lock_;
  zerk::KernelHandle changed_; // auto-reset: a block came free or a writer went idle
  bool stopping_ = false;
  uint64_t held_ = 0;
  uint64_t peakHeld_ = 0;
  std::atomic<clStep*> step_{nullptr};
  uint64_t taken_ = 0; // bytes put into blocks so far (under lock_)
  bool dropped_ = false; // a cancel dropped writes: the percentage stays where the disks stopped
};
