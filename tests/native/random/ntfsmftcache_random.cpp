// Fast mode's cache of a large source MFT, on a shape (record size and count, budget, pieces)
// and a stream of records that are both damaged at random: the cache stays within its budget and
// never reads past its buffers, every record it holds is the checked form of that record on the
// stream (zeros for one that fails its check), and every other read gives the stream's own bytes.
#include <cstring>

#include "clone/ntfs/ntfsmftcache.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"
#include "logcapture.h"
#include "randominput.h"
#include "recordmaker.h"

namespace {

constexpr size_t kHeader = 16;

struct StreamReader : NtfsMftReader {
  const uint8_t* stream = nullptr;
  uint64_t bytes = 0;
  int ReadMftBytes(uint8_t* buffer, uint64_t offset, uint64_t length) override {
    if (offset > bytes || length > bytes - offset) return 23;
    memcpy(buffer, stream + offset, size_t(length));
    return 0;
  }
};

// The header: record size as a shift, record count, budget, piece size in records, recent
// pieces, whether the MFT bitmap is given; then the records.
Bytes MakeMftStream(Rng& rng) {
  const uint32_t shift = rng.OneIn(16) ? 18 : rng.OneIn(4) ? 12 : 10;
  const uint32_t recordBytes = 1u << shift;
  const uint32_t records = shift >= 18 ? 2 + uint32_t(rng.Below(2)) : 4 + uint32_t(rng.Below(40));
  Bytes bytes(kHeader + size_t(records) * recordBytes, 0);
  bytes[0] = uint8_t(shift);
  Set32(&bytes[2], records);
  Set32(&bytes[6], uint32_t(rng.Below(3) == 0 ? rng.Below(512u << 10) : (256u << 10) + rng.Below(1u << 20)));
  bytes[10] = uint8_t(1 + rng.Below(4));
  bytes[11] = uint8_t(1 + rng.Below(3));
  bytes[12] = uint8_t(rng.Below(2));
  for (uint32_t n = 0; n < records; ++n) {
    RecordMaker m(recordBytes);
    Set32(m.record.data() + ntfsfile::kRecordNumber, n);
    m.Resident(kAttrData, u"", std::vector<uint8_t>(size_t(rng.Below(recordBytes / 2)), uint8_t(n | 1)));
    // Now and then slack up to the record's end, as an older, longer record leaves it.
    if (rng.OneIn(3)) memset(m.record.data() + recordBytes - 64, 0x5A, 64);
    NtfsProtectFileRecord(m.record.data(), recordBytes);
    memcpy(&bytes[kHeader + size_t(n) * recordBytes], m.record.data(), recordBytes);
  }
  Mutate(bytes, rng);
  return bytes;
}

void LoadMftStream(uint8_t* data, size_t size, Rng& rng) {
  if (size < kHeader) return;
  NtfsMftCacheShape shape;
  shape.recordBytes = 1u << (data[0] % 20);
  shape.recordCount = Get32(data + 2);
  shape.budgetBytes = Get32(data + 6) % (8u << 20);
  shape.pieceBytes = uint64_t(shape.recordBytes) * (data[10] % 16);
  shape.recentPieces = data[11] % 8;
  shape.streamBytes = size - kHeader;
  if (shape.pieceBytes * shape.recentPieces > (512u << 10)) return;  // kept small for many runs
  std::vector<uint8_t> inUse((shape.recordCount + 7) / 8 <= (1u << 20) ? (shape.recordCount + 7) / 8 : 0, 0xFF);
  StreamReader reader;
  reader.stream = data + kHeader;
  reader.bytes = shape.streamBytes;

  LogCapture log;
  NtfsMftCache cache;
  if (cache.Load(reader, shape, data[12] % 2 ? inUse.data() : nullptr, inUse.size() * 8) != 0) return;
  const uint64_t pieces = shape.pieceBytes * shape.recentPieces;
  if (cache.HeldRecords() != 0) {
    EXPECT_LE(cache.HeldBytes() + 4 * cache.HeldRecords() + pieces, shape.budgetBytes);
  }
  const uint32_t rb = shape.recordBytes;
  std::vector<uint8_t> got(rb), want(rb);
  for (uint64_t n = 0; n < shape.recordCount; ++n) {
    memcpy(want.data(), reader.stream + n * rb, rb);
    if (cache.CopyHeld(n, got.data())) {
      if (!NtfsCheckFileRecord(want.data(), rb)) want.assign(rb, 0);
      ASSERT_TRUE(got == want) << "held record " << n;
    } else {
      ASSERT_GE(n, cache.HeldRecords());
      ASSERT_EQ(0, cache.ReadStream(reader, got.data(), n * rb, rb)) << "record " << n;
      ASSERT_TRUE(got == want) << "record " << n << " read through the cache";
    }
  }
  // Reads of whole sectors anywhere, in and out of the stream.
  for (int i = 0; i < 8; ++i) {
    const uint64_t offset = rng.Below(shape.streamBytes / 512 + 2) * 512, length = (1 + rng.Below(8)) * 512;
    std::vector<uint8_t> buffer(length);
    const int code = cache.ReadStream(reader, buffer.data(), offset, length);
    if (offset + length > shape.streamBytes) {
      EXPECT_NE(0, code);
    } else {
      ASSERT_EQ(0, code);
      ASSERT_EQ(0, memcmp(buffer.data(), reader.stream + offset, size_t(length)));
    }
  }
}

}  // namespace

RANDOM_INPUT_TARGET(NtfsMftCacheShapes, MakeMftStream, LoadMftStream);
