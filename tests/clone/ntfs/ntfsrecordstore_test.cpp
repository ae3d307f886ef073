#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "clone/ntfs/ntfsrecord.h"
#include "clone/ntfs/ntfsrecordstore.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kRecordBytes = 1024, kCluster = 4096;

// The target MFT's clusters as the sink receives them, with the number of writes.
struct ImageSink : NtfsRecordSink {
  std::vector<uint8_t> image;
  int writes = 0;
  int WriteMftBytes(const uint8_t* data, uint64_t offset, uint32_t bytes) override {
    EXPECT_EQ(0u, offset % 512);
    EXPECT_EQ(0u, bytes % 512);
    EXPECT_LE(offset + bytes, image.size());
    if (offset + bytes > image.size()) return 87;
    memcpy(image.data() + offset, data, bytes);
    ++writes;
    return 0;
  }
};

std::vector<uint8_t> Record(uint64_t n, uint32_t fill) {
  std::vector<uint8_t> r(kRecordBytes, 0);
  NtfsNewFileRecord(r.data(), kRecordBytes);
  Set32(r.data() + ntfsfile::kRecordNumber, uint32_t(n));
  Set32(r.data() + 200, fill);
  // Slack that compresses poorly, so that packed records fill memory as real ones do.
  uint32_t x = fill * 2654435761u + 1;
  for (uint32_t k = 204; k < 604; ++k) r[k] = uint8_t((x = x * 1103515245u + 12345u) >> 24);
  NtfsEndAttributes(r.data(), Get16(r.data() + ntfsfile::kFirstAttribute));
  return r;
}

// Records put out of order, some twice, some blanked afterwards, land the same whether the MFT is
// held whole, written out in pieces under a small budget, or packed (told which records are in
// use, all or some): a late record in a piece already written reaches the target, and every slot
// not put is a blank record with its number.
TEST(NtfsRecordStore, PiecesMatchTheWholeImage) {
  const uint64_t count = 20000;
  const uint64_t stream = (count * kRecordBytes + kCluster - 1) / kCluster * kCluster;
  std::mt19937 rng(7);
  struct Step {
    uint64_t n;
    uint32_t fill;  // 0: blank
  };
  std::vector<Step> steps;
  for (int i = 0; i < 24000; ++i) steps.push_back({rng() % count, uint32_t(rng() % 4 == 0 ? 0 : i + 1)});
  // Every record in use; every third one.
  std::vector<uint8_t> all((count + 7) / 8, 0xFF), some((count + 7) / 8, 0);
  for (uint64_t n = 0; n < count; n += 3) some[n / 8] |= uint8_t(1 << (n % 8));
  struct Case {
    uint64_t budget;
    bool pieces;
    const std::vector<uint8_t>* inUse;
  } cases[] = {{64ull << 20, false, nullptr}, {2ull << 20, true, nullptr}, {3ull << 20, true, nullptr},
               {2ull << 20, true, &all},      {3ull << 20, true, &some},  {16ull << 20, true, &all}};
  std::vector<uint8_t> whole;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    SCOPED_TRACE(c.inUse == &all ? "all in use" : c.inUse ? "some in use" : "");
    NtfsRecordStore store;
    ImageSink sink;
    sink.image.assign(size_t(stream), 0xCC);
    ASSERT_EQ(0, store.Init(count, kRecordBytes, stream, c.budget, kCluster, 512, 16 * kRecordBytes));
    EXPECT_EQ(c.pieces, store.Chunked());
    if (c.inUse) store.Expect(c.inUse->data(), count);
    for (uint64_t n = 0; n < 16; ++n) store.Put(n, Record(n, 0x5151).data());
    store.Open(&sink);
    for (const Step& s : steps) {
      if (s.fill) store.Put(s.n, Record(s.n, s.fill).data());
      else store.Blank(s.n);
    }
    ASSERT_EQ(0, store.Finish());
    // Packing a chunk can pass the budget by what it packs, until the next chunk leaves.
    EXPECT_LE(store.PeakHeldBytes(), std::max<uint64_t>(c.budget, 2 * store.ChunkBytes()) +
                                         (c.inUse ? store.ChunkBytes() : 0));
    ASSERT_NE(nullptr, store.First());
    EXPECT_EQ(0, memcmp(store.First(), sink.image.data(), 16 * kRecordBytes));
    if (whole.empty()) {
      whole = sink.image;
      // The whole image itself: each slot holds what was put last, protected.
      std::vector<uint32_t> last(count, 0);
      for (uint64_t n = 0; n < 16; ++n) last[n] = 0x5151;
      for (const Step& s : steps) last[s.n] = s.fill;
      for (uint64_t n = 0; n < count; ++n) {
        uint8_t* r = whole.data() + n * kRecordBytes;
        std::vector<uint8_t> copy(r, r + kRecordBytes);
        ASSERT_TRUE(NtfsCheckFileRecord(copy.data(), kRecordBytes)) << n;
        EXPECT_EQ(n, Get32(copy.data() + ntfsfile::kRecordNumber));
        EXPECT_EQ(last[n], Get32(copy.data() + 200)) << n;
      }
      continue;
    }
    EXPECT_GT(sink.writes, 3);
    EXPECT_TRUE(sink.image == whole);
    // With room for every packed record, no record goes out alone and each chunk goes out once.
    if (c.budget == (16ull << 20)) {
      EXPECT_EQ(0u, store.AloneWrites());
      EXPECT_EQ(uint64_t(sink.writes), (stream + store.ChunkBytes() - 1) / store.ChunkBytes());
    }
    if (c.budget == (2ull << 20)) {
      if (c.inUse) {
        EXPECT_GT(store.AloneWrites(), 0u) << "a budget that holds all is no test of writing early";
      } else {
        EXPECT_GT(store.AloneWrites(), uint64_t(steps.size()) / 2);
      }
    }
  }
}

// A damaged source can ask for an MFT of no records, or of no clusters to put them in: the store
// refuses it, and a refused store takes records and finishes without touching memory it lacks.
TEST(NtfsRecordStore, AnMftOfNothingIsRefused) {
  struct Case {
    uint64_t records, stream;
  } cases[] = {{0, 0}, {0, kCluster}, {16, 0}, {16, 8 * kRecordBytes}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    SCOPED_TRACE(c.stream);
    NtfsRecordStore store;
    EXPECT_NE(0, store.Init(c.records, kRecordBytes, c.stream, 64ull << 20, kCluster, 512, 16 * kRecordBytes));
    ImageSink sink;
    store.Open(&sink);
    store.Put(0, Record(0, 1).data());
    store.Blank(1);
    EXPECT_NE(0, store.Finish());
    EXPECT_EQ(0, sink.writes);
  }
}

}  // namespace
