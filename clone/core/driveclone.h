#pragma once
// One partition's copy: the process carries the two drives, the step, the exclusion list and the copy
// primitives; a strategy (one per file-system kind) does the copy with them.

#include <cstdint>
#include <memory>
#include <vector>

#include "clone/core/clonestep.h"
#include "clone/core/driveobject.h"
#include "clone/core/runlist.h"

class clCustomDriveCloneProcess;
class clDiskOrderCopy;
class clSectorPrefetch;
class clSectorReadAhead;

// Working state a file-system clone keeps on the process between its steps (the NTFS clone's).
class clCloneWorkingState {
public:
  virtual ~clCloneWorkingState() = default;
};

// Rewrites a file's data while it is copied; returns a new buffer (freed by the caller) with its length,
// or null when the data stand as they are in the buffer.
using CloneFilePatcher = uint8_t* (*)(clCustomDriveCloneProcess* process, uint8_t* data, uint32_t length,
                                      uint32_t* newLength);

class clCustomDriveCloneProcess {
public:
  clCustomDriveCloneProcess();
  virtual ~clCustomDriveCloneProcess();
  clCustomDriveCloneProcess(const clCustomDriveCloneProcess&) = delete;
  clCustomDriveCloneProcess& operator=(const clCustomDriveCloneProcess&) = delete;

  virtual uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count);
  // Sector copy from the source drive to the target drive in 1 MiB pieces, polling the cancel flag
  // before every read and every write. A long copy (8 pieces or more) is read a piece ahead on a
  // thread of the process.
  virtual uint32_t CopySectors(uint64_t sourceSector, uint64_t targetSector, uint64_t count);
  // The raw copy's sector copy: it goes on past sectors it cannot read, writes zeros for them and
  // names each range of them in an error line. 0 once it has reached the end; a cancel or a failed
  // write ends it as they end CopySectors.
  uint32_t CopySectorsPastUnreadable(uint64_t sourceSector, uint64_t targetSector, uint64_t count);
  // Where a byte offset of the source disk lands on the target disk; the application maps it.
  virtual bool MapSourceOffset(uint64_t sourceOffset, uint64_t* targetOffset);
  // Defined beside the boot file patchers, which it chooses among.
  virtual bool SelectFilePatcher(const wchar_t* path);

  void ResetWorkingState() { workingState.reset(); }

  std::vector<uint8_t> bootSector; // partition sector 0 of the source
  // The partition sector the boot sector was read from: 0, or its backup's place when sector 0
  // cannot be read. Then every read of sector 0 through the process gets that copy instead.
  uint64_t bootSectorFrom = 0;
  uint64_t nextTargetCluster = 0;
  std::unique_ptr<clCloneWorkingState> workingState;
  wchar_t* exclusionList = nullptr; // owned MultiString of full paths (malloc), null for none
  std::unique_ptr<clCustomDriveObject> sourceDrive;
  std::unique_ptr<clCustomDriveObject> targetDrive;
  std::unique_ptr<clStep> step;
  CloneFilePatcher filePatcher = nullptr;
  // The copies of a folder walk, planned and done in disk order (diskordercopy.h); null otherwise.
  std::unique_ptr<clDiskOrderCopy> diskOrder;
  // Metadata read ahead of the walk in disk order (sectorprefetch.h); null when none was.
  std::unique_ptr<clSectorPrefetch> prefetch;

private:
  enum class UnreadableSectors { kStopCopy, kWriteZeros };
  uint32_t Copy(uint64_t sourceSector, uint64_t targetSector, uint64_t count, UnreadableSectors unreadable);
  uint32_t CopyChunks(clSectorReadAhead* ahead, uint64_t sourceSector, uint64_t targetSector, uint64_t count,
                      uint32_t chunk, uint32_t sectorBytes, UnreadableSectors unreadable);

  std::unique_ptr<clSectorReadAhead> readAhead_;
  bool readAheadFailed_ = false;
};

class clCustomDriveClone {
public:
  explicit clCustomDriveClone(clCustomDriveCloneProcess* p) : process(p) {}
  virtual ~clCustomDriveClone() = default;
  clCustomDriveClone(const clCustomDriveClone&) = delete;
  clCustomDriveClone& operator=(const clCustomDriveClone&) = delete;

  // Copies the partition; failures are logged and counted, not returned.
  virtual void Clone() {}
  // Reads every metadata sector of the source partition so that the data hook sees it.
  virtual void ReadAllMetadata() {}

  clCustomDriveCloneProcess* process; // not owned
};

// Copies the whole partition sector by sector.
class clUnknownDriveClone : public clCustomDriveClone {
public:
  using clCustomDriveClone::clCustomDriveClone;
  void Clone() override;
  void ReadAllMetadata() override;
};

clCustomDriveClone* CreateUnknownDriveClone(clCustomDriveCloneProcess* process);

uint32_t CloneProcessReadBootData(clCustomDriveCloneProcess* process);
bool BeforeClone(clCustomDriveCloneProcess* process);
void AfterClone(clCustomDriveCloneProcess* process);
uint32_t AddPartitionTotals(clCustomDriveCloneProcess* process);
uint32_t WriteTargetSectors(clCustomDriveCloneProcess* process, const void* buffer, uint64_t sector, uint32_t count);
uint32_t ClearTargetSectors(clCustomDriveCloneProcess* process, uint64_t sector, uint32_t count);
// Reads back what the clone wrote to the target (a target that writes behind the clone lands its
// writes first, and reports a failed one here).
uint32_t ReadTargetSectors(clCustomDriveCloneProcess* process, void* buffer, uint64_t sector, uint32_t count);
uint32_t WriteClusters(clCustomDriveCloneProcess* process, const void* buffer, uint64_t cluster, uint32_t clusters);
uint32_t WriteBoot(clCustomDriveCloneProcess* process, const void* buffer, uint32_t sectors);
uint32_t ReadRunListSectors(clCustomDriveCloneProcess* process, const ClusterRunList* list, void* buffer,
                            uint64_t firstStreamSector, uint32_t sectors);
// The whole stream in one heap block (caller frees with free()); length is the stream's recorded size.
uint8_t* LoadClusterListData(clCustomDriveCloneProcess* process, const ClusterRunList* list, uint32_t* length,
                             uint32_t* error);
uint8_t* AllocClusterBuffer(clCustomDriveCloneProcess* process, uint32_t bytes);
uint32_t CopyClusterList(clCustomDriveCloneProcess* process, const ClusterRunList* source,
                         const ClusterRunList* target);
uint32_t FatCopyClusterList(clCustomDriveCloneProcess* process, const ClusterRunList* source,
                            uint64_t firstTargetCluster, uint32_t* targetClusters);
uint32_t ReadBootSector(clCustomDriveCloneProcess* process);

constexpr uint32_t kCopyChunkBytes = 0x100000;
