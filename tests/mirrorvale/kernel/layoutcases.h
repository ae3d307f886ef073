#pragma once
// Source tables for the layout planner's cases: GPT and MBR tables in memory, and the planned
// partitions the kernel binds to them. Shared by the tables of cases here and in the native build.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "clone/core/diskobject.h"
#include "clone/core/partitiontable.h"
#include "clone/disk/layoutplan.h"
#include "lib/base/lebytes.h"

namespace layoutcases {

constexpr uint64_t kMiB = 2048;  // sectors of 512 bytes
constexpr uint64_t kAttrRequired = 0x8000000000000001ull;

// A source partition, in the source's sectors; kind 6 is FAT16 (an MBR entry of type 6), else 7.
struct Part {
  uint64_t start, size, minimumBytes;
  uint8_t kind;
  uint64_t gptAttributes;
};

inline void CounterGuid(uint8_t guid[16])
{
  static uint32_t n = 0;
  memset(guid, 0, 16);
  Set32(guid, ++n);
  guid[15] = 0x5A;
}

inline void FillGpt(clCustomDiskObject& d, uint32_t entries, const std::vector<Part>& parts, uint64_t sectors,
                    uint32_t sectorBytes = 512)
{
  d.bytesPerSector = sectorBytes;
  d.sectorCount = sectors;
  d.tableStyle = TableStyleGpt;
  d.tableEntryCount = entries;
  d.gptTable = GptTableBuffer(size_t(entries) * 128);
  uint8_t* h = d.gptTable.Primary();
  memcpy(h, "EFI PART", 8);
  Set32(h + gpt::kHeaderSize, 92);
  Set64(h + gpt::kMyLba, 1);
  Set64(h + gpt::kEntryLba, 2);
  Set32(h + gpt::kEntryCount, entries);
  Set32(h + gpt::kEntrySize, 128);
  memcpy(d.gptTable.Backup(), h, 512);
  for (size_t i = 0; i < parts.size(); i++) {
    uint8_t* e = d.gptTable.Entry(uint32_t(i));
    memset(e, 0x11 + int(i), 32);  // type and unique GUIDs
    Set64(e + gpt::kEntryStartingLba, parts[i].start);
    Set64(e + gpt::kEntryEndingLba, parts[i].start + parts[i].size - 1);
    Set64(e + 48, parts[i].gptAttributes);
    Set16(e + 56, uint16_t('A' + i));
  }
}

// MBR entries in chain order, groups of four per table sector, starts absolute.
inline void FillMbr(clCustomDiskObject& d, const std::vector<Part>& parts, uint64_t sectors,
                    uint32_t sectorBytes = 512)
{
  d.bytesPerSector = sectorBytes;
  d.sectorCount = sectors;
  d.tableStyle = TableStyleMbr;
  for (size_t i = 0; i < parts.size(); i++) {
    MbrPartitionEntry e{};
    e.bootFlag = i == 0 ? 0x80 : 0;
    e.type = parts[i].kind == 6 ? 0x06 : 0x07;
    e.startSector = uint32_t(parts[i].start);
    e.sectorCount = uint32_t(parts[i].size);
    d.mbrTable.push_back(e);
  }
  while (d.mbrTable.size() % 4)
    d.mbrTable.push_back(MbrPartitionEntry{});
  d.tableEntryCount = uint32_t(d.mbrTable.size());
}

// The partitions as the kernel binds them (all, or those of `indexes`): source places, minimums,
// and no minimum for a GPT partition with attribute bits.
inline std::vector<PlannedPartition> Planned(const std::vector<Part>& parts, const std::vector<uint32_t>& indexes = {})
{
  std::vector<PlannedPartition> out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (!indexes.empty() && std::find(indexes.begin(), indexes.end(), uint32_t(i)) == indexes.end())
      continue;
    PlannedPartition p;
    p.start = parts[i].start;
    p.size = parts[i].size;
    p.minimumBytes = parts[i].gptAttributes ? 0 : parts[i].minimumBytes;
    p.kind = parts[i].kind;
    p.entryIndex = uint32_t(i);
    out.push_back(p);
  }
  return out;
}

inline uint64_t RoundUp(uint64_t value, uint64_t grain) { return (value + grain - 1) / grain * grain; }

// Every placed partition starts on the first multiple of `grain` where it may: from `first`, and
// `gap` sectors behind the end of the one before.
inline void ExpectStartsOn(const std::vector<PlannedPartition>& parts, uint64_t first, uint64_t gap, uint64_t grain)
{
  uint64_t next = first;
  for (size_t i = 0; i < parts.size(); i++) {
    if (parts[i].start == 0)
      continue;
    EXPECT_EQ(parts[i].start, RoundUp(next, grain)) << "partition " << i;
    next = parts[i].start + parts[i].size + gap;
  }
}

}  // namespace layoutcases
