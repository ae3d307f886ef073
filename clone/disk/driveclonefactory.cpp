#include "clone/disk/driveclonefactory.h"

#include <string>

#include "clone/core/clonecontext.h"
#include "clone/exfat/exfatdriveclone.h"
#include "clone/fat/fatdriveclone.h"
#include "clone/ntfs/ntfsdriveclone.h"

bool ExFatCloneEnabled = false;

namespace {

using LayoutFactory = clCustomDriveClone* (*)(clCustomDriveCloneProcess* process, std::string* noLayout);

// A FAT or exFAT file system that cannot be laid out afresh on its target partition (its sectors are
// not the disk's, no layout fits the partition, or the layout may not hold the data), while the
// partition could take the source's sectors as they are, is copied as they are: as a partition
// without a file system of ours, and never at the cost of the whole disk. Decided here, before the
// clone writes anything, for the application and the clone harness alike.
clCustomDriveClone* CreateLaidOutOrRaw(clCustomDriveCloneProcess* process, LayoutFactory factory, const char* name)
{
  clCustomDriveObject& source = *process->sourceDrive;
  clCustomDriveObject& target = *process->targetDrive;
  const uint64_t sourceBytes = source.geometry.totalSectors * source.geometry.bytesPerSector;
  const uint64_t targetBytes = target.geometry.totalSectors * target.geometry.bytesPerSector;
  const bool rawFits = targetBytes >= sourceBytes;
  const VolumeGeometry sourceGeometry = source.geometry, targetGeometry = target.geometry;
  const uint32_t sourceHighest = source.highestCluster, targetHighest = target.highestCluster;
  const FileSystemKind targetKind = target.fileSystemKind;
  std::string noLayout;
  clCustomDriveClone* strategy = factory(process, rawFits ? &noLayout : nullptr);
  if (strategy != nullptr || noLayout.empty())
    return strategy;
  source.geometry = sourceGeometry;
  target.geometry = targetGeometry;
  source.highestCluster = sourceHighest;
  target.highestCluster = targetHighest;
  target.fileSystemKind = targetKind;
  LogCloneWarning((std::string(name) + " " + noLayout + ", copied sector by sector").c_str());
  return CreateUnknownDriveClone(process);
}

} // namespace

clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr || !process->sourceDrive || !process->targetDrive)
    return nullptr;
  const uint32_t error = CloneProcessReadBootData(process);
  if (error != 0) {
    LogCloneErrorCode("CloneProcessReadBootData fail", error);
    return nullptr;
  }
  // File-system strategies plug in here, one factory per kind; other kinds are copied raw, sector by sector.
  switch (process->sourceDrive->fileSystemKind) {
  case FsFat12:
    return CreateLaidOutOrRaw(process, CreateFat12DriveClone, "FAT12");
  case FsFat16:
    return CreateLaidOutOrRaw(process, CreateFat16DriveClone, "FAT16");
  case FsFat32:
    return CreateLaidOutOrRaw(process, CreateFat32DriveClone, "FAT32");
  case FsNtfs:
    return CreateNtfsDriveClone(process);
  case FsExFat: // the programs leave the switch off: exFAT is copied raw
    return ExFatCloneEnabled ? CreateLaidOutOrRaw(process, CreateExFatDriveClone, "XFAT")
                             : CreateUnknownDriveClone(process);
  case FsUnknown:
    return CreateUnknownDriveClone(process);
  default:
    return nullptr;
  }
}
