#include "clone/ntfs/ntfslogfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"
#include "syntheticlog.h"

namespace {

// A 16-page log whose newest record E (client data 0x58 bytes) starts at page 5, offset 128;
// the older tail page ends at O. Page 0 holds the newer restart area, pointing at older records.
struct Standard {
  SyntheticLog log{16, 16};
  uint64_t e = log.LsnAt(5, 128);
  uint64_t o = log.LsnAt(5, 64);
  Standard() {
    log.PutRecord(5, 128, e, 0x58);
    log.SetTail(2, 5, o);
    log.SetTail(3, 5, e);
    log.SetRestart(0, e - 40, 0x20, e - 40, o - 100);
    log.SetRestart(1, e - 80, 0x20, e - 80, o - 200);
  }
};

TEST(LogFileRewrite, NewerRestartAreaPointsAtTheNewestRecord) {
  struct Case {
    const char* what;
    uint64_t current0, current1;
    uint32_t rewritten;
  } cases[] = {
      {"page 0 newer", 500, 400, 0},
      {"page 1 newer", 400, 500, 1},
      {"equal: page 1", 500, 500, 1},
  };
  for (const Case& c : cases) {
    Standard s;
    Set64(s.log.Area(0), c.current0);
    Set64(s.log.Area(1), c.current1);
    std::vector<uint8_t> data = s.log.OnDisk();
    s.log.SetRestart(c.rewritten, s.e, 0x58, s.e, s.o);
    EXPECT_TRUE(RewriteLogFile(data.data(), data.size())) << c.what;
    EXPECT_EQ(s.log.OnDisk(), data) << c.what;
  }
}

TEST(LogFileRewrite, AreaAlreadyAtTheNewestRecordIsLeftAlone) {
  Standard s;
  s.log.SetRestart(0, s.e, 0x58, s.e, s.o);
  std::vector<uint8_t> data = s.log.OnDisk();
  std::vector<uint8_t> before = data;
  EXPECT_TRUE(RewriteLogFile(data.data(), data.size()));
  EXPECT_EQ(before, data);
}

TEST(LogFileRewrite, RecordFoundOnlyInTheTailCopy) {
  // Page 9 on disk is older than its tail copy in page 2; the newest record is only in the copy,
  // and its header runs on into page 10 (where page 9 itself would go on, not into page 3).
  SyntheticLog log(16, 16);
  uint64_t e = log.LsnAt(9, kPage - 24);
  uint64_t o = log.LsnAt(8, 64);
  log.PutRecord(2, kPage - 24, e, 0x30);
  memset(log.Page(3) + 64, 0x77, 48);
  log.PutRecord(9, kPage - 24, e, 0x30);
  Set64(log.Page(9) + kPage - 24, e - 1);  // the stale page holds an older record there
  log.SetTail(2, 9, e);
  log.SetTail(3, 8, o);
  log.SetRestart(0, o, 0x10, o, o);
  log.SetRestart(1, o - 8, 0x10, o - 8, o - 8);
  std::vector<uint8_t> data = log.OnDisk();
  log.SetRestart(0, e, 0x30, e, o);
  EXPECT_TRUE(RewriteLogFile(data.data(), data.size()));
  EXPECT_EQ(log.OnDisk(), data);
}

TEST(LogFileRewrite, RecordHeaderRunsOnAcrossTheNextPageHeader) {
  // LSN positions are multiples of 8: the nearest to 20 bytes before the end is 24 bytes, so
  // the client data length (header offset 24) is the first field on the next page.
  SyntheticLog log(16, 16);
  uint64_t e = log.LsnAt(6, kPage - 24);
  uint64_t o = log.LsnAt(6, 64);
  log.PutRecord(6, kPage - 24, e, 0x1234);
  EXPECT_EQ(0x1234u, Get32(log.Page(7) + 64));
  log.SetTail(2, 7, o);
  log.SetTail(3, 7, e);
  log.SetRestart(0, 10, 0, 10, 10);
  std::vector<uint8_t> data = log.OnDisk();
  log.SetRestart(0, e, 0x1234, e, o);
  EXPECT_TRUE(RewriteLogFile(data.data(), data.size()));
  EXPECT_EQ(log.OnDisk(), data);
}

TEST(LogFileRewrite, LogsItCannotReadAreCopiedExactlyAsRead) {
  std::vector<uint8_t> small = Standard().log.OnDisk();
  small.resize(8192);
  // Page 2 is a record page with a good tail; page 3 is not a record page.
  Standard noTailCopies;
  memset(noTailCopies.log.Page(3), 0, kPage);
  noTailCopies.log.SetTail(2, 5, noTailCopies.e);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"8 KiB log", small},
      {"fresh log of mkfs.ntfs (all ones)", std::vector<uint8_t>(2 << 20, 0xFF)},
      {"no record page in the tail copies", noTailCopies.log.OnDisk()},
  };
  for (Case& c : cases) {
    std::vector<uint8_t> before = c.data;
    EXPECT_FALSE(RewriteLogFile(c.data.data(), c.data.size())) << c.what;
    EXPECT_EQ(before, c.data) << c.what;
  }
}

TEST(LogFileRewrite, DamagedOrUnwrittenLogsKeepTheirRestartAreas) {
  enum Damage { kTailNeverWritten, kTailAllOnes, kRecordMissing, kBrokenStride, kWrongFileSize, kOtherClient };
  const Damage damages[] = {kTailNeverWritten, kTailAllOnes, kRecordMissing, kBrokenStride, kWrongFileSize,
                            kOtherClient};
  for (Damage damage : damages) {
    Standard s;
    if (damage == kTailNeverWritten) {
      s.log.SetTail(2, 5, 0);
      s.log.SetTail(3, 5, 0);
    }
    if (damage == kTailAllOnes) {
      // An unwritten stretch of a record page reads as all ones, like the LSN itself.
      s.log.SetTail(3, 5, ~uint64_t(0));
      memset(s.log.Page(15) + 64, 0xFF, kPage - 64);
    }
    if (damage == kRecordMissing) Set64(s.log.Page(5) + 128, s.e + 1);
    if (damage == kWrongFileSize) Set64(s.log.Area(1) + 24, s.log.Size() * 2);
    if (damage == kOtherClient) memcpy(s.log.Client(0) + 32, "L\0F\0S\0\0\0", 8);
    std::vector<uint8_t> data = s.log.OnDisk();
    // A page whose sixth stride lost its update-sequence number: the first five strides are
    // restored before the mismatch shows, and must be put back.
    if (damage == kBrokenStride) data[size_t(9) * kPage + 6 * 512 - 2] ^= 0xFF;
    std::vector<uint8_t> before = data;
    EXPECT_FALSE(RewriteLogFile(data.data(), data.size())) << damage;
    EXPECT_EQ(before, data) << damage;
  }
}

}  // namespace
