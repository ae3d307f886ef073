#include "clone/disk/driveclonefactory.h"

#include "clone/core/clonecontext.h"
#include "clone/exfat/exfatdriveclone.h"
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
  // File-system strategies plug in here, one factory per kind; other kinds are copied raw, sector by sector.
  switch (process->sourceDrive->fileSystemKind) {
  case FsFat12:
    return CreateFat12DriveClone(process);
  case FsFat16:
    return CreateFat16DriveClone(process);
  case FsFat32:
    return CreateFat32DriveClone(process);
  case FsNtfs:
    return CreateNtfsDriveClone(process);
  case FsExFat: // the programs leave the switch off: exFAT is copied raw
    return ExFatCloneEnabled ? CreateExFatDriveClone(process) : CreateUnknownDriveClone(process);
  case FsUnknown:
    return CreateUnknownDriveClone(process);
  default:
    return nullptr;
  }
}
