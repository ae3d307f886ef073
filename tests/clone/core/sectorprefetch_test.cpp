#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "clone/core/diskordercopy.h"
#include "clone/core/driveclone.h"
#include "clone/core/prefetchchoice.h"
#include "clone/core/sectorprefetch.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

constexpr uint64_t kDiskSectors = 16 * 2048; // 16 MiB
constexpr uint64_t kStart = 64;              // the partition on its disk
constexpr uint64_t kGap = kDiskOrderGapBytes / 512;

using Extents = std::vector<std::pair<uint64_t, uint32_t>>;

class RecordingSource : public clDiskDriveObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override
  {
    reads.push_back({sector, count});
    return clDiskDriveObject::ReadSectors(buffer, sector, count);
  }
  Extents reads;
};

// A source partition whose sectors say which they are, half of each one alike (so that extents
// compress) and half not.
struct Bench {
  ScopedContext ctx;
  ImageDisk disk{kDiskSectors, 512};
  clCustomDriveCloneProcess process;
  RecordingSource* source = new RecordingSource;

  Bench()
  {
    for (uint64_t s = 0; s < kDiskSectors; s++) {
      uint8_t* p = disk.Sector(s);
      memset(p, 0x41, 256);
      for (uint32_t i = 256; i < 512; i++)
        p[i] = uint8_t(s * 131 + i * 17 + (s >> 7));
      Set64(p, s);
    }
    disk.writable = false;
    source->disk = &disk;
    source->readable = true;
    source->startSector = kStart;
    source->geometry.bytesPerSector = 512;
    source->geometry.totalSectors = kDiskSectors - kStart;
    process.sourceDrive.reset(source);
  }
  bool Matches(const std::vector<uint8_t>& got, uint64_t sector) const
  {
    return memcmp(got.data(), const_cast<ImageDisk&>(disk).Sector(kStart + sector), got.size()) == 0;
  }
};

// Extents given in any order are read in ascending order, near ones in one request, wide gaps skipped;
// each is taken once, whole, from memory, and is gone after; one part of an extent may be taken.
TEST(SectorPrefetch, ReadsInDiskOrderAndHandsEachOutOnce)
{
  Bench b;
  ASSERT_EQ(PrefetchSectors(&b.process, {{9000, 8}, {100, 8}, {120, 16}, {136 + kGap + 1, 8}, {100, 8}}), 0u);
  const Extents reads = {{100, 36}, {136 + kGap + 1, 8}, {9000, 8}};
  EXPECT_EQ(b.source->reads, reads);
  std::vector<uint8_t> got(16 * 512);
  ASSERT_TRUE(TakePrefetched(&b.process, 120, 16, got.data()));
  EXPECT_TRUE(b.Matches(got, 120));
  EXPECT_FALSE(TakePrefetched(&b.process, 120, 16, got.data())) << "taken twice";
  got.resize(4 * 512);
  ASSERT_TRUE(PeekPrefetched(&b.process, 9002, 4, got.data()));
  EXPECT_TRUE(b.Matches(got, 9002));
  ASSERT_TRUE(TakePrefetched(&b.process, 9002, 4, got.data()));
  EXPECT_TRUE(b.Matches(got, 9002));
  got.resize(8 * 512);
  ASSERT_TRUE(TakePrefetched(&b.process, 9000, 8, got.data())) << "a part taken keeps the rest";
  EXPECT_TRUE(b.Matches(got, 9000));
  EXPECT_FALSE(TakePrefetched(&b.process, 130, 8, got.data())) << "past the end of an extent";
  EXPECT_FALSE(TakePrefetched(&b.process, 5000, 8, got.data())) << "never read ahead";
  EXPECT_EQ(b.source->reads.size(), 3u) << "nothing read to answer";
}

// A request ended by its size is followed on through a small gap, as long as the next extent fits the
// request from there; past a wide gap, or when it would not fit, the next request starts at the extent.
TEST(SectorPrefetch, ARequestEndedByItsSizeFollowsOn)
{
  constexpr uint32_t kMost = kDiskOrderRequestBytes / 512;
  struct Case {
    const char* name;
    uint64_t next;
    uint32_t count;
    Extents reads;
  };
  const Case cases[] = {
      {"small gap", kMost + 100, 8, {{0, kMost}, {kMost, 108}}},
      {"no gap", kMost, 8, {{0, kMost}, {kMost, 8}}},
      {"wide gap", kMost + kGap + 1, 8, {{0, kMost}, {kMost + kGap + 1, 8}}},
      {"too long to follow", kMost + 100, kMost - 50, {{0, kMost}, {kMost + 100, kMost - 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ASSERT_EQ(PrefetchSectors(&b.process, {{c.next, c.count}, {0, kMost}}), 0u);
    EXPECT_EQ(b.source->reads, c.reads);
    std::vector<uint8_t> got(size_t(c.count) * 512);
    ASSERT_TRUE(TakePrefetched(&b.process, c.next, c.count, got.data()));
    EXPECT_TRUE(b.Matches(got, c.next));
    got.resize(size_t(kMost) * 512);
    ASSERT_TRUE(TakePrefetched(&b.process, 0, kMost, got.data()));
    EXPECT_TRUE(b.Matches(got, 0));
  }
}

// The budget takes the extents in disk order; an unreadable request leaves its extents to be read
// when asked, and says nothing: the walk reports what it meets.
TEST(SectorPrefetch, BudgetAndReadErrorsLeaveExtentsToTheWalk)
{
  Bench b;
  b.process.prefetch.reset(new clSectorPrefetch);
  b.process.prefetch->budgetBytes = 3 * (8 * 512 + kPrefetchExtentBytes);
  b.disk.badSectors.insert(kStart + 4000 + 3);
  ASSERT_EQ(PrefetchSectors(&b.process, {{7000, 8}, {4000, 8}, {1000, 8}, {9500, 8}}), 0u);
  std::vector<uint8_t> got(8 * 512);
  EXPECT_TRUE(TakePrefetched(&b.process, 1000, 8, got.data()));
  EXPECT_FALSE(TakePrefetched(&b.process, 4000, 8, got.data()));
  EXPECT_TRUE(TakePrefetched(&b.process, 7000, 8, got.data()));
  EXPECT_TRUE(b.Matches(got, 7000));
  EXPECT_FALSE(TakePrefetched(&b.process, 9500, 8, got.data())) << "past the budget";
  EXPECT_TRUE(b.ctx->lines.empty());
  EXPECT_EQ(GetCloneErrorCount(), 0);
}

// Extents of zeros pack to a few bytes: the budget still bounds how many are held, over any number
// of reads, and one taken gives its room back.
TEST(SectorPrefetch, BudgetCountsEachExtentHeld)
{
  Bench b;
  for (uint64_t s = 0; s < 4096; s++)
    memset(b.disk.Sector(kStart + s), 0, 512);
  b.process.prefetch.reset(new clSectorPrefetch);
  clSectorPrefetch& prefetch = *b.process.prefetch;
  prefetch.budgetBytes = 64 * (512 + kPrefetchExtentBytes);
  uint64_t next = 0;
  for (int round = 0; round < 10; round++) {
    std::vector<SectorExtent> extents;
    for (int i = 0; i < 64; i++, next += 2)
      extents.push_back({next, 1});
    ASSERT_EQ(PrefetchSectors(&b.process, extents), 0u);
  }
  EXPECT_LE(prefetch.heldBytes, prefetch.budgetBytes);
  std::vector<uint8_t> got(512);
  uint64_t held = 0;
  for (uint64_t s = 0; s < next; s += 2)
    held += TakePrefetched(&b.process, s, 1, got.data()) ? 1 : 0;
  EXPECT_GE(held, 64u) << "the first read holds what fits as read";
  EXPECT_LE(held * kPrefetchExtentBytes, prefetch.budgetBytes);
  EXPECT_EQ(prefetch.heldBytes, 0u);
  ASSERT_EQ(PrefetchSectors(&b.process, {{next, 1}}), 0u);
  EXPECT_TRUE(TakePrefetched(&b.process, next, 1, got.data())) << "room given back";
}

TEST(SectorPrefetch, CancelStopsTheReads)
{
  Bench b;
  b.disk.context = &b.ctx.context;
  b.ctx->onAccess = [] { AbortClone(); };
  EXPECT_EQ(PrefetchSectors(&b.process, {{1000, 8}, {5000, 8}, {9000, 8}}), uint32_t(ERROR_CANCELLED));
  EXPECT_EQ(b.source->reads.size(), 1u);
}

// The cluster list reads take what was read ahead, and read the rest.
TEST(SectorPrefetch, RunListReadsTakeWhatWasReadAhead)
{
  Bench b;
  b.source->geometry.bytesPerCluster = 1024;
  b.source->geometry.firstDataCluster = 2;
  b.source->geometry.firstDataSector = 10;
  // Clusters 100-103 are sectors 206-213, clusters 400-401 sectors 806-809.
  ASSERT_EQ(PrefetchSectors(&b.process, {{206, 8}}), 0u);
  ClusterRunList* list = AllocateRunList(2);
  list->runCount = 2;
  list->runs[0] = {4, 100};
  list->runs[1] = {2, 400};
  list->totalClusters = 6;
  std::vector<uint8_t> got(12 * 512);
  b.source->reads.clear();
  ASSERT_EQ(ReadRunListSectors(&b.process, list, got.data(), 0, 12), 0u);
  FreeRunList(list);
  const Extents reads = {{806, 4}};
  EXPECT_EQ(b.source->reads, reads);
  EXPECT_EQ(memcmp(got.data(), b.disk.Sector(kStart + 206), 8 * 512), 0);
  EXPECT_EQ(memcmp(got.data() + 8 * 512, b.disk.Sector(kStart + 806), 4 * 512), 0);
}

// Runs named by metadata, gathered for a read-ahead: only those its Read would take are kept, however
// many are shown, and the Read of them reads what the Read of all of them reads.
TEST(SectorPrefetch, ChoiceKeepsWhatTheReadTakes)
{
  constexpr uint64_t kMost = kDiskOrderRequestBytes / 512;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&rng](uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(rng); };
    const uint64_t budget = pick(20, 200) * 512;
    std::vector<SectorExtent> all;
    for (int i = 0; i < 3000; i++) {
      const uint64_t kind = pick(0, 19);
      // Mostly short; some empty, some longer than a request, some shown again with another length.
      const uint32_t count = uint32_t(kind == 0 ? 0 : kind == 1 ? kMost + pick(1, 8) : pick(1, 16));
      const uint64_t sector = kind == 2 && !all.empty() ? all[size_t(pick(0, all.size() - 1))].sector
                                                        : pick(0, kDiskSectors - kStart - kMost - 16);
      all.push_back({sector, count});
    }
    clPrefetchChoice choice;
    choice.Reset(budget, 512);
    for (const SectorExtent& e : all)
      choice.Add(e);
    EXPECT_LE(choice.Count(), budget / 512);
    Bench whole, chosen;
    for (Bench* b : {&whole, &chosen}) {
      b->process.prefetch.reset(new clSectorPrefetch);
      b->process.prefetch->budgetBytes = budget;
    }
    ASSERT_EQ(PrefetchSectors(&whole.process, all), 0u);
    ASSERT_EQ(PrefetchSectors(&chosen.process, choice.Extents()), 0u);
    EXPECT_FALSE(whole.source->reads.empty());
    EXPECT_EQ(chosen.source->reads, whole.source->reads);
    EXPECT_EQ(chosen.process.prefetch->heldBytes, whole.process.prefetch->heldBytes);
    // Nothing chosen that the Read left out: each is held, whole, and nothing else is.
    std::vector<uint8_t> got(size_t(kMost) * 512);
    for (const SectorExtent& e : choice.Extents())
      EXPECT_TRUE(TakePrefetched(&chosen.process, e.sector, e.count, got.data())) << e.sector << "+" << e.count;
    EXPECT_EQ(chosen.process.prefetch->heldBytes, 0u);
  }
}

} // namespace
