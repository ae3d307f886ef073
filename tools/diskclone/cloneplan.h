#pragma once
// The clone harness's stand-in for the application's target layout: the target keeps the source's
// table style and entries, each partition either at its own place or where the layout puts it, and one
// partition clone process per source partition.

#include <cstdint>
#include <string>
#include <vector>

#include "clone/disk/diskclone.h"

struct PartitionPlace {
  bool keep = true;     // same byte offset and size as on the source
  uint64_t start = 0;   // target sectors
  uint64_t sectors = 0;
};

// One source partition as the table lists it.
struct SourcePartition {
  uint32_t tableIndex; // MBR entry index, GPT entry index, or 0 for a superfloppy
  uint64_t start;
  uint64_t sectors;
};

std::vector<SourcePartition> ListSourcePartitions(const clCustomDiskObject& disk);

// Parses "START:SECTORS,-,..." into places; false on a malformed item.
bool ParseLayout(const std::string& text, std::vector<PartitionPlace>* places);

// The process must hold both disks, the source's table read. Fills the target's table and the partition
// processes. False with a reason when the layout cannot be represented.
bool BuildClonePlan(clCustomDiskCloneProcess* process, const std::vector<PartitionPlace>& layout,
                    const std::vector<std::wstring>& excludes, std::string* reason);
