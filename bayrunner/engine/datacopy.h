// File data copied bay to bay by the dock's hardware copy, in pieces of at most 8 MiB, with the
// holes of a sparse NTFS source written as zeros on a FAT target.
#pragma once

#include <cstdint>

#include "bayrunner/engine/copyengine.h"

int CopyFromFatSource(CopyDrive* source, CopyDrive* target, CopyRecord* record);
int CopyFromNtfsSource(CopyDrive* source, CopyDrive* target, CopyRecord* record);
int CopyVolumeRange(CopyDrive* source, uint64_t sourceOffset, CopyDrive* target, uint64_t targetOffset, uint64_t length,
                    CopyRecord* record);
int ZeroVolumeRange(CopyDrive* target, uint64_t offset, uint64_t length, CopyRecord* record);
