#include "clone/core/paralleltargets.h"

#include <process.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/clonestep.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/targetitem.h"

namespace {

class Locked {
public:
  explicit Locked(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~Locked() { LeaveCriticalSection(section_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

private:
  CRITICAL_SECTION* section_;
};

} // namespace

uint32_t NextParallelWriteBytes(uint32_t bytes, uint32_t ms)
{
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
  Submit();
  StopWriters();
  if (blocks_[0].data != nullptr)
    VirtualFree(blocks_[0].data, 0, MEM_RELEASE);
  DeleteCriticalSection(&lock_);
}

bool clParallelTargetDisk::Start(std::unique_ptr<clCustomDiskObject> first, std::unique_ptr<clCustomDiskObject> second)
{
  if ((!first && !second) || count_ != 0)
    return false;
  auto* memory = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size_t(kParallelTargetBlockBytes) * kParallelTargetBlocks, MEM_COMMIT | MEM_RESERVE,
                   PAGE_READWRITE));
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
    w.work.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    unsigned id = 0;
    if (w.work)
      w.thread.Attach(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, WriterMain, &w, 0, &id)));
    if (!w.thread) {
      StopWriters();
      return false;
    }
    count_++;
  }
  return true;
}

clCustomDiskObject* clParallelTargetDisk::Target(int slot) const
{
  return slot >= 0 && slot < 2 ? writers_[slot].disk.get() : nullptr;
}

unsigned __stdcall clParallelTargetDisk::WriterMain(void* context)
{
  auto* writer = static_cast<Writer*>(context);
  writer->owner->WriterLoop(writer);
  return 0;
}

void clParallelTargetDisk::WriterLoop(Writer* w)
{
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
        failed = w->error != 0;
        if (step_.load() != nullptr && Slowest(w))
          SetTargetItemPath(block->item);
      }
    }
    if (block == nullptr) {
      SetEvent(changed_.Get());
      WaitForSingleObject(w->work.Get(), INFINITE);
      continue;
    }
    // After its first failure a disk takes no more writes, and after a cancel none takes any: their
    // blocks are only given back.
    uint64_t written = 0;
    // The disk write under way. A fault in the disk's code (an exception, a failed allocation) is a
    // failure of that write, which the clone hears of like any other: out of this thread it would
    // end the program.
    uint64_t at = 0;
    uint32_t length = 0;
    bool clear = false;
    try {
      for (uint32_t i = 0; i < block->pieceCount && !failed; i++) {
        const Piece& piece = block->pieces[i];
        for (uint32_t done = 0; done < piece.length && !failed;) {
          if (Dropping()) {
            failed = true;
            break;
          }
          const uint32_t n = std::min(piece.length - done, w->writeBytes);
          at = piece.offset + done;
          length = n;
          clear = piece.clear;
          const uint32_t start = GetTickCount();
          const uint32_t error = w->disk->WriteAllBytes(block->data + piece.at + done, at, n);
          Locked hold(&lock_);
          if (error != 0) {
            // The disk write that failed, not the whole piece: what came before it is on the disk.
            Fail(w, error, at, n, clear);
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
      Fail(w, ERROR_NO_SYSTEM_RESOURCES, at, length, clear);
    } catch (...) {
      Locked hold(&lock_);
      Fail(w, ERROR_INTERNAL_ERROR, at, length, clear);
    }
    // What a cancel dropped never reached the disks: the step's percentage stands where they stopped.
    {
      Locked hold(&lock_);
      if (Dropping())
        dropped_ = true;
      else
        Landed(w, block->used - written);
      w->current = nullptr;
    }
    Release(block);
  }
}

void clParallelTargetDisk::Fail(Writer* w, uint32_t error, uint64_t offset, uint32_t length, bool clear)
{
  w->error = error;
  w->failedOffset = offset;
  w->failedLength = length;
  w->failedClear = clear;
}

bool clParallelTargetDisk::Dropping() const
{
  const clStep* step = step_.load();
  return step != nullptr && (step->IsAborted() || IsCloneAborted());
}

bool clParallelTargetDisk::Slowest(const Writer* w) const
{
  for (const Writer& other : writers_)
    if (other.disk && &other != w && other.landed < w->landed)
      return false;
  return true;
}

void clParallelTargetDisk::Landed(Writer* w, uint64_t n)
{
  w->landed += n;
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
  return step != nullptr ? step->bytesRead + step->bytesWritten : 0;
}

void clParallelTargetDisk::FollowStep(clStep* root)
{
  Locked hold(&lock_);
  // After a cancel the step keeps what never reached the disks out of its percentage.
  if (clStep* old = step_.load(); old != nullptr && !dropped_)
    old->doneOnTargets = clStep::kNoTargetLimit;
  step_ = root;
  dropped_ = false;
  const uint64_t done = StepDone();
  for (Writer& w : writers_)
    w.doneLanded = done;
  PublishBacklog();
  if (root == nullptr)
    ClearTargetItemPath();
}

void clParallelTargetDisk::Release(Block* block)
{
  {
    Locked hold(&lock_);
    if (--block->owners > 0)
      return;
    block->used = 0;
    block->pieceCount = 0;
    free_.push_back(block);
    held_ -= kParallelTargetBlockBytes;
  }
  SetEvent(changed_.Get());
}

void clParallelTargetDisk::Submit()
{
  room_.open = false;
  Block* block = gathering_;
  gathering_ = nullptr;
  if (block == nullptr)
    return;
  {
    Locked hold(&lock_);
    if (block->pieceCount == 0 || count_ == 0) {
      block->used = 0;
      block->pieceCount = 0;
      free_.push_back(block);
      held_ -= kParallelTargetBlockBytes;
      return;
    }
    block->owners = count_;
    block->doneTo = std::max(block->doneFrom, StepDone());
    for (Writer& w : writers_)
      if (w.disk)
        w.queue.push_back(block);
  }
  for (Writer& w : writers_)
    if (w.disk)
      SetEvent(w.work.Get());
}

clParallelTargetDisk::Block* clParallelTargetDisk::TakeFreeBlock()
{
  for (;;) {
    {
      Locked hold(&lock_);
      for (const Writer& w : writers_)
        if (w.error != 0)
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

uint32_t clParallelTargetDisk::ReportFailures()
{
  struct Failure {
    int slot;
    uint32_t error;
    uint64_t offset;
    uint32_t length;
    bool clear;
  } fresh[2];
  int n = 0;
  {
    Locked hold(&lock_);
    for (Writer& w : writers_) {
      if (w.error != 0 && !w.reported) {
        w.reported = true;
        fresh[n++] = {w.slot, w.error, w.failedOffset, w.failedLength, w.failedClear};
      }
    }
  }
  const uint32_t sector = bytesPerSector != 0 ? bytesPerSector : 512;
  for (int i = 0; i < n; i++) {
    const std::string line = "Target Disk [" + std::to_string(fresh[i].slot) +
                             (fresh[i].clear ? "] Clear fail, LBA=[" : "] Write fail, LBA=[") +
                             std::to_string(fresh[i].offset / sector) + "], Count=[" +
                             std::to_string(fresh[i].length / sector) + (fresh[i].clear ? "]." : "]");
    LogCloneErrorCode(line.c_str(), fresh[i].error);
  }
  return FailedError();
}

uint32_t clParallelTargetDisk::FailedError()
{
  Locked hold(&lock_);
  for (const Writer& w : writers_)
    if (w.error != 0)
      return w.error;
  return 0;
}

uint32_t clParallelTargetDisk::Flush()
{
  Submit();
  for (;;) {
    bool idle = true;
    {
      Locked hold(&lock_);
      for (const Writer& w : writers_)
        idle = idle && w.queue.empty() && !w.busy;
    }
    if (idle)
      break;
    WaitForSingleObject(changed_.Get(), INFINITE);
  }
  const uint32_t error = ReportFailures();
  if (error != 0 && resumeAfterFlush) {
    // Every write before this point has landed or been dropped, and the failure has been told.
    Locked hold(&lock_);
    for (Writer& w : writers_) {
      w.error = 0;
      w.reported = false;
    }
  }
  return error;
}

void clParallelTargetDisk::StopWriters()
{
  {
    Locked hold(&lock_);
    stopping_ = true;
  }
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

bool clParallelTargetDisk::HasRoom(uint64_t offset, uint32_t least) const
{
  if (gathering_ == nullptr || kParallelTargetBlockBytes - gathering_->used < least)
    return false;
  return gathering_->pieceCount < kParallelTargetPieces || Follows(offset);
}

bool clParallelTargetDisk::Follows(uint64_t offset) const
{
  if (gathering_ == nullptr || gathering_->pieceCount == 0)
    return false;
  const Piece& last = gathering_->pieces[gathering_->pieceCount - 1];
  return last.offset + last.length == offset && last.clear == clearing_;
}

bool clParallelTargetDisk::NextBlock()
{
  Submit();
  gathering_ = TakeFreeBlock();
  if (gathering_ == nullptr)
    return false;
  gathering_->used = 0;
  gathering_->pieceCount = 0;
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

void clParallelTargetDisk::Take(uint64_t offset, uint32_t n)
{
  if (!Follows(offset))
    gathering_->pieces[gathering_->pieceCount++] = Piece{offset, gathering_->used, 0, clearing_};
  gathering_->pieces[gathering_->pieceCount - 1].length += n;
  gathering_->used += n;
  {
    Locked hold(&lock_);
    taken_ += n;
    PublishBacklog();
  }
  if (gathering_->used == kParallelTargetBlockBytes)
    Submit();
}

uint32_t clParallelTargetDisk::WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length)
{
  room_.open = false;
  uint32_t error = ReportFailures();
  if (error != 0)
    return error;
  if (count_ == 0)
    return ERROR_FILE_NOT_FOUND;
  if (Dropping()) {
    Locked hold(&lock_);
    dropped_ = true;
    taken_ += length;
    PublishBacklog();
    return 0;
  }
  const uint8_t* from = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    if (!HasRoom(offset, 1)) {
      if (!NextBlock())
        return ReportFailures();
      continue;
    }
    const uint32_t n = std::min(length, kParallelTargetBlockBytes - gathering_->used);
    memcpy(gathering_->data + gathering_->used, from, n);
    Take(offset, n);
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
  if (!writable || sector == 0 || bytes == 0 || bytes > kParallelTargetBlockBytes || count_ == 0 || clearing_ ||
      Dropping() || ReportFailures() != 0)
    return nullptr;
  const uint64_t offset = sector * bytesPerSector;
  if (!HasRoom(offset, uint32_t(bytes)) && !NextBlock())
    return nullptr;
  room_ = {true, offset, uint32_t(bytes), gathering_->used};
  return gathering_->data + gathering_->used;
}

uint32_t clParallelTargetDisk::CommitWriteRoom(uint64_t sector, uint32_t count)
{
  const uint64_t bytes = uint64_t(count) * bytesPerSector;
  const Room room = room_;
  room_.open = false;
  if (!room.open || gathering_ == nullptr || gathering_->used != room.at || room.offset != sector * bytesPerSector ||
      room.length != bytes)
    return ERROR_INVALID_FUNCTION;
  Take(room.offset, room.length);
  return 0;
}

uint32_t clParallelTargetDisk::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  *error = WriteAllBytes(buffer, offset, length);
  return *error == 0 ? length : 0;
}

uint32_t clParallelTargetDisk::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  *error = Flush();
  if (*error != 0)
    return 0;
  *error = ERROR_FILE_NOT_FOUND;
  for (Writer& w : writers_) {
    if (!w.disk)
      continue;
    const uint32_t n = w.disk->ReadBytes(buffer, offset, length, error);
    if (*error == 0)
      return n;
  }
  return 0;
}

uint32_t clParallelTargetDisk::ClearSectors(uint64_t sector, uint32_t count)
{
  clearing_ = true;
  const uint32_t error = clCustomDiskObject::ClearSectors(sector, count);
  clearing_ = false;
  return error;
}

void clParallelTargetDisk::SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes)
{
  for (Writer& w : writers_)
    if (w.disk)
      w.disk->SetPartitionCopyBytes(partitionOffset, bytes);
}

// The calls below run on the disks one after the other, once every write before them has landed;
// a write failure found then is logged, and the call still goes to both disks, as it would have.
uint32_t clParallelTargetDisk::DeletePartitions()
{
  Flush();
  uint32_t last = count_ == 0 ? ERROR_FILE_NOT_FOUND : 0;
  for (Writer& w : writers_) {
    if (!w.disk)
      continue;
    const uint32_t error = w.disk->DeletePartitions();
    if (error != 0)
      last = error;
  }
  return last;
}

uint32_t clParallelTargetDisk::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  Flush();
  uint32_t last = count_ == 0 ? ERROR_FILE_NOT_FOUND : 0;
  for (Writer& w : writers_) {
    if (!w.disk)
      continue;
    const uint32_t error = w.disk->WritePartitionTable(entries, count, signature);
    if (error != 0)
      last = error;
  }
  if (signature != 0)
    diskSignature = signature;
  return last;
}

uint32_t clParallelTargetDisk::EndWrite(bool ok)
{
  const uint32_t flushed = Flush();
  uint32_t last = 0;
  for (Writer& w : writers_) {
    if (!w.disk)
      continue;
    const uint32_t error = w.disk->EndWrite(ok && flushed == 0);
    if (error != 0)
      last = error;
  }
  return last != 0 ? last : flushed;
}
