// The clone's disk and partition objects over the application's models: the source disk and its
// partitions read through the chosen source (clFunDisk, clFunDrive), the target writes to the one or
// two target disks, and the disk and partition processes carry the kernel's hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clone/core/driveclone.h"
#include "clone/core/driveobject.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/windiskobject.h"
#include "clone/disk/diskclone.h"

class clFunDrive;

// A copy of the opened source disk's table and geometry; reads go to the opened source disk.
class clCloneSourceDisk : public clCustomDiskObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override;
  DiskSeeks QuerySeeks() override;
};

// One source partition, read through its clFunDrive (its volume or snapshot, else the disk).
class clCloneSourceDrive : public clCustomDriveObject {
public:
  ~clCloneSourceDrive() override;
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override;
  const wchar_t* GetLabel() override;
  uint64_t GetCopyBytes() override;
  uint64_t GetMinimumBytes() override;
  uint32_t GetHeads() override;
  uint32_t GetDiskSignature() override;

  clCustomDiskObject* SourceDisk = nullptr;  // borrowed
  clFunDrive* FunDrive = nullptr;            // borrowed
  int32_t SnapshotIndex = -1;
};

// A target disk as the user knows it: its dock bay (0: not in a dock) and its caption.
struct IncompleteTarget {
  int bay = 0;
  std::string caption;
};

// Writes go to the used target slots side by side, each on a writer of its own (the data is read
// once); geometry is the smallest target's. A disk that fails is logged with its slot and name when
// the failure surfaces, at the latest when the partition that wrote it ends, and drops out of that
// partition (of the clone, for its table or boot area); the other disk's clone goes on.
class clCloneTargetDisk : public clParallelTargetDisk {
public:
  // The disk of a slot as the user knows it; its failure lines carry it.
  void NameTarget(int slot, const IncompleteTarget& disk);
  // The disks that failed during the clone: they hold no whole clone.
  std::vector<IncompleteTarget> IncompleteTargets() const;
  // A write at sector 0 goes to each target in turn, once everything before it has landed: each disk
  // puts its own signature into it, as written to it or read from it. After a cancel it is dropped
  // as every other write is.
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override;
  uint32_t ClearSectors(uint64_t sector, uint32_t count) override;
  // A GPT written for the smallest target ends at that disk's end; every larger target first gets
  // its own backup header and entry array at its own end.
  uint32_t EndWrite(bool ok) override;

private:
  IncompleteTarget known_[2];
};

class clDiskCloneProcess;

class clDriveCloneProcess : public clCustomDriveCloneProcess {
public:
  bool MapSourceOffset(uint64_t sourceOffset, uint64_t* targetOffset) override;

  clDiskCloneProcess* Owner = nullptr;  // borrowed
  int32_t PartitionIndex = -1;
  uint64_t GptAttributes = 0;
  uint64_t MinimumBytes = 0;  // 0: keeps its size
};

class clDiskCloneProcess : public clCustomDiskCloneProcess {
public:
  void BeforeCopy() override;
  void AfterCopy() override;
  void Prepare() override;

  clCloneSourceDrive* SourceDrive(uint32_t i) const;
};

// GPT fix-up of one larger target after the table was written for `writtenSectors`: exposed for tests.
uint32_t MoveGptBackupToEnd(clCustomDiskObject* disk, uint64_t writtenSectors);
