/*
 * Turns a layout string into partition places and builds the clone plan from them. BuildClonePlan
 * lists the source's partitions, keeps or moves each one, lets TableForPlaces write the target's
 * table, then gives each partition a clone process. Each process gets a read-only source drive and
 * a writable target drive. Reads through the source drive are reported with their disk LBA.
 * MapSourceOffset looks up the process's partitions to map a source partition's byte offset to its
 * target offset.
 */
#include "cloneplan.h"

#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "clone/core/clonecontext.h"
#include "clone/core/partitionboot.h"
#include "clone/core/partitiontable.h"
#include "clone/disk/layoutplan.h"
#include "lib/base/lebytes.h"
#include "lib/base/multistring.h"

bool ParseLayout(const std::string& text, std::vector<PartitionPlace>* places)
{
  places->clear();
  size_t pos = 0;
  // Using <= lets an empty string or a trailing comma yield one empty item, which fails the colon
  // test and rejects the layout. After the last item, pos is size()+1 and the loop ends.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos)
      comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    PartitionPlace place;
    // "-" leaves the default place, which keeps the partition. For example, "2048:4096,-" moves
    // the first partition to sector 2048 with 4096 sectors and keeps the second.
    if (item != "-") {
      const size_t colon = item.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == item.size())
        return false;
      char* end = nullptr;
      place.start = strtoull(item.c_str(), &end, 10);
      // The start must end exactly at the colon, so "12x:5" is rejected.
      if (end != item.c_str() + colon)
        return false;
      place.sectors = strtoull(item.c_str() + colon + 1, &end, 10);
      // The sector count must use up the rest of the item and must not be zero.
      if (*end != 0 || place.sectors == 0)
        return false;
      place.keep = false;
    }
    places->push_back(place);
    pos = comma + 1;
  }
  return true;
}

namespace {

// The application's source drive: every sector read is passed on to the data hook with its disk LBA,
// so that the metadata image receives it.
class SourceDriveObject : public clDiskDriveObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override
  {
    const uint32_t error = clDiskDriveObject::ReadSectors(buffer, sector, count);
    // The read is reported only when it succeeds. The drive-relative sector is shifted by
    // startSector to give the disk LBA.
    if (error == 0)
      NotifySectorsRead(buffer, startSector + sector, count);
    return error;
  }
};

clDiskDriveObject* MakeDrive(clCustomDiskObject* disk, uint64_t start, uint64_t sectors, bool writable)
{
  // Only read-only drives get SourceDriveObject, so sector reports come from source reads alone.
  clDiskDriveObject* drive = writable ? new clDiskDriveObject : new SourceDriveObject;
  drive->disk = disk;
  drive->readable = true;
  drive->writable = writable;
  drive->startSector = start;
  drive->geometry.bytesPerSector = disk->bytesPerSector;
  drive->geometry.totalSectors = sectors;
  return drive;
}

// Stands in for the application's offset mapping: a byte offset of the source disk at which one
// of the copied partitions starts lands where that partition starts on the target.
class HarnessPartitionProcess : public clCustomDriveCloneProcess {
public:
  explicit HarnessPartitionProcess(clCustomDiskCloneProcess* owner) : owner_(owner) {}
  bool MapSourceOffset(uint64_t sourceOffset, uint64_t* targetOffset) override
  {
    for (const auto& p : owner_->partitions) {
      if (!p || !p->sourceDrive || !p->targetDrive)
        continue;
      const clCustomDriveObject& s = *p->sourceDrive;
      const clCustomDriveObject& t = *p->targetDrive;
      // This needs an exact match with a partition's start in bytes. Null entries are skipped,
      // since partitions may not all be filled yet while the plan is built.
      if (s.startSector * s.geometry.bytesPerSector == sourceOffset) {
        *targetOffset = t.startSector * t.geometry.bytesPerSector;
        return true;
      }
    }
    return false;
  }

private:
  clCustomDiskCloneProcess* owner_;
};

} // namespace

bool BuildClonePlan(clCustomDiskCloneProcess* process, const std::vector<PartitionPlace>& layout,
                    const std::vector<std::wstring>& excludes, std::string* reason)
{
  clCustomDiskObject* source = process->sourceDisk.get();
  clCustomDiskObject* target = process->targetDisk.get();
  const std::vector<SourceEntry> parts = ListPlannedEntries(*source);
  if (layout.size() > parts.size()) {
    *reason = "the layout names more partitions than the source has";
    return false;
  }
  const uint64_t ss = source->bytesPerSector;
  const uint64_t ts = target->bytesPerSector;

  // The places go through the application's planner, which writes the target's table.
  bool moved = false;
  std::vector<PlannedPartition> places(parts.size());
  for (size_t i = 0; i < parts.size(); i++) {
    // A partition the layout does not reach is kept in place.
    const PartitionPlace p = i < layout.size() ? layout[i] : PartitionPlace();
    PlannedPartition& place = places[i];
    place.entryIndex = parts[i].entryIndex;
    if (p.keep) {
      // A kept partition is converted to target sectors, with the start rounded down and the size
      // rounded up. For 512-byte source and 4096-byte target sectors, start 2048 becomes 256, and
      // 1001 sectors become (512512+4095)/4096 = 126.
      place.start = parts[i].startSector * ss / ts;
      place.size = (parts[i].sectorCount * ss + ts - 1) / ts;
    } else {
      place.start = p.start;
      place.size = p.sectors;
      moved = true;
    }
  }
  LayoutSource from;
  from.disk = source;
  from.systemDisk = source->systemDisk;
  LayoutTarget to;
  to.sectorCount = target->sectorCount;
  to.bytesPerSector = uint32_t(ts);
  // The moved flag tells the planner whether any partition left its own place.
  if (!TableForPlaces(from, to, places, moved, target)) {
    *reason = moved && source->tableStyle != TableStyleGpt
                  ? "a partition does not fit the target, or the moved partitions are out of order or leave no room "
                    "for the EBRs"
                  : "a partition does not fit the target";
    return false;
  }

  if (!AllocateDriveProcesses(process, uint32_t(parts.size()))) {
    *reason = "out of memory";
    return false;
  }
  for (size_t i = 0; i < parts.size(); i++) {
    auto* partition = new HarnessPartitionProcess(process);
    partition->sourceDrive.reset(MakeDrive(source, parts[i].startSector, parts[i].sectorCount, false));
    partition->targetDrive.reset(MakeDrive(target, places[i].start, places[i].size, true));
    partition->step.reset(new clStep);
    // The kind as the application's partition list knows it: from the boot sector or its backup, and
    // unknown (copied sector by sector) when neither can be read.
    clCustomDriveObject* drive = partition->sourceDrive.get();
    PartitionBootSector found;
    // The boot sector is searched through the source drive, so these reads are reported like any
    // other. Any nonzero result is reported as out of memory.
    if (FindPartitionBootSector([drive](void* buffer, uint64_t sector,
                                        uint32_t count) { return drive->ReadSectors(buffer, sector, count); },
                                parts[i].sectorCount, uint32_t(ss), &found) != 0) {
      *reason = "out of memory";
      return false;
    }
    drive->fileSystemKind = found.kind;
    // MultiStringAddW returns the list with the path added, and that list replaces the old one.
    for (const std::wstring& path : excludes)
      partition->exclusionList = MultiStringAddW(partition->exclusionList, path.c_str());
    // The partition is stored only once it is complete.
    process->partitions[i].reset(partition);
  }
  return true;
}
