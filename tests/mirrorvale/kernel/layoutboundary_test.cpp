// Where the planner starts each moved partition: on a 1 MiB boundary wherever the target has room,
// else on 4 KiB, else packed; and a target that takes the packed layout exactly still takes it.
// Pure arithmetic: it runs in the native build too.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "layoutcases.h"

namespace {

using namespace layoutcases;

constexpr uint64_t kMiBBytes = 1 << 20;

enum class Style { Gpt, Mbr, Converted };

const char* StyleName(Style s) { return s == Style::Gpt ? "GPT" : s == Style::Mbr ? "MBR" : "MBR to GPT"; }

// The coarsest of 1 MiB, 4 KiB and one sector that a start lies on, in bytes.
uint64_t Boundary(uint64_t start, uint32_t sectorBytes)
{
  const uint64_t bytes = start * sectorBytes;
  if (bytes % kMiBBytes == 0)
    return kMiBBytes;
  if (bytes % 4096 == 0)
    return 4096;
  return sectorBytes;
}

// Where a style's partitions may lie on a target of n sectors: from `first`, `gap` sectors behind the
// end of the one before (an MBR's room for the EBRs), ending by `limit`.
struct Frame {
  uint64_t first, gap, limit;
};

// Sectors at the end of the disk that no partition takes: the backup entry array and header. A
// partition may end on the last usable sector, the one before them.
uint64_t Tail(Style style, uint32_t sectorBytes)
{
  if (style == Style::Mbr)
    return 0;
  if (style == Style::Converted)
    return 33;  // laid out as on 512-byte sectors: the last usable sector is n - 34
  return 128 * 128 / sectorBytes + 1;  // 128 entries of 128 bytes
}

Frame FrameOf(Style style, uint32_t sectorBytes, uint64_t n)
{
  if (style == Style::Mbr)
    return {4096, 2048, std::min<uint64_t>(n, 0xFFFFFFFFull)};
  if (style == Style::Converted)
    return {34, 0, n - Tail(style, sectorBytes)};
  return {128 * 128 / sectorBytes + 2, 0, n - Tail(style, sectorBytes)};
}

// The most that starts on `grainBytes` can cost over packing: the first start's rounding and a
// grain less one sector before every further start.
uint64_t Room(const Frame& f, uint32_t sectorBytes, uint64_t grainBytes, size_t count)
{
  const uint64_t grain = std::max<uint64_t>(1, grainBytes / sectorBytes);
  return RoundUp(f.first, grain) - f.first + (count - 1) * (grain - 1);
}

// Places the partitions with each start on the first multiple of its boundary (bytes); the end of
// the last, or 0 when one runs past the limit.
uint64_t Replace(std::vector<PlannedPartition> parts, const std::vector<uint64_t>& boundaries, uint32_t sectorBytes,
                 const Frame& f)
{
  uint64_t next = f.first, end = 0;
  for (size_t i = 0; i < parts.size(); i++) {
    const uint64_t start = RoundUp(next, std::max<uint64_t>(1, boundaries[i] / sectorBytes));
    end = start + parts[i].size;
    if (end > f.limit)
      return 0;
    next = end + f.gap;
  }
  return end;
}

// A planned layout: in order inside the frame, each at its minimum or more, and no start could move
// on to a coarser boundary (the others keeping theirs) without the layout running past the end.
// Empty when it holds, else what failed.
std::string Judge(const std::vector<PlannedPartition>& parts, uint32_t sectorBytes, const Frame& f)
{
  std::vector<uint64_t> boundaries;
  uint64_t next = f.first;
  for (size_t i = 0; i < parts.size(); i++) {
    const PlannedPartition& p = parts[i];
    if (p.start < next || p.start + p.size > f.limit)
      return "partition " + std::to_string(i) + " out of place at " + std::to_string(p.start);
    if (p.size * sectorBytes < p.minimumBytes)
      return "partition " + std::to_string(i) + " below its minimum";
    next = p.start + p.size + f.gap;
    boundaries.push_back(Boundary(p.start, sectorBytes));
  }
  if (Replace(parts, boundaries, sectorBytes, f) != parts.back().start + parts.back().size)
    return "the starts are not the first ones on their boundaries";
  for (size_t i = 0; i < parts.size(); i++) {
    if (boundaries[i] == kMiBBytes)
      continue;
    std::vector<uint64_t> better = boundaries;
    better[i] = boundaries[i] == 4096 ? kMiBBytes : 4096;
    if (Replace(parts, better, sectorBytes, f) != 0)
      return "partition " + std::to_string(i) + " at " + std::to_string(parts[i].start) + " could start on " +
             std::to_string(better[i]) + " bytes";
  }
  return std::string();
}

void MakeSource(Style style, const std::vector<Part>& src, uint64_t sectors, uint32_t sectorBytes,
                clCustomDiskObject* source)
{
  if (style == Style::Gpt)
    FillGpt(*source, 128, src, sectors, sectorBytes);
  else
    FillMbr(*source, src, sectors, sectorBytes);
}

bool Plan(Style style, const std::vector<Part>& src, uint32_t sectorBytes, uint64_t n,
          std::vector<PlannedPartition>* parts, clCustomDiskObject* table)
{
  clCustomDiskObject source;
  MakeSource(style, src, std::min<uint64_t>(n, 0xFFFFFFFFull), sectorBytes, &source);
  *parts = Planned(src);
  return PlanTargetLayout({&source, false}, {n, sectorBytes}, parts, table, CounterGuid);
}

// Sources whose partitions have no room to give (each minimum is its size), none of them a whole
// number of 4 KiB, and targets from exactly the packed layout's size to past the room that starts
// on 1 MiB can cost: the exact one still takes the layout, one sector less does not; every layout
// is judged, and with room for 4 KiB or 1 MiB starts every start is on it.
TEST(LayoutBoundary, TightestFitAndEveryTargetAbove)
{
  struct Case {
    Style style;
    uint32_t sectorBytes;
    std::vector<uint64_t> sizes;  // target sectors; the last GPT one carries attribute bits
  } cases[] = {
      {Style::Gpt, 512, {20483, 10245, 30723, 4099}},
      {Style::Gpt, 4096, {2563, 1283, 3843, 515}},
      {Style::Mbr, 512, {20483, 10245, 30723, 4099, 8197}},
      {Style::Mbr, 4096, {2563, 1283, 3843, 515, 1027}},
      {Style::Converted, 512, {0xA0000003ull, 0x50000005ull, 0x10000001ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(StyleName(c.style)) + ", sectors of " + std::to_string(c.sectorBytes));
    std::vector<Part> src;
    uint64_t sum = 0, at = 4096;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      const bool fixed = c.style == Style::Gpt && i + 1 == c.sizes.size();
      src.push_back({at, c.sizes[i], c.sizes[i] * c.sectorBytes, 7, fixed ? kAttrRequired : 0});
      at += c.sizes[i] + 2048;
      sum += c.sizes[i];
    }
    const Frame tightFrame = FrameOf(c.style, c.sectorBytes, 0);
    const uint64_t tight =
        tightFrame.first + sum + (c.sizes.size() - 1) * tightFrame.gap + Tail(c.style, c.sectorBytes);
    std::vector<PlannedPartition> parts;
    clCustomDiskObject table;
    EXPECT_FALSE(Plan(c.style, src, c.sectorBytes, tight - 1, &parts, &table)) << "one sector short";
    const uint64_t roomFor4K = Room(tightFrame, c.sectorBytes, 4096, c.sizes.size());
    const uint64_t roomForMiB = Room(tightFrame, c.sectorBytes, kMiBBytes, c.sizes.size());
    // Every spare up to a few dozen sectors, around each room and the first start's own 1 MiB
    // boundary, and a sample of the rest.
    std::set<uint64_t> spares;
    for (uint64_t s = 0; s <= roomForMiB + 64; s += 97)
      spares.insert(s);
    for (uint64_t around : {uint64_t(12), roomFor4K, roomForMiB, RoundUp(tightFrame.first, kMiBBytes / c.sectorBytes) -
                                                                    tightFrame.first})
      for (uint64_t s = around > 12 ? around - 12 : 0; s <= around + 12; s++)
        spares.insert(s);
    for (uint64_t spare : spares) {
      const uint64_t n = tight + spare;
      if (!Plan(c.style, src, c.sectorBytes, n, &parts, &table)) {
        ADD_FAILURE() << "no layout with " << spare << " sectors to spare";
        break;
      }
      const Frame f = FrameOf(c.style, c.sectorBytes, n);
      const std::string verdict = Judge(parts, c.sectorBytes, f);
      if (!verdict.empty()) {
        ADD_FAILURE() << verdict << ", with " << spare << " sectors to spare";
        break;
      }
      uint64_t coarsest = kMiBBytes;
      for (const PlannedPartition& p : parts)
        coarsest = std::min(coarsest, Boundary(p.start, c.sectorBytes));
      if ((spare >= roomForMiB && coarsest < kMiBBytes) || (spare >= roomFor4K && coarsest < 4096)) {
        ADD_FAILURE() << "with " << spare << " sectors to spare a start lies on " << coarsest << " bytes";
        break;
      }
      if (spare == 0) {
        ExpectStartsOn(parts, f.first, f.gap, 1);
        for (size_t i = 0; i < parts.size(); i++)
          EXPECT_EQ(parts[i].size, c.sizes[i]) << "the tightest fit packs every partition at its size";
      }
    }
  }
}

// Hand-worked targets just above the packed layout of partitions that keep their sizes (unknown file
// systems): 2024 sectors to spare take the first start to 1 MiB and the others to 4 KiB; 16 take all
// three to 4 KiB; 11 the first two, and the last stays packed.
TEST(LayoutBoundary, StartsThatFitOnABoundaryTakeIt)
{
  const std::vector<Part> src = {{2048, 20483, 20483 * 512, 255, 0},
                                 {24576, 20483, 20483 * 512, 255, 0},
                                 {47104, 20480, 20480 * 512, 255, 0}};
  const uint64_t tight = 34 + 20483 + 20483 + 20480 + 34;
  struct Case {
    uint64_t spare;
    uint64_t starts[3];
  } cases[] = {
      {0, {34, 34 + 20483, 34 + 2 * 20483}},
      {11, {40, 20528, 41011}},
      {16, {40, 20528, 41016}},
      {2024, {2048, 22536, 43024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spare);
    std::vector<PlannedPartition> parts;
    clCustomDiskObject table;
    ASSERT_TRUE(Plan(Style::Gpt, src, 512, tight + c.spare, &parts, &table));
    for (size_t i = 0; i < 3; i++) {
      EXPECT_EQ(parts[i].start, c.starts[i]) << "partition " << i;
      EXPECT_EQ(Get64(table.gptTable.Entry(uint32_t(i)) + gpt::kEntryStartingLba), c.starts[i]);
    }
  }
}

// Larger, equal and smaller targets of a GPT source (EFI, data, recovery with attribute bits, exFAT
// at its minimum), an MBR source with three logical partitions, and an MBR source on a target of
// 2^32 sectors or more (a new GPT), with sectors of 512 bytes and of 4 KiB: every start on the first
// 1 MiB boundary it may take, each logical partition's EBR on 1 MiB too.
TEST(LayoutBoundary, TargetsWithRoomStartOnMiB)
{
  const std::vector<Part> gpt512 = {
      {2048, 34 * kMiB, 8 << 20, 12, 0},
      {71680, 48 * kMiB, 10 << 20, 7, 0},
      {169984, 12 * kMiB, 12 << 20, 7, kAttrRequired},
      {194560, 20 * kMiB, 20 << 20, 13, 0},
  };
  std::vector<Part> mbr512;
  for (uint64_t i = 0; i < 6; i++)
    mbr512.push_back({2048 + i * 22 * kMiB, 20 * kMiB, 4 << 20, uint8_t(i == 0 ? 6 : 7), 0});
  const uint64_t big = (uint64_t(1) << 32) + 4096;
  struct Case {
    const char* name;
    Style style;
    uint64_t sourceMiB, targetSectors512;  // a target of 2^32 sectors or more keeps its count
  } cases[] = {
      {"GPT, larger", Style::Gpt, 128, 200 * kMiB},
      {"GPT, equal", Style::Gpt, 128, 128 * kMiB},
      {"GPT, smaller", Style::Gpt, 128, 110 * kMiB},
      {"MBR, larger", Style::Mbr, 140, 300 * kMiB},
      {"MBR, equal", Style::Mbr, 140, 140 * kMiB},
      {"MBR, smaller", Style::Mbr, 140, 100 * kMiB},
      {"MBR to GPT", Style::Converted, 140, big},
  };
  for (uint32_t sectorBytes : {512u, 4096u}) {
    const uint64_t scale = sectorBytes / 512;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", sectors of " + std::to_string(sectorBytes));
      std::vector<Part> src = c.style == Style::Gpt ? gpt512 : mbr512;
      for (Part& p : src)
        p.start /= scale, p.size /= scale;
      clCustomDiskObject source;
      MakeSource(c.style, src, c.sourceMiB * kMiB / scale, sectorBytes, &source);
      std::vector<PlannedPartition> parts = Planned(src);
      clCustomDiskObject table;
      const uint64_t n = c.style == Style::Converted ? c.targetSectors512 : c.targetSectors512 / scale;
      ASSERT_TRUE(PlanTargetLayout({&source, false}, {n, sectorBytes}, &parts, &table, CounterGuid));
      const Frame f = FrameOf(c.style, sectorBytes, n);
      const uint64_t mib = kMiBBytes / sectorBytes;
      ExpectStartsOn(parts, f.first, f.gap, mib);
      EXPECT_EQ(Judge(parts, sectorBytes, f), "");
      if (c.style == Style::Gpt) {
        EXPECT_EQ(parts[2].size, 12 * kMiB / scale) << "the recovery partition keeps its size";
      }
      if (c.style != Style::Mbr)
        continue;
      // The extended entry and every link: each at its logical partition's EBR, 2048 sectors before it.
      const std::vector<MbrPartitionEntry>& t = table.mbrTable;
      ASSERT_EQ(t.size(), 16u);
      const size_t link[] = {3, 5, 9};
      for (size_t k = 0; k < 3; k++) {
        const MbrPartitionEntry& e = t[link[k]];
        EXPECT_EQ(e.startSector, parts[3 + k].start - 2048) << "EBR of partition " << 3 + k;
        EXPECT_EQ(e.startSector % mib, 0u) << "EBR of partition " << 3 + k;
      }
    }
  }
}

// A partition that ends on the source's last usable sector (an MBR's: its last sector), as gdisk and
// sgdisk end the last one by default, fits a target of the source's size and a larger one, by the
// planner and by places given from outside, kept or moved; on a target one sector smaller it does not.
// Partitions that keep their sizes (attribute bits, no minimum) and, on GPT, ones that scale but are
// at their minimums; 128 and 256 entries; sectors of 512 and 4096 bytes.
TEST(LayoutBoundary, PartitionEndingOnTheLastUsableSector)
{
  struct Case {
    const char* name;
    Style style;
    uint32_t sectorBytes;
    uint32_t entries;
    bool scales;
  } cases[] = {
      {"GPT", Style::Gpt, 512, 128, false},
      {"GPT, scaled", Style::Gpt, 512, 128, true},
      {"GPT, 256 entries", Style::Gpt, 512, 256, false},
      {"GPT, 256 entries, scaled", Style::Gpt, 512, 256, true},
      {"GPT, 4096-byte sectors", Style::Gpt, 4096, 128, false},
      {"GPT, 4096-byte sectors, scaled", Style::Gpt, 4096, 128, true},
      {"MBR", Style::Mbr, 512, 0, false},
      {"MBR, 4096-byte sectors", Style::Mbr, 4096, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t n = 64 * kMiBBytes / c.sectorBytes;
    const uint64_t arraySectors = uint64_t(c.entries) * 128 / c.sectorBytes;
    const uint64_t last = c.style == Style::Gpt ? n - arraySectors - 2 : n - 1;
    const uint64_t mib = kMiBBytes / c.sectorBytes;
    // Kept sizes start on 1 MiB as sgdisk starts them; scaled ones, each at its minimum, are packed
    // from the first usable sector, so that a layout rebuilt on the source's size is the source's.
    const uint64_t attributes = c.scales || c.style != Style::Gpt ? 0 : kAttrRequired;
    const uint64_t from = c.scales ? 2 + arraySectors : mib;
    const std::vector<Part> src = {
        {from, mib, c.scales ? mib * c.sectorBytes : 0, 7, attributes},
        {from + mib, last - from - mib + 1, c.scales ? (last - from - mib + 1) * c.sectorBytes : 0, 7, attributes}};
    clCustomDiskObject source;
    if (c.style == Style::Gpt)
      FillGpt(source, c.entries, src, n, c.sectorBytes);
    else
      FillMbr(source, src, n, c.sectorBytes);
    for (uint64_t target : {n, n + 1, n + mib, n - 1}) {
      SCOPED_TRACE("target of " + std::to_string(target) + " sectors, the source's " + std::to_string(n));
      const bool fits = target >= n;
      const uint64_t limit = c.style == Style::Gpt ? target - arraySectors - 1 : target;
      std::vector<PlannedPartition> parts = Planned(src);
      clCustomDiskObject table;
      ASSERT_EQ(PlanTargetLayout({&source, false}, {target, c.sectorBytes}, &parts, &table, CounterGuid), fits);
      if (fits) {
        const uint64_t end = parts.back().start + parts.back().size;
        EXPECT_LE(end, limit);
        if (target == n || !c.scales) {
          EXPECT_EQ(parts[0].start, from);
          EXPECT_EQ(parts.back().size, src.back().size);
          EXPECT_EQ(end - 1, last) << "the last partition still ends on the source's last usable sector";
        }
        if (c.style == Style::Gpt) {
          EXPECT_EQ(Get64(table.gptTable.Entry(1) + gpt::kEntryEndingLba), end - 1);
        } else {
          EXPECT_EQ(uint64_t(table.mbrTable[1].startSector) + table.mbrTable[1].sectorCount, end);
        }
      }
      const std::vector<PlannedPartition> places = Planned(src);
      for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "places given, table rebuilt" : "places given, table kept");
        clCustomDiskObject given;
        EXPECT_EQ(TableForPlaces({&source, false}, {target, c.sectorBytes}, places, moved, &given), fits);
        if (!fits)
          continue;
        if (c.style == Style::Gpt) {
          EXPECT_EQ(Get64(given.gptTable.Entry(1) + gpt::kEntryEndingLba), last);
        } else {
          EXPECT_EQ(uint64_t(given.mbrTable[1].startSector) + given.mbrTable[1].sectorCount - 1, last);
        }
      }
    }
  }
}

// A partition of no target sectors (smaller than one target sector, its size rounded down as the
// kernel binds it) is never placed: no layout, whether it keeps its size (attribute bits, unknown
// file system) or sits among partitions that scale, and no table for places given from outside.
TEST(LayoutBoundary, PartitionOfNoSectorsIsNotPlaced)
{
  struct Case {
    const char* name;
    Style style;
    uint64_t attributes;
    uint8_t kind;
    uint64_t minimumBytes;
  } cases[] = {
      {"GPT, attribute bits", Style::Gpt, kAttrRequired, 12, 1024},
      {"GPT, unknown file system", Style::Gpt, 0, 255, 1024},
      {"MBR, no minimum", Style::Mbr, 0, 12, 0},
      {"MBR, unknown file system", Style::Mbr, 0, 255, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Source sectors of 512 bytes: a 2-sector partition between two NTFS ones.
    const std::vector<Part> src = {{2048, 40 * kMiB, 4 << 20, 7, 0},
                                   {2048 + 40 * kMiB, 2, c.minimumBytes, c.kind, c.attributes},
                                   {4096 + 40 * kMiB, 40 * kMiB, 4 << 20, 7, 0}};
    clCustomDiskObject source;
    MakeSource(c.style, src, 100 * kMiB, 512, &source);
    std::vector<PlannedPartition> bound = Planned(src);
    for (PlannedPartition& p : bound)
      p.start /= 8, p.size /= 8;  // bound to a target of 4 KiB sectors
    for (bool keepsPlaces : {false, true}) {
      SCOPED_TRACE(keepsPlaces ? "every partition keeps its size" : "the others scale");
      std::vector<PlannedPartition> parts = bound;
      if (keepsPlaces)
        for (PlannedPartition& p : parts)
          p.minimumBytes = 0;
      clCustomDiskObject table;
      EXPECT_FALSE(PlanTargetLayout({&source, false}, {100 * kMiB / 8, 4096}, &parts, &table, CounterGuid));
      EXPECT_EQ(table.tableStyle, TableStyleNone);
    }
    for (bool moved : {false, true}) {
      clCustomDiskObject table;
      EXPECT_FALSE(TableForPlaces({&source, false}, {100 * kMiB / 8, 4096}, bound, moved, &table)) << moved;
    }
  }
}

}  // namespace
