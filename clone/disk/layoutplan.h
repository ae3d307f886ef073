// The target partition layout: every planned partition's new start and size on the target, scaled to
// the target's size, and the target's partition table (GPT, MBR with an EBR chain, or a new GPT for a
// large target). Pure arithmetic on the source table; the clone objects are bound elsewhere (by the
// application's clone kernel and by the clone harness).
#pragma once

#include <cstdint>
#include <vector>

#include "clone/core/diskobject.h"

// One partition that gets a clone process, in process order. Sizes in target sectors.
struct PlannedPartition {
  uint64_t start = 0;
  uint64_t size = 0;
  uint64_t minimumBytes = 0;  // 0: the partition keeps its size
  uint8_t kind = 0;           // FileSystemKind of the source partition
  uint32_t entryIndex = 0;    // its entry in the source table
};

// The source's table and the target's size. The table fields are those of the opened source disk.
struct LayoutSource {
  const clCustomDiskObject* disk = nullptr;
  bool systemDisk = false;
};

struct LayoutTarget {
  uint64_t sectorCount = 0;
  uint32_t bytesPerSector = 512;
};

// New unique GUIDs for a converted table; tests pass a counter.
typedef void (*NewGuidFunction)(uint8_t guid[16]);

// The partitions of the source table that are cloned, in table order: GPT entries with a first LBA,
// MBR entries with sectors that are no extended container or EBR link (IsMbrDataPartition; a
// superfloppy's one pseudo entry is one of them). Each with its entry index and source start.
struct SourceEntry {
  uint32_t entryIndex;
  uint64_t startSector;   // source sectors
  uint64_t sectorCount;
  uint64_t gptAttributes; // 0 for MBR
};
std::vector<SourceEntry> ListPlannedEntries(const clCustomDiskObject& source);

// Lays the partitions out and fills the target's table (style, entries, count). `parts` come bound at
// their source places (start and size converted to target sectors). A moved partition starts on a 1 MiB
// boundary where the target has room, else on 4 KiB, else packed. False when the layout does not fit
// (a partition of no sectors never does); the target's table is then left empty.
bool PlanTargetLayout(const LayoutSource& source, const LayoutTarget& target, std::vector<PlannedPartition>* parts,
                      clCustomDiskObject* table, NewGuidFunction newGuid);

// The target's table for partitions at places given from outside (the clone harness's layouts), in
// process order: the source's table as it is when no partition `moved`, else the table a rebuilt
// layout gets (as PlanTargetLayout writes it; an MBR source keeps MBR). False when a partition does not
// fit the target, or when moved MBR partitions are out of order or leave no room for the EBRs before
// the logical ones; the target's table is then left empty.
bool TableForPlaces(const LayoutSource& source, const LayoutTarget& target, const std::vector<PlannedPartition>& parts,
                    bool moved, clCustomDiskObject* table);

// Exposed for the tables of cases.
bool ScaleTargetPartitions(std::vector<PlannedPartition>* parts, uint32_t sectorBytes, uint64_t budget,
                           uint64_t total);
int FindMostSlackPartition(const std::vector<PlannedPartition>& parts, uint32_t sectorBytes);
bool LayoutFits(const std::vector<PlannedPartition>& parts, uint32_t sectorBytes, uint64_t limit);
// First usable sector of a GPT laid out after the source's header: its entry array's first sector
// plus the array's sectors on the target (34 for the usual 128 entries of 128 bytes on 512-byte
// sectors). `arraySectors` receives the array's sectors.
uint64_t GptFirstUsableSector(const clCustomDiskObject& source, uint32_t targetSectorBytes, uint64_t* arraySectors);
