#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "clone/core/driveclone.h"
#include "clone/core/sectorbuffer.h"
#include "clone/disk/driveclonefactory.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

constexpr uint64_t kDiskSectors = 20480;
constexpr uint32_t kChunk = 2048;     // sectors of one piece of a sector copy
constexpr uint64_t kLong = 9 * kChunk; // a copy long enough to be read ahead

// A source partition at 64 on one memory disk and a target partition at 128 on another.
struct Bench {
  ScopedContext ctx;
  ImageDisk source{kDiskSectors, 512};
  ImageDisk target{kDiskSectors, 512};
  clCustomDriveCloneProcess process;

  explicit Bench(uint64_t sectors = 4096, uint32_t targetSectorBytes = 512)
  {
    source.writable = false;
    source.context = &ctx.context;
    target.context = &ctx.context;
    for (uint64_t s = 0; s < kDiskSectors; s++)
      memset(source.Sector(s), int(s % 251) + 1, 512);
    PutBootSignature(source.Sector(64)); // a file system we do not know: copied raw
    auto* from = new clDiskDriveObject;
    from->disk = &source;
    from->readable = true;
    from->startSector = 64;
    from->geometry.totalSectors = sectors;
    from->fileSystemKind = FsUnknown;
    auto* to = new CountingDriveObject;
    counted = to;
    to->disk = &target;
    to->readable = true;
    to->writable = true;
    to->startSector = 128;
    to->geometry.totalSectors = sectors;
    to->geometry.bytesPerSector = targetSectorBytes;
    process.sourceDrive.reset(from);
    process.targetDrive.reset(to);
    process.step.reset(new clStep);
  }
  CountingDriveObject* counted = nullptr; // the target drive
  bool TargetMatches(uint64_t targetSector, uint64_t sourceSector, uint32_t count)
  {
    return memcmp(target.Sector(targetSector), source.Sector(sourceSector), size_t(count) * 512) == 0;
  }
};

TEST(DriveClone, CopySectorsInMebibyteChunks)
{
  Bench b;
  b.process.step->AddToRead(2049 * 512);
  b.process.step->AddToWrite(2049 * 512);
  ASSERT_EQ(b.process.CopySectors(0, 0, 2049), 0u);
  const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{128, 2048}, {2176, 1}};
  EXPECT_EQ(b.target.writes, pieces);
  EXPECT_TRUE(b.TargetMatches(128, 64, 2049));
  EXPECT_EQ(b.process.step->bytesRead, 2049u * 512);
  EXPECT_EQ(b.process.targetDrive->writtenEnd, 2049u);
}

// A long copy is read ahead on another thread: a cancel during a piece's read leaves that piece and
// every later one unwritten, and the pieces before it written.
TEST(DriveClone, CancelDuringReadLeavesChunkUnwritten)
{
  for (int cancelAt : {1, 2, 3}) {
    SCOPED_TRACE(cancelAt);
    Bench b(kLong);
    b.process.step->AddToRead(kLong * 512);
    b.process.step->AddToWrite(kLong * 512);
    b.target.context = nullptr;
    int reads = 0; // on the reading thread only
    bool waited = true;
    b.ctx->onAccess = [&] {
      if (++reads == cancelAt) {
        waited = b.counted->WaitForWrites(cancelAt - 1);
        AbortClone();
      }
    };
    EXPECT_EQ(b.process.CopySectors(0, 0, kLong), uint32_t(ERROR_CANCELLED));
    EXPECT_TRUE(waited);
    std::vector<std::pair<uint64_t, uint32_t>> pieces;
    for (int i = 0; i + 1 < cancelAt; i++)
      pieces.push_back({128 + uint64_t(i) * kChunk, kChunk});
    EXPECT_EQ(b.target.writes, pieces);
    EXPECT_EQ(b.process.step->bytesWritten, uint64_t(cancelAt - 1) * kChunk * 512);
    EXPECT_TRUE(b.ctx->HasLine("I: CopySectors Cancelled"));
  }
}

// A cancel on a short copy (read by the copy itself) between a piece's read and its write.
TEST(DriveClone, CancelBetweenReadAndWriteLeavesChunkUnwritten)
{
  Bench b;
  b.target.context = nullptr;
  int reads = 0;
  b.ctx->onAccess = [&] {
    if (++reads == 2)
      AbortClone();
  };
  EXPECT_EQ(b.process.CopySectors(0, 0, 2 * kChunk), uint32_t(ERROR_CANCELLED));
  const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{128, kChunk}};
  EXPECT_EQ(b.target.writes, pieces);
  EXPECT_TRUE(b.ctx->HasLine("I: CopySectors Cancelled"));
}

// A failed read in a later piece, short copy and long: the pieces before it are written, nothing after.
TEST(DriveClone, ReadErrorAfterWrittenChunks)
{
  for (uint64_t count : {uint64_t(3 * kChunk), kLong}) {
    SCOPED_TRACE(count);
    Bench b(count);
    b.process.step->AddToRead(count * 512);
    b.process.step->AddToWrite(count * 512);
    b.source.badSectors.insert(64 + 2 * kChunk + 5);
    EXPECT_EQ(b.process.CopySectors(0, 0, count), uint32_t(ERROR_CRC));
    const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{128, kChunk}, {128 + kChunk, kChunk}};
    EXPECT_EQ(b.target.writes, pieces);
    EXPECT_EQ(b.process.step->bytesRead, 3u * kChunk * 512);
    EXPECT_EQ(b.process.step->bytesWritten, 2u * kChunk * 512);
    EXPECT_TRUE(b.TargetMatches(128, 64, 2 * kChunk));
  }
}

// A failed write stops a long copy while the next piece may already be read; nothing after it is written,
// and the process copies again afterwards with the same reader.
TEST(DriveClone, WriteErrorStopsTheCopy)
{
  Bench b(kLong);
  b.process.step->AddToWrite(2 * kLong * 512);
  b.counted->failingWrite = 2;
  EXPECT_EQ(b.process.CopySectors(0, 0, kLong), uint32_t(ERROR_CRC));
  EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors write fail, Error(23)"));
  EXPECT_EQ(b.process.step->bytesWritten, 2u * kChunk * 512);
  const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{128, kChunk}};
  EXPECT_EQ(b.target.writes, pieces);
  EXPECT_TRUE(b.TargetMatches(128, 64, kChunk));
  ASSERT_EQ(b.process.CopySectors(0, 0, kLong), 0u);
  EXPECT_TRUE(b.TargetMatches(128, 64, uint32_t(kLong)));
}

// A read that throws on the read-ahead thread (a failed allocation, any other exception) is a failed
// read of its chunk: the copy stops there with its error line and code, the chunks before it written
// and none after, nothing waits for ever, and the reader takes the next copy.
TEST(DriveClone, ExceptionOnTheReadAheadIsAFailedRead)
{
  const struct Case {
    const char* what;
    int read; // the read (1: the first) that throws
    void (*fault)();
    uint32_t error;
  } cases[] = {
      {"no memory in the third read", 3, [] { throw std::bad_alloc(); }, ERROR_NO_SYSTEM_RESOURCES},
      {"a runtime_error in the first read", 1, [] { throw std::runtime_error("injected fault"); },
       ERROR_INTERNAL_ERROR},
      {"an int thrown in the second read", 2, [] { throw 7; }, ERROR_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(kLong);
    b.process.step->AddToRead(2 * kLong * 512);
    b.process.step->AddToWrite(2 * kLong * 512);
    b.target.context = nullptr;
    int reads = 0; // on the reading thread only
    DWORD thrownThread = 0;
    b.ctx->onAccess = [&] {
      if (++reads == c.read) {
        thrownThread = GetCurrentThreadId();
        c.fault();
      }
    };
    uint32_t error = 0;
    DWORD copyThread = 0;
    ASSERT_TRUE(ReturnsWithin(60000, [&] {
      copyThread = GetCurrentThreadId();
      error = b.process.CopySectors(0, 0, kLong);
    }));
    EXPECT_EQ(error, c.error);
    ASSERT_NE(thrownThread, 0u) << "nothing was thrown";
    EXPECT_NE(thrownThread, copyThread) << "thrown on the copy's thread, not the reader's";
    EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, Error(" + std::to_string(c.error) + ")"));
    EXPECT_EQ(GetCloneErrorCount(), 1);
    std::vector<std::pair<uint64_t, uint32_t>> pieces;
    for (int i = 0; i + 1 < c.read; i++)
      pieces.push_back({128 + uint64_t(i) * kChunk, kChunk});
    EXPECT_EQ(b.target.writes, pieces);

    b.ctx->onAccess = nullptr;
    ASSERT_TRUE(ReturnsWithin(60000, [&] { error = b.process.CopySectors(0, 0, kLong); }));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(b.TargetMatches(128, 64, uint32_t(kLong)));
  }
}

TEST(DriveClone, ReadErrorIsLoggedAndReturned)
{
  Bench b;
  b.source.badSectors.insert(64 + 3000);
  b.process.step->AddToRead(4096 * 512);
  EXPECT_EQ(b.process.CopySectors(0, 0, 4096), uint32_t(ERROR_CRC));
  EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, Error(23)"));
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_EQ(b.process.step->bytesRead, 4096u * 512); // a failed read still counts
}

TEST(DriveClone, BeforeCloneNeedsEqualSectorSizes)
{
  Bench same;
  same.process.sourceDrive->geometry.bytesPerCluster = 4096;
  same.process.targetDrive->geometry.bytesPerCluster = 32768; // cluster sizes may differ
  EXPECT_TRUE(BeforeClone(&same.process));
  EXPECT_GE(CloneSectorBuffer.sectorBufferBytes, kCopyChunkBytes);
}

TEST(DriveClone, BeforeCloneRefusesDifferentSectorSizes)
{
  Bench different(4096, 4096);
  EXPECT_FALSE(BeforeClone(&different.process));
  EXPECT_TRUE(different.ctx->HasLine("E: BeforeClone - BytesPerSector is different"));
  EXPECT_FALSE(BeforeClone(nullptr));
}

TEST(DriveClone, RawStrategyCopiesWholePartition)
{
  Bench b(1000);
  b.process.sourceDrive->geometry.firstDataSector = 99;
  b.process.sourceDrive->geometry.fileRecordBytes = 1024;
  std::unique_ptr<clCustomDriveClone> raw(CreateDriveClone(&b.process));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(b.process.sourceDrive->geometry.bytesPerCluster, 0x8000u);
  EXPECT_EQ(b.process.targetDrive->geometry.bytesPerCluster, 0x8000u);
  EXPECT_EQ(b.process.sourceDrive->geometry.firstDataSector, 0u);
  EXPECT_EQ(b.process.sourceDrive->geometry.fileRecordBytes, 0u);
  EXPECT_EQ(b.process.sourceDrive->geometry.totalSectors, 1000u);
  AddPartitionTotals(&b.process);
  raw->Clone();
  EXPECT_TRUE(b.TargetMatches(128, 64, 1000));
  EXPECT_EQ(b.target.Sector(128 + 1000)[0], 0);
  EXPECT_EQ(b.process.step->GetPercent(), 100.0f);
  EXPECT_EQ(GetCloneErrorCount(), 0);
}

TEST(DriveClone, RawStrategyRefusesSmallerTarget)
{
  Bench b(1000);
  b.process.targetDrive->geometry.totalSectors = 999;
  EXPECT_EQ(CreateDriveClone(&b.process), nullptr);
  EXPECT_EQ(GetCloneErrorCount(), 1);
}

TEST(DriveClone, KindFromBootSector)
{
  Bench b;
  memcpy(b.source.Sector(64) + 3, "EXFAT   ", 8);
  PutBootSignature(b.source.Sector(64));
  std::unique_ptr<clCustomDriveClone> strategy(CreateDriveClone(&b.process));
  ASSERT_NE(strategy, nullptr);
  EXPECT_EQ(b.process.sourceDrive->fileSystemKind, FsExFat);
  EXPECT_NE(dynamic_cast<clUnknownDriveClone*>(strategy.get()), nullptr);
  memset(b.source.Sector(64), 0, 512);
  EXPECT_EQ(CreateDriveClone(&b.process), nullptr);
  EXPECT_EQ(b.process.sourceDrive->fileSystemKind, FsNotFormatted);
}

TEST(DriveClone, AddPartitionTotalsClearsTargetBootSector)
{
  Bench b(1000);
  memset(b.target.Sector(128), 0x55, 512);
  clStep root;
  b.process.step->parent = &root;
  EXPECT_EQ(AddPartitionTotals(&b.process), 0u);
  EXPECT_EQ(root.bytesToRead, 512000u);
  EXPECT_EQ(root.bytesToWrite, 512000u);
  EXPECT_EQ(b.target.Sector(128)[0], 0);
}

void SetClusters(Bench& b, uint32_t sectorsPerCluster)
{
  for (clCustomDriveObject* d : {b.process.sourceDrive.get(), b.process.targetDrive.get()}) {
    d->geometry.bytesPerCluster = 512 * sectorsPerCluster;
    d->geometry.firstDataCluster = 2;
    d->geometry.firstDataSector = 10;
  }
}

TEST(DriveClone, CopyClusterListFollowsBothLists)
{
  Bench b;
  SetClusters(b, 2);
  memset(b.target.Sector(128), 0x77, 512 * 200);
  RunListPtr source = MakeRunList({{3, 5}, {2, kSparseRunStart}, {1, 40}});
  RunListPtr target = MakeRunList({{4, 20}, {2, 30}});
  ASSERT_EQ(CopyClusterList(&b.process, source.get(), target.get()), 0u);
  // Source clusters 5..7 (sectors 16..21) -> target clusters 20..22 (sectors 46..51).
  EXPECT_TRUE(b.TargetMatches(128 + 46, 64 + 16, 6));
  // The hole becomes zeros on target cluster 23 and 30.
  const std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(memcmp(b.target.Sector(128 + 52), zeros.data(), 1024), 0);
  EXPECT_EQ(memcmp(b.target.Sector(128 + 66), zeros.data(), 1024), 0);
  // Source cluster 40 (sectors 86, 87) -> target cluster 31 (sectors 68, 69).
  EXPECT_TRUE(b.TargetMatches(128 + 68, 64 + 86, 2));
}

TEST(DriveClone, CopyClusterListFailsWhenTargetListIsShorter)
{
  Bench b;
  SetClusters(b, 1);
  RunListPtr source = MakeRunList({{6, 5}});
  RunListPtr target = MakeRunList({{4, 20}});
  EXPECT_EQ(CopyClusterList(&b.process, source.get(), target.get()), 1u);
  EXPECT_TRUE(b.ctx->HasLine("E: CopyClusterList fail - GetTargetSectors fail"));
  EXPECT_TRUE(b.TargetMatches(128 + 28, 64 + 13, 4)); // what fits was copied
}

TEST(DriveClone, CopyClusterListRefusesDataOntoHole)
{
  Bench b;
  SetClusters(b, 1);
  RunListPtr source = MakeRunList({{2, 5}});
  RunListPtr target = MakeRunList({{2, kSparseRunStart}});
  EXPECT_EQ(CopyClusterList(&b.process, source.get(), target.get()), 1u);
  EXPECT_TRUE(b.ctx->HasLine("E: CopyClusterList fail - TargetSectorNo fail"));
}

TEST(DriveClone, FatCopyClusterListWritesContiguously)
{
  Bench b;
  SetClusters(b, 2);
  RunListPtr source = MakeRunList({{2, 7}, {1, kSparseRunStart}, {1, 3}}, 3000);
  uint32_t clusters = 0;
  ASSERT_EQ(FatCopyClusterList(&b.process, source.get(), 100, &clusters), 0u);
  // Target cluster 100 is sector (100 - 2) * 2 + 10 = 206.
  EXPECT_TRUE(b.TargetMatches(128 + 206, 64 + 20, 4));
  const std::vector<uint8_t> zeros(1024, 0);
  EXPECT_EQ(memcmp(b.target.Sector(128 + 210), zeros.data(), 1024), 0);
  // The 3000 recorded bytes end in the hole: the last source cluster would run past the three
  // target clusters the stream is given, so it is not written.
  EXPECT_EQ(memcmp(b.target.Sector(128 + 212), zeros.data(), 1024), 0);
  EXPECT_EQ(clusters, 3u); // 3000 bytes in 1 KiB clusters

  RunListPtr whole = MakeRunList({{2, 7}, {1, 3}}, 2300);
  ASSERT_EQ(FatCopyClusterList(&b.process, whole.get(), 200, &clusters), 0u);
  EXPECT_TRUE(b.TargetMatches(128 + 406, 64 + 20, 4));
  EXPECT_TRUE(b.TargetMatches(128 + 410, 64 + 12, 1)); // 2300 bytes: five sectors, not the sixth
  EXPECT_EQ(memcmp(b.target.Sector(128 + 411), zeros.data(), 512), 0);
  EXPECT_EQ(clusters, 3u);
}

TEST(DriveClone, LoadClusterListData)
{
  Bench b;
  SetClusters(b, 1);
  RunListPtr list = MakeRunList({{1, 9}, {1, kSparseRunStart}, {1, 4}}, 1400);
  uint32_t length = 0, error = 99;
  uint8_t* data = LoadClusterListData(&b.process, list.get(), &length, &error);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(length, 1400u);
  EXPECT_EQ(memcmp(data, b.source.Sector(64 + 17), 512), 0);
  EXPECT_EQ(data[512], 0);
  EXPECT_EQ(memcmp(data + 1024, b.source.Sector(64 + 12), 512), 0);
  free(data);

  // A recorded size beyond the clusters read is cut to them.
  RunListPtr overlong = MakeRunList({{1, 9}}, 100000);
  data = LoadClusterListData(&b.process, overlong.get(), &length, &error);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 512u);
  free(data);

  // More than 32 bits of bytes is refused, not wrapped to a small block.
  RunListPtr huge = MakeRunList({{0x200000, 9}}); // 2^21 clusters of 4 KiB = 8 GiB
  b.process.sourceDrive->geometry.bytesPerCluster = 4096;
  EXPECT_EQ(LoadClusterListData(&b.process, huge.get(), &length, &error), nullptr);
  EXPECT_EQ(error, uint32_t(ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_TRUE(b.ctx->HasLine("E: LoadClusterListData - stream of [8589934592] Bytes too large"));
}

TEST(DriveClone, ClusterAndBootWrites)
{
  Bench b;
  SetClusters(b, 4);
  std::vector<uint8_t> data(4096, 0x3C);
  ASSERT_EQ(WriteClusters(&b.process, data.data(), 5, 2), 0u);
  EXPECT_EQ(b.target.writes.back(), (std::pair<uint64_t, uint32_t>(128 + 22, 8)));
  EXPECT_EQ(b.process.targetDrive->writtenEnd, 30u);
  ASSERT_EQ(WriteBoot(&b.process, data.data(), 1), 0u);
  EXPECT_EQ(b.target.writes.back(), (std::pair<uint64_t, uint32_t>(128, 1)));
  uint8_t* buffer = AllocClusterBuffer(&b.process, 3000);
  ASSERT_NE(buffer, nullptr);
  free(buffer);
  b.process.targetDrive->writable = false;
  EXPECT_EQ(WriteBoot(&b.process, data.data(), 1), 19u);
  EXPECT_TRUE(b.ctx->HasLineStarting("E: Write BOOT fail, Error(19)"));
}

} // namespace

// The raw copy goes on past sectors it cannot read: each run of them is zeros on the target and one
// error line by its first disk LBA and count; every other sector is the source's. Short copies (read
// by the copy) and long ones (read ahead), runs inside a chunk, across chunks, and at both ends.
TEST(DriveClone, RawCopyGoesOnPastUnreadableSectors)
{
  const struct Case {
    const char* what;
    uint64_t count;
    std::vector<std::pair<uint64_t, uint64_t>> bad; // partition sectors, count
  } cases[] = {
      {"one sector in a short copy", 3 * kChunk, {{3000, 1}}},
      {"one sector in a long copy", kLong, {{3 * kChunk + 7, 1}}},
      {"two runs in one chunk", 3 * kChunk, {{10, 3}, {2000, 48}}},
      {"a run across three chunks of a long copy", kLong, {{kChunk - 5, 2 * kChunk + 9}}},
      {"the first and the last sector", kLong, {{0, 1}, {kLong - 1, 1}}},
      {"the last sector of two chunks one after the other", kLong, {{kChunk - 1, 1}, {2 * kChunk - 1, 1}}},
      {"the last sector of two chunks of a short copy", 3 * kChunk, {{kChunk - 1, 1}, {2 * kChunk - 1, 1}}},
      {"a run to a chunk's end, then the next chunk's last sector", kLong, {{kChunk - 9, 9}, {2 * kChunk - 1, 1}}},
      {"a whole long copy", kLong, {{0, kLong}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.count);
    b.process.step->AddToRead(c.count * 512);
    b.process.step->AddToWrite(c.count * 512);
    for (const auto& run : c.bad)
      for (uint64_t s = run.first; s < run.first + run.second; s++)
        b.source.badSectors.insert(64 + s);
    uint32_t error = 1;
    ASSERT_TRUE(ReturnsWithin(60000, [&] { error = b.process.CopySectorsPastUnreadable(0, 0, c.count); }));
    EXPECT_EQ(error, 0u);
    for (uint64_t s = 0; s < c.count; s++) {
      const bool bad = b.source.badSectors.count(64 + s) != 0;
      const std::vector<uint8_t> want = bad ? std::vector<uint8_t>(512, 0) : b.source.ReadAll(64 + s, 1);
      ASSERT_EQ(b.target.ReadAll(128 + s, 1), want) << "sector " << s;
    }
    for (const auto& run : c.bad)
      EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, LBA=[" + std::to_string(64 + run.first) + "], Count=[" +
                                 std::to_string(run.second) + "], written as zeros, Error(23)"))
          << run.first;
    EXPECT_EQ(GetCloneErrorCount(), int(c.bad.size()));
    EXPECT_EQ(b.process.step->bytesRead, c.count * 512);
    EXPECT_EQ(b.process.step->bytesWritten, c.count * 512);
    EXPECT_EQ(b.process.targetDrive->writtenEnd, c.count);
  }
}

// What finding the bad sectors costs is bounded: a dead stretch costs three reads a chunk after its
// first, and a chunk full of scattered bad sectors stops reading sector by sector after 64 of them
// (the pieces still unread are lost whole, and named).
TEST(DriveClone, RawCopyBoundsTheReadsOfABadStretch)
{
  {
    SCOPED_TRACE("nine dead chunks");
    Bench b(kLong);
    b.target.context = nullptr;
    for (uint64_t s = 0; s < kLong; s++)
      b.source.badSectors.insert(64 + s);
    std::atomic<int> reads{0}; // the reader ahead's and the copy's
    b.ctx->onAccess = [&] { reads++; };
    ASSERT_EQ(b.process.CopySectorsPastUnreadable(0, 0, kLong), 0u);
    // The first chunk: its read, 32 pieces and 64 sectors; each further one its read, its first and its
    // last sector.
    EXPECT_LE(reads.load(), 1 + 32 + 64 + 8 * 3);
  }
  {
    SCOPED_TRACE("a chunk with every eighth sector bad");
    Bench b(kChunk);
    b.target.context = nullptr;
    for (uint64_t s = 0; s < kChunk; s += 8)
      b.source.badSectors.insert(64 + s);
    int reads = 0;
    b.ctx->onAccess = [&] { reads++; };
    ASSERT_EQ(b.process.CopySectorsPastUnreadable(0, 0, kChunk), 0u);
    EXPECT_LE(reads, 1 + 32 + 64 * 8);
    // The first 63 bad sectors are named alone; from the 64th on the chunk is lost whole.
    EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, LBA=[" + std::to_string(64 + 62 * 8) +
                                       "], Count=[1], written as zeros, Error(23)"));
    EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, LBA=[" + std::to_string(64 + 63 * 8) + "], Count=[" +
                                       std::to_string(kChunk - 63 * 8) + "], written as zeros, Error(23)"));
    EXPECT_EQ(GetCloneErrorCount(), 64);
    EXPECT_TRUE(b.TargetMatches(128 + 62 * 8 + 1, 64 + 62 * 8 + 1, 7));
  }
  {
    SCOPED_TRACE("a stretch that ends inside a chunk");
    Bench b(3 * kChunk);
    b.target.context = nullptr;
    for (uint64_t s = 100; s < kChunk + 1500; s++)
      b.source.badSectors.insert(64 + s);
    ASSERT_EQ(b.process.CopySectorsPastUnreadable(0, 0, 3 * kChunk), 0u);
    EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, LBA=[164], Count=[" + std::to_string(kChunk + 1400) +
                               "], written as zeros, Error(23)"));
    EXPECT_TRUE(b.TargetMatches(128 + kChunk + 1500, 64 + kChunk + 1500, 2 * kChunk - 1500));
    EXPECT_EQ(GetCloneErrorCount(), 1);
  }
}

// A cancel while a failed chunk is read again piece by piece: that chunk is not written, and the
// sectors lost in it are not named as written (a run that began in the chunk before is named as far
// as that one reaches).
TEST(DriveClone, RawCopyCancelWhileFindingBadSectors)
{
  const struct Case {
    const char* what;
    uint64_t first, count; // the unreadable run, partition sectors
    std::vector<std::string> named;
  } cases[] = {
      {"a run inside the unwritten chunk", kChunk + 100, 1, {}},
      {"a run from the chunk before", kChunk - 10, 60, {"E: CopySectors read fail, LBA=[" + std::to_string(64 + kChunk - 10) +
                                                         "], Count=[10], written as zeros, Error(23)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(2 * kChunk);
    b.target.context = nullptr;
    for (uint64_t s = c.first; s < c.first + c.count; s++)
      b.source.badSectors.insert(64 + s);
    int reads = 0, second = 0;
    b.ctx->onAccess = [&] {
      reads++;
      // The second chunk's first probe read: its chunk read failed before it.
      if (second == 0 && b.target.writes.size() == 1)
        second = reads + 1;
      if (reads == second)
        AbortClone();
    };
    EXPECT_EQ(b.process.CopySectorsPastUnreadable(0, 0, 2 * kChunk), uint32_t(ERROR_CANCELLED));
    const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{128, kChunk}};
    EXPECT_EQ(b.target.writes, pieces);
    std::vector<std::string> named;
    for (const std::string& line : b.ctx->lines)
      if (line.rfind("E: CopySectors read fail", 0) == 0)
        named.push_back(line.substr(0, line.find("Error(23)") + 9));
    EXPECT_EQ(named, c.named);
  }
}

// The copies of files (and every other CopySectors) still stop at a sector they cannot read.
TEST(DriveClone, RawStrategyAloneGoesOnPastUnreadableSectors)
{
  Bench b(1000);
  b.source.badSectors.insert(64 + 500);
  std::unique_ptr<clCustomDriveClone> raw(CreateDriveClone(&b.process));
  ASSERT_NE(raw, nullptr);
  AddPartitionTotals(&b.process);
  raw->Clone();
  EXPECT_TRUE(b.TargetMatches(128, 64, 500));
  EXPECT_TRUE(b.TargetMatches(128 + 501, 64 + 501, 499));
  EXPECT_EQ(b.target.ReadAll(128 + 500, 1), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(b.ctx->HasLineStarting("E: CopySectors read fail, LBA=[564], Count=[1], written as zeros, Error(23)"));
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_EQ(b.process.CopySectors(0, 0, 1000), uint32_t(ERROR_CRC));
}

// A boot sector that cannot be read is taken from the file system's own backup of it, where that reads,
// is one of its kind (exFAT's with its region's checksum) and the structures it points to are there;
// every read of sector 0 through the process then gets it. Without one the partition is unknown:
// copied sector by sector, never left out. A backup older than the volume (another file system's left
// behind by a format, or a FAT32 backup of an earlier geometry) is refused: taken, it would write a
// target of the wrong geometry with the volume's files gone.
TEST(DriveClone, UnreadableBootSectorFromItsBackup)
{
  constexpr uint64_t kSectors = 4096;
  // NTFS of 4095 sectors, 8 a cluster: $MFT at cluster 4, $MFTMirr at 256.
  auto ntfs = [](Bench& b, bool records) {
    uint8_t* s = b.source.Sector(64 + kSectors - 1);
    memcpy(s + 3, "NTFS    ", 8);
    Set16(s + 11, 512);
    s[13] = 8;
    Set64(s + 40, kSectors - 1);
    Set64(s + 48, 4);
    Set64(s + 56, 256);
    PutBootSignature(s);
    if (records) {
      memcpy(b.source.Sector(64 + 32), "FILE", 4);
      memcpy(b.source.Sector(64 + 2048), "FILE", 4);
    }
  };
  // FAT32 of 4096 sectors: 32 reserved, two FATs of 16 sectors; fatSectors of the backup may differ.
  auto fat32 = [](Bench& b, uint32_t fatSectors, bool fats) {
    uint8_t* s = b.source.Sector(64 + 6);
    Set16(s + 11, 512);
    s[13] = 8;
    Set16(s + 14, 32);
    s[16] = 2;
    s[21] = 0xF8;
    Set32(s + 32, kSectors);
    Set32(s + 36, fatSectors);
    Set16(s + 50, 6);
    memcpy(s + 82, "FAT32   ", 8);
    PutBootSignature(s);
    if (fats)
      for (uint64_t at : {32, 48}) {
        Set32(b.source.Sector(64 + at), 0x0FFFFFF8);
        Set32(b.source.Sector(64 + at) + 4, 0x0FFFFFFF);
      }
  };
  // exFAT of 4096 sectors, its FAT at 24.
  auto exfat = [](Bench& b, bool sound, uint32_t fatOffset) {
    uint8_t* region = b.source.Sector(64 + 12);
    memset(region, 0, 12 * 512);
    memcpy(region + 3, "EXFAT   ", 8);
    Set64(region + 72, kSectors);
    Set32(region + 80, fatOffset);
    Set32(region + 84, 8);
    region[108] = 9;
    region[110] = 1;
    PutBootSignature(region);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * 512; i++)
      if (i != 106 && i != 107 && i != 112)
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + region[i];
    for (uint32_t i = 0; i < 512; i += 4)
      Set32(region + 11 * 512 + i, sound ? sum : sum + 1);
    memset(b.source.Sector(64 + 24), 0xFF, 8);
    b.source.Sector(64 + 24)[0] = 0xF8;
  };
  const struct Case {
    const char* what;
    std::function<void(Bench&)> make;
    FileSystemKind kind;
    uint64_t from;
  } cases[] = {
      {"NTFS, its last sector", [&](Bench& b) { ntfs(b, true); }, FsNtfs, kSectors - 1},
      {"NTFS whose $MFT cannot be read: $MFTMirr is there",
       [&](Bench& b) {
         ntfs(b, true);
         b.source.badSectors.insert(64 + 32);
       },
       FsNtfs, kSectors - 1},
      {"FAT32, sector 6", [&](Bench& b) { fat32(b, 16, true); }, FsFat32, 6},
      {"FAT32 whose first FAT cannot be read",
       [&](Bench& b) {
         fat32(b, 16, true);
         b.source.badSectors.insert(64 + 32);
       },
       FsFat32, 6},
      {"exFAT, sector 12", [&](Bench& b) { exfat(b, true, 24); }, FsExFat, 12},
      {"exFAT whose backup region fails its checksum", [&](Bench& b) { exfat(b, false, 24); }, FsUnknown, 0},
      {"FAT16: no backup", [](Bench&) {}, FsUnknown, 0},
      {"an NTFS backup that cannot be read either",
       [&](Bench& b) {
         ntfs(b, true);
         b.source.badSectors.insert(64 + kSectors - 1);
       },
       FsUnknown, 0},
      {"an NTFS backup left by a format over it: no file records where it says",
       [&](Bench& b) { ntfs(b, false); }, FsUnknown, 0},
      {"an NTFS backup whose records outlived a FAT16 format over it (sector 1: the FAT)",
       [&](Bench& b) {
         ntfs(b, true);
         Set32(b.source.Sector(65), 0xFFFFFFF8);
       },
       FsUnknown, 0},
      {"FAT32 with its own backup and an NTFS one left behind",
       [&](Bench& b) {
         ntfs(b, true);
         fat32(b, 16, true);
         memcpy(b.source.Sector(65), "RRaA", 4);
       },
       FsFat32, 6},
      {"a FAT32 backup of an earlier geometry: its second FAT is not where it says",
       [&](Bench& b) { fat32(b, 24, true); }, FsUnknown, 0},
      {"a FAT32 backup with no FAT anywhere it says", [&](Bench& b) { fat32(b, 16, false); }, FsUnknown, 0},
      {"an exFAT backup region whose FAT is not where it says", [&](Bench& b) { exfat(b, true, 40); }, FsUnknown, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(kSectors);
    c.make(b);
    b.source.badSectors.insert(64);
    EXPECT_EQ(CloneProcessReadBootData(&b.process), 0u);
    EXPECT_EQ(b.process.sourceDrive->fileSystemKind, c.kind);
    EXPECT_EQ(b.process.bootSectorFrom, c.from);
    std::vector<uint8_t> area(4 * 512);
    if (c.from != 0) {
      EXPECT_TRUE(b.ctx->HasLine("W: Boot sector at LBA [64] read fail, Error(23), taken from its backup at LBA [" +
                                 std::to_string(64 + c.from) + "]"));
      EXPECT_EQ(b.process.ReadSectors(area.data(), 0, 4), 0u);
      EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 512), b.source.ReadAll(64 + c.from, 1));
      EXPECT_EQ(std::vector<uint8_t>(area.begin() + 512, area.end()), b.source.ReadAll(65, 3));
    } else {
      EXPECT_TRUE(b.ctx->HasLine(
          "W: Boot sector at LBA [64] read fail, Error(23), no backup of it: the partition is copied sector by sector"));
      EXPECT_EQ(b.process.ReadSectors(area.data(), 0, 4), uint32_t(ERROR_CRC));
      std::unique_ptr<clCustomDriveClone> raw(CreateDriveClone(&b.process));
      EXPECT_NE(dynamic_cast<clUnknownDriveClone*>(raw.get()), nullptr);
    }
    EXPECT_EQ(GetCloneErrorCount(), 0);
  }
}

// A boot sector that reads but is damaged is not mended from a backup: it is taken as it stands.
TEST(DriveClone, DamagedBootSectorIsNotTakenFromItsBackup)
{
  Bench b(4096);
  memset(b.source.Sector(64), 0, 512);
  uint8_t* backup = b.source.Sector(64 + 4095);
  memcpy(backup + 3, "NTFS    ", 8);
  PutBootSignature(backup);
  EXPECT_EQ(CloneProcessReadBootData(&b.process), 0u);
  EXPECT_EQ(b.process.sourceDrive->fileSystemKind, FsNotFormatted);
  EXPECT_EQ(b.process.bootSectorFrom, 0u);
  EXPECT_TRUE(b.ctx->lines.empty());
}
