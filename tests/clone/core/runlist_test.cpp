/*
 * Checks the cluster run list helpers against hand-worked cases: allocation of a zeroed
 * header-plus-runs block, mapping a stream sector to a disk sector through the runs, a cursor that
 * must agree with fresh lookups, merging on append, growth that keeps the header, and clearing a
 * list's clusters in a bitmap. Lists are built directly by MakeList, which fills runCount and
 * totalClusters the way the tested functions expect them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "clone/core/runlist.h"

namespace {

// Lets unique_ptr release lists through FreeRunList, so every early ASSERT return still frees the
// block.
struct RunListDeleter {
  void operator()(ClusterRunList* list) const { FreeRunList(list); }
};
using RunListPtr = std::unique_ptr<ClusterRunList, RunListDeleter>;

RunListPtr MakeList(const std::vector<ClusterRun>& runs)
{
  // totalClusters is only added to, so it relies on AllocateRunList handing back a zeroed header.
  RunListPtr list(AllocateRunList(uint32_t(runs.size())));
  list->runCount = uint32_t(runs.size());
  for (size_t i = 0; i < runs.size(); i++) {
    list->runs[i] = runs[i];
    list->totalClusters += runs[i].clusterCount;
  }
  return list;
}

// Only the sector size, cluster size and first data cluster are set, so these cases rest on
// nothing else in the geometry.
VolumeGeometry Geometry(uint32_t sectorsPerCluster, uint32_t firstDataCluster)
{
  VolumeGeometry g;
  g.bytesPerSector = 512;
  g.bytesPerCluster = 512 * sectorsPerCluster;
  g.firstDataCluster = firstDataCluster;
  return g;
}

TEST(RunList, AllocatesZeroedBlockOfHeaderAndRuns)
{
  RunListPtr list(AllocateRunList(3));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->runCount, 0u);
  EXPECT_EQ(list->totalClusters, 0u);
  EXPECT_EQ(list->runs[2].startCluster, 0u);
  // A null list is freed here to show FreeRunList accepts it.
  FreeRunList(nullptr);
}

struct SectorCase {
  std::vector<ClusterRun> runs;
  uint32_t sectorsPerCluster;
  uint32_t firstDataCluster;
  uint64_t streamSector;
  uint64_t sectors;
  uint64_t place;
};

TEST(RunList, GetRunListSectorsFindsRunAndPlace)
{
  // Stream sector 0 of (8 at 100) with 4 sectors a cluster and data from cluster 2 lands at (100 -
  // 2) * 4 = 392 with all 32 sectors left. In the NTFS case, sector 3 is in cluster 0 at offset 3,
  // and 16 - 3 = 13 remain.
  const SectorCase cases[] = {
      // Into a hole: 13 sectors left of it, place all ones.
      {{{8, 100}, {4, kSparseRunStart}}, 4, 0, 35, 13, kSparseRunStart},
      // Stream sector 10 in (8 at 100): 22 sectors to the run's end, at (100 + 2 - 2) * 4 + 2.
      {{{8, 100}}, 4, 2, 10, 22, 402},
      {{{8, 100}}, 4, 2, 0, 32, 392},
      {{{8, 100}}, 4, 2, 31, 1, 423},
      // Second real run: cluster index 9 is the second cluster of (3 at 50).
      {{{8, 100}, {3, 50}}, 1, 0, 9, 2, 51},
      // NTFS-style numbering from cluster 0.
      {{{2, 0}}, 8, 0, 3, 13, 3},
  };
  for (const SectorCase& c : cases) {
    RunListPtr list = MakeList(c.runs);
    VolumeGeometry g = Geometry(c.sectorsPerCluster, c.firstDataCluster);
    // Preset to a value no case expects, so a lookup that never writes place fails the check.
    uint64_t place = 12345;
    EXPECT_EQ(GetRunListSectors(&g, list.get(), c.streamSector, &place), c.sectors) << c.streamSector;
    EXPECT_EQ(place, c.place) << c.streamSector;
  }
}

TEST(RunList, GetRunListSectorsEndsAtStreamEndAndOnMissingInput)
{
  RunListPtr list = MakeList({{8, 100}});
  VolumeGeometry g = Geometry(4, 2);
  uint64_t place = 0;
  // Sector 32 is one past the 32 sectors of (8 at 100), so nothing is left. A missing geometry, a
  // missing list or zero sectors a cluster also give 0.
  EXPECT_EQ(GetRunListSectors(&g, list.get(), 32, &place), 0u);
  EXPECT_EQ(GetRunListSectors(nullptr, list.get(), 0, &place), 0u);
  EXPECT_EQ(GetRunListSectors(&g, nullptr, 0, &place), 0u);
  VolumeGeometry noClusters = Geometry(0, 2);
  EXPECT_EQ(GetRunListSectors(&noClusters, list.get(), 0, &place), 0u);
}

TEST(RunList, CursorGivesTheSameAnswersInAnyOrder)
{
  RunListPtr list = MakeList({{3, 10}, {2, kSparseRunStart}, {5, 40}, {1, 7}});
  VolumeGeometry g = Geometry(2, 2);
  RunListCursor cursor;
  // Forward, backward and repeated positions against fresh lookups.
  const uint64_t order[] = {0, 1, 5, 6, 9, 19, 20, 2, 14, 14, 0, 21, 18};
  // Each position is looked up twice, once through the shared cursor and once without one, so a
  // cursor keeping a stale run after a backward or repeated step shows up as a mismatch.
  for (uint64_t s : order) {
    uint64_t p1 = 0, p2 = 0;
    EXPECT_EQ(GetRunListSectors(&g, list.get(), s, &p1, &cursor), GetRunListSectors(&g, list.get(), s, &p2)) << s;
    EXPECT_EQ(p1, p2) << s;
  }
}

struct AppendCase {
  std::vector<ClusterRun> start;
  ClusterRun added;
  std::vector<ClusterRun> expected;
};

TEST(RunList, AppendMergesOnlyContiguousRealRuns)
{
  // (8 at 100) ends at 108, so a run starting at 108 merges into 13 at 100, while one at 109 stays
  // separate.
  const AppendCase cases[] = {
      {{{8, 100}}, {5, 108}, {{13, 100}}},
      {{{8, 100}}, {5, 109}, {{8, 100}, {5, 109}}},
      // A hole of 1 cluster ends "at" cluster 0 when its start wraps: never merged into.
      {{{1, kSparseRunStart}}, {4, 0}, {{1, kSparseRunStart}, {4, 0}}},
      // Data followed by a hole, and a hole after a hole, stay separate runs.
      {{{8, 100}}, {2, kSparseRunStart}, {{8, 100}, {2, kSparseRunStart}}},
      {{{2, kSparseRunStart}}, {3, kSparseRunStart}, {{2, kSparseRunStart}, {3, kSparseRunStart}}},
      {{}, {4, 9}, {{4, 9}}},
  };
  for (const AppendCase& c : cases) {
    ClusterRunList* list = AllocateRunList(1);
    uint32_t capacity = 1;
    if (!c.start.empty()) {
      // A list allocated for one run is handed more runs here, so AppendRuns must grow it through
      // the pointer it is given.
      ASSERT_TRUE(AppendRuns(&list, &capacity, c.start.data(), uint32_t(c.start.size())));
    }
    ASSERT_TRUE(AppendRuns(&list, &capacity, &c.added, 1));
    ASSERT_EQ(list->runCount, c.expected.size());
    for (size_t i = 0; i < c.expected.size(); i++) {
      EXPECT_EQ(list->runs[i].clusterCount, c.expected[i].clusterCount);
      EXPECT_EQ(list->runs[i].startCluster, c.expected[i].startCluster);
    }
    FreeRunList(list);
  }
}

TEST(RunList, AppendGrowsBlockAndKeepsHeader)
{
  ClusterRunList* list = nullptr;
  uint32_t capacity = 0;
  for (uint64_t i = 0; i < 100; i++) {
    ClusterRun runs[2] = {{1, i * 10}, {2, i * 10 + 5}};
    ASSERT_TRUE(AppendRuns(&list, &capacity, runs, 2));
    if (i == 0) {
      // The header is set after the first append, so later reallocations must carry totalClusters
      // and totalBytes across unchanged.
      list->totalClusters = 777;
      list->totalBytes = 999;
    }
  }
  EXPECT_EQ(list->runCount, 200u);
  EXPECT_GT(capacity, 200u);
  EXPECT_EQ(list->totalClusters, 777u);
  EXPECT_EQ(list->totalBytes, 999u);
  // Run 199 is the second run of round 99, starting at 99 * 10 + 5 = 995. Nothing merges, because
  // each round's runs are never contiguous.
  EXPECT_EQ(list->runs[199].startCluster, 995u);
  // A null run array with a nonzero count is refused.
  EXPECT_FALSE(AppendRuns(&list, &capacity, nullptr, 1));
  FreeRunList(list);
}

TEST(RunList, FreeRunListInBitmapClearsRealRunsWithinBitmap)
{
  RunListPtr list = MakeList({{3, 2}, {4, kSparseRunStart}, {2, 12}});
  std::vector<uint8_t> bitmap(2, 0xFF);
  EXPECT_TRUE(FreeRunListInBitmap(list.get(), bitmap.data(), 16));
  // Clearing bits 2..4 of 0xFF leaves 0b11100011. The hole run between the two real runs clears
  // nothing.
  EXPECT_EQ(bitmap[0], 0xE3); // bits 2..4
  EXPECT_EQ(bitmap[1], 0xCF); // bits 12..13

  // A damaged run reaching past the bitmap is cut at its end.
  RunListPtr damaged = MakeList({{100, 14}});
  std::vector<uint8_t> guarded(3, 0xFF);
  EXPECT_FALSE(FreeRunListInBitmap(damaged.get(), guarded.data(), 16));
  // The run of 100 at 14 clears only bits 14 and 15 of a 16-bit bitmap and reports false. The byte
  // past the bitmap stays 0xFF.
  EXPECT_EQ(guarded[1], 0x3F);
  EXPECT_EQ(guarded[2], 0xFF);

  // Nothing happens for a list whose total is 0.
  RunListPtr empty = MakeList({{3, 2}});
  empty->totalClusters = 0;
  bitmap.assign(2, 0xFF);
  EXPECT_TRUE(FreeRunListInBitmap(empty.get(), bitmap.data(), 16));
  EXPECT_EQ(bitmap[0], 0xFF);
}

} // namespace
