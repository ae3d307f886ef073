/*
 * Adapts the partition clone process to the NtfsClonePartition interface that NtfsPartitionClone
 * drives; each override forwards to a process function or to the source or target drive.
 * CreateNtfsDriveClone checks the process, fills the source geometry from the boot sector and
 * derives the target geometry from it, then builds the clone object. Clone brackets one
 * NtfsPartitionClone run between starting and dropping the disk-order copy, and wipes the target's
 * boot sectors when that run fails. ReadAllMetadata only reads the boot data and the metadata.
 * Both end by resetting the process's working state.
 */
#include "clone/ntfs/ntfsdriveclone.h"

#include <cwchar>
#include <new>

#include "clone/boot/bootsector.h"
#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/exclusions.h"
#include "clone/core/sectorbuffer.h"
#include "clone/ntfs/ntfsclone.h"
#include "lib/base/heapblock.h"

namespace {

// The NTFS clone's view of the partition clone process.
class ProcessPartition : public NtfsClonePartition {
public:
  // Holds the process without owning it; the process must outlive this object, which the callers
  // below keep by making it a local.
  explicit ProcessPartition(clCustomDriveCloneProcess* process) : p_(process) {}

  const VolumeGeometry& SourceGeometry() override { return p_->sourceDrive->geometry; }
  const VolumeGeometry& TargetGeometry() override { return p_->targetDrive->geometry; }
  const uint8_t* SourceBootSector() override { return p_->bootSector.data(); }

  int ReadRunListSectors(const ClusterRunList* list, uint8_t* buffer, uint64_t firstSector,
                         uint32_t sectors) override
  {
    return int(::ReadRunListSectors(p_, list, buffer, firstSector, sectors));
  }
  int CopyClusterList(const ClusterRunList* source, const ClusterRunList* target) override
  {
    return int(::CopyClusterList(p_, source, target));
  }
  // Ends the disk-order copies planned during the walk; its code is the clone's to act on.
  int FinishCopies() override { return int(FinishDiskOrderCopy(p_)); }
  void SetCopyItem(uint64_t item) override { SetDiskOrderItem(p_, item); }
  std::vector<DiskOrderLoss> TakeCopyLosses() override { return TakeDiskOrderLosses(p_); }
  int CopiesFailure() override { return int(DiskOrderFailureCode(p_)); }
  int ReadTargetSectors(uint8_t* buffer, uint64_t sector, uint32_t count) override
  {
    return int(::ReadTargetSectors(p_, buffer, sector, count));
  }
  // Only while the copies are planned in disk order: a clone as met reads as met.
  void Prefetch(const std::vector<SectorExtent>& extents) override
  {
    if (p_->diskOrder)
      PrefetchSectors(p_, extents);
  }
  // A cluster before the target's data area has no target sector, and then nothing is dropped.
  void DropCopiesFrom(uint64_t cluster) override
  {
    uint64_t sector = 0;
    if (TargetSector(cluster, &sector))
      DropPlannedCopies(p_, sector);
  }
  int DropCopies(uint64_t cluster, uint64_t count) override
  {
    uint64_t sector = 0;
    // The cluster count becomes sectors: 3 clusters of 4096 bytes on 512-byte sectors drop 24
    // sectors. A cluster before the data area drops nothing and gives 0.
    return TargetSector(cluster, &sector) ? int(DropPlannedCopies(p_, sector, count * SectorsPerCluster())) : 0;
  }
  int WriteClusters(const uint8_t* buffer, uint64_t cluster, uint32_t clusters) override
  {
    return int(::WriteClusters(p_, buffer, cluster, clusters));
  }
  int WriteTargetSectors(const uint8_t* buffer, uint64_t sector, uint32_t count) override
  {
    return int(::WriteTargetSectors(p_, buffer, sector, count));
  }
  // The backup boot sector goes straight to the drive: it does not make the copy reach the end.
  int WriteLastSector(const uint8_t* buffer, uint64_t sector) override
  {
    // Writes exactly one sector.
    return int(p_->targetDrive->WriteSectors(buffer, sector, 1));
  }

  uint32_t TargetHeads() override { return p_->targetDrive->GetHeads(); }
  uint64_t TargetStartSector() override { return p_->targetDrive->startSector; }
  // Widening through uint8_t keeps a letter byte above 0x7F from sign-extending into a negative
  // wchar_t.
  wchar_t SourceDriveLetter() override { return wchar_t(uint8_t(p_->sourceDrive->driveLetter)); }
  // No process field carries a new label for the target.
  const char* NewVolumeLabel() override { return nullptr; }

  bool IsExcludedBuiltIn(const wchar_t* folderPath, const wchar_t* name, bool folder) override
  {
    // The folder flag picks which built-in exclusion list the name is checked against.
    return folder ? IsExcludedFolder(folderPath, name) : IsExcludedFile(folderPath, name);
  }
  bool IsExcludedByUser(const wchar_t* fullPath) override
  {
    // Without a user exclusion list, no path is excluded by the user.
    return p_->exclusionList && IsPathInList(p_->exclusionList, fullPath);
  }
  bool SelectFilePatcher(const wchar_t* path) override { return p_->SelectFilePatcher(path); }
  // The patcher chosen by SelectFilePatcher is taken and cleared first, so it applies to one
  // file's data at most. A size above UINT32_MAX, no patcher or a null result leave data and size
  // unchanged.
  void PatchFileData(std::vector<uint8_t>& data, uint64_t* size) override
  {
    CloneFilePatcher patcher = p_->filePatcher;
    p_->filePatcher = nullptr;
    if (!patcher || *size > UINT32_MAX)
      return;
    uint32_t newLength = 0;
    // The patcher's buffer is owned by the HeapBlock and released when it leaves scope; newLength
    // gives how many of its bytes are the new data.
    zerk::HeapBlock<uint8_t> replaced(patcher(p_, data.data(), uint32_t(*size), &newLength));
    if (!replaced)
      return;
    try {
      // The size is set only after the copy succeeds; on bad_alloc *size keeps its old value.
      data.assign(replaced.get(), replaced.get() + newLength);
      *size = newLength;
    } catch (const std::bad_alloc&) {
    }
  }

  bool FastMode() override { return GetCloneFastMode(); }
  bool Aborted() override { return IsCloneAborted(); }
  void AddBytesRead(uint64_t bytes) override
  {
    if (p_->step)
      p_->step->AddRead(bytes);
  }
  void AddBytesWritten(uint64_t bytes) override
  {
    if (p_->step)
      p_->step->AddWritten(bytes);
  }
  wchar_t* PathBuffer() override { return CloneSectorBuffer.currentPath; }
  void LogPathError(const wchar_t* path, const char* text, int code) override
  {
    wchar_t wide[256];
    // %hs widens the narrow text; text longer than 255 characters is cut off.
    swprintf(wide, sizeof(wide) / sizeof(wide[0]), L"%hs", text);
    LogClonePathErrorCode(path, wide, uint32_t(code));
  }
  void LogWarning(const char* text) override { LogCloneWarning(text); }

private:
  uint64_t SectorsPerCluster() const
  {
    const VolumeGeometry& g = p_->targetDrive->geometry;
    // Gives 0 for a geometry without a sector size, so DropCopies then drops no sectors.
    return g.bytesPerSector ? g.bytesPerCluster / g.bytesPerSector : 0;
  }
  // The target partition sector of a data cluster; false for one before the data area.
  bool TargetSector(uint64_t cluster, uint64_t* sector) const
  {
    const VolumeGeometry& g = p_->targetDrive->geometry;
    // Cluster 10 with first data cluster 2, 8 sectors per cluster and first data sector 100 maps
    // to sector 164.
    if (cluster < g.firstDataCluster)
      return false;
    *sector = (cluster - g.firstDataCluster) * SectorsPerCluster() + g.firstDataSector;
    return true;
  }

  clCustomDriveCloneProcess* p_;
};

} // namespace

// Both geometries are filled here, before the clone object exists. A failed allocation returns
// null, as a failed check does.
clCustomDriveClone* CreateNtfsDriveClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr || !process->sourceDrive || !process->targetDrive)
    return nullptr;
  VolumeGeometry& source = process->sourceDrive->geometry;
  VolumeGeometry& target = process->targetDrive->geometry;
  // The boot sector must hold at least kBootSectorBytes for ReadNtfsGeometry to read.
  if (source.totalSectors == 0 || process->bootSector.size() < kBootSectorBytes)
    return nullptr;
  if (!ReadNtfsGeometry(process->bootSector.data(), source))
    return nullptr;
  if (!BuildNtfsTargetGeometry(source, target, process->targetDrive->startSector))
    return nullptr;
  return new (std::nothrow) clNtfsDriveFoldersClone(process);
}

void clNtfsDriveFoldersClone::Clone()
{
  // Both BeforeClone and AllocPathBuffers must succeed for the clone to run; the cleanup after
  // this block runs either way.
  if (BeforeClone(process) && AllocPathBuffers()) {
    ProcessPartition partition(process);
    NtfsPartitionClone clone(partition);
    // The files' data is planned as the walk lays it out and read in disk order.
    DiskOrderFailure failure;
    failure.text = L"NTFS Clone File fail";
    // The copy is begun before the walk and dropped after it whatever code the clone returns.
    BeginDiskOrderCopy(process, failure);
    const int code = clone.Clone();
    DropDiskOrderCopy(process);
    // A copy that did not finish must not look like a volume: its boot sector and the backup
    // (a target that held NTFS before keeps one there) go. The clone writes its own boot sector last.
    if (code != 0) {
      // Zeroes the partition's first sector and, when there is more than one sector, its last,
      // where a backup boot sector sits.
      ClearTargetSectors(process, 0, 1);
      const uint64_t last = process->targetDrive->geometry.totalSectors;
      if (last > 1)
        ClearTargetSectors(process, last - 1, 1);
    }
  }
  AfterClone(process);
  process->ResetWorkingState();
  // The next run starts allocating target clusters from 0 again.
  process->nextTargetCluster = 0;
}

void clNtfsDriveFoldersClone::ReadAllMetadata()
{
  // Reads the boot data itself, since no BeforeClone runs here, and plans no copies.
  if (AllocPathBuffers() && CloneProcessReadBootData(process) == 0) {
    ProcessPartition partition(process);
    NtfsPartitionClone clone(partition);
    clone.ReadAllMetadata();
  }
  process->ResetWorkingState();
}
