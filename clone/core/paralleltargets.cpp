/*
 * Fans the clone's writes out to up to two target disks, one writer thread each. Writes are copied
 * into one gathering block at a time as pieces, runs of disk bytes marked with the item path being
 * copied; Submit queues the block to each disk still taking its partition, and the last writer
 * done with it frees it. Writers record failures under lock_, and ReportFailures logs them on the
 * caller's thread, failing a call only when no disk is left. The step's progress is held to what
 * the slowest disk has landed.
 */
#include "clone/core/paralleltargets.h"

#include <process.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/clonestep.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/targetitem.h"

namespace {

class Locked {
public:
  // Holds the critical section from construction to the end of its scope.
  explicit Locked(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~Locked() { LeaveCriticalSection(section_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

private:
  CRITICAL_SECTION* section_;
};

// The disk's sector reads back as zeros: nothing there looks like a volume.
bool ReadsZeros(clCustomDiskObject* disk, uint64_t sector)
{
  try {
    // A disk reporting sector size 0 is read as 512-byte sectors. A failed read or allocation
    // gives false, so the sector is not taken as clear.
    std::vector<uint8_t> data(disk->bytesPerSector != 0 ? disk->bytesPerSector : 512);
    if (disk->ReadSectors(data.data(), sector, 1) != 0)
      return false;
    return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
  } catch (const std::bad_alloc&) {
    return false;
  }
}

} // namespace

uint32_t NextParallelWriteBytes(uint32_t bytes, uint32_t ms)
{
  // Sizes the next write to take about kParallelTargetWriteMs: a write that took twice that halves
  // the size, one measured as 0 ms doubles it. The result is capped at one block, rounded down to
  // a multiple of kParallelTargetLeastWrite and never below it.
  uint64_t next = ms == 0 ? uint64_t(bytes) * 2 : uint64_t(bytes) * kParallelTargetWriteMs / ms;
  next = std::min<uint64_t>(next, kParallelTargetBlockBytes);
  next -= next % kParallelTargetLeastWrite;
  return std::max(uint32_t(next), kParallelTargetLeastWrite);
}

clParallelTargetDisk::clParallelTargetDisk()
{
  InitializeCriticalSection(&lock_);
}

clParallelTargetDisk::~clParallelTargetDisk()
{
  // Gathered bytes are queued before the writers stop, and a writer leaves only with an empty
  // queue, so every queued block is handled before the memory goes.
  Submit();
  StopWriters();
  // blocks_[0].data is the start of the one region Start allocated for all blocks.
  if (blocks_[0].data != nullptr)
    VirtualFree(blocks_[0].data, 0, MEM_RELEASE);
  DeleteCriticalSection(&lock_);
}

bool clParallelTargetDisk::Start(std::unique_ptr<clCustomDiskObject> first, std::unique_ptr<clCustomDiskObject> second)
{
  // Refuses when no disk is given or writers already run.
  if ((!first && !second) || count_ != 0)
    return false;
  // All blocks share one committed region, one kParallelTargetBlockBytes slice each, so gathering
  // allocates nothing per write.
  auto* memory = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size_t(kParallelTargetBlockBytes) * kParallelTargetBlocks, MEM_COMMIT | MEM_RESERVE,
                   PAGE_READWRITE));
  // changed_ is auto-reset; it wakes a waiter in TakeFreeBlock or WaitIdle when a block is freed
  // or a writer goes idle.
  changed_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (memory == nullptr || !changed_) {
    if (memory != nullptr)
      VirtualFree(memory, 0, MEM_RELEASE);
    return false;
  }
  for (uint32_t i = 0; i < kParallelTargetBlocks; i++) {
    blocks_[i].data = memory + size_t(i) * kParallelTargetBlockBytes;
    free_.push_back(&blocks_[i]);
  }
  // The items' paths take no allocation while the clone writes: their room is had now.
  try {
    for (Block& block : blocks_)
      block.itemText.reserve(kParallelTargetItemUnits);
    for (Writer& w : writers_)
      w.untold.reserve(4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The geometry is the first disk's, or the second's when alone; with two disks the sector count
  // is the smaller, so nothing is addressed past either disk's end.
  const clCustomDiskObject& model = first ? *first : *second;
  bytesPerSector = model.bytesPerSector;
  sectorCount = model.sectorCount;
  heads = model.heads;
  if (first && second)
    sectorCount = std::min(sectorCount, second->sectorCount);
  std::unique_ptr<clCustomDiskObject> disks[2] = {std::move(first), std::move(second)};
  for (int slot = 0; slot < 2; slot++) {
    if (!disks[slot])
      continue;
    Writer& w = writers_[slot];
    w.owner = this;
    w.slot = slot;
    w.disk = std::move(disks[slot]);
    // Without its work event no thread is started, and Start fails after stopping the writers
    // already running.
    w.work.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    unsigned id = 0;
    if (w.work)
      w.thread.Attach(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WriterMain, &w, 0, &id)));
    if (!w.thread) {
      StopWriters();
      return false;
    }
    // count_ counts started writers; a slot given no disk keeps a null disk, which every loop over
    // writers_ skips.
    count_++;
  }
  return true;
}

clCustomDiskObject* clParallelTargetDisk::Target(int slot) const
{
  return slot >= 0 && slot < 2 ? writers_[slot].disk.get() : nullptr;
}

void clParallelTargetDisk::NameDisk(int slot, const std::string& name)
{
  if (slot >= 0 && slot < 2)
    writers_[slot].name = name;
}

bool clParallelTargetDisk::Incomplete(int slot) const
{
  // Stays true once a failure has hit the disk, even when later partitions went through.
  if (slot < 0 || slot >= 2)
    return false;
  Locked hold(&lock_);
  return writers_[slot].disk && writers_[slot].incomplete;
}

bool clParallelTargetDisk::Skips(const Writer& w, int32_t scope)
{
  // scope -1 means no partition, where only being out of the whole clone counts. Callers hold
  // lock_.
  return w.dropped || (scope >= 0 && w.outOf.count(scope) != 0);
}

bool clParallelTargetDisk::AnyLive() const
{
  // Judged against the current partition scope_; the caller holds lock_.
  for (const Writer& w : writers_)
    if (w.disk && !Skips(w, scope_))
      return true;
  return false;
}

bool clParallelTargetDisk::Live(int slot) const
{
  if (slot < 0 || slot >= 2 || !writers_[slot].disk)
    return false;
  Locked hold(&lock_);
  return !Skips(writers_[slot], scope_);
}

uint32_t clParallelTargetDisk::LeftError() const
{
  // 0 while any disk still takes the current partition, so one failing disk never fails the clone
  // while the other goes on. Otherwise the last recorded error, or not found when none was
  // recorded or no writer ran.
  Locked hold(&lock_);
  if (count_ == 0)
    return ERROR_FILE_NOT_FOUND;
  if (AnyLive())
    return 0;
  return lastError_ != 0 ? lastError_ : ERROR_FILE_NOT_FOUND;
}

unsigned __stdcall clParallelTargetDisk::WriterMain(void* context)
{
  auto* writer = static_cast<Writer*>(context);
  writer->owner->WriterLoop(writer);
  return 0;
}

void clParallelTargetDisk::WriterLoop(Writer* w)
{
  // Leaves only when stopping_ is set and the queue is empty, so StopWriters waits for every
  // queued block.
  for (;;) {
    Block* block = nullptr;
    bool failed = false;
    {
      Locked hold(&lock_);
      if (w->queue.empty()) {
        w->busy = false;
        if (stopping_)
          return;
      } else {
        block = w->queue.front();
        w->queue.pop_front();
        w->busy = true;
        w->current = block;
        w->currentWritten = 0;
        // Tested once per block; a failure of this disk inside the block ends it through failed
        // below.
        failed = Skips(*w, block->scope);
        // Only a disk with no fewer landed bytes than the other shows its block's item as the path
        // being written, so the display follows the disk that is behind.
        if (step_.load() != nullptr && Slowest(w))
          SetTargetItemPath(block->item);
      }
    }
    // An idle writer signals changed_ for WaitIdle and TakeFreeBlock, then sleeps until Submit or
    // StopWriters sets its work event.
    if (block == nullptr) {
      SetEvent(changed_.Get());
      WaitForSingleObject(w->work.Get(), INFINITE);
      continue;
    }
    // A disk that has failed in what the block belongs to takes no more of it, and after a cancel no
    // disk takes any: such blocks are only given back.
    uint64_t written = 0;
    // The disk write under way. A fault in the disk's code (an exception, a failed allocation) is a
    // failure of that write, which the clone hears of like any other: out of this thread it would
    // end the program.
    uint64_t at = 0;
    uint32_t from = 0;
    uint32_t length = 0;
    bool clear = false;
    try {
      for (uint32_t i = 0; i < block->pieceCount && !failed; i++) {
        const Piece& piece = block->pieces[i];
        for (uint32_t done = 0; done < piece.length && !failed;) {
          // Checked before every chunk, so a cancel stops a disk within one chunk.
          if (Dropping()) {
            failed = true;
            break;
          }
          // Chunks are writeBytes long, retuned after each from how long it took.
          const uint32_t n = std::min(piece.length - done, w->writeBytes);
          at = piece.offset + done;
          from = piece.at + done;
          length = n;
          clear = piece.clear;
          const uint32_t start = GetTickCount();
          uint32_t error = w->disk->WriteAllBytes(block->data + from, at, n);
          // The disk write that failed, not the whole piece: what came before it is on the disk. Of
          // the items it held, the one the disk refuses.
          Refused refused{at, n, nullptr, 0};
          if (error != 0)
            error = FindRefused(w, block, at, from, n, error, &refused);
          // Held to the end of this pass only, so Fail, writeBytes and the landed counts change
          // under the lock without the disk write holding it.
          Locked hold(&lock_);
          if (error != 0) {
            Fail(w, block->scope, error, refused, clear);
            failed = true;
            break;
          }
          w->writeBytes = NextParallelWriteBytes(n, GetTickCount() - start);
          done += n;
          written += n;
          Landed(w, n);
        }
      }
    } catch (const std::bad_alloc&) {
      Locked hold(&lock_);
      Fail(w, block->scope, ERROR_NO_SYSTEM_RESOURCES, ItemAt(block, at, from, length), clear);
    } catch (...) {
      Locked hold(&lock_);
      Fail(w, block->scope, ERROR_INTERNAL_ERROR, ItemAt(block, at, from, length), clear);
    }
    // What a cancel dropped never reached the disks: the step's percentage stands where they stopped.
    {
      Locked hold(&lock_);
      // Otherwise the bytes this disk did not write, skipped or after a failure, count as landed,
      // so its progress and backlog move past the block.
      if (Dropping())
        dropped_ = true;
      else
        Landed(w, block->used - written);
      w->current = nullptr;
    }
    // Release takes lock_ itself.
    Release(block);
  }
}

int clParallelTargetDisk::MarkAt(const Block* block, uint32_t from)
{
  // Marks are appended at rising at, so this is the last mark starting at or before from, the item
  // holding that byte; -1 when from comes before every mark.
  int k = -1;
  for (uint32_t i = 0; i < block->markCount && block->marks[i].at <= from; i++)
    k = int(i);
  return k;
}

clParallelTargetDisk::Refused clParallelTargetDisk::ItemAt(const Block* block, uint64_t offset, uint32_t from,
                                                          uint32_t length)
{
  // The item stays null when no mark covers the first byte.
  Refused refused{offset, length, nullptr, 0};
  const int k = MarkAt(block, from);
  if (k >= 0) {
    refused.item = block->itemText.data() + block->marks[k].text;
    refused.itemLength = block->marks[k].length;
  }
  return refused;
}

uint32_t clParallelTargetDisk::FindRefused(Writer* w, const Block* block, uint64_t offset, uint32_t from, uint32_t n,
                                           uint32_t error, Refused* refused)
{
  *refused = ItemAt(block, offset, from, n);
  // k is the first mark after the one holding from; it is 0 when no mark holds from.
  uint32_t k = uint32_t(MarkAt(block, from) + 1);
  const uint32_t end = from + n;
  if (k == 0 || k >= block->markCount || block->marks[k].at >= end)
    return error; // one item: it is the one
  // A write spanning several items is written again split at the marks: bytes 100 to 300 of the
  // block with marks at 0 and 200 go as 100 to 200, then 200 to 300; the first part that fails
  // names its item and gives its error.
  for (uint32_t part = from; part < end; k++) {
    const uint32_t partEnd = k < block->markCount ? std::min(block->marks[k].at, end) : end;
    const uint64_t partOffset = offset + (part - from);
    const uint32_t partError = w->disk->WriteAllBytes(block->data + part, partOffset, partEnd - part);
    if (partError != 0) {
      *refused = ItemAt(block, partOffset, part, partEnd - part);
      return partError;
    }
    part = partEnd;
  }
  // Written again item by item, every part went through: the data is on the disk.
  return 0;
}

void clParallelTargetDisk::Fail(Writer* w, int32_t scope, uint32_t error, const Refused& refused, bool clear)
{
  // Caller holds lock_. Outside any partition the failure drops the disk from the whole clone;
  // inside one it takes the disk out of that partition only.
  lastError_ = error;
  w->incomplete = true;
  if (scope < 0) {
    w->dropped = true;
  } else {
    try {
      w->outOf.insert(scope);
    } catch (const std::bad_alloc&) {
      w->dropped = true; // without room to keep the partition, the disk stays out of all of them
    }
  }
  // The record waits in untold for ReportFailures; when it cannot be stored, lostFailure makes
  // ReportFailures log the error without a place.
  try {
    Failure failure;
    failure.error = error;
    failure.offset = refused.offset;
    failure.length = refused.length;
    failure.clear = clear;
    if (refused.item != nullptr)
      failure.item.assign(refused.item, refused.itemLength);
    w->untold.push_back(std::move(failure));
  } catch (const std::bad_alloc&) {
    w->lostFailure = true;
  }
}

bool clParallelTargetDisk::Dropping() const
{
  const clStep* step = step_.load();
  // A cancel counts only while a step is followed; without one the writes go on.
  return step != nullptr && (step->IsAborted() || IsCloneAborted());
}

bool clParallelTargetDisk::Slowest(const Writer* w) const
{
  // Ties count as slowest, so with equal landed counts both disks may set the item path.
  for (const Writer& other : writers_)
    if (other.disk && &other != w && other.landed < w->landed)
      return false;
  return true;
}

void clParallelTargetDisk::Landed(Writer* w, uint64_t n)
{
  w->landed += n;
  // Spreads the block's step span over its bytes: with doneFrom 1000, doneTo 3000, used 400 and
  // 100 bytes written, doneLanded rises to at least 1000 + 2000 * 100 / 400 = 1500. Caller holds
  // lock_.
  if (const Block* b = w->current; b != nullptr && b->used != 0) {
    w->currentWritten = std::min<uint64_t>(w->currentWritten + n, b->used);
    const uint64_t span = b->doneTo > b->doneFrom ? b->doneTo - b->doneFrom : 0;
    w->doneLanded = std::max(w->doneLanded, b->doneFrom + span * w->currentWritten / b->used);
  }
  PublishBacklog();
}

void clParallelTargetDisk::PublishBacklog()
{
  clStep* step = step_.load();
  if (step == nullptr)
    return;
  // Caller holds lock_. While any disk has landed fewer bytes than were taken, or a cancel dropped
  // data, the step is limited to the slowest disk's doneLanded; otherwise the limit is lifted.
  bool held = false;
  uint64_t done = UINT64_MAX;
  for (const Writer& w : writers_) {
    if (!w.disk)
      continue;
    held = held || w.landed < taken_;
    done = std::min(done, w.doneLanded);
  }
  step->doneOnTargets = held || dropped_ ? done : clStep::kNoTargetLimit;
}

uint64_t clParallelTargetDisk::StepDone() const
{
  const clStep* step = step_.load();
  // The step's bytes read plus written, the count the blocks' spans and doneLanded are measured
  // in.
  return step != nullptr ? step->bytesRead + step->bytesWritten : 0;
}

void clParallelTargetDisk::FollowStep(clStep* root)
{
  Locked hold(&lock_);
  // After a cancel the step keeps what never reached the disks out of its percentage.
  if (clStep* old = step_.load(); old != nullptr && !dropped_)
    old->doneOnTargets = clStep::kNoTargetLimit;
  // Every disk starts at the new step's current count, whatever it reached in the old one.
  step_ = root;
  dropped_ = false;
  const uint64_t done = StepDone();
  for (Writer& w : writers_)
    w.doneLanded = done;
  PublishBacklog();
  if (root == nullptr)
    ClearTargetItemPath();
}

void clParallelTargetDisk::ResetBlock(Block* block)
{
  block->used = 0;
  block->pieceCount = 0;
  block->markCount = 0;
  // clear keeps itemText's capacity, so the reserved path room survives reuse.
  block->itemText.clear();
}

void clParallelTargetDisk::Release(Block* block)
{
  {
    Locked hold(&lock_);
    // Each disk given the block releases it once; the last returns it to free_ and signals
    // changed_ after leaving the lock.
    if (--block->owners > 0)
      return;
    ResetBlock(block);
    free_.push_back(block);
    held_ -= kParallelTargetBlockBytes;
  }
  SetEvent(changed_.Get());
}

void clParallelTargetDisk::Submit()
{
  // Any WriteRoom not committed by now is given up.
  room_.open = false;
  Block* block = gathering_;
  gathering_ = nullptr;
  if (block == nullptr)
    return;
  {
    Locked hold(&lock_);
    int owners = 0;
    // doneTo is the step count at submission; Landed spreads the block's bytes over doneFrom to
    // doneTo.
    block->doneTo = std::max(block->doneFrom, StepDone());
    for (Writer& w : writers_) {
      if (!w.disk)
        continue;
      if (!Skips(w, block->scope)) {
        owners++;
        continue;
      }
      // A disk that does not take the block has it behind it at once: the bar follows the others.
      w.landed += block->used;
      w.doneLanded = std::max(w.doneLanded, block->doneTo);
    }
    // An empty block, or one no disk takes, goes straight back to the free list.
    if (block->pieceCount == 0 || owners == 0) {
      ResetBlock(block);
      free_.push_back(block);
      held_ -= kParallelTargetBlockBytes;
      PublishBacklog();
      return;
    }
    // owners is set before any writer can see the block, so no Release frees it early.
    block->owners = owners;
    for (Writer& w : writers_)
      if (w.disk && !Skips(w, block->scope))
        w.queue.push_back(block);
    PublishBacklog();
  }
  // Every writer is woken; one not given the block finds its queue empty and sleeps again after
  // signalling changed_.
  for (Writer& w : writers_)
    if (w.disk)
      SetEvent(w.work.Get());
}

clParallelTargetDisk::Block* clParallelTargetDisk::TakeFreeBlock()
{
  for (;;) {
    {
      Locked hold(&lock_);
      // Null as soon as no disk is live, since nothing more would be written. held_ and peakHeld_
      // count the memory in blocks out of the free list.
      if (!AnyLive())
        return nullptr;
      if (!free_.empty()) {
        Block* block = free_.front();
        free_.pop_front();
        held_ += kParallelTargetBlockBytes;
        peakHeld_ = std::max(peakHeld_, held_);
        return block;
      }
    }
    WaitForSingleObject(changed_.Get(), INFINITE);
  }
}

std::string clParallelTargetDisk::Named(int slot, const std::string& text) const
{
  std::string line = "Target Disk [" + std::to_string(slot) + "] " + text;
  if (!writers_[slot].name.empty())
    line += ", Disk=[" + writers_[slot].name + "]";
  return line;
}

void clParallelTargetDisk::LogFailure(int slot, const Failure& failure, bool placeKnown)
{
  // Offset and length are logged in sectors, 512 bytes when the size is unknown. A failure with an
  // item gives a second line keyed by its path.
  const uint32_t sector = bytesPerSector != 0 ? bytesPerSector : 512;
  const char* what = failure.clear ? "Clear fail" : "Write fail";
  std::string text = what;
  if (placeKnown)
    text += ", LBA=[" + std::to_string(failure.offset / sector) + "], Count=[" +
            std::to_string(failure.length / sector) + "]";
  text = Named(slot, text);
  if (failure.clear && placeKnown)
    text += ".";
  LogCloneErrorCode(text.c_str(), failure.error);
  if (!failure.item.empty()) {
    const std::wstring line =
        L"Target Disk [" + std::to_wstring(slot) + (failure.clear ? L"] Clear fail" : L"] Write fail");
    LogClonePathErrorCode(failure.item.c_str(), line.c_str(), failure.error);
  }
}

uint32_t clParallelTargetDisk::ReportFailures()
{
  for (;;) {
    int slot = -1;
    bool placeKnown = true;
    Failure failure;
    {
      // One failure per pass under lock_, logged after leaving it, so writers are not held up by
      // logging.
      Locked hold(&lock_);
      for (Writer& w : writers_) {
        if (!w.untold.empty()) {
          slot = w.slot;
          failure = std::move(w.untold.front());
          w.untold.erase(w.untold.begin());
          break;
        }
        if (w.lostFailure) {
          slot = w.slot;
          w.lostFailure = false;
          failure.error = lastError_;
          placeKnown = false;
          break;
        }
      }
    }
    if (slot < 0)
      break;
    LogFailure(slot, failure, placeKnown);
  }
  // Logged failures fail nothing; only a clone with no disk left does.
  return LeftError();
}

void clParallelTargetDisk::DiskFailed(int slot, const std::string& what, uint32_t error, const char* end)
{
  {
    // The same accounting as Fail for a call made on the caller's thread, against the current
    // scope_, logged at once with end appended.
    Locked hold(&lock_);
    Writer& w = writers_[slot];
    lastError_ = error;
    w.incomplete = true;
    if (scope_ < 0) {
      w.dropped = true;
    } else {
      try {
        w.outOf.insert(scope_);
      } catch (const std::bad_alloc&) {
        w.dropped = true;
      }
    }
  }
  LogCloneErrorCode((Named(slot, what) + end).c_str(), error);
}

void clParallelTargetDisk::WaitIdle()
{
  for (;;) {
    // Idle means no queued block and no writer inside one; wakes on changed_, which writers set
    // whenever they find their queue empty.
    bool idle = true;
    {
      Locked hold(&lock_);
      for (const Writer& w : writers_)
        idle = idle && w.queue.empty() && !w.busy;
    }
    if (idle)
      return;
    WaitForSingleObject(changed_.Get(), INFINITE);
  }
}

uint32_t clParallelTargetDisk::Flush()
{
  // Afterwards every gathered byte has been written or given up, and the failures so far are
  // logged.
  Submit();
  WaitIdle();
  return ReportFailures();
}

void clParallelTargetDisk::BeginPartition(int32_t index, uint64_t bootSector)
{
  // A block holds the writes of one partition only: its failure is that partition's.
  Submit();
  // A negative index is no partition, where a failure drops a disk from the whole clone;
  // bootSector is the disk sector EndPartition clears on a disk that failed in the partition.
  scope_ = index < 0 ? -1 : index;
  scopeBoot_ = bootSector;
}

uint32_t clParallelTargetDisk::EndPartition()
{
  const uint32_t error = Flush();
  if (scope_ < 0)
    return error;
  // Slots of disks that failed in this partition, and whether each is out of the whole clone.
  int out[2];
  bool wholeClone[2];
  int n = 0;
  {
    Locked hold(&lock_);
    for (const Writer& w : writers_)
      if (w.disk && Skips(w, scope_)) {
        wholeClone[n] = w.dropped;
        out[n++] = w.slot;
      }
  }
  for (int i = 0; i < n; i++) {
    LogCloneError(Named(out[i], "Partition [" + std::to_string(scope_) + "] not finished, LBA=[" +
                                    std::to_string(scopeBoot_) + "]")
                      .c_str());
    // Its writers are idle: the boot sector goes to the disk at once. A disk out of the whole clone
    // was never given the partition (nor is anything written after a cancel).
    if (wholeClone[i] || Dropping())
      continue;
    clCustomDiskObject* disk = writers_[out[i]].disk.get();
    const uint32_t cleared = disk->ClearSectors(scopeBoot_, 1);
    // A failed clear still passes when the sector already reads as zeros.
    if (cleared != 0 && !ReadsZeros(disk, scopeBoot_)) {
      // The boot sector keeps what the disk held before, maybe an old volume that looks whole: the
      // disk takes nothing more, so that no table it gets shows that volume.
      {
        Locked hold(&lock_);
        writers_[out[i]].dropped = true;
      }
      LogCloneErrorCode(Named(out[i], "Boot sector not cleared, LBA=[" + std::to_string(scopeBoot_) + "]").c_str(),
                        cleared);
    }
  }
  // Failures count against the whole clone again until the next BeginPartition.
  scope_ = -1;
  return error;
}

void clParallelTargetDisk::StopWriters()
{
  {
    Locked hold(&lock_);
    stopping_ = true;
  }
  // Threads are joined one by one, each after finishing its queue, and their events closed.
  for (Writer& w : writers_) {
    if (w.thread) {
      SetEvent(w.work.Get());
      WaitForSingleObject(w.thread.Get(), INFINITE);
      w.thread.Close();
    }
    w.work.Close();
  }
  count_ = 0;
}

clParallelTargetDisk::Item clParallelTargetDisk::CurrentItem()
{
  const wchar_t* path = CloneSectorBuffer.currentPath;
  if (path == nullptr)
    return Item();
  // The path of the item being copied, from the shared sector buffer, at most kClonePathUnits - 1
  // units; an empty item when none is set.
  return Item{path, uint32_t(wcsnlen(path, kClonePathUnits - 1))};
}

bool clParallelTargetDisk::SameItem(const Block& b, const Item& item)
{
  // A block with no mark matches nothing, so its first bytes always get a mark when the path fits.
  if (b.markCount == 0)
    return false;
  const Mark& m = b.marks[b.markCount - 1];
  return m.length == item.length &&
         (item.length == 0 || wmemcmp(b.itemText.data() + m.text, item.path, item.length) == 0);
}

bool clParallelTargetDisk::ItemFits(const Item& item) const
{
  const Block& b = *gathering_;
  if (SameItem(b, item))
    return true;
  // A last mark covering no bytes yet can be overwritten; otherwise a free mark slot is needed.
  // The text must fit the reserved capacity so inserting never allocates.
  const bool reuse = b.markCount > 0 && b.marks[b.markCount - 1].at == b.used;
  return (reuse || b.markCount < kParallelTargetItems) && b.itemText.size() + item.length <= b.itemText.capacity();
}

bool clParallelTargetDisk::HasRoom(uint64_t offset, uint32_t least, const Item& item) const
{
  if (gathering_ == nullptr || kParallelTargetBlockBytes - gathering_->used < least)
    return false;
  // A block with every piece slot used still takes bytes that continue its last piece.
  if (gathering_->pieceCount >= kParallelTargetPieces && !Follows(offset))
    return false;
  return ItemFits(item);
}

bool clParallelTargetDisk::Follows(uint64_t offset) const
{
  if (gathering_ == nullptr || gathering_->pieceCount == 0)
    return false;
  const Piece& last = gathering_->pieces[gathering_->pieceCount - 1];
  // A piece at offset 4096 of 512 bytes is continued by a write at 4608, provided both are clears
  // or both data.
  return last.offset + last.length == offset && last.clear == clearing_;
}

bool clParallelTargetDisk::NextBlock()
{
  // Submits the current block first, then may wait for a free one; false only when no disk is
  // live.
  Submit();
  gathering_ = TakeFreeBlock();
  if (gathering_ == nullptr)
    return false;
  ResetBlock(gathering_);
  gathering_->scope = scope_;
  gathering_->doneFrom = StepDone();
  gathering_->doneTo = gathering_->doneFrom;
  if (step_.load() != nullptr) {
    // Only for the display: without memory for it the block shows the item being read.
    try {
      gathering_->item = CurrentClonePath();
    } catch (const std::bad_alloc&) {
      gathering_->item.clear();
    }
    // A disk that has taken everything before this block stands where the step stands now.
    Locked hold(&lock_);
    for (Writer& w : writers_)
      if (w.disk && w.landed == taken_)
        w.doneLanded = std::max(w.doneLanded, gathering_->doneFrom);
  }
  return true;
}

void clParallelTargetDisk::Take(uint64_t offset, uint32_t n, const Item& item)
{
  // Counts n bytes already copied to the block at used: a mark when the item changes, a piece
  // unless they continue the last, and taken_ for the backlog.
  Block& b = *gathering_;
  // The bytes from here on are the item's (a block without room for its path keeps the one before).
  if (!SameItem(b, item) && ItemFits(item)) {
    // A last mark covering no bytes is overwritten rather than left empty.
    const uint32_t k = b.markCount > 0 && b.marks[b.markCount - 1].at == b.used ? b.markCount - 1 : b.markCount++;
    b.marks[k] = Mark{b.used, uint32_t(b.itemText.size()), item.length};
    b.itemText.insert(b.itemText.end(), item.path, item.path + item.length); // within its reserved room
  }
  if (!Follows(offset))
    b.pieces[b.pieceCount++] = Piece{offset, b.used, 0, clearing_};
  b.pieces[b.pieceCount - 1].length += n;
  b.used += n;
  {
    Locked hold(&lock_);
    taken_ += n;
    PublishBacklog();
  }
  // A block filled to its last byte is submitted at once.
  if (b.used == kParallelTargetBlockBytes)
    Submit();
}

uint32_t clParallelTargetDisk::WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length)
{
  room_.open = false;
  // Returns once the bytes are in blocks, before any disk has them; a disk's failure surfaces on a
  // later call or Flush, and fails it only when no disk is left.
  if (const uint32_t error = ReportFailures())
    return error;
  // After a cancel the bytes are counted as taken but not gathered; dropped_ keeps the step's
  // percentage where the disks stopped.
  if (Dropping()) {
    Locked hold(&lock_);
    dropped_ = true;
    taken_ += length;
    PublishBacklog();
    return 0;
  }
  const Item item = CurrentItem();
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    if (!HasRoom(offset, 1, item)) {
      if (!NextBlock())
        return ReportFailures();
      continue;
    }
    // A write larger than the room left is split: 300 bytes with 100 free go 100 here and 200 into
    // the next block.
    const uint32_t n = std::min(length, kParallelTargetBlockBytes - gathering_->used);
    memcpy(gathering_->data + gathering_->used, from, n);
    Take(offset, n, item);
    from += n;
    offset += n;
    length -= n;
  }
  return 0;
}

uint8_t* clParallelTargetDisk::WriteRoom(uint64_t sector, uint32_t count)
{
  room_.open = false;
  const uint64_t bytes = uint64_t(count) * bytesPerSector;
  // Null sends the caller to WriteSectors. The ReportFailures test also logs any pending failures.
  if (!writable || sector == 0 || bytes == 0 || bytes > kParallelTargetBlockBytes || count_ == 0 || clearing_ ||
      Dropping() || ReportFailures() != 0)
    return nullptr;
  const uint64_t offset = sector * bytesPerSector;
  if (!HasRoom(offset, uint32_t(bytes), CurrentItem()) && !NextBlock())
    return nullptr;
  // room_ keeps where the room starts, so CommitWriteRoom can tell whether anything was gathered
  // in between.
  room_ = {true, offset, uint32_t(bytes), gathering_->used};
  return gathering_->data + gathering_->used;
}

uint32_t clParallelTargetDisk::CommitWriteRoom(uint64_t sector, uint32_t count)
{
  const uint64_t bytes = uint64_t(count) * bytesPerSector;
  const Room room = room_;
  room_.open = false;
  // Only the room just lent, unmoved and of the same sector and size, is taken; a room closed
  // meanwhile by a write or Submit is refused and its bytes are not counted.
  if (!room.open || gathering_ == nullptr || gathering_->used != room.at || room.offset != sector * bytesPerSector ||
      room.length != bytes)
    return ERROR_INVALID_FUNCTION;
  Take(room.offset, room.length, CurrentItem());
  return 0;
}

uint32_t clParallelTargetDisk::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  *error = WriteAllBytes(buffer, offset, length);
  // All or nothing: the whole length on success, else 0 with the error.
  return *error == 0 ? length : 0;
}

uint32_t clParallelTargetDisk::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  *error = Flush();
  if (*error != 0)
    return 0;
  *error = ERROR_FILE_NOT_FOUND;
  // A disk that failed in what is being written may lack what the clone wrote before: never read back.
  for (int slot = 0; slot < 2; slot++) {
    if (!Live(slot))
      continue;
    const uint32_t n = writers_[slot].disk->ReadBytes(buffer, offset, length, error);
    if (*error == 0)
      return n;
  }
  // The error left is the last tried disk's, or not found when no disk is live.
  return 0;
}

uint32_t clParallelTargetDisk::ClearSectors(uint64_t sector, uint32_t count)
{
  // While the base clear runs, bytes gathered are clear pieces: Follows keeps them apart from data
  // pieces, a failure is logged as a clear, and WriteRoom refuses.
  clearing_ = true;
  const uint32_t error = clCustomDiskObject::ClearSectors(sector, count);
  clearing_ = false;
  return error;
}

void clParallelTargetDisk::SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes)
{
  // Passed to every disk, including one out of the clone.
  for (Writer& w : writers_)
    if (w.disk)
      w.disk->SetPartitionCopyBytes(partitionOffset, bytes);
}

// The calls below run on the disks one after the other, once every write before them has landed; a
// disk that fails one is named and goes no further, and the call fails only when no disk is left.
uint32_t clParallelTargetDisk::DeletePartitions()
{
  // Flush's error is not returned; its failures are logged, and LeftError below decides.
  Flush();
  for (int slot = 0; slot < 2; slot++) {
    if (!Live(slot))
      continue;
    if (const uint32_t error = writers_[slot].disk->DeletePartitions())
      DiskFailed(slot, "Delete Partition fail", error);
  }
  return LeftError();
}

uint32_t clParallelTargetDisk::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  Flush();
  for (int slot = 0; slot < 2; slot++) {
    if (!Live(slot))
      continue;
    if (const uint32_t error = writers_[slot].disk->WritePartitionTable(entries, count, signature))
      DiskFailed(slot, "Write partition table fail", error);
  }
  // The object's own signature follows the table written, whether or not a disk took it.
  if (signature != 0)
    diskSignature = signature;
  return LeftError();
}

uint32_t clParallelTargetDisk::EndWrite(bool ok)
{
  Flush();
  bool ended = false;
  uint32_t last = 0;
  // Every disk is finished; one that failed during the clone as after a cancel.
  for (int slot = 0; slot < 2; slot++) {
    if (!writers_[slot].disk)
      continue;
    const bool live = Live(slot);
    // A disk no longer live is ended as failed even when the clone succeeded; its error is neither
    // logged nor returned.
    const uint32_t error = writers_[slot].disk->EndWrite(ok && live);
    if (!live)
      continue;
    if (error == 0) {
      ended = true;
    } else {
      last = error;
      if (ok)
        DiskFailed(slot, "End write fail", error);
    }
  }
  // One live disk ending well is success; otherwise the last live disk's error, or LeftError when
  // none was live.
  if (ended)
    return 0;
  return last != 0 ? last : LeftError();
}
