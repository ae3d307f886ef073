#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "clone/core/driveclone.h"
#include "clone/core/readahead.h"
#include "testsupport.h"

namespace {

constexpr uint64_t kSectors = 20480; // 10 MiB

// A memory source with a pattern in every sector, behind a read-ahead disk.
struct Source {
  ScopedContext ctx;
  ImageDisk* disk = nullptr; // owned by ahead
  clReadAheadDisk ahead;

  Source()
  {
    std::unique_ptr<ImageDisk> made(new ImageDisk(kSectors, 512));
    for (uint64_t s = 0; s < kSectors; s++)
      memset(made->Sector(s), int(s % 251) + 1, 512);
    made->writable = false;
    disk = made.get();
    EXPECT_TRUE(ahead.Start(std::move(made)));
  }
};

// Announced ranges read back in the clone's chunks give the disk's bytes, whatever their start and length.
TEST(ReadAhead, AnnouncedRangesReadAsTheDisk)
{
  struct Case {
    const char* name;
    uint64_t first;
    uint64_t count;
    uint32_t chunk;
  };
  const std::vector<Case> cases = {
      {"aligned, whole chunks", 0, 8192, 2048},
      {"odd start and length", 77, 6001, 2048},
      {"chunks smaller than a piece", 4096, 3000, 300},
      {"up to the end of the disk", kSectors - 2500, 2500, 2048},
      {"announced past the end of the disk", kSectors - 100, 5000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s;
    s.ahead.ExpectReads(c.first, c.count);
    const uint64_t readable = std::min<uint64_t>(c.count, kSectors - c.first);
    std::vector<uint8_t> got(size_t(c.chunk) * 512);
    for (uint64_t done = 0; done < readable; done += c.chunk) {
      const uint32_t n = uint32_t(std::min<uint64_t>(c.chunk, readable - done));
      ASSERT_EQ(s.ahead.ReadSectors(got.data(), c.first + done, n), 0u);
      ASSERT_EQ(memcmp(got.data(), s.disk->Sector(c.first + done), size_t(n) * 512), 0) << done;
    }
    s.ahead.ExpectReads(0, 0);
    EXPECT_GT(s.ahead.BytesReadAhead(), 0u);
    EXPECT_LE(s.ahead.BytesReadAhead(), readable * 512);
  }
}

// Reads nobody announced go to the disk and start nothing.
TEST(ReadAhead, UnannouncedReadsGoStraightToTheDisk)
{
  Source s;
  std::vector<uint8_t> got(4096);
  for (uint64_t sector : {5000u, 10u, 5008u, 9000u}) {
    ASSERT_EQ(s.ahead.ReadSectors(got.data(), sector, 8), 0u);
    EXPECT_EQ(memcmp(got.data(), s.disk->Sector(sector), got.size()), 0);
  }
  EXPECT_EQ(s.ahead.BytesReadAhead(), 0u);
}

// A bad sector in an announced range fails the reads that touch it, with the disk's code, and only those.
TEST(ReadAhead, BadSectorFailsOnlyTheReadsThatTouchIt)
{
  Source s;
  s.disk->badSectors.insert(3000);
  s.ahead.ExpectReads(0, 8192);
  std::vector<uint8_t> got(256 * 512);
  for (uint64_t sector = 0; sector < 8192; sector += 256) {
    const uint32_t error = s.ahead.ReadSectors(got.data(), sector, 256);
    if (sector <= 3000 && 3000 < sector + 256) {
      EXPECT_EQ(error, uint32_t(ERROR_CRC)) << sector;
    } else {
      ASSERT_EQ(error, 0u) << sector;
      EXPECT_EQ(memcmp(got.data(), s.disk->Sector(sector), got.size()), 0) << sector;
    }
  }
}

// A sector copy through a read-ahead source: the target gets every byte, and a cancel after the second
// chunk's write stops the copy with 1223 and leaves nothing being read behind it.
TEST(ReadAhead, SectorCopyAndCancel)
{
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    Source s;
    ImageDisk target(kSectors, 512);
    clCustomDriveCloneProcess process;
    auto* from = new clDiskDriveObject;
    from->disk = &s.ahead;
    from->readable = true;
    from->geometry.totalSectors = kSectors;
    auto* to = new clDiskDriveObject;
    to->disk = &target;
    to->readable = true;
    to->writable = true;
    to->geometry.totalSectors = kSectors;
    process.sourceDrive.reset(from);
    process.targetDrive.reset(to);
    process.step.reset(new clStep);
    int writes = 0;
    target.context = &s.ctx.context;
    s.ctx->onAccess = [&] {
      if (cancel && ++writes == 2)
        AbortClone();
    };
    const uint32_t error = process.CopySectors(0, 0, kSectors);
    if (!cancel) {
      EXPECT_EQ(error, 0u);
      EXPECT_EQ(memcmp(target.Sector(0), s.disk->Sector(0), size_t(kSectors) * 512), 0);
      EXPECT_EQ(s.ahead.BytesReadAhead(), kSectors * 512);
      continue;
    }
    EXPECT_EQ(error, uint32_t(ERROR_CANCELLED));
    EXPECT_TRUE(s.ctx->HasLine("I: CopySectors Cancelled"));
    EXPECT_EQ(target.writes.size(), 2u);
    // Read ahead at most the pieces beyond the chunks copied, and nothing more once the copy returned.
    const uint64_t ahead = s.ahead.BytesReadAhead();
    EXPECT_LE(ahead, 2u * 0x100000 + uint64_t(kReadAheadPieces) * kReadAheadPieceBytes);
    std::vector<uint8_t> got(512);
    ASSERT_EQ(s.ahead.ReadSectors(got.data(), 9000, 1), 0u);
    EXPECT_EQ(s.ahead.BytesReadAhead(), ahead);
  }
}

} // namespace
