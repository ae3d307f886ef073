#pragma once
// One clone of a source disk onto a target disk: the target's table is removed, each partition is
// copied by its strategy under one progress step, then the boot area and the table are written.

#include <cstdint>
#include <memory>
#include <vector>

#include "clone/core/clonestep.h"
#include "clone/core/diskobject.h"
#include "clone/core/driveclone.h"

class clCustomDiskCloneProcess {
public:
  clCustomDiskCloneProcess() = default;
  virtual ~clCustomDiskCloneProcess();
  clCustomDiskCloneProcess(const clCustomDiskCloneProcess&) = delete;
  clCustomDiskCloneProcess& operator=(const clCustomDiskCloneProcess&) = delete;

  virtual uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count);
  virtual uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count);
  // Hooks: after the totals are logged, after the copy loop (a cancel that comes after it is not
  // looked at: the boot area and the table follow), and after "Clone Start" (snapshots).
  virtual void BeforeCopy() {}
  virtual void AfterCopy() {}
  virtual void Prepare() {}

  bool keepDiskSignature = true; // the target gets the source's MBR disk signature
  std::unique_ptr<clCustomDiskObject> sourceDisk;
  std::unique_ptr<clCustomDiskObject> targetDisk;
  // The whole-disk step, owned. The application sets it to the context's root step and clears it again
  // before deleting the process.
  clStep* step = nullptr;
  uint32_t partitionCount = 0;
  std::vector<std::unique_ptr<clCustomDriveCloneProcess>> partitions;
  std::vector<std::unique_ptr<clCustomDriveClone>> strategies; // null for a partition not copied
};

bool AllocateDriveProcesses(clCustomDiskCloneProcess* process, uint32_t count);
// True when the copy loop ran to its end and the loader, the table and the end of writing succeeded.
bool Clone(clCustomDiskCloneProcess* process);
bool CreateCopyObjects(clCustomDiskCloneProcess* process);
uint32_t ReadAllMetadata(clCustomDiskCloneProcess* process);
bool UpdateLoader(clCustomDiskCloneProcess* process);
// 0 when the target's table was written (or it has none to write), else the first error.
uint32_t WriteTargetPartitionTable(clCustomDiskCloneProcess* process);
