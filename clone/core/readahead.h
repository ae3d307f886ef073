#pragma once
// A source disk that reads ahead: once the caller announces the sectors it is about to read in order
// (ExpectReads), a reader thread of its own reads them in pieces of 1 MiB, up to kReadAheadPieces
// ahead, so that the caller's reads are answered from memory while the disk is busy with the next
// piece. Reads nobody announced go straight to the disk.
//
// Errors are the disk's own: a piece that cannot be read is not used, and the caller's range is then
// read from the disk as asked, so a bad sector fails exactly the reads that touch it.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "clone/core/diskobject.h"

constexpr uint32_t kReadAheadPieceBytes = 0x100000;
constexpr uint32_t kReadAheadPieces = 4;

class clReadAheadDisk : public clCustomDiskObject {
public:
  clReadAheadDisk();
  ~clReadAheadDisk() override;
  clReadAheadDisk(const clReadAheadDisk&) = delete;
  clReadAheadDisk& operator=(const clReadAheadDisk&) = delete;

  // Takes the disk and starts the reader; sector size, count, heads and flags become the disk's. False
  // when the reader cannot be had: the disk is then read directly.
  bool Start(std::unique_ptr<clCustomDiskObject> disk);
  clCustomDiskObject* Disk() const { return disk_.get(); }
  // Bytes the reader has read ahead so far (for the tests).
  uint64_t BytesReadAhead() const;

  void ExpectReads(uint64_t sector, uint64_t count) override;
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  uint32_t EndWrite(bool ok) override;

private:
  enum class State { kFree, kPending, kReading, kReady, kFailed };
  struct Piece {
    uint64_t offset = 0;
    uint32_t length = 0;
    State state = State::kFree;
    uint8_t* data = nullptr;
  };

  static unsigned __stdcall ReaderMain(void* context);
  void ReaderLoop();
  // Under the lock: hands out pieces of the announced range while there are free ones.
  void PlanPieces();
  // Drops what is planned or held, after the piece being read (if any) is done.
  void Forget();

  std::unique_ptr<clCustomDiskObject> disk_;
  Piece pieces_[kReadAheadPieces];
  uint64_t next_ = 0; // next announced byte not yet given to a piece
  uint64_t end_ = 0;  // end of the announced range
  uint64_t readAhead_ = 0;
  mutable CRITICAL_SECTION lock_;
  HANDLE work_ = nullptr;  // auto-reset: pieces were planned or the reader must stop
  HANDLE ready_ = nullptr; // auto-reset: a piece was read
  HANDLE thread_ = nullptr;
  bool stopping_ = false;
};
