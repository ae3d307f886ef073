#pragma once
// The clone harness's plan: each partition the application's planner clones either at its own place or
// where the layout puts it, the target's table written by that planner (the source's table when no
// partition moves), and one partition clone process per partition.

#include <cstdint>
#include <string>
#include <vector>

#include "clone/disk/diskclone.h"

struct PartitionPlace {
  bool keep = true;     // same byte offset and size as on the source
  uint64_t start = 0;   // target sectors
  uint64_t sectors = 0;
};

// Parses "START:SECTORS,-,..." into places; false on a malformed item.
bool ParseLayout(const std::string& text, std::vector<PartitionPlace>* places);

// The process must hold both disks, the source's table read. Fills the target's table and the partition
// processes. False with a reason when the layout cannot be represented.
bool BuildClonePlan(clCustomDiskCloneProcess* process, const std::vector<PartitionPlace>& layout,
                    const std::vector<std::wstring>& excludes, std::string* reason);
