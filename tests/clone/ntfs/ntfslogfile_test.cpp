#include "clone/ntfs/ntfslogfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kPage = kLogPageBytes;
constexpr uint64_t kSequence = 3;  // the high part of every LSN in these logs

// A $LogFile in its in-memory form (update sequences undone), built field by field; OnDisk()
// gives the bytes as they lie on the volume.
class SyntheticLog {
 public:
  // Pages 2 up to recordPages - 1 are record pages; the rest look like a fresh log (all ones).
  SyntheticLog(uint32_t pages, uint32_t recordPages) : bytes_(size_t(pages) * kPage, 0xFF), pages_(pages) {
    for (uint32_t n = 0; n < pages && n < recordPages; ++n) {
      uint8_t* page = Page(n);
      for (uint32_t i = 0; i < kPage; ++i) page[i] = uint8_t(n * 7 + i * 13);
      if (n < 2) MakeRestartPage(n);
      else MakeRecordPage(n);
    }
  }

  uint8_t* Page(uint32_t n) { return &bytes_[size_t(n) * kPage]; }
  uint8_t* Area(uint32_t n) { return Page(n) + 48; }
  uint8_t* Client(uint32_t n) { return Area(n) + 64; }
  uint64_t Size() const { return bytes_.size(); }

  // The LSN whose record starts at this place of a log of this many pages.
  uint64_t LsnAt(uint32_t page, uint32_t offset) const {
    uint64_t mask = 1;
    while (mask < Size()) mask <<= 1;
    return (uint64_t(page) * kPage + offset) / 8 + kSequence * (mask / 8);
  }

  // A record header at (page, offset), running on into the next page after its 64-byte header.
  void PutRecord(uint32_t page, uint32_t offset, uint64_t lsn, uint32_t clientDataLength) {
    uint8_t header[48];
    memset(header, 0, sizeof(header));
    Set64(header, lsn);
    Set32(header + 24, clientDataLength);
    for (uint32_t i = 0; i < sizeof(header); ++i) {
      if (offset == kPage) {
        ++page;
        offset = 64;
      }
      Page(page)[offset++] = header[i];
    }
  }

  void SetTail(uint32_t page, uint32_t standsFor, uint64_t lastEnd) {
    Set64(Page(page) + 8, uint64_t(standsFor) * kPage);
    Set64(Page(page) + 32, lastEnd);
  }

  void SetRestart(uint32_t n, uint64_t current, uint32_t lastDataLength, uint64_t restartLsn, uint64_t oldest) {
    Set64(Area(n), current);
    Set32(Area(n) + 32, lastDataLength);
    Set64(Client(n) + 8, restartLsn);
    Set64(Client(n), oldest);
  }

  std::vector<uint8_t> OnDisk() const {
    std::vector<uint8_t> out = bytes_;
    for (uint32_t n = 0; n < pages_; ++n) {
      uint8_t* page = &out[size_t(n) * kPage];
      if (memcmp(page, "RSTR", 4) == 0 || memcmp(page, "RCRD", 4) == 0) NtfsProtect(page, kPage);
    }
    return out;
  }

 private:
  void MakeRestartPage(uint32_t n) {
    uint8_t* page = Page(n);
    memset(page, 0, 512);
    memcpy(page, "RSTR", 4);
    Set16(page + 4, 30);
    Set16(page + 6, 9);
    Set16(page + 30, uint16_t(0x21 + n));  // update-sequence number
    Set32(page + 16, kPage);
    Set32(page + 20, kPage);
    Set16(page + 24, 48);
    Set16(Area(n) + 8, 1);
    Set16(Area(n) + 22, 64);
    Set64(Area(n) + 24, Size());
    Set32(Client(n) + 28, 8);
    memcpy(Client(n) + 32, "N\0T\0F\0S\0", 8);
  }

  void MakeRecordPage(uint32_t n) {
    uint8_t* page = Page(n);
    memset(page, 0, 64);
    memcpy(page, "RCRD", 4);
    Set16(page + 4, 40);
    Set16(page + 6, 9);
    Set16(page + 40, uint16_t(0x100 + n));
    Set64(page + 8, uint64_t(n) * kPage);
  }

  std::vector<uint8_t> bytes_;
  uint32_t pages_;
};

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
