// The clone's disk and partition objects over the application's models: the source disk and its
// partitions read through the chosen source (clFunDisk, clFunDrive), the target writes to the one or
// two target disks, and the disk and partition processes carry the kernel's hooks.
#pragma once

#include <cstdint>

#include "clone/core/driveclone.h"
#include "clone/core/driveobject.h"
#include "clone/core/windiskobject.h"
#include "clone/disk/diskclone.h"

class clFunDrive;

// A copy of the opened source disk's table and geometry; reads go to the opened source disk.
class clCloneSourceDisk : public clCustomDiskObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override;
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

// Writes go to the used target slots in turn; geometry is the smallest target's.
class clCloneTargetDisk : public clCustomDiskObject {
public:
  ~clCloneTargetDisk() override;
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override;
  void SetPartitionCopyBytes(uint64_t partitionOffset, uint64_t bytes) override;
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override;
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override;
  uint32_t ClearSectors(uint64_t sector, uint32_t count) override;
  uint32_t DeletePartitions() override;
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override;
  // A GPT written for the smallest target ends at that disk's end; every larger target first gets
  // its own backup header and entry array at its own end.
  uint32_t EndWrite(bool ok) override;

  clCustomDiskObject* Targets[2] = {nullptr, nullptr};  // owned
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
  void Prepare() override;

  clCloneSourceDrive* SourceDrive(uint32_t i) const;
};

// GPT fix-up of one larger target after the table was written for `writtenSectors`: exposed for tests.
uint32_t MoveGptBackupToEnd(clCustomDiskObject* disk, uint64_t writtenSectors);
