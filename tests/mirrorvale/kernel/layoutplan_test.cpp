// The target layout planner as tables of cases (source table, kinds, minimums, target size ->
// entries), and the GPT of two targets of different sizes as the clone target writes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/clonestep.h"
#include "clone/core/crc32.h"
#include "clone/disk/diskclone.h"
#include "clone/disk/layoutplan.h"
#include "layoutcases.h"
#include "lib/base/lebytes.h"
#include "lib/base/multistring.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/cloneobjects.h"
#include "testsupport.h"

namespace {

using namespace layoutcases;

// A system-like GPT source: EFI (FAT32), data (NTFS), recovery (attribute bits), exchange (exFAT,
// whose minimum is its length).
const std::vector<Part> kSystemLike = {
    {2048, 34 * kMiB, 8 << 20, 12, 0},
    {71680, 48 * kMiB, 10 << 20, 7, 0},
    {169984, 12 * kMiB, 12 << 20, 7, kAttrRequired},
    {194560, 20 * kMiB, 20 << 20, 13, 0},
};

TEST(LayoutPlan, GptTargetsScaleAroundFixedPartitions)
{
  struct Case {
    const char* name;
    uint32_t entries;
    uint64_t targetSectors;
    uint64_t firstUsable;
  } cases[] = {
      {"smaller target", 128, 110 * kMiB, 34},
      {"larger target", 128, 200 * kMiB, 34},
      {"256 entries: the array ends at sector 66", 256, 110 * kMiB, 66},
      {"256 entries, larger", 256, 300 * kMiB, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clCustomDiskObject source;
    FillGpt(source, c.entries, kSystemLike, 128 * kMiB);
    std::vector<PlannedPartition> parts = Planned(kSystemLike);
    clCustomDiskObject table;
    ASSERT_TRUE(PlanTargetLayout({&source, false}, {c.targetSectors, 512}, &parts, &table, CounterGuid));
    ExpectStartsOn(parts, c.firstUsable, 0, kMiB);
    const uint64_t arraySectors = c.entries * 128 / 512;
    // The last partition may end on the last usable sector, the one before the backup array.
    EXPECT_LE(parts.back().start + parts.back().size, c.targetSectors - arraySectors - 1);
    EXPECT_EQ(parts[2].size, 12 * kMiB) << "recovery keeps its size";
    if (c.targetSectors < 128 * kMiB)
      EXPECT_EQ(parts[3].size, 20 * kMiB) << "exFAT cannot shrink below its length";
    else
      EXPECT_GT(parts[3].size, 20 * kMiB) << "on a larger target every scalable partition grows";
    EXPECT_GE(parts[0].size * 512, uint64_t(8 << 20));
    EXPECT_GE(parts[1].size * 512, uint64_t(10 << 20));
    ASSERT_EQ(table.tableStyle, TableStyleGpt);
    EXPECT_EQ(table.tableEntryCount, c.entries);
    EXPECT_EQ(table.gptTable.Bytes(), source.gptTable.Bytes());
    for (uint32_t i = 0; i < 4; i++) {
      const uint8_t* e = table.gptTable.Entry(i);
      EXPECT_EQ(memcmp(e, source.gptTable.Entry(i), 32), 0) << "type and unique GUID of entry " << i;
      EXPECT_EQ(Get64(e + 48), kSystemLike[i].gptAttributes);
      EXPECT_EQ(Get64(e + gpt::kEntryStartingLba), parts[i].start);
      EXPECT_EQ(Get64(e + gpt::kEntryEndingLba), parts[i].start + parts[i].size - 1);
    }
    EXPECT_EQ(Get64(table.gptTable.Entry(4) + gpt::kEntryStartingLba), 0u);
  }
}

TEST(LayoutPlan, KeptSizesAndFailures)
{
  // Unknown file system: keeps its size while the NTFS partition scales.
  {
    const std::vector<Part> src = {{2048, 60 * kMiB, 4 << 20, 7, 0}, {2048 + 60 * kMiB, 30 * kMiB, 1 << 20, 255, 0}};
    clCustomDiskObject source;
    FillGpt(source, 128, src, 100 * kMiB);
    std::vector<PlannedPartition> parts = Planned(src);
    clCustomDiskObject table;
    ASSERT_TRUE(PlanTargetLayout({&source, false}, {70 * kMiB, 512}, &parts, &table, CounterGuid));
    EXPECT_EQ(parts[1].size, 30 * kMiB);
    EXPECT_LT(parts[0].size, 60 * kMiB);
  }
  // Too little room once every partition is at its minimum: no plan and no table.
  {
    const std::vector<Part> src = {{2048, 60 * kMiB, 50 << 20, 7, 0}, {2048 + 60 * kMiB, 30 * kMiB, 25 << 20, 7, 0}};
    for (bool gptSource : {true, false}) {
      SCOPED_TRACE(gptSource ? "GPT" : "MBR");
      clCustomDiskObject source;
      if (gptSource)
        FillGpt(source, 128, src, 100 * kMiB);
      else
        FillMbr(source, src, 100 * kMiB);
      std::vector<PlannedPartition> parts = Planned(src);
      clCustomDiskObject table;
      EXPECT_FALSE(PlanTargetLayout({&source, false}, {70 * kMiB, 512}, &parts, &table, CounterGuid));
      EXPECT_EQ(table.tableStyle, TableStyleNone);
      EXPECT_TRUE(table.mbrTable.empty());
      EXPECT_TRUE(table.gptTable.Empty());
    }
  }
  // Fixed partitions only (attribute bits): a byte copy of the source table when they fit, else none.
  {
    const std::vector<Part> src = {{2048, 20 * kMiB, 0, 7, 1}, {2048 + 20 * kMiB, 20 * kMiB, 0, 7, 1}};
    clCustomDiskObject source;
    FillGpt(source, 128, src, 100 * kMiB);
    std::vector<PlannedPartition> parts = Planned(src);
    clCustomDiskObject table;
    ASSERT_TRUE(PlanTargetLayout({&source, false}, {60 * kMiB, 512}, &parts, &table, CounterGuid));
    EXPECT_EQ(memcmp(table.gptTable.Data(), source.gptTable.Data(), source.gptTable.Bytes()), 0);
    EXPECT_EQ(parts[0].start, 2048u);
    parts = Planned(src);
    EXPECT_FALSE(PlanTargetLayout({&source, false}, {40 * kMiB, 512}, &parts, &table, CounterGuid));
  }
}

TEST(LayoutPlan, WhollyUncheckedPartition)
{
  // Entry 1 has no process: a rebuilt table leaves it out and entry 2 moves up; a byte copy keeps it.
  const std::vector<Part> src = {{2048, 20 * kMiB, 2 << 20, 7, 0},
                                 {2048 + 20 * kMiB, 20 * kMiB, 2 << 20, 7, 0},
                                 {2048 + 40 * kMiB, 20 * kMiB, 2 << 20, 7, 0}};
  clCustomDiskObject source;
    FillGpt(source, 128, src, 100 * kMiB);
  std::vector<PlannedPartition> parts = Planned(src, {0, 2});
  clCustomDiskObject table;
  ASSERT_TRUE(PlanTargetLayout({&source, false}, {50 * kMiB, 512}, &parts, &table, CounterGuid));
  ExpectStartsOn(parts, 34, 0, kMiB);
  EXPECT_EQ(memcmp(table.gptTable.Entry(1), source.gptTable.Entry(2), 32), 0);
  EXPECT_EQ(Get64(table.gptTable.Entry(2) + gpt::kEntryStartingLba), 0u);

  const std::vector<Part> fixed = {{2048, 20 * kMiB, 0, 7, 1}, {2048 + 20 * kMiB, 20 * kMiB, 0, 7, 1},
                                   {2048 + 40 * kMiB, 20 * kMiB, 0, 7, 1}};
  clCustomDiskObject fixedSource;
    FillGpt(fixedSource, 128, fixed, 100 * kMiB);
  parts = Planned(fixed, {0, 2});
  ASSERT_TRUE(PlanTargetLayout({&fixedSource, false}, {100 * kMiB, 512}, &parts, &table, CounterGuid));
  EXPECT_EQ(Get64(table.gptTable.Entry(1) + gpt::kEntryStartingLba), 2048 + 20 * kMiB);
}

TEST(LayoutPlan, MbrTargetsWithEbrChains)
{
  struct Case {
    const char* name;
    size_t partitions;
    size_t entries;
  } cases[] = {
      {"three: primaries only", 3, 4},
      {"four: extended in entry 3, the fourth in entry 4", 4, 8},
      {"five: a link in entry 5, the fifth in entry 8", 5, 12},
      {"six", 6, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Part> src;
    for (size_t i = 0; i < c.partitions; i++)
      src.push_back({2048 + i * 22 * kMiB, 20 * kMiB, 4 << 20, uint8_t(i == 0 ? 6 : 7), 0});
    clCustomDiskObject source;
    FillMbr(source, src, 200 * kMiB);
    std::vector<PlannedPartition> parts = Planned(src);
    const uint64_t n = 100 * kMiB;
    clCustomDiskObject table;
    ASSERT_TRUE(PlanTargetLayout({&source, false}, {n, 512}, &parts, &table, CounterGuid));
    ASSERT_EQ(table.tableStyle, TableStyleMbr);
    ASSERT_EQ(table.mbrTable.size(), c.entries);
    EXPECT_EQ(table.tableEntryCount, c.entries);
    EXPECT_EQ(parts[0].start, 4096u);
    ExpectStartsOn(parts, 4096, 2048, kMiB);
    EXPECT_LE(parts.back().start + parts.back().size, n);
    const std::vector<MbrPartitionEntry>& t = table.mbrTable;
    std::vector<size_t> at = {0, 1, 2, 4};
    for (size_t k = 4; k < c.partitions; k++)
      at.push_back(4 * (k - 2));
    for (size_t k = 0; k < c.partitions; k++) {
      EXPECT_EQ(t[at[k]].startSector, parts[k].start) << "partition " << k;
      EXPECT_EQ(t[at[k]].sectorCount, parts[k].size) << "partition " << k;
      EXPECT_EQ(t[at[k]].type, source.mbrTable[k].type);
    }
    EXPECT_EQ(t[0].bootFlag, 0x80);
    if (c.partitions >= 4) {
      EXPECT_EQ(t[3].type, 0x0F);
      EXPECT_EQ(t[3].startSector, parts[3].start - 2048);
      EXPECT_EQ(t[3].sectorCount, n - t[3].startSector);
      EXPECT_EQ(t[3].bootFlag, 0);
    }
    for (size_t k = 4; k < c.partitions; k++) {
      const MbrPartitionEntry& link = t[at[k - 1] + 1];
      EXPECT_EQ(link.type, 0x05) << "link to partition " << k;
      EXPECT_EQ(link.startSector, parts[k].start - 2048);
      EXPECT_EQ(link.sectorCount, n - link.startSector);
    }
    // Every entry's CHS fields tell where it is now, not where the source's partition was.
    for (size_t i = 0; i < t.size(); i++) {
      MbrPartitionEntry placed = t[i];
      SetMbrEntryChs(&placed);
      EXPECT_EQ(memcmp(t[i].chsFirst, placed.chsFirst, 3), 0) << "entry " << i;
      EXPECT_EQ(memcmp(t[i].chsLast, placed.chsLast, 3), 0) << "entry " << i;
    }
  }
}

TEST(LayoutPlan, LargeMbrTargets)
{
  const uint64_t n = (uint64_t(1) << 32) + 4096;
  const std::vector<Part> src = {{2048, 20 * kMiB, 4 << 20, 6, 0}, {2048 + 22 * kMiB, 20 * kMiB, 4 << 20, 7, 0}};
  clCustomDiskObject source;
    FillMbr(source, src, 100 * kMiB);
  // A system disk stays MBR and uses the first 0xFFFFFFFF sectors only.
  std::vector<PlannedPartition> parts = Planned(src);
  clCustomDiskObject table;
  ASSERT_TRUE(PlanTargetLayout({&source, true}, {n, 512}, &parts, &table, CounterGuid));
  EXPECT_EQ(table.tableStyle, TableStyleMbr);
  EXPECT_LE(parts.back().start + parts.back().size, 0xFFFFFFFFull);
  EXPECT_GT(parts.back().start + parts.back().size, 0xFFFFFFFFull - 1000 * kMiB);
  EXPECT_EQ(table.mbrTable[1].startSector, parts[1].start);

  // Any other disk becomes GPT with basic-data entries.
  parts = Planned(src);
  ASSERT_TRUE(PlanTargetLayout({&source, false}, {n, 512}, &parts, &table, CounterGuid));
  ASSERT_EQ(table.tableStyle, TableStyleGpt);
  EXPECT_EQ(table.tableEntryCount, 128u);
  EXPECT_EQ(table.gptTable.Bytes(), 0x4400u);
  ExpectStartsOn(parts, 34, 0, kMiB);
  EXPECT_LE(parts.back().start + parts.back().size, n - 33);  // the last usable sector is n - 34
  const uint8_t* h = table.gptTable.Primary();
  const uint8_t* b = table.gptTable.Backup();
  EXPECT_EQ(memcmp(h, "EFI PART", 8), 0);
  EXPECT_EQ(Get32(h + 8), 0x00010000u);
  EXPECT_EQ(Get32(h + gpt::kHeaderSize), 92u);
  EXPECT_EQ(Get64(h + gpt::kMyLba), 1u);
  EXPECT_EQ(Get64(h + gpt::kAlternateLba), n - 1);
  EXPECT_EQ(Get64(h + gpt::kFirstUsableLba), 34u);
  EXPECT_EQ(Get64(h + gpt::kLastUsableLba), n - 34);
  EXPECT_EQ(Get64(h + gpt::kEntryLba), 2u);
  EXPECT_EQ(Get32(h + gpt::kEntryCount), 128u);
  EXPECT_EQ(Get32(h + gpt::kEntrySize), 128u);
  EXPECT_EQ(Get64(b + gpt::kMyLba), n - 1);
  EXPECT_EQ(Get64(b + gpt::kAlternateLba), 1u);
  EXPECT_EQ(Get64(b + gpt::kEntryLba), n - 33);
  EXPECT_EQ(memcmp(h + gpt::kDiskGuid, b + gpt::kDiskGuid, 16), 0);
  static const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
  for (uint32_t i = 0; i < 2; i++) {
    const uint8_t* e = table.gptTable.Entry(i);
    EXPECT_EQ(memcmp(e, basicData, 16), 0);
    EXPECT_NE(memcmp(e + 16, table.gptTable.Entry(1 - i) + 16, 16), 0) << "unique GUIDs differ";
    EXPECT_EQ(Get64(e + 48), 0u);
    EXPECT_EQ(Get64(e + gpt::kEntryStartingLba), parts[i].start);
    const wchar_t name[] = L"Basic data partition";
    for (size_t k = 0; k < 21; k++)
      EXPECT_EQ(Get16(e + 56 + 2 * k), uint16_t(name[k]));
  }
}

TEST(LayoutPlan, ScalingEndsWhenNoWholeSectorIsLeft)
{
  // The second partition is less than a sector above its minimum: it has no slack to give, and the
  // cut ends with failure instead of turning for ever.
  std::vector<PlannedPartition> parts(2);
  parts[0] = {34, 1000, 1000 * 512, 7, 0};
  parts[1] = {1034, 1000, 1000 * 512 - 100, 7, 1};
  EXPECT_EQ(FindMostSlackPartition(parts, 512), -1);
  EXPECT_FALSE(ScaleTargetPartitions(&parts, 512, 1500, 2000));
  // With slack it cuts the partition with the most, not below its minimum.
  parts[0] = {34, 1000, 200 * 512, 7, 0};
  parts[1] = {1234, 1000, 900 * 512, 7, 1};
  EXPECT_EQ(FindMostSlackPartition(parts, 512), 0);
  ASSERT_TRUE(ScaleTargetPartitions(&parts, 512, 1500, 2000));
  EXPECT_LE(parts[0].size + parts[1].size, 1500u);
  EXPECT_GE(parts[1].size, 900u);
  EXPECT_TRUE(LayoutFits(parts, 512, 3000));
}

// The GPT of two targets of different sizes: one layout (the smaller's), written by the engine to
// both; each then carries its own backup header and entry array at its own end, the primary pointing
// at it, and no stale backup mid-disk.
TEST(CloneTargetDisk, EachGptTargetEndsAtItsOwnEnd)
{
  ScopedContext context;
  const uint64_t small = 60 * kMiB, large = 90 * kMiB;
  const std::vector<Part> src = {{2048, 20 * kMiB, 2 << 20, 7, 0}, {2048 + 20 * kMiB, 20 * kMiB, 2 << 20, 7, 0}};
  clCustomDiskCloneProcess process;
  ImageDisk* source = new ImageDisk(100 * kMiB, 512);
  FillGpt(*source, 128, src, 100 * kMiB);
  process.sourceDisk.reset(source);
  clCloneTargetDisk* target = new clCloneTargetDisk;
  ASSERT_TRUE(target->Start(std::unique_ptr<clCustomDiskObject>(new ImageDisk(large, 512)),
                            std::unique_ptr<clCustomDiskObject>(new ImageDisk(small, 512))));
  target->bytesPerSector = 512;
  target->sectorCount = small;
  target->readable = target->writable = true;
  process.targetDisk.reset(target);
  std::vector<PlannedPartition> parts = Planned(src);
  ASSERT_TRUE(PlanTargetLayout({source, false}, {small, 512}, &parts, target, CounterGuid));
  ASSERT_EQ(WriteTargetPartitionTable(&process), 0u);
  ASSERT_EQ(target->EndWrite(true), 0u);

  for (int slot = 0; slot < 2; slot++) {
    SCOPED_TRACE(slot == 0 ? "larger" : "smaller");
    ImageDisk* disk = static_cast<ImageDisk*>(target->Target(slot));
    const uint64_t n = disk->sectorCount;
    std::vector<uint8_t> primary = disk->ReadAll(1, 1), backup = disk->ReadAll(n - 1, 1);
    ASSERT_TRUE(IsGptHeader(primary.data()));
    ASSERT_TRUE(IsGptHeader(backup.data()));
    EXPECT_EQ(Get64(primary.data() + gpt::kAlternateLba), n - 1);
    EXPECT_EQ(Get64(primary.data() + gpt::kLastUsableLba), n - 34);
    EXPECT_EQ(Get64(backup.data() + gpt::kMyLba), n - 1);
    EXPECT_EQ(Get64(backup.data() + gpt::kEntryLba), n - 33);
    for (std::vector<uint8_t>* h : {&primary, &backup}) {
      std::vector<uint8_t> copy(h->begin(), h->begin() + 92);
      Set32(copy.data() + gpt::kHeaderCrc, 0);
      EXPECT_EQ(GptCrc32(copy.data(), 92), Get32(h->data() + gpt::kHeaderCrc));
    }
    std::vector<uint8_t> array = disk->ReadAll(2, 32), backupArray = disk->ReadAll(n - 33, 32);
    EXPECT_EQ(array, backupArray);
    EXPECT_EQ(GptCrc32(array.data(), array.size()), Get32(primary.data() + gpt::kEntryArrayCrc));
    EXPECT_EQ(Get64(array.data() + gpt::kEntryStartingLba), parts[0].start);
    EXPECT_EQ(Get64(array.data() + 128 + gpt::kEntryEndingLba), parts[1].start + parts[1].size - 1);
  }
  // Where the smaller disk ends, the larger holds no header any more.
  ImageDisk* larger = static_cast<ImageDisk*>(target->Target(0));
  EXPECT_FALSE(IsGptHeader(larger->ReadAll(small - 1, 1).data()));
}

// A memory disk that refuses every write with 19 while `refuse` is set.
class RefusingDisk : public ImageDisk {
public:
  RefusingDisk() : ImageDisk(4096, 512) {}
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override
  {
    if (gate != nullptr) {
      entered++;
      WaitForSingleObject(gate, INFINITE);
    }
    if (refuse) {
      *error = ERROR_WRITE_PROTECT;
      return 0;
    }
    return ImageDisk::WriteBytes(buffer, offset, length, error);
  }
  bool refuse = false;
  HANDLE gate = nullptr;  // writes wait until it is set
  std::atomic<int> entered{0};
};

struct Targets {
  RefusingDisk* disks[2] = {nullptr, nullptr};  // owned by the target
  clCloneTargetDisk target;

  Targets(bool slot0, bool slot1)
  {
    std::unique_ptr<clCustomDiskObject> made[2];
    for (int slot = 0; slot < 2; slot++)
      if (slot == 0 ? slot0 : slot1) {
        disks[slot] = new RefusingDisk;
        made[slot].reset(disks[slot]);
      }
    EXPECT_TRUE(target.Start(std::move(made[0]), std::move(made[1])));
    target.bytesPerSector = 512;
    target.sectorCount = 4096;
    target.readable = target.writable = true;
  }
};

// A failed write or clear in a partition is logged on its own line with its target's slot (slot 1
// alone in copy-machine mode), at the latest when the partition's writes are flushed. With two targets
// the other one has the data and the call goes well (sector 0 too, which goes to the targets one after
// the other); with one the call fails. The partition's end names the failed target as not finished and
// clears the partition's boot sector on it alone, and the next partition goes to both targets again.
TEST(CloneTargetDisk, WriteFailureNamesItsSlot)
{
  struct Case {
    const char* name;
    bool slot0, slot1;
    int failing;
    bool clear;
    uint64_t sector;
    const char* line;
  };
  const Case cases[] = {
      {"first of two", true, true, 0, false, 5, "E: Target Disk [0] Write fail, LBA=[5], Count=[2], Error(19)"},
      {"second of two", true, true, 1, false, 5, "E: Target Disk [1] Write fail, LBA=[5], Count=[2], Error(19)"},
      {"slot 1 alone", false, true, 1, false, 5, "E: Target Disk [1] Write fail, LBA=[5], Count=[2], Error(19)"},
      {"clear", true, true, 1, true, 5, "E: Target Disk [1] Clear fail, LBA=[5], Count=[2]., Error(19)"},
      {"sector 0, first of two", true, true, 0, false, 0, "E: Target Disk [0] Write fail, LBA=[0], Count=[2], Error(19)"},
      {"sector 0 clear", true, true, 0, true, 0, "E: Target Disk [0] Clear fail, LBA=[0], Count=[2]., Error(19)"},
  };
  if (CloneSectorBuffer.currentPath != nullptr)
    CloneSectorBuffer.currentPath[0] = 0;  // no item to name
  constexpr uint64_t kBoot = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedContext context;
    Targets t(c.slot0, c.slot1);
    RefusingDisk* bad = t.disks[c.failing];
    RefusingDisk* good = t.disks[1 - c.failing];
    bad->refuse = true;
    t.target.BeginPartition(0, kBoot);
    std::vector<uint8_t> data(1024, 0xAB);
    uint32_t error = c.clear ? t.target.ClearSectors(c.sector, 2) : t.target.WriteSectors(data.data(), c.sector, 2);
    if (error == 0 && good == nullptr) {
      EXPECT_NE(c.sector, 0u) << "sector 0 reports its failure at once";
      error = t.target.Flush();
    }
    EXPECT_EQ(error, good != nullptr ? 0u : uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_EQ(t.target.Flush(), good != nullptr ? 0u : uint32_t(ERROR_WRITE_PROTECT));
    EXPECT_TRUE(context->HasLineStarting(c.line)) << (context->lines.empty() ? "" : context->lines[0]);
    EXPECT_EQ(GetCloneErrorCount(), 1);
    if (good != nullptr) {
      EXPECT_EQ(good->writes, (std::vector<std::pair<uint64_t, uint32_t>>{{c.sector, 2}}));
      EXPECT_FALSE(t.target.Incomplete(1 - c.failing));
    }
    EXPECT_TRUE(t.target.Incomplete(c.failing));
    // The partition's end: its boot sector cleared on the failed target only.
    for (RefusingDisk* d : t.disks)
      if (d != nullptr)
        memset(d->Sector(kBoot), 0xEE, 512);
    bad->refuse = false;
    t.target.EndPartition();
    EXPECT_TRUE(context->HasLineStarting("E: Target Disk [" + std::to_string(c.failing) +
                                         "] Partition [0] not finished, LBA=[50]"));
    EXPECT_EQ(bad->Sector(kBoot)[0], 0);
    if (good != nullptr) {
      EXPECT_EQ(good->Sector(kBoot)[0], 0xEE);
    }
    t.target.BeginPartition(1, 90);
    std::vector<uint8_t> next(512, 0xCD);
    ASSERT_EQ(t.target.WriteSectors(next.data(), 100, 1), 0u);
    ASSERT_EQ(t.target.EndPartition(), 0u);
    for (RefusingDisk* d : t.disks) {
      if (d != nullptr) {
        EXPECT_EQ(memcmp(d->Sector(100), next.data(), 512), 0);
      }
    }
    EXPECT_EQ(GetCloneErrorCount(), 2);
  }
  clCloneTargetDisk none;
  none.bytesPerSector = 512;
  none.readable = none.writable = true;
  uint8_t sector[512] = {};
  EXPECT_EQ(none.WriteSectors(sector, 0, 1), uint32_t(ERROR_FILE_NOT_FOUND)) << "no target is no success";
  EXPECT_EQ(none.WriteSectors(sector, 8, 1), uint32_t(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(none.ReadSectors(sector, 0, 1), uint32_t(ERROR_FILE_NOT_FOUND));
}

// A write at sector 0 carries the signature given to the clone target when it has one, else each
// target's own; one that reaches no further is written to the data's place unchanged.
TEST(CloneTargetDisk, SectorZeroCarriesEachTargetsSignature)
{
  for (uint32_t given : {0u, 0x1badcafeu}) {
    SCOPED_TRACE(given);
    ScopedContext context;
    Targets t(true, true);
    t.disks[0]->diskSignature = 0x11111111;
    t.disks[1]->diskSignature = 0x22222222;
    t.target.diskSignature = given;
    std::vector<uint8_t> data(2048, 0x5A);
    ASSERT_EQ(t.target.WriteSectors(data.data(), 8, 4), 0u);
    ASSERT_EQ(t.target.WriteSectors(data.data(), 0, 4), 0u);
    ASSERT_EQ(t.target.Flush(), 0u);
    for (int slot = 0; slot < 2; slot++) {
      RefusingDisk* d = t.disks[slot];
      EXPECT_EQ(Get32(d->Sector(0) + 440), given != 0 ? given : (slot == 0 ? 0x11111111u : 0x22222222u));
      EXPECT_EQ(memcmp(d->Sector(8), data.data(), data.size()), 0);
    }
    EXPECT_EQ(data[440], 0x5A) << "the caller's buffer is left as it was";
  }
  // A superfloppy layout: sector 0 is the volume's boot sector and lands unchanged on both targets.
  ScopedContext context;
  Targets t(true, true);
  t.disks[0]->diskSignature = 0x11111111;
  t.disks[1]->diskSignature = 0x22222222;
  MbrPartitionEntry whole{};
  whole.type = 0x0C;
  whole.startSector = 0;
  whole.sectorCount = 4096;
  t.target.mbrTable = {whole};
  std::vector<uint8_t> boot(512, 0x5A);
  ASSERT_EQ(t.target.WriteSectors(boot.data(), 0, 1), 0u);
  ASSERT_EQ(t.target.Flush(), 0u);
  for (RefusingDisk* d : t.disks)
    EXPECT_EQ(memcmp(d->Sector(0), boot.data(), 512), 0) << "boot code stamped with an old signature";
}

// After a cancel the targets take no more writes, sector 0 included: a superfloppy's boot sector,
// written after its FAT and root folder, would otherwise land alone on targets that never got
// those (dropped) and leave a volume that looks whole. The cancel may come before the write at
// sector 0, or while it waits for the slower writes before it to land.
TEST(CloneTargetDisk, NothingLandsAfterACancel)
{
  struct SectorZeroWrite {
    clCloneTargetDisk* target;
    const uint8_t* data;
    uint32_t error = 1;
    static DWORD WINAPI Run(void* self)
    {
      auto* w = static_cast<SectorZeroWrite*>(self);
      w->error = w->target->WriteSectors(w->data, 0, 8);
      return 0;
    }
  };
  for (bool superfloppy : {true, false}) {
    for (bool whileLanding : {false, true}) {
      SCOPED_TRACE(superfloppy ? "superfloppy" : "partitioned");
      SCOPED_TRACE(whileLanding ? "cancel while the writes before land" : "cancel before");
      ScopedContext context;
      Targets t(true, true);
      if (superfloppy) {
        MbrPartitionEntry whole{};
        whole.type = 0x0C;
        whole.sectorCount = 4096;
        t.target.mbrTable = {whole};
      }
      clStep root;
      root.AddToWrite(1u << 20);
      t.target.FollowStep(&root);
      std::vector<uint8_t> before(4096, 0x11), fat(4096, 0x22), boot(4096, 0x33);
      ASSERT_EQ(t.target.WriteSectors(before.data(), 100, 8), 0u);
      ASSERT_EQ(t.target.Flush(), 0u);
      HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      for (RefusingDisk* d : t.disks)
        d->gate = gate;
      if (!whileLanding)
        AbortClone();
      EXPECT_EQ(t.target.WriteSectors(fat.data(), 200, 8), 0u);
      SectorZeroWrite write{&t.target, boot.data()};
      HANDLE thread = CreateThread(nullptr, 0, SectorZeroWrite::Run, &write, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      if (whileLanding) {
        // The write at sector 0 waits for the one at 200, which the disks hold.
        for (int i = 0; i < 500 && (t.disks[0]->entered == 0 || t.disks[1]->entered == 0); i++)
          Sleep(10);
        ASSERT_EQ(WaitForSingleObject(thread, 100), DWORD(WAIT_TIMEOUT));
        AbortClone();
      }
      SetEvent(gate);
      ASSERT_EQ(WaitForSingleObject(thread, 10000), DWORD(WAIT_OBJECT_0));
      CloseHandle(thread);
      EXPECT_EQ(write.error, 0u) << "a dropped write is no failure of its own";
      EXPECT_EQ(t.target.EndWrite(false), 0u);
      t.target.FollowStep(nullptr);
      CloseHandle(gate);
      const std::vector<uint8_t> zeros(4096, 0);
      for (RefusingDisk* d : t.disks) {
        d->gate = nullptr;
        EXPECT_EQ(memcmp(d->Sector(100), before.data(), 4096), 0);
        if (!whileLanding) {
          EXPECT_EQ(memcmp(d->Sector(200), zeros.data(), 4096), 0) << "a write after the cancel landed";
        }
        EXPECT_EQ(memcmp(d->Sector(0), zeros.data(), 4096), 0) << "sector 0 landed after the cancel";
      }
    }
  }
}

}  // namespace

namespace {

// Each partition asks for its volume's snapshot by the volume's place in the request: a name that
// is already listed (in any case) keeps its first place, and later names are not pushed along.
TEST(SnapshotRequest, VolumesKeepTheirPlaceInTheList)
{
  struct Step {
    const wchar_t* name;
    int32_t index;
  } steps[] = {{L"E:\\", 0}, {L"F:\\", 1}, {L"e:\\", 0}, {L"\\\\?\\Volume{5a5a}\\", 2}, {L"F:\\", 1}, {L"G:\\", 3}};
  wchar_t* list = nullptr;
  for (const Step& s : steps)
    EXPECT_EQ(AddSnapshotVolume(&list, s.name), s.index) << "for the name at " << (&s - steps);
  EXPECT_STREQ(MultiStringItemW(list, 3), L"G:\\");
  EXPECT_EQ(MultiStringItemW(list, 4), nullptr);
  free(list);
}

}  // namespace
