/*
 * Tests the FAT table helpers on in-memory tables: entry packing per width, checks of the first
 * two entries, run lists from chains, and allocation, resizing and freeing of chains. Image owns a
 * byte vector and a FatTable pointing into it. Walk follows chains to compare results, and
 * StepwiseChain restates the allocation rule for comparison on random tables.
 */
#include "clone/fat/fattable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/base/lebytes.h"

namespace {

struct Image {
  std::vector<uint8_t> bytes;
  FatTable t;
  // FAT12 takes 1.5 bytes per entry rounded up, e.g. 100 entries take 150 bytes and 10 take 15;
  // other widths take width / 8 bytes each. An Image must not be copied, since the copy's t would
  // still point into the original's vector.
  Image(FatWidth width, uint32_t entries) : bytes(width == FatWidth12 ? (entries * 3 + 1) / 2 : entries * width / 8) {
    t.width = width;
    t.bytes = bytes.data();
    t.size = bytes.size();
    InitFatStart(t);
  }
  // Sets a chain of explicit links, the last one ended.
  void Chain(std::initializer_list<uint32_t> clusters) {
    // Needs at least one cluster; each entry links to the next, and the last gets the width's end
    // value.
    const uint32_t* c = clusters.begin();
    for (size_t i = 0; i + 1 < clusters.size(); ++i) SetFatEntry(t, c[i], c[i + 1]);
    SetFatEntry(t, c[clusters.size() - 1], t.EndValue());
  }
};

// Frees the held list when an early-returning assert leaves the scope; copying it would free one
// list twice.
struct RunList {
  ClusterRunList* list;
  explicit RunList(ClusterRunList* l) : list(l) {}
  ~RunList() { FreeRunList(list); }
};

TEST(FatTableEntries, Fat12PackedEntriesKeepTheirNeighbours) {
  Image img(FatWidth12, 100);
  SetFatEntry(img.t, 2, 0x123);
  SetFatEntry(img.t, 3, 0xABC);
  // FAT12 entry n starts at byte n * 3 / 2: entry 2 fills byte 3 and the low nibble of byte 4,
  // entry 3 the high nibble of byte 4 and byte 5.
  EXPECT_EQ(img.bytes[3], 0x23);
  EXPECT_EQ(img.bytes[4], 0xC1);  // low nibble: entry 2's top 4 bits
  EXPECT_EQ(img.bytes[5], 0xAB);
  EXPECT_EQ(GetFatEntry(img.t, 2), 0x123u);
  EXPECT_EQ(GetFatEntry(img.t, 3), 0xABCu);
  SetFatEntry(img.t, 2, 0x456);
  EXPECT_EQ(GetFatEntry(img.t, 3), 0xABCu);
  // A 100-entry table has no entry 100.
  EXPECT_FALSE(SetFatEntry(img.t, 100, 1));
  EXPECT_EQ(GetFatEntry(img.t, 100), 0u);
}

TEST(FatTableEntries, Fat32EntriesAreTwentyEightBits) {
  Image img(FatWidth32, 16);
  // Reads drop the top four bits, so 0xF0000006 reads as 6, and writes keep the top bits already
  // stored.
  Set32(img.bytes.data() + 5 * 4, 0xF0000006);
  EXPECT_EQ(GetFatEntry(img.t, 5), 6u);
  SetFatEntry(img.t, 5, 0x0FFFFFFF);
  EXPECT_EQ(Get32(img.bytes.data() + 5 * 4), 0xFFFFFFFFu);  // the reserved top bits stay
}

TEST(FatTableStart, MediaAndStateBits) {
  // The first bytes hold entries 0 and 1. F5 in FAT12 and E8 in FAT32 entry 0 are refused. Entry 1
  // may have its top two bits cleared (0x3FFF, 0x03FFFFFF), but it may not read 0xFFF7 or
  // 0x0FFFFFF8.
  struct Case { const char* what; FatWidth width; std::vector<uint8_t> start; bool ok; } cases[] = {
      {"FAT12 F8", FatWidth12, {0xF8, 0xFF, 0xFF}, true},
      {"FAT12 F0", FatWidth12, {0xF0, 0xFF, 0xFF}, true},
      {"FAT12 F5", FatWidth12, {0xF5, 0xFF, 0xFF}, false},
      {"FAT16 clean", FatWidth16, {0xF8, 0xFF, 0xFF, 0xFF}, true},
      {"FAT16 in use, hard error", FatWidth16, {0xF8, 0xFF, 0xFF, 0x3F}, true},
      {"FAT16 F9", FatWidth16, {0xF9, 0xFF, 0xFF, 0xFF}, true},
      {"FAT16 broken entry 1", FatWidth16, {0xF8, 0xFF, 0xF7, 0xFF}, false},
      {"FAT16 zero", FatWidth16, {0, 0, 0, 0}, false},
      {"FAT32 clean", FatWidth32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF}, true},
      {"FAT32 in use", FatWidth32, {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x03}, true},
      {"FAT32 F0 top bits clear", FatWidth32, {0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},
      {"FAT32 E8", FatWidth32, {0xE8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, false},
      {"FAT32 broken entry 1", FatWidth32, {0xF8, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0x0F}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image img(c.width, 64);
    std::copy(c.start.begin(), c.start.end(), img.bytes.begin());
    EXPECT_EQ(IsFatStart(img.t), c.ok);
  }
  for (FatWidth w : {FatWidth12, FatWidth16, FatWidth32}) {
    Image img(w, 64);
    EXPECT_TRUE(IsFatStart(img.t));
  }
}

TEST(FatChains, RunsOfAChain) {
  Image img(FatWidth16, 64);
  // 5 to 7 and 20 to 21 give two runs; highest 63 covers the whole 64-entry table.
  img.Chain({5, 6, 7, 20, 21});
  RunList r(ChainRunList(img.t, 63, 5));
  ASSERT_NE(r.list, nullptr);
  ASSERT_EQ(r.list->runCount, 2u);
  EXPECT_EQ(r.list->totalClusters, 5u);
  EXPECT_EQ(r.list->runs[0].startCluster, 5u);
  EXPECT_EQ(r.list->runs[0].clusterCount, 3u);
  EXPECT_EQ(r.list->runs[1].startCluster, 20u);
  EXPECT_EQ(r.list->runs[1].clusterCount, 2u);
  RunList b(ChainRunListBytes(img.t, 63, 5, 4096));
  ASSERT_NE(b.list, nullptr);
  EXPECT_EQ(b.list->totalBytes, 5u * 4096);
}

TEST(FatChains, InvalidChainsGiveNoList) {
  // Links chain only the listed clusters and leave the last entry as it was. So {5, 6} ends on
  // free entry 6, {5, 40} passes highest 30, and {5, 6, 7, 5} returns to 5.
  struct Case { const char* what; FatWidth width; std::vector<uint32_t> links; uint32_t first, highest; } cases[] = {
      {"reaches a free entry", FatWidth16, {5, 6}, 5, 63},
      {"above highest", FatWidth16, {5, 40}, 5, 30},
      {"bad cluster inside", FatWidth16, {5, 0xFFF7}, 5, 63},
      {"loop", FatWidth16, {5, 6, 7, 5}, 5, 63},
      {"self loop", FatWidth32, {9, 9}, 9, 63},
      {"FAT12 loop", FatWidth12, {3, 4, 3}, 3, 63},
      {"first cluster 0", FatWidth16, {}, 0, 63},
      {"first cluster 1", FatWidth16, {}, 1, 63},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image img(c.width, 64);
    for (size_t i = 0; i + 1 < c.links.size(); ++i) SetFatEntry(img.t, c.links[i], c.links[i + 1]);
    EXPECT_EQ(ChainToRunList(img.t, c.highest, c.first, nullptr), 0u);
    EXPECT_EQ(ChainRunList(img.t, c.highest, c.first), nullptr);
  }
}

TEST(FatChains, ChainThroughEveryClusterIsNotALoop) {
  // Links through clusters 2 to 9 use every entry of a 10-entry table, so the loop check must not
  // take an 8-cluster chain for a loop.
  Image img(FatWidth12, 10);
  img.Chain({2, 3, 4, 5, 6, 7, 8, 9});
  RunList r(ChainRunList(img.t, 9, 2));
  ASSERT_NE(r.list, nullptr);
  EXPECT_EQ(r.list->totalClusters, 8u);
}

TEST(FatChains, FileRunListMatchesTheSize) {
  Image img(FatWidth32, 64);
  img.Chain({10, 11, 30, 31, 32});
  // With 4096-byte clusters, a size needs size / 4096 clusters rounded up. So 10000 bytes take 10,
  // 11 and 30 in two runs, while 5 * 4096 + 1 would need a sixth cluster and gets no list.
  struct Case { uint64_t size; bool ok; uint64_t clusters; uint32_t runs; } cases[] = {
      {10000, true, 3, 2}, {8192, true, 2, 1}, {5 * 4096, true, 5, 2}, {5 * 4096 + 1, false, 0, 0}, {1, true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RunList r(FileRunList(img.t, c.size, 63, 10, 4096));
    ASSERT_EQ(r.list != nullptr, c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(r.list->totalClusters, c.clusters);
    EXPECT_EQ(r.list->runCount, c.runs);
    EXPECT_EQ(r.list->totalBytes, c.size);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < r.list->runCount; ++i) sum += r.list->runs[i].clusterCount;
    EXPECT_EQ(sum, c.clusters);
  }
  Image short2(FatWidth16, 64);
  short2.Chain({4, 5});
  EXPECT_EQ(FileRunList(short2.t, 10000, 63, 4, 4096), nullptr);
}

std::vector<uint32_t> Walk(const FatTable& t, uint32_t first) {
  std::vector<uint32_t> out;
  // Stops at cluster 0 or 1, at the bad value or any value above it, and after 1000 steps so a
  // loop cannot hang the test.
  for (uint32_t c = first; c >= 2 && c < t.BadValue() && out.size() < 1000; c = GetFatEntry(t, c)) out.push_back(c);
  return out;
}

TEST(FatAllocation, TakesTheLongestFittingRunsFirstFit) {
  Image img(FatWidth16, 64);
  // 0xFFF7 marks clusters bad, leaving free runs 10 to 13 and 40 to 47.
  for (uint32_t c = 2; c < 64; ++c) SetFatEntry(img.t, c, 0xFFF7);
  for (uint32_t c = 10; c < 14; ++c) SetFatEntry(img.t, c, 0);
  for (uint32_t c = 40; c < 48; ++c) SetFatEntry(img.t, c, 0);
  // Wanting 10, the longest run, eight at 40, is taken whole; the two still wanted then fit first
  // at 10, so 12 and 13 stay free.
  uint32_t first = AllocateChain(img.t, 64, 10);
  EXPECT_EQ(first, 40u);
  EXPECT_EQ(Walk(img.t, first), (std::vector<uint32_t>{40, 41, 42, 43, 44, 45, 46, 47, 10, 11}));
  EXPECT_EQ(GetFatEntry(img.t, 11), 0xFFFFu);
  EXPECT_EQ(GetFatEntry(img.t, 12), 0u);
}

TEST(FatAllocation, ARunNeverTakesItsOwnLastClusterAgain) {
  Image img(FatWidth16, 32);
  for (uint32_t c = 2; c < 32; ++c) SetFatEntry(img.t, c, 0xFFF7);
  for (uint32_t c : {5u, 6u, 7u, 20u}) SetFatEntry(img.t, c, 0);
  // Three from 5 to 7 come first; 7 is already taken, so the last one must be 20.
  uint32_t first = AllocateChain(img.t, 32, 4);
  EXPECT_EQ(Walk(img.t, first), (std::vector<uint32_t>{5, 6, 7, 20}));
}

TEST(FatAllocation, FailureLeavesTheTableAsItWas) {
  Image img(FatWidth16, 16);
  for (uint32_t c = 2; c < 16; ++c) SetFatEntry(img.t, c, 0xFFF7);
  SetFatEntry(img.t, 4, 0);
  SetFatEntry(img.t, 9, 0);
  auto before = img.bytes;
  EXPECT_EQ(AllocateChain(img.t, 16, 3), 0u);
  EXPECT_EQ(img.bytes, before);
  // The entries bound keeps allocation inside the volume's clusters.
  Image small(FatWidth16, 64);
  // Bound 10 leaves clusters 2 to 9, eight in all, though the table has 64 entries.
  EXPECT_EQ(AllocateChain(small.t, 10, 9), 0u);
  EXPECT_EQ(AllocateChain(small.t, 10, 8), 2u);
}

// The allocation rule step by step: at the lowest place where it fits, a run as long as the rest or
// as the longest free run, whichever is shorter; nothing taken when the table has too few free clusters.
std::vector<uint32_t> StepwiseChain(const FatTable& t, uint32_t entries, uint32_t wanted) {
  std::vector<bool> taken(t.Entries());
  auto isFree = [&](uint32_t c) { return GetFatEntry(t, c) == 0 && !taken[c]; };
  std::vector<uint32_t> chain;
  while (chain.size() < wanted) {
    uint32_t longest = 0, length = 0;
    // Longest free run below the bound, counting clusters already put in the chain as used.
    for (uint32_t c = 2; c < entries; ++c) longest = std::max(longest, length = isFree(c) ? length + 1 : 0);
    if (longest == 0) return {};
    const uint32_t d = std::min<uint32_t>(longest, wanted - uint32_t(chain.size()));
    length = 0;
    // First place where a free run reaches d: with free 5, 6, 7, 20 and wanted 4, the first pass
    // takes 5 to 7 at c = 7 and the second takes 20.
    for (uint32_t c = 2; c < entries; ++c) {
      length = isFree(c) ? length + 1 : 0;
      if (length < d) continue;
      for (uint32_t s = c + 1 - d; s <= c; ++s) chain.push_back(s), taken[s] = true;
      break;
    }
  }
  return chain;
}

TEST(FatAllocation, FragmentedTablesGiveTheStepwiseChain) {
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t below) {
    // A fixed seed and linear congruential step build the same tables on every run.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  for (FatWidth width : {FatWidth12, FatWidth16, FatWidth32}) {
    for (int round = 0; round < 200; ++round) {
      const uint32_t entries = 16 + next(600);
      Image img(width, entries);
      // Used stretches and free gaps of random lengths, every other table with many equal gaps.
      const uint32_t gapMax = round % 2 ? 4 : 40;
      // Each step skips 1 to gapMax free clusters, then marks 1 to 6 as bad.
      for (uint32_t c = 2; c < entries;) {
        c += 1 + next(gapMax);
        for (uint32_t used = 1 + next(6); used-- && c < entries; ++c) SetFatEntry(img.t, c, 0xFFF7);
      }
      // The bound sits up to three below the entry count, and up to half the entries are wanted.
      const uint32_t bound = entries - next(4), wanted = 1 + next(entries / 2);
      const std::vector<uint32_t> expected = StepwiseChain(img.t, bound, wanted);
      const auto before = img.bytes;
      const uint32_t first = AllocateChain(img.t, bound, wanted);
      SCOPED_TRACE(testing::Message() << int(width) << " round " << round << " wanted " << wanted);
      if (expected.empty()) {
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(img.bytes, before);
        continue;
      }
      ASSERT_EQ(first, expected[0]);
      EXPECT_EQ(Walk(img.t, first), expected);
      EXPECT_GT(GetFatEntry(img.t, expected.back()), img.t.BadValue());
    }
  }
}

TEST(FatAllocation, ResizeShrinksAndGrowsInPlace) {
  Image img(FatWidth12, 64);
  img.Chain({2, 3, 4, 5, 6});
  // Shrinking 2 to 6 down to 3 frees 5 and 6; after rebuilding, growing to 7 appends 7 and 8.
  ASSERT_TRUE(ResizeChain(img.t, 2, 64, 3));
  EXPECT_EQ(Walk(img.t, 2), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(GetFatEntry(img.t, 5), 0u);
  EXPECT_EQ(GetFatEntry(img.t, 6), 0u);
  img.Chain({2, 3, 4, 5, 6});
  ASSERT_TRUE(ResizeChain(img.t, 2, 64, 7));
  EXPECT_EQ(Walk(img.t, 2), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8}));
  // 0xFF7 marks 9 bad for FAT12, so growing to 9 skips to 10 and 11.
  SetFatEntry(img.t, 9, 0xFF7);
  ASSERT_TRUE(ResizeChain(img.t, 2, 64, 9));
  EXPECT_EQ(Walk(img.t, 2), (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 10, 11}));
  // Bound 12 leaves only clusters 2 to 11, too few for 20.
  EXPECT_FALSE(ResizeChain(img.t, 2, 12, 20));
}

TEST(FatAllocation, FreeChainStopsAtTheTableStart) {
  Image img(FatWidth16, 16);
  SetFatEntry(img.t, 5, 6);
  SetFatEntry(img.t, 6, 0);  // damaged: links to cluster 0
  // Freeing must stop at the link to 0 rather than clear entries 0 and 1, which IsFatStart then
  // checks.
  FreeChain(img.t, 5);
  EXPECT_EQ(GetFatEntry(img.t, 5), 0u);
  EXPECT_TRUE(IsFatStart(img.t));
  SetFatEntry(img.t, 7, 8);  // a loop
  SetFatEntry(img.t, 8, 7);
  FreeChain(img.t, 7);
  EXPECT_EQ(GetFatEntry(img.t, 7), 0u);
  EXPECT_EQ(GetFatEntry(img.t, 8), 0u);
}

}  // namespace
