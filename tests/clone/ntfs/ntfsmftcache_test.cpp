#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "clone/ntfs/ntfsmftcache.h"
#include "logcapture.h"
#include "recordmaker.h"

namespace {

constexpr uint32_t kRecordBytes = 1024, kPiece = 64 * 1024;

// An MFT's stream as the volume holds it (records protected), and every read the cache makes.
struct StreamReader : NtfsMftReader {
  std::vector<uint8_t> stream;
  uint64_t reads = 0, bytesRead = 0;
  int ReadMftBytes(uint8_t* buffer, uint64_t offset, uint64_t bytes) override {
    EXPECT_EQ(0u, offset % 512);
    EXPECT_EQ(0u, bytes % 512);
    if (offset > stream.size() || bytes > stream.size() - offset) return 23;
    memcpy(buffer, stream.data() + offset, size_t(bytes));
    ++reads;
    bytesRead += bytes;
    return 0;
  }
};

// records FILE records of 100 to 700 bytes in use, every 37th damaged (its magic gone), and the
// checked form of each (zeros for a damaged one) to compare reads with.
struct Mft {
  StreamReader reader;
  std::vector<std::vector<uint8_t>> checked;
  std::vector<uint8_t> bitmap;
  // alike: the data are runs of a few bytes, as records of one volume are much alike.
  explicit Mft(uint64_t records, bool alike = false) {
    std::mt19937 rng{uint32_t(records)};
    reader.stream.assign(size_t(records * kRecordBytes + 3 * 4096), 0);
    bitmap.assign(size_t((records + 7) / 8), 0xFF);
    for (uint64_t n = 0; n < records; ++n) {
      RecordMaker m(kRecordBytes);
      Set32(m.record.data() + ntfsfile::kRecordNumber, uint32_t(n));
      std::vector<uint8_t> value(alike ? 500 + rng() % 100 : rng() % 600);
      for (size_t i = 0; i < value.size(); ++i) value[i] = alike ? uint8_t(1 + (n + i / 64) % 7) : uint8_t(rng() | 1);
      m.Resident(kAttrData, u"", value);
      std::vector<uint8_t> disk = m.record;
      EXPECT_TRUE(NtfsProtectFileRecord(disk.data(), kRecordBytes));
      if (n % 37 == 5) memcpy(disk.data(), "BAAD", 4);
      memcpy(reader.stream.data() + n * kRecordBytes, disk.data(), kRecordBytes);
      if (n % 37 == 5) {
        disk.assign(kRecordBytes, 0);
      } else {
        EXPECT_TRUE(NtfsCheckFileRecord(disk.data(), kRecordBytes));
      }
      checked.push_back(disk);
    }
  }
  NtfsMftCacheShape Shape(uint64_t budget) const {
    NtfsMftCacheShape s;
    s.recordCount = checked.size();
    s.recordBytes = kRecordBytes;
    s.streamBytes = reader.stream.size();
    s.budgetBytes = budget;
    s.pieceBytes = kPiece;
    s.recentPieces = 4;
    return s;
  }
  uint64_t Pieces() const { return (reader.stream.size() + kPiece - 1) / kPiece; }
};

// One record as ReadFileRecord gets it: held, else read through the stream and checked.
std::vector<uint8_t> Get(NtfsMftCache& cache, Mft& mft, uint64_t n, uint64_t* asked) {
  std::vector<uint8_t> out(kRecordBytes, 0xEE);
  if (cache.CopyHeld(n, out.data())) return out;
  ++*asked;
  EXPECT_EQ(0, cache.ReadStream(mft.reader, out.data(), n * kRecordBytes, kRecordBytes));
  if (memcmp(out.data(), "FILE", 4) != 0 || !NtfsCheckFileRecord(out.data(), kRecordBytes)) out.assign(kRecordBytes, 0);
  return out;
}

// Walks over 4,000 records, each met twice, in record order or shuffled, with the whole MFT held
// (its slack left out: the raw records would not fit the budget), half of it held, or none. Every
// record reads as its checked form; the device reads are bounded by the MFT's size in pieces
// whatever the order when it is held, and never exceed one per record asked of the stream.
TEST(NtfsMftCache, DeviceReadsAreBoundedByPiecesNotByTheWalk) {
  const uint64_t records = 4000;
  struct Case {
    const char* name;
    uint64_t budget;
    bool shuffled;
    uint64_t heldAtLeast, heldAtMost;
  } cases[] = {
      {"all held, shuffled", 2560ull << 10, true, records, records},
      {"all held, in order", 2560ull << 10, false, records, records},
      {"part held, shuffled", 1280ull << 10, true, 1000, 3500},
      {"part held, in order", 1280ull << 10, false, 1000, 3500},
      {"none held, shuffled", 256ull << 10, true, 0, 0},
      {"none held, in order", 256ull << 10, false, 0, 0},
  };
  Mft mft(records);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mft.reader.reads = mft.reader.bytesRead = 0;
    ASSERT_GT(records * kRecordBytes, c.budget);  // the raw MFT never fits
    std::vector<uint64_t> walk(records);
    std::iota(walk.begin(), walk.end(), 0);
    if (c.shuffled) std::shuffle(walk.begin(), walk.end(), std::mt19937(99));
    walk.insert(walk.end(), walk.begin(), walk.end());

    LogCapture log;
    NtfsMftCache cache;
    ASSERT_EQ(0, cache.Load(mft.reader, mft.Shape(c.budget), mft.bitmap.data(), records));
    EXPECT_GE(cache.HeldRecords(), c.heldAtLeast);
    EXPECT_LE(cache.HeldRecords(), c.heldAtMost);
    EXPECT_LE(cache.HeldBytes() + 4 * kPiece, std::max<uint64_t>(c.budget, 4 * kPiece));
    const uint64_t loadReads = mft.reader.reads, loadBytes = mft.reader.bytesRead;
    // The records held were read in pieces, and at most one piece past them.
    EXPECT_GE(loadReads, (cache.HeldRecords() * kRecordBytes + kPiece - 1) / kPiece);
    EXPECT_LE(loadReads, cache.HeldRecords() * kRecordBytes / kPiece + 1);
    // Each damaged record held is an error line.
    uint64_t damagedHeld = 0;
    for (uint64_t n = 5; n < cache.HeldRecords(); n += 37) ++damagedHeld;
    EXPECT_EQ(damagedHeld, log.lines.size());

    uint64_t asked = 0;
    for (uint64_t n : walk) {
      std::vector<uint8_t> got = Get(cache, mft, n, &asked);
      ASSERT_TRUE(got == mft.checked[n]) << "record " << n;
    }
    const uint64_t walkReads = mft.reader.reads - loadReads;
    const uint64_t walkBytes = mft.reader.bytesRead - loadBytes;
    EXPECT_LE(walkReads, asked);
    // Jumping about, it reads about what normal mode reads, not a piece for each record.
    if (c.shuffled) {
      EXPECT_LE(walkBytes, 2 * asked * kRecordBytes);
    }
    const uint64_t tailPieces = mft.Pieces() - cache.HeldRecords() * kRecordBytes / kPiece;
    if (cache.HeldRecords() == records) {
      EXPECT_EQ(0u, walkReads);
    }
    // In record order the records not held come with their pieces (the first three of each run
    // of reads alone); each piece is read again only on the walk's second round.
    if (!c.shuffled) {
      EXPECT_LE(walkReads, 2 * (tailPieces + 3));
    }
  }
}

// Records that compress are held compressed: an MFT whose records take twice the budget without
// their slack is held whole, and each record reads back as its checked form without a device read.
TEST(NtfsMftCache, AlikeRecordsAreHeldCompressed) {
  const uint64_t records = 4000;
  Mft mft(records, true);
  uint64_t used = 0;
  for (const std::vector<uint8_t>& r : mft.checked) {
    size_t length = r.size();
    while (length && r[length - 1] == 0) --length;
    used += length;
  }
  const uint64_t budget = 1280ull << 10;
  ASSERT_GT(used, 2 * (budget - 4 * kPiece));  // held as they are, not half of them would fit
  LogCapture log;
  NtfsMftCache cache;
  ASSERT_EQ(0, cache.Load(mft.reader, mft.Shape(budget), mft.bitmap.data(), records));
  EXPECT_EQ(records, cache.HeldRecords());
  EXPECT_LE(cache.HeldBytes() + 4 * kPiece, budget);
  std::vector<uint64_t> walk(records);
  std::iota(walk.begin(), walk.end(), 0);
  std::shuffle(walk.begin(), walk.end(), std::mt19937(7));
  const uint64_t loadReads = mft.reader.reads;
  uint64_t asked = 0;
  for (uint64_t n : walk) {
    std::vector<uint8_t> got = Get(cache, mft, n, &asked);
    ASSERT_TRUE(got == mft.checked[n]) << "record " << n;
  }
  EXPECT_EQ(0u, asked);
  EXPECT_EQ(loadReads, mft.reader.reads);
}

// Reads that are not one record (a piece's worth, across pieces, past the stream) reach the
// reader as they were asked, one read each.
TEST(NtfsMftCache, OtherReadsPassThrough) {
  Mft mft(300);
  NtfsMftCache cache;
  LogCapture log;
  ASSERT_EQ(0, cache.Load(mft.reader, mft.Shape(0), mft.bitmap.data(), 300));
  EXPECT_EQ(0u, cache.HeldRecords());
  EXPECT_EQ(0u, mft.reader.reads);
  std::vector<uint8_t> buffer(3 * kPiece);
  struct Case {
    uint64_t offset, bytes;
    int code;
  } cases[] = {{kPiece - 512, 1024, 0}, {0, 2 * kPiece, 0}, {mft.reader.stream.size() - 512, 512, 0},
               {mft.reader.stream.size(), 512, 23}};
  for (const Case& c : cases) {
    const uint64_t before = mft.reader.reads;
    EXPECT_EQ(c.code, cache.ReadStream(mft.reader, buffer.data(), c.offset, c.bytes));
    EXPECT_EQ(before + (c.code ? 0 : 1), mft.reader.reads);
    if (c.code == 0) {
      EXPECT_EQ(0, memcmp(buffer.data(), mft.reader.stream.data() + c.offset, size_t(c.bytes)));
    }
  }
}

// Hostile shapes a crafted boot sector and MFT can give: records as large as the cache's chunks
// or larger (their slack not zero, so nothing trims them), and an MFT of blank records far larger
// than the budget. The records held stay within the chunks and the budget (the index of where
// each record lies counts too), and every record still reads as its checked form.
TEST(NtfsMftCache, HostileShapesStayWithinChunksAndBudget) {
  struct Case {
    const char* name;
    uint32_t recordBytes;
    uint64_t records, budget, piece;
    bool blank;
  } cases[] = {
      {"records of 256 KiB", 256u << 10, 6, 8ull << 20, 256u << 10, false},
      {"records of 512 KiB", 512u << 10, 4, 8ull << 20, 512u << 10, false},
      {"128Ki blank records", 512, 128u << 10, 512u << 10, 64u << 10, true},
      {"records shorter than their magic", 2, 256, 8ull << 20, 512, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamReader reader;
    reader.stream.assign(size_t(c.records * c.recordBytes), 0);
    std::vector<std::vector<uint8_t>> checked;
    for (uint64_t n = 0; !c.blank && n < c.records; ++n) {
      RecordMaker m(c.recordBytes);
      Set32(m.record.data() + ntfsfile::kRecordNumber, uint32_t(n));
      m.Resident(kAttrData, u"", std::vector<uint8_t>(100, uint8_t(n + 1)));
      std::vector<uint8_t> disk = m.record;
      memset(disk.data() + c.recordBytes - 600, 0x5A, 600);  // slack left by an older, longer record
      ASSERT_TRUE(NtfsProtectFileRecord(disk.data(), c.recordBytes));
      memcpy(reader.stream.data() + n * c.recordBytes, disk.data(), c.recordBytes);
      ASSERT_TRUE(NtfsCheckFileRecord(disk.data(), c.recordBytes));
      checked.push_back(disk);
    }
    NtfsMftCacheShape s;
    s.recordCount = c.records;
    s.recordBytes = c.recordBytes;
    s.streamBytes = reader.stream.size();
    s.budgetBytes = c.budget;
    s.pieceBytes = c.piece;
    s.recentPieces = 2;
    LogCapture log;
    NtfsMftCache cache;
    ASSERT_EQ(0, cache.Load(reader, s, nullptr, 0));
    EXPECT_LE(cache.HeldBytes() + 4 * cache.HeldRecords() + 2 * c.piece, c.budget);
    std::vector<uint8_t> out(c.recordBytes);
    for (uint64_t n = 0; n < c.records; n += c.blank ? 4099 : 1) {
      if (!cache.CopyHeld(n, out.data())) {
        ASSERT_EQ(0, cache.ReadStream(reader, out.data(), n * c.recordBytes, c.recordBytes));
        if (!NtfsCheckFileRecord(out.data(), c.recordBytes)) {
          out.assign(c.recordBytes, 0);
        }
      }
      ASSERT_TRUE(c.blank ? out == std::vector<uint8_t>(c.recordBytes, 0) : out == checked[n]) << "record " << n;
    }
  }
}

}  // namespace
