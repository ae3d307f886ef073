// The clone plan: source and target disk objects, one partition process per source partition the
// user left in, the target layout (layoutplan.h) and each partition's exclusion list.
#pragma once

#include <cstdint>

class clCloneSourceDisk;
class clCloneTargetDisk;
class clDiskCloneProcess;
class clFileDiskObject;

clCloneSourceDisk* CreateCloneSourceDisk();
clCloneTargetDisk* CreateCloneTargetDisk();
bool BuildDrivePlan(clDiskCloneProcess* process);
bool MapPartitionOffset(clDiskCloneProcess* process, uint64_t sourceOffset, uint64_t* targetOffset);
clFileDiskObject* OpenMetadataImage();
