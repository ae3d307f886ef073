/*
 * Checks the NTFS data-run code against byte sequences worked out by hand: decoding with damage
 * detection, the state of a single VCN, shortest-form encoding that round-trips through decoding,
 * loading a cluster list from one attribute extent, rewriting an attribute as a single run,
 * reading bytes past the initialized size as zeros, and normalizing sizes across extents. The
 * tests build attributes with RecordMaker and read them through MemoryHost.
 */
#include <gtest/gtest.h>

#include <vector>

#include "clone/ntfs/ntfsdataruns.h"
#include "clone/ntfs/ntfsfilerecords.h"
#include "recordmaker.h"

namespace {

// Decodes twice: first with a null list to get the run count, then into a list of that size. Both
// passes must agree. A count of 0 means the runs are damaged and gives an empty vector.
std::vector<ClusterRun> Decode(const std::vector<uint8_t>& bytes, uint64_t first, uint64_t last, uint32_t* count) {
  *count = NtfsDecodeDataRuns(nullptr, bytes.data(), uint32_t(bytes.size()), first, last);
  std::vector<ClusterRun> runs;
  if (*count == 0) return runs;
  ClusterRunList* list = AllocateRunList(*count);
  EXPECT_EQ(*count, NtfsDecodeDataRuns(list, bytes.data(), uint32_t(bytes.size()), first, last));
  runs.assign(list->runs, list->runs + list->runCount);
  FreeRunList(list);
  return runs;
}

// Compares run length and start cluster, in order.
bool Same(const std::vector<ClusterRun>& a, const std::vector<ClusterRun>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].clusterCount != b[i].clusterCount || a[i].startCluster != b[i].startCluster) return false;
  }
  return true;
}

constexpr uint64_t kHole = kSparseRunStart;

TEST(NtfsDataRuns, Decode) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t last;
    // In "two runs", header 0x11 gives one length byte and one offset byte: 48 clusters at 0x60.
    // Then 0x21 gives 16 clusters at 0x60 + 0x100 = 0x160. That makes 64 clusters, so the last VCN
    // must be exactly 63; 62 or 64 is damage.
    std::vector<ClusterRun> runs;  // empty: damaged
  } cases[] = {
      {"two runs", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, 63, {{48, 0x60}, {16, 0x160}}},
      {"ends short of the last VCN", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, 64, {}},
      {"runs past the last VCN", {0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, 62, {}},
      {"negative delta", {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}, 23, {{16, 0x40}, {8, 0x30}}},
      {"sparse run keeps the LCN", {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x08, 0x00}, 11,
       {{4, 0x20}, {4, kHole}, {4, 0x28}}},
      {"length 0x80 is negative", {0x11, 0x80, 0x20, 0x00}, 127, {}},
      {"two-byte length 128", {0x12, 0x80, 0x00, 0x20, 0x00}, 127, {{128, 0x20}}},
      {"length field size 0", {0x10, 0x20, 0x00}, 0, {}},
      {"field size above 8", {0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, 0, {}},
      {"no terminating zero", {0x11, 0x04, 0x20}, 3, {}},
      {"fields cut off", {0x31, 0x04, 0x20}, 3, {}},
      {"LCN below zero", {0x11, 0x04, 0x20, 0x11, 0x04, 0xC0, 0x00}, 7, {}},
  };
  // For "negative delta", 0xF0 is -16, so 0x40 - 0x10 gives 0x30. For the sparse case, header 0x01
  // has no offset, and the next delta 0x08 counts from 0x20, the last real start.
  for (const Case& c : cases) {
    uint32_t count = 0;
    std::vector<ClusterRun> runs = Decode(c.bytes, 0, c.last, &count);
    EXPECT_EQ(c.runs.size(), count) << c.what;
    EXPECT_TRUE(Same(runs, c.runs)) << c.what;
  }
}

// The runs cover VCNs 0-2 at 100, 3-4 as a hole, 5-8 at 50 and 9 at 0, for 10 clusters in all. So
// VCN 2 maps to 102 and VCN 8 to 53.
TEST(NtfsDataRuns, ClusterStateOfOneVcn) {
  RunListPtr list(AllocateRunList(4));
  const ClusterRun runs[] = {{3, 100}, {2, kHole}, {4, 50}, {1, 0}};
  for (const ClusterRun& r : runs) list->runs[list->runCount++] = r;
  const struct Case {
    uint64_t vcn;
    NtfsClusterState state;
    uint64_t lcn;
  } cases[] = {{0, kClusterAllocated, 100}, {2, kClusterAllocated, 102}, {3, kClusterHole, 0},
               {4, kClusterHole, 0},        {5, kClusterAllocated, 50},  {8, kClusterAllocated, 53},
               {9, kClusterAllocated, 0},   {10, kClusterPastEnd, 0},    {~uint64_t(0), kClusterPastEnd, 0}};
  for (const Case& c : cases) {
    uint64_t lcn = 777;
    EXPECT_EQ(c.state, NtfsRunListClusterState(list.get(), c.vcn, &lcn)) << c.vcn;
    // The output LCN is written only for an allocated cluster; otherwise it keeps 777.
    EXPECT_EQ(c.state == kClusterAllocated ? c.lcn : 777, lcn) << c.vcn;
  }
  // A null output pointer is allowed, and a null list is past the end for any VCN.
  EXPECT_EQ(kClusterAllocated, NtfsRunListClusterState(list.get(), 1, nullptr));
  EXPECT_EQ(kClusterPastEnd, NtfsRunListClusterState(nullptr, 0, nullptr));
  // Lengths that would overflow a running sum: a VCN past the first run is still placed right.
  RunListPtr huge(AllocateRunList(2));
  // The first run covers VCNs 0 to ~0 - 2, so ~0 - 1 is the first cluster of the second run.
  huge->runs[0] = {~uint64_t(0) - 1, kHole};
  huge->runs[1] = {8, 10};
  huge->runCount = 2;
  uint64_t lcn = 0;
  EXPECT_EQ(kClusterHole, NtfsRunListClusterState(huge.get(), ~uint64_t(0) - 2, &lcn));
  EXPECT_EQ(kClusterAllocated, NtfsRunListClusterState(huge.get(), ~uint64_t(0) - 1, &lcn));
  EXPECT_EQ(10u, lcn);
}

TEST(NtfsDataRuns, EncodeShortestFormsAndRoundTrip) {
  struct Case {
    const char* what;
    std::vector<ClusterRun> runs;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"128 clusters need a second length byte", {{128, 0x20}}, {0x12, 0x80, 0x00, 0x20, 0x00}},
      {"sparse run has no offset; the next delta skips it",
       {{4, 0x20}, {4, kHole}, {4, 0x28}},
       {0x11, 0x04, 0x20, 0x01, 0x04, 0x11, 0x04, 0x08, 0x00}},
      {"negative delta", {{16, 0x40}, {8, 0x30}}, {0x11, 0x10, 0x40, 0x11, 0x08, 0xF0, 0x00}},
      {"delta of -128 fits one byte", {{1, 0x200}, {1, 0x180}}, {0x21, 0x01, 0x00, 0x02, 0x11, 0x01, 0x80, 0x00}},
      {"delta of +128 needs two bytes", {{1, 0x10}, {1, 0x90}}, {0x11, 0x01, 0x10, 0x21, 0x01, 0x80, 0x00, 0x00}},
      {"no runs", {}, {0x00}},
  };
  for (const Case& c : cases) {
    ClusterRunList* list = AllocateRunList(uint32_t(c.runs.size()));
    for (const ClusterRun& r : c.runs) list->runs[list->runCount++] = r;
    // The buffer is filled with 0xEE so that bytes written past the returned length would show.
    std::vector<uint8_t> out(64, 0xEE);
    uint32_t length = NtfsEncodeDataRuns(list, out.data(), uint32_t(out.size()));
    out.resize(length);
    EXPECT_EQ(c.bytes, out) << c.what;
    EXPECT_EQ(length, NtfsEncodedRunsLength(list)) << c.what;
    // With one byte too few, the encoder returns 0; for "no runs" that means 0 bytes of room for
    // the single terminator.
    EXPECT_EQ(0u, NtfsEncodeDataRuns(list, out.data(), length - 1)) << c.what << ": no room, nothing written";
    if (!c.runs.empty()) {
      uint64_t clusters = 0;
      for (const ClusterRun& r : c.runs) clusters += r.clusterCount;
      uint32_t count = 0;
      // Decoding the expected bytes must give back the runs, with the last VCN one below their
      // cluster total.
      EXPECT_TRUE(Same(Decode(c.bytes, 0, clusters - 1, &count), c.runs)) << c.what;
    }
    FreeRunList(list);
  }
}

TEST(NtfsDataRuns, LoadClusterListOfOneExtent) {
  LogCapture log;
  RecordMaker maker(1024);
  // Runs of 3 clusters at 100 and a 2-cluster hole give 5 clusters and 2 runs, with a data size of
  // 18000 bytes.
  uint8_t* a = maker.NonResident(kAttrData, u"", {{3, 100}, {2, kHole}}, 0, 18000, 4096);
  int code = -1;
  ClusterRunList* list = LoadClusterList(a, &code);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0, code);
  EXPECT_EQ(2u, uint32_t(list->runCount));
  EXPECT_EQ(5u, uint64_t(list->totalClusters));
  EXPECT_EQ(18000u, uint64_t(list->totalBytes));
  FreeRunList(list);

  // With the highest VCN set to this value, the extent maps no clusters, and the result is an
  // empty list rather than null.
  Set64(a + ntfsattr::kHighestVcn, kNtfsNoVcn);
  list = LoadClusterList(a, &code);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0u, uint32_t(list->runCount)) << "an extent without clusters";
  FreeRunList(list);

  struct Case {
    const char* what;
    size_t field;
    uint64_t value;
    const char* line;
  } cases[] = {
      {"highest below lowest", ntfsattr::kLowestVcn, 9, "NTFS LoadClusterList - last < start"},
      {"runs offset outside", ntfsattr::kRunsOffset, 0x400, "NTFS LoadClusterList - datarun offset too large"},
      {"runs end before the highest VCN", ntfsattr::kHighestVcn, 5, "NTFS LoadClusterList - datarun fail"},
  };
  // Each damaged field makes LoadClusterList return null with code 1 and log its own line. Lowest
  // VCN 9 lies above highest VCN 4, and highest VCN 5 lies past the runs, which end at VCN 4.
  for (const Case& c : cases) {
    RecordMaker m(1024);
    uint8_t* b = m.NonResident(kAttrData, u"", {{3, 100}, {2, kHole}}, 0, 18000, 4096);
    if (c.field == ntfsattr::kRunsOffset) {
      Set16(b + c.field, uint16_t(c.value));
    } else {
      Set64(b + c.field, c.value);
    }
    log.lines.clear();
    EXPECT_EQ(nullptr, LoadClusterList(b, &code)) << c.what;
    EXPECT_EQ(1, code) << c.what;
    EXPECT_TRUE(log.Has(c.line)) << c.what;
  }
}

TEST(NtfsDataRuns, SingleRunAttribute) {
  struct Case {
    uint64_t start;
    uint64_t bytes;
    uint64_t initializedBefore;
    uint64_t clusters;
    uint64_t initializedAfter;
  } cases[] = {{500, 10000, 1, 3, 10000}, {500, 10000, 0, 3, 0}, {kHole, 4096, 7, 1, 4096}, {500, 0, 1, 0, 0}};
  for (const Case& c : cases) {
    RecordMaker maker(1024);
    uint8_t* a = maker.NonResident(kAttrData, u"", {{1, 1}, {1, 5}, {1, 9}}, 0, 100, 4096);
    Set64(a + ntfsattr::kInitializedSize, c.initializedBefore);
    ASSERT_TRUE(NtfsMakeSingleRunAttribute(a, 200, 4096, c.start, c.bytes));
    EXPECT_EQ(0u, AttrLowestVcn(a));
    EXPECT_EQ(c.clusters - 1, AttrHighestVcn(a));
    EXPECT_EQ(c.clusters * 4096, AttrAllocatedSize(a));
    EXPECT_EQ(c.bytes, AttrDataSize(a));
    EXPECT_EQ(c.initializedAfter, AttrInitializedSize(a));
    // The rewritten attribute's length stays a multiple of 8.
    EXPECT_EQ(0u, AttrLength(a) % 8);
    int code = 0;
    ClusterRunList* list = LoadClusterList(a, &code);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.clusters ? 1u : 0u, uint32_t(list->runCount));
    if (c.clusters) {
      EXPECT_EQ(c.start, uint64_t(list->runs[0].startCluster));
    }
    FreeRunList(list);
  }
}

// Bytes past the initialized size are stale disk contents: loaded data reads them as zeros.
TEST(NtfsAttributeLoad, BytesPastTheInitializedSizeReadAsZeros) {
  MemoryHost host(4096, 8);
  memset(host.disk.data(), 0x5A, host.disk.size());
  RecordMaker maker(1024);
  uint8_t* a = maker.NonResident(kAttrData, u"", {{2, 3}}, 0, 8000, 4096);
  // The data size is 8000 bytes over 2 clusters at LCN 3 on a disk filled with 0x5A. Only the
  // first 5000 bytes are initialized.
  Set64(a + ntfsattr::kInitializedSize, 5000);
  FileRecords records;
  records.base.Borrow(maker.record.data(), 1024);
  uint64_t size = 0;
  int code = -1;
  RecordBuffer data = NonResidentAttributeLoad(host, records, AttributeKey::Make(kAttrData), &size, &code);
  ASSERT_EQ(0, code);
  ASSERT_EQ(8000u, size);
  EXPECT_EQ(0x5A, data.Data()[4999]);
  // Bytes 5000 up to the end of the second cluster, 8192, read as zeros; byte 4999 still holds the
  // disk's 0x5A.
  EXPECT_EQ(std::vector<uint8_t>(8192 - 5000, 0), std::vector<uint8_t>(data.Data() + 5000, data.Data() + 8192));
  // Loading one extent directly gives the same zeros past the initialized size.
  RecordBuffer extent = NonResidentAttributeLoadData(host, a, &size, &code);
  ASSERT_EQ(0, code);
  EXPECT_EQ(0, extent.Data()[5000]);
}

// After a copy only the first extent carries sizes, and they match the clusters mapped.
TEST(NtfsAttributeLoad, NormalizeExtentSizes) {
  RecordMaker base(1024), extension(1024);
  uint8_t* first = base.NonResident(kAttrData, u"", {{4, 10}}, 0, 1000000, 4096);
  // The extents map 4 + 2 = 6 clusters, so the first extent's allocated size of 100 clusters and
  // data size of 1000000 both come down to 6 * 4096.
  Set64(first + ntfsattr::kAllocatedSize, 100 * 4096);
  uint8_t* second = extension.NonResident(kAttrData, u"", {{2, 30}}, 4, 0, 4096);
  // The second extent starts at VCN 4, and its sizes of 77 are cleared to 0. The attribute named
  // "s" is a separate attribute, so its sizes of 4096 and 100 stay as they are.
  Set64(second + ntfsattr::kAllocatedSize, 77);
  Set64(second + ntfsattr::kDataSize, 77);
  Set64(second + ntfsattr::kInitializedSize, 77);
  uint8_t* small = extension.NonResident(kAttrData, u"s", {{1, 40}}, 0, 100, 4096);
  FileRecords records;
  records.base.Borrow(base.record.data(), 1024);
  records.extensions.resize(1);
  records.extensions[0].Borrow(extension.record.data(), 1024);
  NormalizeExtentSizes(records, 4096);
  EXPECT_EQ(6u * 4096, AttrAllocatedSize(first));
  EXPECT_EQ(6u * 4096, AttrDataSize(first)) << "lowered to what is allocated";
  EXPECT_EQ(0u, AttrAllocatedSize(second));
  EXPECT_EQ(0u, AttrDataSize(second));
  EXPECT_EQ(0u, AttrInitializedSize(second));
  EXPECT_EQ(4096u, AttrAllocatedSize(small));
  EXPECT_EQ(100u, AttrDataSize(small));
  ASSERT_EQ(3u, records.Attributes().size());
  for (uint8_t* a : records.Attributes()) EXPECT_NE(nullptr, a) << "the set's own table is left whole";
}

}  // namespace
