// The NTFS strategy of the partition clone process: a file-system-aware copy onto a target
// partition of any size that holds the used data.
#pragma once

#include "clone/core/driveclone.h"

class clNtfsDriveFoldersClone : public clCustomDriveClone {
public:
  using clCustomDriveClone::clCustomDriveClone;
  void Clone() override;
  void ReadAllMetadata() override;
};

// Fills both geometries (the target's from its partition size); null when the process lacks a
// drive, the source has no sectors or its boot sector gives no NTFS layout.
clCustomDriveClone* CreateNtfsDriveClone(clCustomDriveCloneProcess* process);
