#pragma once
// Reading a disk's partition table into its disk object, and the walk that feeds every table sector of a
// source to the metadata image.

#include <cstdint>

#include "clone/core/diskobject.h"

// Fills table style, entry count and table of the disk. An unreadable or inconsistent table yields
// style 0 or ends the EBR chain at the last good sector; nothing is logged but a superfloppy too large
// for its pseudo entry.
void ReadPartitionTable(clCustomDiskObject* disk);
// The u32 at byte 440 of sector 0; 0 after an error (logged).
uint32_t ReadDiskSignature(clCustomDiskObject* disk);
// Reads into the engine's shared sector buffer and passes the sectors to the data hook.
uint32_t ReadSectorsNotify(clCustomDiskObject* disk, uint64_t sector, uint32_t count);
void NotifyPartitionTables(clCustomDiskObject* disk);

// The longest EBR chain followed. A chain that comes back to a sector it has visited ends there.
constexpr uint32_t kMaxTableSectors = 1024;
