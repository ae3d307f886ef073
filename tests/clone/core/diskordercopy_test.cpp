#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clone/core/diskordercopy.h"
#include "clone/core/driveclone.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/sectorbuffer.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

constexpr uint64_t kDiskSectors = 96 * 2048;          // 48 MiB
constexpr uint64_t kSourceStart = 64;                  // the source partition on its disk
constexpr uint64_t kTargetStart = 128;                 // the target partition on its disk
constexpr uint64_t kPartitionSectors = kDiskSectors - kTargetStart;
constexpr uint64_t kMost = kDiskOrderRequestBytes / 512;
constexpr uint64_t kGap = kDiskOrderGapBytes / 512;
constexpr uint8_t kUntouched = 0xEE;

using Extents = std::vector<std::pair<uint64_t, uint32_t>>;

// The source partition records every read that reaches it, with the item the current path names then.
class RecordingSource : public clDiskDriveObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override
  {
    reads.push_back({sector, count});
    paths.push_back(CurrentClonePath());
    return clDiskDriveObject::ReadSectors(buffer, sector, count);
  }
  Extents reads;
  std::vector<std::wstring> paths;
};

// The target notes with each write how many reads the source had taken by then: the writes of one stage
// go out between the same two reads.
class StagedTarget : public CountingDriveObject {
public:
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override
  {
    readsBefore.push_back(source->reads.size());
    return CountingDriveObject::WriteSectors(buffer, sector, count);
  }
  const RecordingSource* source = nullptr;
  std::vector<size_t> readsBefore;
};

// Every sector of the source says which one it is.
void FillSource(ImageDisk& disk)
{
  for (uint64_t s = 0; s < disk.sectorCount; s++) {
    uint8_t* p = disk.Sector(s);
    for (uint32_t i = 0; i < 512; i++)
      p[i] = uint8_t(s * 31 + i * 7 + (s >> 8));
    Set64(p, s);
  }
}

struct Bench {
  ScopedContext ctx;
  ImageDisk source{kDiskSectors, 512};
  ImageDisk target{kDiskSectors, 512};
  clCustomDriveCloneProcess process;
  RecordingSource* from = nullptr;
  StagedTarget* to = nullptr;

  explicit Bench(const DiskOrderFailure& failure = DiskOrderFailure())
  {
    FillSource(source);
    memset(target.Sector(0), kUntouched, size_t(kDiskSectors) * 512);
    source.writable = false;
    from = new RecordingSource;
    from->disk = &source;
    from->readable = true;
    from->startSector = kSourceStart;
    from->geometry.bytesPerSector = 512;
    from->geometry.totalSectors = kDiskSectors - kSourceStart;
    to = new StagedTarget;
    to->source = from;
    to->disk = &target;
    to->readable = to->writable = true;
    to->startSector = kTargetStart;
    to->geometry.bytesPerSector = 512;
    to->geometry.totalSectors = kPartitionSectors;
    process.sourceDrive.reset(from);
    process.targetDrive.reset(to);
    process.step.reset(new clStep);
    process.step->AddToRead(kDiskSectors * 512);
    process.step->AddToWrite(kDiskSectors * 512);
    AllocPathBuffers();
    SetPath(L"\\walk\\");
    EXPECT_TRUE(BeginDiskOrderCopy(&process, failure));
  }
  clDiskOrderCopy& Plan() { return *process.diskOrder; }
  static void SetPath(const std::wstring& path)
  {
    std::wmemcpy(CloneSectorBuffer.currentPath, path.c_str(), path.size() + 1);
  }
  uint32_t Add(const std::wstring& path, uint64_t source, uint64_t target, uint64_t count)
  {
    SetPath(path);
    return Plan().Add(source, target, count);
  }
  // Target partition sectors hold source partition sectors.
  bool Holds(uint64_t target, uint64_t source, uint64_t count)
  {
    return memcmp(this->target.Sector(kTargetStart + target), this->source.Sector(kSourceStart + source),
                  size_t(count) * 512) == 0;
  }
  bool Is(uint64_t target, uint64_t count, uint8_t value)
  {
    const uint8_t* p = this->target.Sector(kTargetStart + target);
    return std::all_of(p, p + count * 512, [value](uint8_t b) { return b == value; });
  }
};

struct Piece {
  uint64_t source;
  uint64_t target;
  uint32_t count;
  int file;
};

std::wstring FilePath(int file)
{
  return L"\\folder " + std::to_wstring(file / 10) + L"\\file " + std::to_wstring(file) + L".dat";
}

// Files of one to three extents lying anywhere in the source, with small and wide gaps between them and
// some longer than a request, laid out on the target one after another in a shuffled walk order.
std::vector<Piece> ShuffledLayout(uint32_t seed, int files)
{
  std::mt19937 rng(seed);
  auto pick = [&rng](uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(rng); };
  std::vector<std::pair<uint64_t, uint32_t>> extents;
  uint64_t at = pick(0, 100);
  for (int i = 0; i < files * 2; i++) {
    const uint64_t kind = pick(0, 9);
    const uint64_t count = kind < 6 ? pick(1, 32) : kind < 9 ? pick(100, 3000) : pick(kMost, kMost + 4000);
    if (at + count >= kDiskSectors - kSourceStart - 8)
      break;
    extents.push_back({at, uint32_t(count)});
    const uint64_t gapKind = pick(0, 9);
    at += count + (gapKind < 3 ? 0 : gapKind < 7 ? pick(1, 64) : gapKind < 9 ? pick(kGap - 40, kGap + 40) : pick(kGap, 3 * kGap));
  }
  std::shuffle(extents.begin(), extents.end(), rng);
  std::vector<Piece> pieces;
  uint64_t target = 0;
  size_t next = 0;
  for (int file = 0; file < files && next < extents.size(); file++) {
    const size_t parts = std::min<size_t>(size_t(pick(1, 3)), extents.size() - next);
    for (size_t k = 0; k < parts && target + extents[next].second <= kPartitionSectors; k++, next++) {
      pieces.push_back({extents[next].first, target, extents[next].second, file});
      target += extents[next].second;
    }
  }
  return pieces;
}

// What a pass must do with a plan: every piece at its place and nothing anywhere else, each of its
// sectors read once, the reads in ascending order, each within the request size, gaps inside one no
// wider than the gap that is read through, and a new request only where the gap was wider or the one
// before it was full.
void ExpectPassOver(Bench& b, const std::vector<Piece>& pieces, const Extents& reads)
{
  std::vector<bool> written(kPartitionSectors, false);
  uint64_t total = 0;
  for (const Piece& p : pieces) {
    EXPECT_TRUE(b.Holds(p.target, p.source, p.count)) << "piece at " << p.source << " for target " << p.target;
    for (uint64_t s = p.target; s < p.target + p.count; s++)
      written[size_t(s)] = true;
    total += p.count;
  }
  for (uint64_t s = 0; s < kPartitionSectors; s++)
    if (!written[size_t(s)] && !b.Is(s, 1, kUntouched)) {
      ADD_FAILURE() << "target sector " << s << " written though no piece goes there";
      break;
    }
  std::vector<uint8_t> timesRead(kDiskSectors, 0);
  for (size_t i = 0; i < reads.size(); i++) {
    EXPECT_LE(reads[i].second, kMost);
    if (i > 0) {
      const uint64_t end = reads[i - 1].first + reads[i - 1].second;
      EXPECT_GE(reads[i].first, end) << "read " << i << " goes back";
      EXPECT_TRUE(reads[i].first == end || reads[i].first > end + kGap) << "read " << i << " skips a narrow gap";
    }
    for (uint64_t s = reads[i].first; s < reads[i].first + reads[i].second && s < kDiskSectors; s++)
      timesRead[size_t(s)]++;
  }
  for (const Piece& p : pieces)
    for (uint64_t s = p.source; s < p.source + p.count; s++)
      if (timesRead[size_t(s)] != 1) {
        ADD_FAILURE() << "source sector " << s << " read " << int(timesRead[size_t(s)]) << " times";
        return;
      }
  EXPECT_EQ(b.process.step->bytesRead, total * 512);
  EXPECT_EQ(b.process.step->bytesWritten, total * 512);
}

TEST(DiskOrderCopy, ShuffledPiecesLandWhereTheWalkPutThem)
{
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    Bench b;
    const std::vector<Piece> pieces = ShuffledLayout(seed, 120);
    ASSERT_GT(pieces.size(), 50u);
    for (const Piece& p : pieces)
      ASSERT_EQ(b.Add(FilePath(p.file), p.source, p.target, p.count), 0u);
    EXPECT_TRUE(b.from->reads.empty()) << "read before the pass";
    EXPECT_EQ(b.target.writes.size(), 0u) << "written before the pass";
    Bench::SetPath(L"\\walk\\now");
    ASSERT_EQ(b.Plan().Run(), 0u);
    EXPECT_TRUE(b.Plan().Empty());
    EXPECT_EQ(b.Plan().passes, 1u);
    EXPECT_LT(b.Plan().requests, pieces.size());
    ExpectPassOver(b, pieces, b.from->reads);
    // The writes ascend on the target but where a full stage went out, and two of one stage that follow
    // each other there could not have been one write.
    uint64_t read = 0;
    for (const auto& r : b.from->reads)
      read += r.second;
    size_t descents = 0, joined = 0;
    const auto& w = b.target.writes;
    const auto& stage = b.to->readsBefore;
    ASSERT_EQ(stage.size(), w.size());
    for (size_t i = 1; i < w.size(); i++) {
      descents += w[i].first < w[i - 1].first;
      if (stage[i] == stage[i - 1] && w[i].first == w[i - 1].first + w[i - 1].second) {
        EXPECT_GT(w[i - 1].second + w[i].second, kDiskOrderJoinBytes / 512) << "write " << i;
      }
    }
    for (const auto& x : w)
      joined += std::none_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return kTargetStart + p.target <= x.first && x.first + x.second <= kTargetStart + p.target + p.count;
      });
    EXPECT_LE(descents, 2 * read / (kDiskOrderStageBytes / 512) + 1);
    EXPECT_GT(joined, 0u) << "no write joined pieces";
    EXPECT_EQ(w.size(), b.Plan().writes);
    // Each request shows the file of its first piece; the walk's own path comes back afterwards.
    for (size_t i = 0; i < b.from->reads.size(); i++) {
      const uint64_t first = b.from->reads[i].first;
      const auto owner = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return first >= p.source && first < p.source + p.count;
      });
      if (owner != pieces.end()) {
        EXPECT_EQ(b.from->paths[i], FilePath(owner->file)) << "read " << i;
      }
    }
    EXPECT_EQ(CurrentClonePath(), L"\\walk\\now");
    EXPECT_EQ(GetCloneErrorCount(), 0);
  }
}

// A plan bounded to a few pieces runs whenever it is full: several passes, each in disk order, and the
// same target.
TEST(DiskOrderCopy, FullPlanRunsInPasses)
{
  for (uint32_t seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    Bench b;
    b.Plan().planBytesLimit = 40 * 24;
    const std::vector<Piece> pieces = ShuffledLayout(seed, 150);
    for (const Piece& p : pieces)
      ASSERT_EQ(b.Add(FilePath(p.file), p.source, p.target, p.count), 0u);
    ASSERT_EQ(b.Plan().Run(), 0u);
    EXPECT_GT(b.Plan().passes, 2u);
    // Reads of one pass ascend; a pass starts again from the lowest sector planned since.
    size_t passes = 1;
    for (size_t i = 1; i < b.from->reads.size(); i++)
      passes += b.from->reads[i].first < b.from->reads[i - 1].first;
    EXPECT_LE(passes, b.Plan().passes);
    for (const Piece& p : pieces)
      EXPECT_TRUE(b.Holds(p.target, p.source, p.count)) << "piece at " << p.source;
  }
}

// Near pieces are one request, however many files they belong to; a wide gap is skipped.
TEST(DiskOrderCopy, NearPiecesMergeWideGapsSkip)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\c", 5000, 0, 8), 0u);
  ASSERT_EQ(b.Add(L"\\a", 1000, 8, 8), 0u);
  ASSERT_EQ(b.Add(L"\\b", 1010, 16, 4), 0u);                 // 2 sectors after \a
  ASSERT_EQ(b.Add(L"\\d", 5008 + kGap + 1, 20, 1), 0u);      // just past the widest gap read through
  ASSERT_EQ(b.Plan().Run(), 0u);
  const Extents reads = {{1000, 14}, {5000, 8}, {5008 + kGap + 1, 1}};
  EXPECT_EQ(b.from->reads, reads);
  EXPECT_EQ(b.Plan().gapSectors, 2u);
  EXPECT_TRUE(b.Holds(0, 5000, 8) && b.Holds(8, 1000, 8) && b.Holds(16, 1010, 4) && b.Holds(20, 5008 + kGap + 1, 1));
}

// A piece longer than a request is read in requests that follow each other; so is a near piece that
// no longer fits the request before it.
TEST(DiskOrderCopy, LongPiecesFollowOn)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\long", 100, 0, 2 * kMost + 10), 0u);
  ASSERT_EQ(b.Add(L"\\next", 100 + 2 * kMost + 10 + 30, 2 * kMost + 10, 5), 0u);
  ASSERT_EQ(b.Plan().Run(), 0u);
  const Extents reads = {{100, uint32_t(kMost)}, {100 + kMost, uint32_t(kMost)}, {100 + 2 * kMost, 45}};
  EXPECT_EQ(b.from->reads, reads);
  EXPECT_TRUE(b.Holds(0, 100, 2 * kMost + 10));
  EXPECT_TRUE(b.Holds(2 * kMost + 10, 100 + 2 * kMost + 40, 5));
}

// Pieces that share sectors (damaged metadata) each get them, from the one read.
TEST(DiskOrderCopy, SharedSectorsReachEveryPiece)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\x", 2000, 0, 100), 0u);
  ASSERT_EQ(b.Add(L"\\y", 2050, 100, 100), 0u);
  ASSERT_EQ(b.Plan().Run(), 0u);
  const Extents reads = {{2000, 150}};
  EXPECT_EQ(b.from->reads, reads);
  EXPECT_TRUE(b.Holds(0, 2000, 100) && b.Holds(100, 2050, 100));
}

// An unreadable sector loses its item: a loss names it (the item the walk gave, its path, the code), and
// nothing of it reaches the target, not even its chunks read before or after the bad one; every other
// file arrives. A bad sector in a gap that no file needs is not reported, and a bad sector is read twice
// at most: in its request, then alone.
TEST(DiskOrderCopy, UnreadableChunkLosesItsItemAlone)
{
  constexpr uint64_t kChunk = kCopyChunkBytes / 512;
  Bench b;
  const uint64_t a = 1000, bStart = a + 3 * kChunk + 100;
  b.Plan().SetItem(7);
  ASSERT_EQ(b.Add(L"\\a.bin", a, 0, 3 * kChunk), 0u);
  b.Plan().SetItem(8);
  ASSERT_EQ(b.Add(L"\\b.bin", bStart, 3 * kChunk, 50), 0u);
  b.Plan().SetItem(9);
  ASSERT_EQ(b.Add(L"\\c.bin", 40000, 3 * kChunk + 50, 20), 0u);
  const uint64_t bad = a + kChunk + 7;
  b.source.badSectors.insert(kSourceStart + bad);                   // in the second chunk of \a.bin
  b.source.badSectors.insert(kSourceStart + a + 3 * kChunk + 40);   // in the gap before \b.bin
  ASSERT_EQ(b.Plan().Run(), 0u);
  EXPECT_TRUE(b.Is(0, 3 * kChunk, kUntouched));
  EXPECT_TRUE(b.Holds(3 * kChunk, bStart, 50));
  EXPECT_TRUE(b.Holds(3 * kChunk + 50, 40000, 20));
  const std::vector<DiskOrderLoss> losses = b.Plan().TakeLosses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].item, 7u);
  EXPECT_EQ(losses[0].path, L"\\a.bin");
  EXPECT_EQ(losses[0].code, uint32_t(ERROR_CRC));
  EXPECT_TRUE(b.Plan().TakeLosses().empty());
  int readFails = 0, pathLines = 0;
  for (const std::string& line : b.ctx->lines) {
    readFails += line.rfind("E: CopySectors read fail, Error(23)", 0) == 0;
    pathLines += line.rfind("E: [", 0) == 0;
  }
  EXPECT_EQ(readFails, 1);
  EXPECT_EQ(pathLines, 0); // the walk names the file as it leaves it out
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_FALSE(ActiveCloneInterface->metadataProblem);
  int badReads = 0;
  for (const auto& r : b.from->reads)
    badReads += bad >= r.first && bad < r.first + r.second;
  EXPECT_EQ(badReads, 2);
  EXPECT_EQ(b.process.step->bytesWritten, 70u * 512);
}

// A lost item gets none of its pieces written, also those staged before its loss in the same pass
// (a file in two extents, the second one bad); one lost in an earlier pass has its later pieces read and
// written as any (the walk drops what it no longer wants).
TEST(DiskOrderCopy, LostItemLeavesNoStagedPiece)
{
  Bench b;
  b.Plan().SetItem(1);
  ASSERT_EQ(b.Add(L"\\two.bin", 100, 0, 10), 0u);
  ASSERT_EQ(b.Add(L"\\two.bin", 100 + 10 * kGap, 10, 10), 0u);
  b.Plan().SetItem(2);
  ASSERT_EQ(b.Add(L"\\other.bin", 120, 20, 10), 0u);
  b.source.badSectors.insert(kSourceStart + 100 + 10 * kGap + 3);
  ASSERT_EQ(b.Plan().Run(), 0u);
  EXPECT_TRUE(b.Is(0, 20, kUntouched));
  EXPECT_TRUE(b.Holds(20, 120, 10));
  const std::vector<DiskOrderLoss> losses = b.Plan().TakeLosses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].item, 1u);
}

// A cancel during the reads or between the writes of a stage stops the pass there: what was written
// stays, nothing more is read or written, and the plan is gone. The four pieces lie apart on the
// target: four writes, in target order, after the three reads.
TEST(DiskOrderCopy, CancelStopsThePass)
{
  struct Case {
    const char* name;
    int cancelAtRead;  // 0: not at a read
    int cancelAtWrite; // 0: not at a write
    size_t writes;     // pieces written in all
    size_t reads;
  };
  const Case cases[] = {
      {"during the second read", 2, 0, 0, 2},
      {"during the last read", 3, 0, 0, 3},
      {"at the first write", 0, 1, 1, 3},
      {"at the third write", 0, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ASSERT_EQ(b.Add(L"\\c", 100 + 10 * kGap, 40, 10), 0u);
    ASSERT_EQ(b.Add(L"\\a", 100, 0, 10), 0u);
    ASSERT_EQ(b.Add(L"\\b", 120, 20, 10), 0u);
    ASSERT_EQ(b.Add(L"\\d", 100 + 20 * kGap, 60, 10), 0u);
    // The hook runs as each access reaches a disk: a read when the source drive has just counted one.
    b.source.context = &b.ctx.context;
    b.target.context = &b.ctx.context;
    size_t seenReads = 0;
    int writes = 0;
    b.ctx->onAccess = [&] {
      if (b.from->reads.size() != seenReads) {
        seenReads = b.from->reads.size();
        if (int(seenReads) == c.cancelAtRead)
          AbortClone();
      } else if (++writes == c.cancelAtWrite) {
        AbortClone();
      }
    };
    EXPECT_EQ(b.Plan().Run(), uint32_t(ERROR_CANCELLED));
    EXPECT_EQ(b.target.writes.size(), c.writes);
    EXPECT_EQ(b.from->reads.size(), c.reads);
    EXPECT_TRUE(b.ctx->HasLine("I: CopySectors Cancelled"));
    EXPECT_TRUE(b.Plan().Empty());
    for (size_t k = 0; k < 4; k++)
      EXPECT_TRUE(k < c.writes ? b.Holds(20 * k, k == 0 ? 100 : k == 1 ? 120 : 100 + 10 * (k - 1) * kGap, 10)
                               : b.Is(20 * k, 10, kUntouched))
          << "piece " << k;
  }
}

// A cancel that the pass meets as it is about to read a piece alone (where the read-ahead failed) ends
// the pass like any other. The plan is large, so that pieces freed under the pass's feet would be
// memory given back to the system, not heap that still reads.
TEST(DiskOrderCopy, CancelBeforeAnUnreadablePieceEndsThePass)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\a", 100, 0, 10), 0u);
  ASSERT_EQ(b.Add(L"\\b", 500, 10, 10), 0u);
  for (uint64_t k = 0; k < 60000; k++)
    ASSERT_EQ(b.Add(L"\\many", 1000 + 2 * k, 20 + k, 1), 0u);
  b.Plan().NoteUnreadable(500, 10);
  b.source.context = &b.ctx.context;
  b.ctx->onAccess = [&] {
    if (!b.from->reads.empty())
      AbortClone();
  };
  EXPECT_EQ(b.Plan().Run(), uint32_t(ERROR_CANCELLED));
  EXPECT_EQ(b.from->reads.size(), 1u);
  EXPECT_TRUE(b.target.writes.empty());
  EXPECT_TRUE(b.ctx->HasLine("I: CopySectors Cancelled"));
  EXPECT_TRUE(b.Plan().Empty());
  EXPECT_TRUE(b.Plan().TakeLosses().empty());
}

// The stage holds what its reads brought until the next read would not fit: then its pieces go to the
// target, ascending, and pieces that follow each other there are one write (up to the join's size),
// whatever lies between them on the source.
TEST(DiskOrderCopy, FullStageGoesOutAscendingAndJoined)
{
  Bench b;
  constexpr uint32_t kBig = 3000; // three requests of a big piece overfill a stage of one request
  b.Plan().stageBytes = kDiskOrderRequestBytes;
  b.source.context = &b.ctx.context;
  b.target.context = &b.ctx.context;
  std::string order;
  size_t seenReads = 0;
  b.ctx->onAccess = [&] {
    order += b.from->reads.size() != seenReads ? 'r' : 'w';
    seenReads = b.from->reads.size();
  };
  // Source: big1 and small1 (one request), a wide gap, big2 and small2, a wide gap, big3. Target:
  // small1, small2, big1, big2, big3 one after another.
  const uint64_t big2 = 4060 + kGap + 1036, big3 = big2 + 3060 + kGap + 1036;
  ASSERT_EQ(b.Add(L"\\big1", 1000, 200, kBig), 0u);
  ASSERT_EQ(b.Add(L"\\small1", 4010, 100, 50), 0u);
  ASSERT_EQ(b.Add(L"\\big2", big2, 200 + kBig, kBig), 0u);
  ASSERT_EQ(b.Add(L"\\small2", big2 + kBig + 10, 150, 50), 0u);
  ASSERT_EQ(b.Add(L"\\big3", big3, 200 + 2 * kBig, kBig), 0u);
  ASSERT_EQ(b.Plan().Run(), 0u);
  const Extents reads = {{1000, 3060}, {big2, 3060}, {big3, kBig}};
  EXPECT_EQ(b.from->reads, reads);
  EXPECT_EQ(order, "rrwwwrw");
  const Extents writes = {{kTargetStart + 100, 100}, {kTargetStart + 200, kBig}, {kTargetStart + 200 + kBig, kBig},
                          {kTargetStart + 200 + 2 * kBig, kBig}};
  EXPECT_EQ(b.target.writes, writes);
  EXPECT_TRUE(b.Holds(100, 4010, 50) && b.Holds(150, big2 + kBig + 10, 50));
  EXPECT_TRUE(b.Holds(200, 1000, kBig) && b.Holds(200 + kBig, big2, kBig) && b.Holds(200 + 2 * kBig, big3, kBig));
  EXPECT_EQ(b.process.step->bytesWritten, uint64_t(3 * kBig + 100) * 512);
}

// Clusters the walk gave back: what was planned onto them never lands, a piece across the border is cut.
TEST(DiskOrderCopy, DroppedPiecesNeverLand)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\a", 5000, 100, 50), 0u);
  ASSERT_EQ(b.Add(L"\\b", 1000, 200, 50), 0u);
  ASSERT_EQ(b.Add(L"\\c", 2000, 300, 50), 0u);
  b.Plan().DropFrom(220);
  ASSERT_EQ(b.Plan().Run(), 0u);
  EXPECT_TRUE(b.Holds(100, 5000, 50));
  EXPECT_TRUE(b.Holds(200, 1000, 20));
  EXPECT_TRUE(b.Is(220, 130, kUntouched));
  const Extents reads = {{1000, 20}, {5000, 50}};
  EXPECT_EQ(b.from->reads, reads);
}

// Sectors the walk writes itself: pieces planned onto them before never land there (one across them
// is cut in two), a piece planned onto them afterwards does, and target given back in between keeps
// both straight.
TEST(DiskOrderCopy, DroppedRangesKeepTheWalksWrites)
{
  Bench b;
  ASSERT_EQ(b.Add(L"\\z", 7000, 400, 10), 0u);
  ASSERT_EQ(b.Add(L"\\a", 5000, 100, 50), 0u);
  ASSERT_EQ(b.Add(L"\\b", 1000, 200, 50), 0u);
  ASSERT_EQ(b.Plan().DropRange(110, 10), 0u);
  ASSERT_EQ(b.Plan().DropRange(240, 20), 0u);
  ASSERT_EQ(b.Add(L"\\c", 3000, 240, 10), 0u);
  b.Plan().DropFrom(245); // \z goes, \b and \c are cut there
  ASSERT_EQ(b.Plan().Run(), 0u);
  EXPECT_TRUE(b.Holds(100, 5000, 10));
  EXPECT_TRUE(b.Is(110, 10, kUntouched));
  EXPECT_TRUE(b.Holds(120, 5020, 30));
  EXPECT_TRUE(b.Holds(200, 1000, 40));
  EXPECT_TRUE(b.Holds(240, 3000, 5));
  EXPECT_TRUE(b.Is(245, 15, kUntouched));
  EXPECT_TRUE(b.Is(400, 10, kUntouched));
  EXPECT_EQ(b.process.step->bytesWritten, (10 + 30 + 40 + 5) * 512u);
}

// A target that refuses writes over one sector.
class RefusingTarget : public CountingDriveObject {
public:
  uint32_t WriteSectors(const void* buffer, uint64_t sector, uint32_t count) override
  {
    if (refused >= sector && refused < sector + count) {
      written++;
      return ERROR_CRC;
    }
    return CountingDriveObject::WriteSectors(buffer, sector, count);
  }
  uint64_t refused = ~0ull;
};

// A failed write ends the pass with its code, naming the file whose piece the target refused (a joined
// write is written again piece by piece to find it); nothing is written after it. A joined write that
// fails once and then goes through piece by piece is no failure.
TEST(DiskOrderCopy, FailedWriteEndsThePass)
{
  for (const bool lasting : {true, false}) {
    SCOPED_TRACE(lasting);
    Bench b;
    RefusingTarget* to = new RefusingTarget;
    to->disk = &b.target;
    to->readable = to->writable = true;
    to->startSector = kTargetStart;
    to->geometry = b.to->geometry;
    b.process.targetDrive.reset(to);
    if (lasting)
      to->refused = 15;
    else
      to->failingWrite = 1;
    ASSERT_EQ(b.Add(L"\\c", 120 + 5 * kGap, 20, 10), 0u);
    ASSERT_EQ(b.Add(L"\\a", 100, 0, 10), 0u);
    ASSERT_EQ(b.Add(L"\\b", 110, 10, 10), 0u);
    if (!lasting) {
      ASSERT_EQ(b.Plan().Run(), 0u);
      EXPECT_EQ(to->written.load(), 4); // the joined write, then a, b and c alone
      EXPECT_TRUE(b.Holds(0, 100, 20) && b.Holds(20, 120 + 5 * kGap, 10));
      EXPECT_EQ(GetCloneErrorCount(), 0);
      EXPECT_EQ(b.process.step->bytesWritten, 30u * 512);
      continue;
    }
    EXPECT_EQ(b.Plan().Run(), uint32_t(ERROR_CRC));
    EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors write fail, Error(23)"));
    EXPECT_TRUE(b.ctx->HasLineStarting("E: [\\b] - Copy fail, Error(23)"));
    EXPECT_EQ(to->written.load(), 3); // the joined write, a alone, b alone
    EXPECT_TRUE(b.Holds(0, 100, 10));
    EXPECT_TRUE(b.Is(20, 10, kUntouched));
    EXPECT_TRUE(b.Plan().Empty());
    // The partition cannot be finished: the plan takes nothing more and keeps failing.
    EXPECT_EQ(b.Plan().Failure(), uint32_t(ERROR_CRC));
    EXPECT_EQ(b.Add(L"\\d", 3000, 40, 10), uint32_t(ERROR_CRC));
    EXPECT_TRUE(b.Plan().Empty());
    EXPECT_EQ(b.Plan().Run(), uint32_t(ERROR_CRC));
    EXPECT_EQ(to->written.load(), 3);
  }
}

// A disk that refuses writes over one sector.
class RefusingDisk : public ImageDisk {
public:
  RefusingDisk() : ImageDisk(kDiskSectors, 512) {}
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override
  {
    if (refused * 512 >= offset && refused * 512 < offset + length) {
      *error = ERROR_CRC;
      return 0;
    }
    return ImageDisk::WriteBytes(buffer, offset, length, error);
  }
  uint64_t refused = ~0ull;
};

// On a target that gathers its writes and writes them behind the copy (two disks side by side, the
// second refusing a sector of one file), the file named for the refused write is the file whose data
// the sectors held, whichever file the copy was at when the failure surfaced, and no other: in disk
// order (pieces that follow each other on the target handed over one by one, each with its file), in
// long sweeps and as met. The first disk holds every piece.
TEST(DiskOrderCopy, RefusedSectorsNameTheirFileOnAGatheringTarget)
{
  const char* const modes[] = {"disk order", "sweeps", "as met"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    Bench b;
    std::unique_ptr<RefusingDisk> made[2] = {std::unique_ptr<RefusingDisk>(new RefusingDisk),
                                             std::unique_ptr<RefusingDisk>(new RefusingDisk)};
    RefusingDisk* disks[2] = {made[0].get(), made[1].get()};
    clParallelTargetDisk parallel;
    ASSERT_TRUE(parallel.Start(std::move(made[0]), std::move(made[1])));
    parallel.writable = parallel.readable = true;
    b.to->disk = &parallel;
    const std::vector<Piece> pieces = ShuffledLayout(7, 40);
    // A sector in the middle of a file's piece that ends up joined with others on the target.
    const Piece& owner = pieces[pieces.size() / 2];
    disks[1]->refused = kTargetStart + owner.target + owner.count / 2;
    if (std::string(mode) == "sweeps")
      b.Plan().stageMostBytes = kDiskOrderSweepStageBytes;
    if (std::string(mode) == "as met") {
      DropDiskOrderCopy(&b.process);
      for (const Piece& p : pieces) {
        Bench::SetPath(FilePath(p.file));
        ASSERT_EQ(b.process.CopySectors(p.source, p.target, p.count), 0u);
      }
    } else {
      for (const Piece& p : pieces)
        ASSERT_EQ(b.Add(FilePath(p.file), p.source, p.target, p.count), 0u);
      ASSERT_EQ(b.Plan().Run(), 0u);
    }
    Bench::SetPath(L"\\walk\\");
    EXPECT_EQ(parallel.Flush(), 0u);
    std::vector<std::string> named;
    for (const std::string& l : b.ctx->lines)
      if (l.compare(0, 4, "E: [") == 0)
        named.push_back(l);
    ASSERT_EQ(named.size(), 1u) << (named.empty() ? "" : named[0]);
    const std::string line =
        "E: [" + RecordingContext::Utf8(FilePath(owner.file).c_str()) + "] - Target Disk [1] Write fail, Error(23)";
    EXPECT_EQ(named[0].find(line), 0u) << named[0];
    EXPECT_TRUE(b.ctx->HasLineStarting("E: Target Disk [1] Write fail, LBA=["));
    for (const Piece& p : pieces)
      EXPECT_EQ(memcmp(disks[0]->Sector(kTargetStart + p.target), b.source.Sector(kSourceStart + p.source),
                       size_t(p.count) * 512), 0);
    b.to->disk = &b.target;
  }
}

// The cluster list copies plan while the process has a plan; one that fails part-way takes back what
// it planned, so that clusters handed to the next file get that file's data only.
TEST(DiskOrderCopy, ClusterListCopiesPlanAndTakeBackOnFailure)
{
  Bench b;
  for (clCustomDriveObject* d : {b.process.sourceDrive.get(), b.process.targetDrive.get()}) {
    d->geometry.bytesPerCluster = 1024;
    d->geometry.firstDataCluster = 2;
    d->geometry.firstDataSector = 10;
  }
  RunListPtr source = MakeRunList({{3, 500}, {2, 40}});
  RunListPtr target = MakeRunList({{5, 20}});
  ASSERT_EQ(CopyClusterList(&b.process, source.get(), target.get()), 0u);
  RunListPtr shortTarget = MakeRunList({{3, 25}});
  ASSERT_EQ(CopyClusterList(&b.process, MakeRunList({{6, 900}}).get(), shortTarget.get()), 1u);
  uint32_t clusters = 0;
  ASSERT_EQ(FatCopyClusterList(&b.process, MakeRunList({{2, 700}, {2, 300}}, 4096).get(), 28, &clusters), 0u);
  EXPECT_EQ(clusters, 4u);
  EXPECT_TRUE(b.target.writes.empty()) << "copied before the pass";
  ASSERT_EQ(FinishDiskOrderCopy(&b.process), 0u);
  // Source cluster 500 is sector (500 - 2) * 2 + 10; target cluster 20 is sector 46.
  EXPECT_TRUE(b.Holds(46, 1006, 6));
  EXPECT_TRUE(b.Holds(52, 86, 4));
  EXPECT_TRUE(b.Is(56, 6, kUntouched)); // the failed list's clusters 25 to 27
  EXPECT_TRUE(b.Holds(62, 1406, 4));    // FAT: cluster 28 on, contiguous
  EXPECT_TRUE(b.Holds(66, 606, 4));
}

TEST(DiskOrderCopy, SwitchedOffCopiesAsMet)
{
  ScopedContext ctx;
  clCustomDriveCloneProcess process;
  DiskOrderCopyEnabled = false;
  EXPECT_FALSE(BeginDiskOrderCopy(&process, DiskOrderFailure()));
  EXPECT_FALSE(process.diskOrder);
  DiskOrderCopyEnabled = true;
  EXPECT_EQ(FinishDiskOrderCopy(&process), 0u);
  EXPECT_TRUE(TakeDiskOrderLosses(&process).empty());
}

// Random walks of planned pieces, ranges the walk writes itself (DropRange, then its own bytes), target
// given back (DropFrom) and passes forced by a small plan: the target ends as a model says.
TEST(DiskOrderCopy, RandomDropsAndGivenBackTargetEndAsAModelSays)
{
  for (uint32_t seed = 1; seed <= 20; seed++) {
    SCOPED_TRACE(seed);
    Bench b;
    std::mt19937 rng(seed);
    auto pick = [&rng](uint64_t low, uint64_t high) { return std::uniform_int_distribution<uint64_t>(low, high)(rng); };
    b.Plan().planBytesLimit = pick(0, 1) ? 30 * 24 : (1u << 20);
    const uint64_t limit = 40000;
    // expected: 0 untouched, s+1 source sector s, 0x80000000+k walk marker k
    std::vector<uint64_t> expected(limit, 0);
    struct P { uint64_t s, t, n; };
    std::vector<P> pending;
    std::vector<int> covered(limit, 0);
    uint64_t passes = b.Plan().passes;
    auto flush = [&] {
      for (const P& p : pending)
        for (uint64_t k = 0; k < p.n; k++) expected[p.t + k] = p.s + k + 1;
      pending.clear();
      std::fill(covered.begin(), covered.end(), 0);
    };
    auto recover = [&] {
      std::fill(covered.begin(), covered.end(), 0);
      for (const P& p : pending)
        for (uint64_t k = 0; k < p.n; k++) covered[p.t + k] = 1;
    };
    uint64_t cursor = 0;
    int marker = 0;
    const int ops = int(pick(20, 200));
    for (int op = 0; op < ops; op++) {
      const uint64_t kind = pick(0, 9);
      if (kind < 6) {
        uint64_t n = pick(1, 3) == 1 ? pick(200, 3000) : pick(1, 40);
        uint64_t t = pick(0, 2) == 0 && cursor > n ? pick(0, cursor - n) : cursor;
        if (t + n >= limit) continue;
        bool free = true;
        for (uint64_t k = 0; k < n && free; k++) free = !covered[t + k];
        if (!free) continue;
        const uint64_t s = pick(0, kDiskSectors - kSourceStart - n - 1);
        ASSERT_EQ(b.Add(L"\\f" + std::to_wstring(op), s, t, n), 0u);
        if (b.Plan().passes != passes) {
          passes = b.Plan().passes;
          flush(); // the pass ran before this piece was planned
        }
        pending.push_back(P{s, t, n});
        for (uint64_t k = 0; k < n; k++) covered[t + k] = 1;
        cursor = std::max(cursor, t + n);
      } else if (kind < 9) {
        if (cursor == 0) continue;
        const uint64_t t = pick(0, cursor - 1);
        const uint64_t n = std::min<uint64_t>(pick(1, 64), limit - t);
        ASSERT_EQ(b.Plan().DropRange(t, n), 0u);
        // the walk's own write
        marker++;
        for (uint64_t k = 0; k < n; k++) {
          uint8_t* p = b.target.Sector(kTargetStart + t + k);
          memset(p, 0, 512);
          Set32(p, 0x80000000u + marker);
          expected[t + k] = 0x80000000u + marker;
        }
        std::vector<P> next;
        for (const P& p : pending) {
          if (t > p.t) next.push_back(P{p.s, p.t, std::min(p.n, t - p.t)});
          if (t + n < p.t + p.n) {
            const uint64_t from = std::max(p.t, t + n);
            next.push_back(P{p.s + (from - p.t), from, p.t + p.n - from});
          }
        }
        pending.swap(next);
        recover();
      } else {
        if (cursor == 0) continue;
        const uint64_t x = pick(0, cursor);
        b.Plan().DropFrom(x);
        std::vector<P> next;
        for (const P& p : pending)
          if (p.t < x) next.push_back(P{p.s, p.t, std::min(p.n, x - p.t)});
        pending.swap(next);
        recover();
        cursor = x;
      }
    }
    ASSERT_EQ(b.Plan().Run(), 0u);
    flush();
    EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](uint64_t e) { return e != 0 && e < 0x80000000u; }), 0);
    EXPECT_GT(std::count_if(expected.begin(), expected.end(), [](uint64_t e) { return e >= 0x80000000u; }), 0);
    for (uint64_t s = 0; s < limit; s++) {
      const uint64_t e = expected[s];
      bool ok;
      if (e == 0) ok = b.Is(s, 1, kUntouched);
      else if (e >= 0x80000000u) ok = Get32(b.target.Sector(kTargetStart + s)) == uint32_t(e);
      else ok = b.Holds(s, e - 1, 1);
      if (!ok) {
        ADD_FAILURE() << "target sector " << s << " expected " << std::hex << e;
        break;
      }
    }
  }
}

} // namespace
