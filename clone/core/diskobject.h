#pragma once
// A whole disk, sector-addressed, with its partition table. All engine I/O to disks goes through here.
// Operations return a Win32 error code, 0 on success.

#include <cstdint>
#include <string>
#include <vector>

#include "clone/core/partitiontable.h"
#include "lib/base/zerkobject.h"

class clStep;

// Repeats a partial transfer, transfer(done, &error) -> bytes moved, until length bytes have
// moved. One that moves nothing and reports nothing would loop for ever: that is 38 (end of file).
template <typename Transfer>
uint32_t TransferAllBytes(uint32_t length, Transfer transfer)
{
  uint32_t done = 0;
  while (done < length) {
    uint32_t error = 0;
    const uint32_t n = transfer(done, &error);
    if (error != 0)
      return error;
    if (n == 0)
      return 38;
    done += n;
  }
  return 0;
}

// Whether a disk pays for a transfer that does not follow the one before it (a spinning disk).
enum class DiskSeeks : uint8_t { kUnknown, kYes, kNo };

class clCustomDiskObject : public clZerkObjectList {
public:
  clCustomDiskObject() = default;

  // What the disk says of its seeks when asked (a disk reached through a handle asks the storage
  // stack); kUnknown when it cannot say.
  virtual DiskSeeks QuerySeeks() { return DiskSeeks::kUnknown; }
  // What the application knows of it otherwise (IDENTIFY's nominal rotation rate), kUnknown for nothing.
  DiskSeeks seeksKnown = DiskSeeks::kUnknown;

  bool readable = false;
  bool writable = false;
  bool systemDisk = false; // set by the application; the metadata image keeps it
  uint32_t bytesPerSector = 512;
  uint64_t sectorCount = 0;
  int32_t tableStyle = TableStyleNone;
  uint32_t tableEntryCount = 0;
  // Style 1: 4 entries per table sector in chain order, starts absolute; style 0: at most the one
  // superfloppy pseudo entry.
  std::vector<MbrPartitionEntry> mbrTable;
  GptTableBuffer gptTable; // style 2
  uint32_t diskSignature = 0;
  uint32_t heads = 0; // tracks per cylinder; rebuilt FAT boot sectors carry it

  uint32_t TableBytes() const;
  // A partition of this disk's table starts at sector 0 (a superfloppy): sector 0 is its boot sector,
  // not a table, and must be neither cleared nor stamped with a signature.
  bool PartitionAtSectorZero() const;

  virtual uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error);
  virtual uint32_t ReadAllBytes(void* buffer, uint64_t offset, uint32_t length);
  virtual uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error);
  virtual uint32_t WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length);
  virtual bool GetPartitionLabel(uint64_t partitionOffset, std::wstring* label);
  virtual bool GetPartitionCopyBytes(uint64_t partitionOffset, uint64_t* bytes);
  virtual bool GetPartitionMinimumBytes(uint64_t partitionOffset, uint64_t* bytes);
  virtual void SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes);
  virtual uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count);
  // A write that starts at sector 0 puts the disk signature (when nonzero) into the sector written
  // (the caller's buffer is left as it was).
  virtual uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count);
  // Room for the next write of count sectors at sector in the disk's own write memory, so that the data
  // can be read straight into it; the write happens with CommitWriteRoom(sector, count), and a room
  // left uncommitted writes nothing. Nothing else may reach the disk in between. Null when the disk
  // takes writes only from the caller's buffer: then WriteSectors is the way.
  virtual uint8_t* WriteRoom(uint64_t sector, uint32_t count);
  virtual uint32_t CommitWriteRoom(uint64_t sector, uint32_t count);
  virtual uint32_t ClearSectors(uint64_t sector, uint32_t count);
  virtual uint32_t DeletePartitions();
  virtual uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature);
  virtual uint32_t EndWrite(bool ok);
  // Waits until every write taken so far is on the disk; a failure found then is logged and returned.
  // A disk that writes at once has nothing to wait for.
  virtual uint32_t Flush() { return 0; }
  // The disk gathers writes and writes them later, so a failure surfaces at a later call: a copy that
  // would join its writes into one leaves that to the disk and writes them one by one.
  virtual bool GathersWrites() const { return false; }
  // The writes that follow belong to the copy of partition `index` (engine order), whose boot sector is
  // at bootSector; -1: to the disk as a whole (its table, its boot area). A disk made of several disks
  // keeps one that fails out of that partition only.
  virtual void BeginPartition(int32_t index, uint64_t bootSector) {}
  // The partition's copy has ended and its writes are on the disk; the writes that follow belong to
  // the disk as a whole. 0, or the code of a failure that left no disk with the partition.
  virtual uint32_t EndPartition() { return Flush(); }
  // The clone's root step, while a whole-disk clone runs (null at its end). A disk that writes
  // behind the clone holds the step's percentage to what its disks have taken, tells which item
  // they are taking, and drops what it still holds once the step's chain is aborted. Others ignore it.
  virtual void FollowStep(clStep* root) {}
};
