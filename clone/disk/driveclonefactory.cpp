#include "clone/disk/driveclonefactory.h"

#include "clone/core/clonecontext.h"
#include "clone/fat/fatdriveclone.h"
#include "clone/ntfs/ntfsdriveclone.h"

bool ExFatCloneEnabled = false;

clCustomDriveClone* CreateDriveClone(clCustomDriveCloneProcess* process)
{
  if (process == nullptr || !process->sourceDrive || !process->targetDrive)
    return nullptr;
  const uint32_t error = CloneProcessReadBootData(process);
  if (error != 0) {
    LogCloneErrorCode("CloneProcessReadBootData fail", error);
    return nullptr;
  }
  // File-system strategies plug in here, one factory per kind. Until a kind's folder clone exists its
  // partitions are copied raw, sector by sector.
  switch (process->sourceDrive->fileSystemKind) {
  case FsFat12:
    return CreateFat12DriveClone(process);
  case FsFat16:
    return CreateFat16DriveClone(process);
  case FsFat32:
    return CreateFat32DriveClone(process);
  case FsNtfs:
    return CreateNtfsDriveClone(process);
  case FsExFat: // clxFatDriveFoldersClone while ExFatCloneEnabled; it is never on
    return CreateUnknownDriveClone(process);
  case FsUnknown:
    return CreateUnknownDriveClone(process);
  default:
    return nullptr;
  }
}
