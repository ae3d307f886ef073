#include "clone/core/driveclone.h"

#include <windows.h>

#include <process.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/partitionboot.h"
#include "clone/core/sectorprefetch.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/unreadablesectors.h"
#include "lib/os/handles.h"

constexpr uint32_t kReadAheadChunks = 8;

namespace {

// Room for a chunk in the target's write memory (null: the chunk goes through the copy's buffer).
uint8_t* TargetWriteRoom(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count)
{
  return process->targetDrive ? process->targetDrive->WriteRoom(sector, count) : nullptr;
}

uint32_t CommitTargetWriteRoom(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  clCustomDriveObject* target = process->targetDrive.get();
  if (sector + count > target->writtenEnd)
    target->writtenEnd = sector + count;
  return target->CommitWriteRoom(sector, count);
}

} // namespace

// The sector copy's reader: a thread of the process that reads the chunks of one copy at a time, one
// chunk ahead, so that the source is being read while the chunk before it goes to the target. Like the
// copy loop it looks for a cancel before every read, and it stops a copy's reading after a failed read.
class clSectorReadAhead {
public:
  explicit clSectorReadAhead(clCustomDriveCloneProcess* process) : process_(process)
  {
    InitializeCriticalSection(&lock_);
  }
  ~clSectorReadAhead()
  {
    if (thread_) {
      EnterCriticalSection(&lock_);
      quit_ = true;
      LeaveCriticalSection(&lock_);
      SetEvent(work_.Get());
      WaitForSingleObject(thread_.Get(), INFINITE);
    }
    if (memory_ != nullptr)
      VirtualFree(memory_, 0, MEM_RELEASE);
    DeleteCriticalSection(&lock_);
  }
  clSectorReadAhead(const clSectorReadAhead&) = delete;
  clSectorReadAhead& operator=(const clSectorReadAhead&) = delete;

  // False when no memory or thread can be had: the copy reads for itself.
  bool Start()
  {
    memory_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_t(kCopyChunkBytes) * 2, MEM_COMMIT | MEM_RESERVE,
                                                 PAGE_READWRITE));
    work_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    filled_.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (memory_ == nullptr || !work_ || !filled_)
      return false;
    slots_[0].data = memory_;
    slots_[1].data = memory_ + kCopyChunkBytes;
    unsigned id = 0;
    thread_.Attach(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Main, this, 0, &id)));
    return thread_.IsValid();
  }

  // Starts reading count sectors from firstSector in chunks of chunkSectors.
  void Begin(uint64_t firstSector, uint64_t count, uint32_t chunkSectors)
  {
    EnterCriticalSection(&lock_);
    first_ = firstSector;
    count_ = count;
    chunk_ = chunkSectors;
    for (Slot& slot : slots_)
      slot.full = false;
    taken_ = 0;
    abandon_ = false;
    reading_ = true;
    LeaveCriticalSection(&lock_);
    SetEvent(work_.Get());
  }

  // Waits for the next chunk's read: its data and error, or null when the reader found a cancel.
  const uint8_t* Next(uint32_t* error)
  {
    Slot& slot = slots_[taken_ % 2];
    WaitUntil([&] { return slot.full; });
    *error = slot.error;
    return slot.cancelled ? nullptr : slot.data;
  }

  // The chunk Next gave is written: its buffer takes a later read.
  void Done()
  {
    EnterCriticalSection(&lock_);
    slots_[taken_ % 2].full = false;
    taken_++;
    LeaveCriticalSection(&lock_);
    SetEvent(work_.Get());
  }

  // Ends the copy's reading: returns once the reader has stopped (a read under way ends first).
  void End()
  {
    EnterCriticalSection(&lock_);
    abandon_ = true;
    LeaveCriticalSection(&lock_);
    SetEvent(work_.Get());
    WaitUntil([&] { return !reading_; });
  }

private:
  struct Slot {
    uint8_t* data = nullptr;
    uint32_t error = 0;
    bool full = false;
    bool cancelled = false;
  };

  template <typename Condition>
  void WaitUntil(Condition condition)
  {
    for (;;) {
      EnterCriticalSection(&lock_);
      const bool met = condition();
      LeaveCriticalSection(&lock_);
      if (met)
        return;
      WaitForSingleObject(filled_.Get(), INFINITE);
    }
  }

  static unsigned __stdcall Main(void* self)
  {
    static_cast<clSectorReadAhead*>(self)->Run();
    return 0;
  }

  void Run()
  {
    for (;;) {
      EnterCriticalSection(&lock_);
      const bool quit = quit_, reading = reading_;
      const uint64_t first = first_, count = count_;
      const uint32_t chunk = chunk_;
      LeaveCriticalSection(&lock_);
      if (quit)
        return;
      if (reading)
        ReadChunks(first, count, chunk);
      else
        WaitForSingleObject(work_.Get(), INFINITE);
    }
  }

  void ReadChunks(uint64_t first, uint64_t count, uint32_t chunk)
  {
    uint64_t index = 0;
    for (uint64_t at = 0; at < count; index++) {
      const uint32_t n = uint32_t(std::min<uint64_t>(count - at, chunk));
      Slot& slot = slots_[index % 2];
      bool stop = false;
      for (;;) {
        EnterCriticalSection(&lock_);
        stop = abandon_ || quit_;
        const bool full = slot.full;
        LeaveCriticalSection(&lock_);
        if (stop || !full)
          break;
        WaitForSingleObject(work_.Get(), INFINITE);
      }
      if (stop)
        break;
      const bool cancelled = IsCloneAborted();
      const uint32_t error = cancelled ? 0 : Read(slot.data, first + at, n);
      EnterCriticalSection(&lock_);
      slot.error = error;
      slot.cancelled = cancelled;
      slot.full = true;
      LeaveCriticalSection(&lock_);
      SetEvent(filled_.Get());
      if (cancelled || error != 0)
        break;
      at += n;
    }
    EnterCriticalSection(&lock_);
    reading_ = false;
    LeaveCriticalSection(&lock_);
    SetEvent(filled_.Get());
  }

  // A fault in the source's code is a failed read of the chunk (1450 for a failed allocation, 1359
  // for any other exception), which the copy reports and stops at: out of this thread it would end
  // the program.
  uint32_t Read(uint8_t* buffer, uint64_t sector, uint32_t count)
  {
    try {
      return process_->ReadSectors(buffer, sector, count);
    } catch (const std::bad_alloc&) {
      return ERROR_NO_SYSTEM_RESOURCES;
    } catch (...) {
      return ERROR_INTERNAL_ERROR;
    }
  }

  clCustomDriveCloneProcess* process_;
  uint8_t* memory_ = nullptr;
  Slot slots_[2];
  uint64_t first_ = 0;
  uint64_t count_ = 0;
  uint32_t chunk_ = 0;
  uint64_t taken_ = 0;   // chunks the copy has taken
  bool reading_ = false; // a copy's chunks are being read
  bool abandon_ = false;
  bool quit_ = false;
  CRITICAL_SECTION lock_;
  zerk::KernelHandle work_;   // auto-reset, to the reader: a copy began, a chunk was written, stop
  zerk::KernelHandle filled_; // auto-reset, to the copy: a read ended, the reader stopped
  zerk::KernelHandle thread_; // joined by the destructor before the events go
};

clCustomDriveCloneProcess::clCustomDriveCloneProcess() = default;

clCustomDriveCloneProcess::~clCustomDriveCloneProcess()
{
  diskOrder.reset();
  prefetch.reset();
  readAhead_.reset();
  free(exclusionList);
  ResetWorkingState();
}

uint32_t clCustomDriveCloneProcess::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  if (!sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint32_t error = sourceDrive->ReadSectors(buffer, sector, count);
  if (error == 0 || sector != 0 || count == 0 || bootSectorFrom == 0 ||
      bootSector.size() != sourceDrive->geometry.bytesPerSector)
    return error;
  // Sector 0 could not be read when the boot sector was looked for: its backup stands in for it, so
  // that every reader of the boot sector (the boot areas rebuilt, the raw copy) gets the same.
  std::memcpy(buffer, bootSector.data(), bootSector.size());
  return count == 1 ? 0 : sourceDrive->ReadSectors(static_cast<uint8_t*>(buffer) + bootSector.size(), 1, count - 1);
}

bool clCustomDriveCloneProcess::MapSourceOffset(uint64_t, uint64_t*)
{
  return false;
}

uint32_t clCustomDriveCloneProcess::CopySectors(uint64_t sourceSector, uint64_t targetSector, uint64_t count)
{
  return Copy(sourceSector, targetSector, count, UnreadableSectors::kStopCopy);
}

uint32_t clCustomDriveCloneProcess::CopySectorsPastUnreadable(uint64_t sourceSector, uint64_t targetSector,
                                                              uint64_t count)
{
  return Copy(sourceSector, targetSector, count, UnreadableSectors::kWriteZeros);
}

uint32_t clCustomDriveCloneProcess::Copy(uint64_t sourceSector, uint64_t targetSector, uint64_t count,
                                         UnreadableSectors unreadable)
{
  if (!AllocSectorBuffer(kCopyChunkBytes)) {
    LogCloneErrorValue("CopySectors AllocateBuffer [%i] Bytes fail", int32_t(kCopyChunkBytes));
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  if (!sourceDrive || !targetDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint32_t sectorBytes = sourceDrive->geometry.bytesPerSector;
  if (sectorBytes == 0 || sectorBytes > kCopyChunkBytes)
    return ERROR_INVALID_PARAMETER;
  const uint32_t chunk = kCopyChunkBytes / sectorBytes;
  // A long copy is read ahead by the process's reader thread (for a short one, handing the chunks
  // over costs more than it gains).
  clSectorReadAhead* ahead = nullptr;
  if (count >= uint64_t(chunk) * kReadAheadChunks) {
    if (!readAhead_ && !readAheadFailed_) {
      readAhead_.reset(new (std::nothrow) clSectorReadAhead(this));
      if (!readAhead_ || !readAhead_->Start()) {
        readAhead_.reset();
        readAheadFailed_ = true;
      }
    }
    ahead = readAhead_.get();
  }
  if (ahead)
    ahead->Begin(sourceSector, count, chunk);
  const uint32_t error = CopyChunks(ahead, sourceSector, targetSector, count, chunk, sectorBytes, unreadable);
  if (ahead)
    ahead->End();
  return error;
}

uint32_t clCustomDriveCloneProcess::CopyChunks(clSectorReadAhead* ahead, uint64_t sourceSector,
                                               uint64_t targetSector, uint64_t count, uint32_t chunk,
                                               uint32_t sectorBytes, UnreadableSectors unreadable)
{
  uint8_t* buffer = CloneSectorBuffer.sectorBuffer;
  clUnreadableSectors lost(this, sourceDrive->startSector, sectorBytes, sourceSector);
  uint64_t done = 0;
  // The runs of lost sectors are named as far as zeros were written for them: a cancel or a failed
  // write leaves its chunk unwritten.
  struct NameLost {
    clUnreadableSectors& lost;
    const uint64_t& written;
    ~NameLost() { lost.Finish(written); }
  } nameLost{lost, done};
  while (done < count) {
    const uint32_t n = uint32_t(std::min<uint64_t>(count - done, chunk));
    if (IsCloneAborted())
      break;
    uint32_t error = 0;
    const uint8_t* data = buffer;
    uint8_t* room = nullptr;
    if (ahead) {
      data = ahead->Next(&error);
      if (data == nullptr)
        break;
    } else {
      // Read straight into the target's write memory when it has room; a room left unused after a
      // failed read or a cancel writes nothing.
      room = TargetWriteRoom(this, targetSector + done, n);
      error = ReadSectors(room != nullptr ? room : buffer, sourceSector + done, n);
      if (room != nullptr)
        data = room;
    }
    if (step)
      step->AddRead(uint64_t(n) * sectorBytes);
    // The raw copy reads a failed chunk again piece by piece, zeros in place of what cannot be read;
    // the reader ahead stopped at the failure and starts again after the chunk.
    bool restartAhead = false;
    if (error != 0 && unreadable == UnreadableSectors::kWriteZeros) {
      if (ahead) {
        ahead->End();
        data = buffer;
        restartAhead = done + n < count;
      }
      uint8_t* into = room != nullptr ? room : buffer;
      if (!lost.ReadChunk(into, sourceSector + done, n, error))
        break;
      data = into;
      error = 0;
    } else if (error == 0 && unreadable == UnreadableSectors::kWriteZeros) {
      lost.ChunkRead();
    }
    if (error != 0) {
      LogCloneErrorCode("CopySectors read fail", error);
      return error;
    }
    if (IsCloneAborted())
      break;
    error = room != nullptr ? CommitTargetWriteRoom(this, targetSector + done, n)
                            : WriteTargetSectors(this, data, targetSector + done, n);
    if (restartAhead)
      ahead->Begin(sourceSector + done + n, count - done - n, chunk);
    else if (ahead)
      ahead->Done();
    if (step)
      step->AddWritten(uint64_t(n) * sectorBytes);
    if (error != 0) {
      LogCloneErrorCode("CopySectors write fail", error);
      return error;
    }
    done += n;
    lost.Written(done);
  }
  if (done < count) {
    LogCloneInfo("CopySectors Cancelled");
    return ERROR_CANCELLED;
  }
  return 0;
}

clCustomDriveClone* CreateUnknownDriveClone(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive || !process->targetDrive || process->sourceDrive->geometry.totalSectors == 0)
    return nullptr;
  VolumeGeometry& source = process->sourceDrive->geometry;
  VolumeGeometry& target = process->targetDrive->geometry;
  // A raw copy writes every source sector: a smaller target partition would be overrun into whatever
  // follows it on the target disk.
  if (uint64_t(target.totalSectors) * target.bytesPerSector < uint64_t(source.totalSectors) * source.bytesPerSector) {
    LogCloneErrorValue64("Raw copy target partition too small [%I64d] sectors", int64_t(target.totalSectors));
    return nullptr;
  }
  ResetVolumeLayout(source);
  ResetVolumeLayout(target);
  source.bytesPerCluster = 0x8000;
  target.bytesPerCluster = 0x8000;
  process->sourceDrive->highestCluster = 0;
  return new (std::nothrow) clUnknownDriveClone(process);
}

uint32_t CloneProcessReadBootData(clCustomDriveCloneProcess* process)
{
  clCustomDriveObject& source = *process->sourceDrive;
  process->bootSectorFrom = 0;
  PartitionBootSector found;
  const uint32_t error = FindPartitionBootSector(
      [process](void* buffer, uint64_t sector, uint32_t count) { return process->ReadSectors(buffer, sector, count); },
      source.geometry.totalSectors, source.geometry.bytesPerSector, &found);
  if (error != 0)
    return error;
  process->bootSector.swap(found.sector);
  process->bootSectorFrom = found.from;
  source.fileSystemKind = found.kind;
  if (found.readError != 0) {
    // An unreadable boot sector costs the partition nothing where the file system keeps a copy of it;
    // without one it is copied sector by sector, the boot sector named with what could not be read.
    std::string text = "Boot sector at LBA [" + std::to_string(source.startSector) + "] read fail, Error(" +
                       std::to_string(found.readError) + "), ";
    if (found.from != 0)
      text += "taken from its backup at LBA [" + std::to_string(source.startSector + found.from) + "]";
    else
      text += "no backup of it: the partition is copied sector by sector";
    LogCloneWarning(text.c_str());
  }
  return 0;
}

bool BeforeClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr) {
    LogCloneError("BeforeClone - Process is NULL");
    return false;
  }
  if (!process->sourceDrive || !process->targetDrive ||
      process->sourceDrive->geometry.bytesPerSector != process->targetDrive->geometry.bytesPerSector) {
    LogCloneError("BeforeClone - BytesPerSector is different");
    return false;
  }
  const uint64_t need = std::max<uint64_t>({kCopyChunkBytes, GeometryBufferNeed(process->sourceDrive->geometry),
                                            GeometryBufferNeed(process->targetDrive->geometry)});
  // A need beyond 32 bits cannot be had; it is refused like a failed allocation, never truncated.
  if (need > UINT32_MAX || !AllocSectorBuffer(uint32_t(need))) {
    LogCloneError("BeforeClone - AllocDataBuffer fail");
    return false;
  }
  if (process->step)
    process->step->Start();
  return true;
}

void AfterClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr)
    return;
  DropDiskOrderCopy(process);
  DropPrefetched(process);
  if (IsCloneAborted())
    return;
  if (process->targetDrive)
    process->targetDrive->SetCopyBytes(process->targetDrive->writtenEnd * process->targetDrive->geometry.bytesPerSector);
  if (process->step)
    process->step->Stop();
}

uint32_t AddPartitionTotals(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint64_t bytes = process->sourceDrive->GetCopyBytes();
  if (process->step) {
    process->step->AddToRead(bytes);
    process->step->AddToWrite(bytes);
  }
  return ClearTargetSectors(process, 0, 1);
}

uint32_t WriteTargetSectors(clCustomDriveCloneProcess* process, const void* buffer, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  clCustomDriveObject* target = process->targetDrive.get();
  if (sector + count > target->writtenEnd)
    target->writtenEnd = sector + count;
  return target->WriteSectors(buffer, sector, count);
}

uint32_t ReadTargetSectors(clCustomDriveCloneProcess* process, void* buffer, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  return process->targetDrive->ReadSectors(buffer, sector, count);
}

uint32_t ClearTargetSectors(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count)
{
  if (!process->targetDrive)
    return ERROR_FILE_NOT_FOUND;
  return process->targetDrive->ClearSectors(sector, count);
}

void clUnknownDriveClone::Clone()
{
  if (BeforeClone(process)) {
    const int n = StartSourcePath(process->sourceDrive->driveLetter);
    if (n > 0)
      CloneSectorBuffer.currentPath[n] = 0;
    // The first sector (the boot sector; on a superfloppy the disk's sector 0) goes last, and only
    // once the rest has been copied: a copy that a cancel or a failure stops part-way leaves no boot
    // sector that makes the half-copied volume look whole.
    // Sectors that cannot be read are written as zeros and named; the copy goes on to the end.
    const uint64_t total = process->sourceDrive->geometry.totalSectors;
    if (total <= 1 || process->CopySectorsPastUnreadable(1, 1, total - 1) == 0)
      process->CopySectorsPastUnreadable(0, 0, 1);
  }
  AfterClone(process);
}

void clUnknownDriveClone::ReadAllMetadata()
{
  ReadBootSector(process);
}

uint32_t ReadBootSector(clCustomDriveCloneProcess* process)
{
  if (!process->sourceDrive)
    return ERROR_FILE_NOT_FOUND;
  const uint32_t bytes = process->sourceDrive->geometry.bytesPerSector;
  if (!AllocSectorBuffer(bytes))
    return ERROR_NO_SYSTEM_RESOURCES;
  return process->ReadSectors(CloneSectorBuffer.sectorBuffer, 0, 1);
}
