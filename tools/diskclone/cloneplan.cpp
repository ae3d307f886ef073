#include "cloneplan.h"

#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "clone/core/clonecontext.h"
#include "clone/core/partitiontable.h"
#include "lib/base/lebytes.h"
#include "lib/base/multistring.h"

std::vector<SourcePartition> ListSourcePartitions(const clCustomDiskObject& disk)
{
  std::vector<SourcePartition> parts;
  if (disk.tableStyle == TableStyleGpt) {
    for (uint32_t i = 0; i < disk.gptTable.EntryCount(); i++) {
      const uint8_t* e = disk.gptTable.Entry(i);
      if (e == nullptr || !IsGptEntryUsed(e))
        continue;
      const uint64_t first = Get64(e + gpt::kEntryStartingLba);
      const uint64_t last = Get64(e + gpt::kEntryEndingLba);
      if (last >= first)
        parts.push_back({i, first, last - first + 1});
    }
    return parts;
  }
  for (uint32_t i = 0; i < disk.mbrTable.size(); i++) {
    const MbrPartitionEntry& e = disk.mbrTable[i];
    if (disk.tableStyle == TableStyleNone ? e.sectorCount != 0 : IsMbrDataPartition(e))
      parts.push_back({i, e.startSector, e.sectorCount});
  }
  return parts;
}

bool ParseLayout(const std::string& text, std::vector<PartitionPlace>* places)
{
  places->clear();
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos)
      comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    PartitionPlace place;
    if (item != "-") {
      const size_t colon = item.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == item.size())
        return false;
      char* end = nullptr;
      place.start = strtoull(item.c_str(), &end, 10);
      if (end != item.c_str() + colon)
        return false;
      place.sectors = strtoull(item.c_str() + colon + 1, &end, 10);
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
    if (error == 0)
      NotifySectorsRead(buffer, startSector + sector, count);
    return error;
  }
};

clDiskDriveObject* MakeDrive(clCustomDiskObject* disk, uint64_t start, uint64_t sectors, bool writable)
{
  clDiskDriveObject* drive = writable ? new clDiskDriveObject : new SourceDriveObject;
  drive->disk = disk;
  drive->readable = true;
  drive->writable = writable;
  drive->startSector = start;
  drive->geometry.bytesPerSector = disk->bytesPerSector;
  drive->geometry.totalSectors = sectors;
  return drive;
}

// Logical partitions moved by the layout take their EBRs along, at the same distance before them; the
// links and the extended container follow.
bool RelinkExtended(std::vector<MbrPartitionEntry>& table, const std::vector<MbrPartitionEntry>& source,
                    std::string* reason)
{
  const int container = FirstExtendedIndex(table.data());
  if (container < 0 || table.size() <= 4)
    return true;
  uint64_t firstEbr = 0;
  uint64_t end = 0;
  for (size_t group = 1; group * 4 < table.size(); group++) {
    // This EBR's place on the source: the link of the previous group.
    const MbrPartitionEntry* link = nullptr;
    size_t linkIndex = 0;
    for (size_t i = (group - 1) * 4; i < group * 4; i++)
      if (IsExtendedType(source[i].type) && source[i].sectorCount != 0) {
        link = &source[i];
        linkIndex = i;
        break;
      }
    if (link == nullptr)
      break;
    size_t dataIndex = SIZE_MAX;
    for (size_t i = group * 4; i < group * 4 + 4; i++)
      if (IsMbrDataPartition(source[i])) {
        dataIndex = i;
        break;
      }
    if (dataIndex == SIZE_MAX)
      break;
    const uint64_t gap = uint64_t(source[dataIndex].startSector) - link->startSector;
    if (table[dataIndex].startSector < gap) {
      *reason = "a logical partition leaves no room for its EBR";
      return false;
    }
    const uint64_t ebr = table[dataIndex].startSector - gap;
    const uint64_t dataEnd = uint64_t(table[dataIndex].startSector) + table[dataIndex].sectorCount;
    if (group == 1) {
      firstEbr = ebr;
    } else {
      table[linkIndex].startSector = uint32_t(ebr);
      table[linkIndex].sectorCount = uint32_t(dataEnd - ebr);
    }
    end = std::max(end, dataEnd);
  }
  if (firstEbr != 0) {
    table[container].startSector = uint32_t(firstEbr);
    table[container].sectorCount = uint32_t(end - firstEbr);
  }
  return true;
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
  const std::vector<SourcePartition> parts = ListSourcePartitions(*source);
  if (layout.size() > parts.size()) {
    *reason = "the layout names more partitions than the source has";
    return false;
  }
  const uint64_t ss = source->bytesPerSector;
  const uint64_t ts = target->bytesPerSector;

  target->tableStyle = source->tableStyle;
  target->mbrTable = source->mbrTable;
  target->tableEntryCount = source->tableEntryCount;
  target->gptTable = source->gptTable;

  bool logicalMoved = false;
  std::vector<PartitionPlace> places(parts.size());
  for (size_t i = 0; i < parts.size(); i++) {
    PartitionPlace p = i < layout.size() ? layout[i] : PartitionPlace();
    if (p.keep) {
      p.start = parts[i].start * ss / ts;
      p.sectors = (parts[i].sectors * ss + ts - 1) / ts;
    } else if (parts[i].tableIndex >= 4 && source->tableStyle == TableStyleMbr) {
      logicalMoved = true;
    }
    if (p.start + p.sectors > target->sectorCount) {
      *reason = "a partition does not fit the target";
      return false;
    }
    places[i] = p;
    const uint32_t index = parts[i].tableIndex;
    if (source->tableStyle == TableStyleGpt) {
      uint8_t* e = target->gptTable.Entry(index);
      Set64(e + gpt::kEntryStartingLba, p.start);
      Set64(e + gpt::kEntryEndingLba, p.start + p.sectors - 1);
    } else {
      if (p.start > UINT32_MAX || p.sectors > UINT32_MAX) {
        *reason = "a partition lies beyond what an MBR entry can hold";
        return false;
      }
      target->mbrTable[index].startSector = uint32_t(p.start);
      target->mbrTable[index].sectorCount = uint32_t(p.sectors);
    }
  }
  if (logicalMoved && !RelinkExtended(target->mbrTable, source->mbrTable, reason))
    return false;

  if (!AllocateDriveProcesses(process, uint32_t(parts.size()))) {
    *reason = "out of memory";
    return false;
  }
  for (size_t i = 0; i < parts.size(); i++) {
    auto* partition = new HarnessPartitionProcess(process);
    partition->sourceDrive.reset(MakeDrive(source, parts[i].start, parts[i].sectors, false));
    partition->targetDrive.reset(MakeDrive(target, places[i].start, places[i].sectors, true));
    partition->step.reset(new clStep);
    // The application knows each partition's kind from its partition list; here it is read at once.
    std::vector<uint8_t> boot(source->bytesPerSector);
    if (partition->sourceDrive->ReadSectors(boot.data(), 0, 1) == 0)
      partition->sourceDrive->fileSystemKind = BootSectorFileSystemKind(boot.data(), boot.size());
    for (const std::wstring& path : excludes)
      partition->exclusionList = MultiStringAddW(partition->exclusionList, path.c_str());
    process->partitions[i].reset(partition);
  }
  return true;
}
