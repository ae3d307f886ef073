// Partition tables: MBR with its EBR chain, and GPT, read from a disk in memory; and the target
// layout planner over whatever table they hold.
#include <algorithm>
#include <cstring>

#include "clone/core/crc32.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/partitionread.h"
#include "clone/core/partitiontable.h"
#include "clone/disk/layoutplan.h"
#include "clone/fat/fatformat.h"
#include "lib/base/lebytes.h"
#include "randominput.h"

namespace {

constexpr uint64_t kDiskSectors = 4096;

// The input is the disk's first sectors; the rest of the disk reads as zeros.
class InputDisk : public clCustomDiskObject {
 public:
  InputDisk(const uint8_t* data, size_t size) : data_(data), size_(size) {
    readable = true;
    bytesPerSector = 512;
    sectorCount = kDiskSectors;
  }
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override {
    *error = 0;
    if (offset >= sectorCount * bytesPerSector || length > sectorCount * bytesPerSector - offset) {
      *error = 27;
      return 0;
    }
    memset(buffer, 0, length);
    if (offset < size_) memcpy(buffer, data_ + offset, size_t(std::min<uint64_t>(length, size_ - offset)));
    return length;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

void PutEntry(uint8_t* sector, int index, uint8_t type, uint32_t start, uint32_t count) {
  uint8_t* e = sector + kMbrEntriesOffset + 16 * index;
  e[4] = type;
  Set32(e + 8, start);
  Set32(e + 12, count);
}

void Sign(uint8_t* sector) {
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// MBR: one primary and an extended partition with a chain of EBRs, one logical each; the
// input covers the sectors up to the last EBR.
Bytes MakeMbr(Rng& rng) {
  if (rng.OneIn(4)) {  // no table: a superfloppy, its boot sector at sector 0
    Bytes disk(512, 0);
    FormatFat12BootSector(disk.data(), 512, 0, kDiskSectors * 512);
    return disk;
  }
  const uint32_t logicals = 1 + uint32_t(rng.Below(4));
  Bytes disk(size_t(64 + 64 * logicals) * 512, 0);
  PutEntry(&disk[0], 0, 0x07, 2048, 1024);
  PutEntry(&disk[0], 1, rng.OneIn(2) ? 0x05 : 0x0F, 64, 64 * logicals + 64);
  Set32(&disk[kMbrSignatureOffset], 0x12345678);
  Sign(&disk[0]);
  for (uint32_t i = 0; i < logicals; ++i) {
    uint8_t* ebr = &disk[size_t(64 + 64 * i) * 512];
    PutEntry(ebr, 0, 0x0C, 8, 32);
    if (i + 1 < logicals) PutEntry(ebr, 1, 0x05, 64 * (i + 1), 64);
    Sign(ebr);
  }
  return disk;
}

// GPT: protective MBR, header at 1, entry array from 2, and the backup header at the end of the
// input's sectors (the header names it).
Bytes MakeGpt(Rng& rng) {
  const uint32_t entries = 4 + uint32_t(rng.Below(2)) * 124;
  const uint32_t arraySectors = (entries * 128 + 511) / 512;
  const uint64_t backup = 2 + 2 * arraySectors + rng.Below(64);
  Bytes disk(size_t(backup + 1) * 512, 0);
  PutEntry(&disk[0], 0, kProtectiveType, 1, 0xFFFFFFFF);
  Sign(&disk[0]);
  uint8_t* array = &disk[1024];
  for (uint32_t i = 0; i < 3; ++i) {
    uint8_t* e = array + 128 * i;
    for (int k = 0; k < 16; ++k) e[k] = uint8_t(0x11 * (k + 1));
    Set64(e + gpt::kEntryStartingLba, 64 + 32 * i);
    Set64(e + gpt::kEntryEndingLba, 64 + 32 * i + 31);
  }
  for (int copy = 0; copy < 2; ++copy) {
    uint8_t* h = &disk[copy == 0 ? 512 : size_t(backup) * 512];
    memcpy(h, "EFI PART", 8);
    Set32(h + 8, 0x00010000);
    Set32(h + gpt::kHeaderSize, 92);
    Set64(h + gpt::kMyLba, copy == 0 ? 1 : backup);
    Set64(h + gpt::kAlternateLba, copy == 0 ? backup : 1);
    // The backup array lies just before the backup header.
    Set64(h + gpt::kFirstUsableLba, 2 + arraySectors);
    Set64(h + gpt::kLastUsableLba, backup - arraySectors - 1);
    Set64(h + gpt::kEntryLba, 2);
    Set32(h + gpt::kEntryCount, entries);
    Set32(h + gpt::kEntrySize, 128);
    Set32(h + gpt::kEntryArrayCrc, GptCrc32(array, size_t(entries) * 128));
    StampGptHeaderCrc(h);
  }
  memcpy(&disk[size_t(backup - arraySectors) * 512], array, size_t(entries) * 128);
  return disk;
}

void ParseDisk(uint8_t* data, size_t size, Rng&) {
  InputDisk disk(data, size);
  ReadPartitionTable(&disk);
  ReadDiskSignature(&disk);
  NotifyPartitionTables(&disk);
  if (disk.tableStyle == TableStyleGpt)
    for (uint32_t i = 0; i < disk.gptTable.EntryCount(); ++i) {
      const uint8_t* e = disk.gptTable.Entry(i);
      if (e) IsGptEntryUsed(e);
    }
}

Bytes MakeTable(Rng& rng) { return rng.OneIn(2) ? MakeMbr(rng) : MakeGpt(rng); }

void CounterGuid(uint8_t guid[16]) {
  static uint32_t n = 0;
  memset(guid, 0, 16);
  Set32(guid, ++n);
}

// The data partitions of a table the planner wrote, as (start, sectors), in table order.
std::vector<std::pair<uint64_t, uint64_t>> TableEntries(const clCustomDiskObject& table) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (table.tableStyle == TableStyleMbr) {
    for (const MbrPartitionEntry& e : table.mbrTable)
      if (IsMbrDataPartition(e)) out.push_back({e.startSector, e.sectorCount});
  } else if (table.tableStyle == TableStyleGpt) {
    for (uint32_t i = 0; i < table.gptTable.EntryCount(); ++i) {
      const uint8_t* e = table.gptTable.Entry(i);
      if (e == nullptr) break;
      const uint64_t first = Get64(e + gpt::kEntryStartingLba), last = Get64(e + gpt::kEntryEndingLba);
      // An entry that ends before it starts (a damaged source's, kept) holds no partition.
      if (first != 0 && last >= first) out.push_back({first, last - first + 1});
    }
  }
  return out;
}

// Every partition the planner places has sectors and lies inside the target; the table it writes
// holds one entry for each, with its start and size. A table in the source's own sectors (the
// source's table kept, on a target of another sector size) is only counted.
void ExpectPlaced(const std::vector<PlannedPartition>& parts, const clCustomDiskObject& table,
                  const LayoutTarget& target, uint32_t sourceSectorBytes) {
  std::vector<std::pair<uint64_t, uint64_t>> placed;
  for (const PlannedPartition& p : parts) {
    if (p.start == 0) continue;
    EXPECT_NE(p.size, 0u) << "a partition of no sectors counted as placed at " << p.start;
    EXPECT_LE(p.start + p.size, target.sectorCount);
    placed.push_back({p.start, p.size});
  }
  std::vector<std::pair<uint64_t, uint64_t>> entries = TableEntries(table);
  if (target.bytesPerSector != sourceSectorBytes) {
    EXPECT_GE(entries.size(), placed.size());
    return;
  }
  std::sort(placed.begin(), placed.end());
  std::sort(entries.begin(), entries.end());
  if (table.tableStyle != TableStyleMbr && table.tableStyle != TableStyleGpt) return;
  for (const auto& place : placed) {
    EXPECT_TRUE(std::binary_search(entries.begin(), entries.end(), place))
        << "no entry for the partition at " << place.first << " of " << place.second << " sectors";
  }
}

// A layout the planner moved (on a target of the source's sector size): every partition at least
// its minimum, a kept one at its size, in process order without overlap, from the first usable sector
// to the last (GPT: the entry array and backup header stay clear; MBR: 4096 first, an EBR's 2048
// sectors before each further one).
void ExpectMovedLayout(const std::vector<PlannedPartition>& before, const std::vector<PlannedPartition>& after,
                       const clCustomDiskObject& source, const clCustomDiskObject& table, const LayoutTarget& target) {
  bool moved = false;
  for (size_t i = 0; i < after.size(); ++i)
    moved = moved || after[i].start != before[i].start || after[i].size != before[i].size;
  if (!moved || target.bytesPerSector != 512) return;
  uint64_t first = 4096, gap = 2048, limit = std::min<uint64_t>(target.sectorCount, 0xFFFFFFFFull);
  if (table.tableStyle == TableStyleGpt) {
    uint64_t arraySectors = 0;
    first = source.tableStyle == TableStyleGpt ? GptFirstUsableSector(source, 512, &arraySectors) : 34;
    // A partition may end on the last usable sector, the one before the backup entry array.
    limit = target.sectorCount - (source.tableStyle == TableStyleGpt ? arraySectors + 1 : 33);
    gap = 0;
  }
  uint64_t next = first;
  for (size_t i = 0; i < after.size(); ++i) {
    const PlannedPartition& p = after[i];
    if (p.start == 0) continue;
    EXPECT_GE(p.start, next) << "partition " << i << " overlaps the one before or the table";
    EXPECT_LE(p.start + p.size, limit) << "partition " << i << " runs into the table at the end";
    EXPECT_GE(p.size * 512, p.minimumBytes) << "partition " << i << " below its minimum";
    if (p.minimumBytes == 0) {
      EXPECT_EQ(p.size, before[i].size) << "partition " << i << " kept its size";
    }
    next = p.start + p.size + gap;
  }
}

// The source's partitions with random minimums and kinds, planned for targets of random sizes and
// sector sizes as the application binds them (start and size rounded down to target sectors), then
// placed where they were as the clone harness places them (the size rounded up, so that every
// source byte has its target sector).
void PlanDisk(uint8_t* data, size_t size, Rng& rng) {
  InputDisk disk(data, size);
  ReadPartitionTable(&disk);
  const std::vector<SourceEntry> entries = ListPlannedEntries(disk);
  for (int round = 0; round < 4; ++round) {
    LayoutTarget target;
    target.bytesPerSector = rng.OneIn(4) ? 4096 : 512;
    target.sectorCount = rng.OneIn(8) ? (uint64_t(1) << 32) + rng.Below(1 << 20) : rng.Below(kDiskSectors * 8);
    const uint64_t ts = target.bytesPerSector;
    LayoutSource source;
    source.disk = &disk;
    source.systemDisk = rng.OneIn(2);
    std::vector<PlannedPartition> bound, kept;
    for (const SourceEntry& e : entries) {
      PlannedPartition p;
      p.start = e.startSector * 512 / ts;
      p.size = e.sectorCount * 512 / ts;
      p.minimumBytes = rng.OneIn(3) ? 0 : rng.Below(e.sectorCount * 512 + 1);
      p.kind = rng.OneIn(5) ? uint8_t(FsUnknown) : uint8_t(FsNtfs);
      p.entryIndex = e.entryIndex;
      bound.push_back(p);
      p.size = (e.sectorCount * 512 + ts - 1) / ts;
      kept.push_back(p);
    }
    clCustomDiskObject table;
    const std::vector<PlannedPartition> asBound = bound;
    if (PlanTargetLayout(source, target, &bound, &table, CounterGuid)) {
      ExpectPlaced(bound, table, target, 512);
      ExpectMovedLayout(asBound, bound, disk, table, target);
    }
    if (TableForPlaces(source, target, kept, rng.OneIn(2), &table)) ExpectPlaced(kept, table, target, 512);
  }
}

}  // namespace

RANDOM_INPUT_TARGET(MbrAndEbrChain, MakeMbr, ParseDisk);
RANDOM_INPUT_TARGET(Gpt, MakeGpt, ParseDisk);
RANDOM_INPUT_TARGET(TargetLayoutPlan, MakeTable, PlanDisk);
