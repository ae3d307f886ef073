/*
 * Wraps a source disk so that an announced range is read ahead into kReadAheadPieces buffers
 * carved from one page allocation. ExpectReads plans pieces under the lock. The reader thread
 * takes the lowest planned piece, reads it without the lock and signals ready_. ReadBytes copies
 * from a ready piece and frees it once it is read to its end, so PlanPieces can pass that room on
 * to the rest of the range. Writes and partition changes call Forget first.
 */
#include "clone/core/readahead.h"

#include <process.h>

#include <algorithm>
#include <cstring>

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

clReadAheadDisk::clReadAheadDisk()
{
  InitializeCriticalSection(&lock_);
}

clReadAheadDisk::~clReadAheadDisk()
{
  // stopping_ is set under the lock and work_ is signalled, so a waiting reader wakes, sees it and
  // returns before its handle is closed.
  if (thread_ != nullptr) {
    {
      Locked hold(&lock_);
      stopping_ = true;
    }
    SetEvent(work_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  if (work_ != nullptr)
    CloseHandle(work_);
  if (ready_ != nullptr)
    CloseHandle(ready_);
  if (pieces_[0].data != nullptr)
    VirtualFree(pieces_[0].data, 0, MEM_RELEASE);
  DeleteCriticalSection(&lock_);
}

bool clReadAheadDisk::Start(std::unique_ptr<clCustomDiskObject> disk)
{
  if (!disk || disk_)
    return false;
  disk_ = std::move(disk);
  readable = disk_->readable;
  writable = disk_->writable;
  bytesPerSector = disk_->bytesPerSector;
  sectorCount = disk_->sectorCount;
  heads = disk_->heads;
  auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, size_t(kReadAheadPieceBytes) * kReadAheadPieces,
                                                    MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  work_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // On this failure, or when the thread cannot be started, the disk stays held and, with no
  // thread, every read goes straight to it; events already made are closed by the destructor.
  if (memory == nullptr || work_ == nullptr || ready_ == nullptr) {
    if (memory != nullptr)
      VirtualFree(memory, 0, MEM_RELEASE);
    return false;
  }
  for (uint32_t i = 0; i < kReadAheadPieces; i++)
    pieces_[i].data = memory + size_t(i) * kReadAheadPieceBytes;
  unsigned id = 0;
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ReaderMain, this, 0, &id));
  return thread_ != nullptr;
}

uint64_t clReadAheadDisk::BytesReadAhead() const
{
  Locked hold(&lock_);
  return readAhead_;
}

unsigned __stdcall clReadAheadDisk::ReaderMain(void* context)
{
  static_cast<clReadAheadDisk*>(context)->ReaderLoop();
  return 0;
}

void clReadAheadDisk::ReaderLoop()
{
  for (;;) {
    Piece* piece = nullptr;
    {
      // Marking the piece kReading under the lock keeps PlanPieces and Forget off its buffer while
      // the disk read below runs unlocked.
      Locked hold(&lock_);
      if (stopping_)
        return;
      // The lowest planned piece first: pieces are planned in the order they will be read.
      for (Piece& p : pieces_)
        if (p.state == State::kPending && (piece == nullptr || p.offset < piece->offset))
          piece = &p;
      if (piece != nullptr)
        piece->state = State::kReading;
    }
    if (piece == nullptr) {
      // work_ is auto-reset and stays set if pieces were planned while a read ran, so no planned
      // piece is left waiting unread.
      WaitForSingleObject(work_, INFINITE);
      continue;
    }
    const uint32_t error = disk_->ReadAllBytes(piece->data, piece->offset, piece->length);
    {
      Locked hold(&lock_);
      piece->state = error == 0 ? State::kReady : State::kFailed;
      if (error == 0)
        readAhead_ += piece->length;
    }
    SetEvent(ready_);
  }
}

void clReadAheadDisk::PlanPieces()
{
  bool planned = false;
  for (Piece& p : pieces_) {
    if (next_ >= end_)
      break;
    if (p.state != State::kFree)
      continue;
    p.offset = next_;
    // A 2.5 MiB range gets pieces of 1 MiB, 1 MiB and 0.5 MiB, and the fourth piece stays free.
    p.length = uint32_t(std::min<uint64_t>(kReadAheadPieceBytes, end_ - next_));
    p.state = State::kPending;
    next_ += p.length;
    planned = true;
  }
  if (planned)
    SetEvent(work_);
}

void clReadAheadDisk::ExpectReads(uint64_t sector, uint64_t count)
{
  if (thread_ == nullptr)
    return;
  Forget();
  if (count == 0 || bytesPerSector == 0)
    return;
  // Sector 100 and 2048 sectors of 512 bytes give bytes 51,200 to 1,099,776, exactly one piece;
  // the end is clamped to the disk's size when that is known.
  uint64_t end = (sector + count) * bytesPerSector;
  if (sectorCount != 0)
    end = std::min<uint64_t>(end, sectorCount * uint64_t(bytesPerSector));
  Locked hold(&lock_);
  next_ = sector * bytesPerSector;
  end_ = std::max(end, next_);
  PlanPieces();
}

uint32_t clReadAheadDisk::ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  if (thread_ != nullptr && length != 0) {
    for (;;) {
      Piece* piece = nullptr;
      {
        Locked hold(&lock_);
        for (Piece& p : pieces_)
          if (p.state != State::kFree && offset >= p.offset && offset < p.offset + p.length)
            piece = &p;
        if (piece == nullptr || piece->state == State::kFailed)
          break;
        if (piece->state == State::kReady) {
          const uint64_t skip = offset - piece->offset;
          // Only the start offset is matched, so a read crossing the piece's end returns short:
          // 4096 bytes asked for 512 bytes before a piece's end yield 512.
          const uint32_t n = uint32_t(std::min<uint64_t>(length, piece->length - skip));
          memcpy(buffer, piece->data + skip, n);
          // A piece read to its end is done with; its room goes to the next piece of the range.
          if (skip + n == piece->length) {
            piece->state = State::kFree;
            PlanPieces();
          }
          *error = 0;
          return n;
        }
      }
      // The piece is pending or being read: wait for the reader to finish one, then look again.
      WaitForSingleObject(ready_, INFINITE);
    }
  }
  return disk_->ReadBytes(buffer, offset, length, error);
}

void clReadAheadDisk::Forget()
{
  if (thread_ == nullptr)
    return;
  // A piece being read is waited for and freed on the next pass, and the cleared range leaves the
  // reader nothing more to take.
  for (;;) {
    {
      Locked hold(&lock_);
      bool reading = false;
      for (Piece& p : pieces_) {
        if (p.state == State::kReading)
          reading = true;
        else
          p.state = State::kFree;
      }
      next_ = end_ = 0;
      if (!reading)
        return;
    }
    WaitForSingleObject(ready_, INFINITE);
  }
}

uint32_t clReadAheadDisk::WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error)
{
  // Forget first, so that no piece read before the write can answer a later read, and the reader
  // is off the disk while the write runs.
  Forget();
  return disk_->WriteBytes(buffer, offset, length, error);
}

uint32_t clReadAheadDisk::DeletePartitions()
{
  Forget();
  return disk_->DeletePartitions();
}

uint32_t clReadAheadDisk::WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature)
{
  Forget();
  return disk_->WritePartitionTable(entries, count, signature);
}

uint32_t clReadAheadDisk::EndWrite(bool ok)
{
  Forget();
  return disk_->EndWrite(ok);
}
