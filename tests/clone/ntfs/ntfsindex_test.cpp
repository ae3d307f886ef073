/*
 * Tests that index trees are built, read back, refused when damaged, and written to target
 * records. Entries makes synthetic index entries, RootValue makes an index root value, and Build
 * runs IndexCreateInit then IndexCreate on them. ReadBack turns the builder's root and records
 * back into an IndexData and flattens it with IndexDataToItemList, so a tree counts as correct
 * only if the same items come out in the same order. The NtfsIndexWrite fixture sets up a base
 * record with an extension that holds the allocation and bitmap, then checks what
 * CloneIndexFileRecords leaves in the target records, its attribute list and the host's disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "clone/ntfs/ntfsattrlist.h"
#include "clone/ntfs/ntfsindex.h"
#include "recordmaker.h"

namespace {

// Size of every index record in these tests; the root's own size field and the offsets of records
// in the builder's output are based on it.
constexpr uint32_t kRecordBytes = 4096;

// Index entries with a 16-byte header and a key; the file reference numbers them.
struct Entries {
  // Owns each entry's bytes; items points into these buffers, so Entries must outlive every
  // IndexItem copied from it.
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::vector<IndexItem> items;

  // Each length must be at least 16, the header size, or the key length below wraps. Entry i gets
  // file reference i + 1, so references rise with input order and can be checked for order after a
  // flatten.
  explicit Entries(const std::vector<uint32_t>& lengths) {
    for (size_t i = 0; i < lengths.size(); ++i) {
      storage.emplace_back(new uint8_t[lengths[i]]());
      uint8_t* e = storage.back().get();
      Set64(e, i + 1);
      Set16(e + 8, uint16_t(lengths[i]));
      Set16(e + 10, uint16_t(lengths[i] - 16));
      // A key pattern that differs by entry, so a swapped or truncated key fails the memcmp in
      // CheckTree.
      for (uint32_t k = 16; k < lengths[i]; ++k) e[k] = uint8_t(i * 7 + k);
      // No entry starts with a child VCN; the builder assigns child pointers.
      items.push_back({e, lengths[i], kNtfsNoVcn});
    }
  }
};

// Layout: indexed attribute type, collation 1 and record size in the first 16 bytes, then a node
// header at 16 whose entries start 16 bytes into it. Total size is 32 + capacity; for example a
// capacity of 304 gives a 336-byte value.
std::vector<uint8_t> RootValue(uint32_t capacity, uint8_t flags, const uint8_t* entries) {
  std::vector<uint8_t> v(32 + capacity, 0);
  Set32(v.data(), kAttrFileName);
  Set32(v.data() + 4, 1);
  Set32(v.data() + 8, kRecordBytes);
  // One cluster per index record, the byte that the write tests read back at offset 12.
  v[12] = 1;
  Set32(v.data() + 16, 16);
  Set32(v.data() + 20, 16 + capacity);
  Set32(v.data() + 24, 16 + capacity);
  // Flag 1 marks a root whose entries have child pointers, as ReadBack sets for a tree with nodes.
  v[28] = flags;
  // With null entries the capacity stays zeroed, which is enough when only the root's size and
  // header are needed.
  if (entries) memcpy(v.data() + 32, entries, capacity);
  return v;
}

struct Built {
  RecordMaker rootRecord{4096};
  IndexData source;
  IndexBuilder builder;
  // Stays -1 if Build stops at a failed assertion before IndexCreate runs.
  int code = -1;
};

// Builds a tree for the entries on a target with the given cluster size, the root having room
// for rootCapacity bytes of entries.
void Build(Built& out, MemoryHost& host, uint32_t rootCapacity, const std::vector<IndexItem>& items) {
  // Build passes no entries here: only the root's capacity and record size reach IndexCreateInit.
  out.source.root = out.rootRecord.Resident(kAttrIndexRoot, u"$I30", RootValue(rootCapacity, 0, nullptr));
  // Ten bytes copy the four characters and the terminating zero of the UTF-16 name.
  memcpy(out.source.name, u"$I30", 10);
  ASSERT_EQ(0, IndexCreateInit(host, out.source, out.builder));
  out.builder.items = items;
  out.code = IndexCreate(out.builder);
}

// Reads the built tree back with our own flattener, as the next clone of the target would.
std::vector<IndexItem> ReadBack(const IndexBuilder& b, RecordMaker& holder, RecordBuffer& allocation,
                                std::vector<uint8_t>& bitmap, std::vector<uint8_t> root = {}) {
  // An empty root means use the builder's own root entries; DamagedChildPointersAreRefused builds
  // its data by hand instead.
  if (root.empty()) root = b.rootEntries;
  IndexData data;
  data.root = holder.Resident(kAttrIndexRoot, u"$I30",
                              RootValue(uint32_t(root.size()), b.rootHasChildren ? 1 : 0, root.data()));
  data.recordBytes = b.recordBytes;
  data.vcnUnit = NtfsIndexVcnUnit(b.clusterBytes, b.recordBytes);
  data.recordCount = uint32_t(b.nodes.size());
  // Every bit is set, plus one spare byte, so all records count as in use and the bitmap is never
  // too short for recordCount.
  bitmap.assign((b.nodes.size() + 7) / 8 + 1, 0xFF);
  data.bitmap.Borrow(bitmap.data(), uint32_t(bitmap.size()));
  if (!b.nodes.empty()) {
    // The records are copied because IndexRecordsConvert works in place and the builder's output
    // must stay as built.
    allocation.Allocate(b.records.Length());
    memcpy(allocation.Data(), b.records.Data(), b.records.Length());
    data.allocation.Borrow(allocation.Data(), allocation.Length());
    EXPECT_TRUE(IndexRecordsConvert(allocation.Data(), b.recordBytes, bitmap.data(), uint32_t(bitmap.size()),
                                    data.recordCount));
  }
  std::vector<IndexItem> items;
  EXPECT_EQ(0, IndexDataToItemList(items, data));
  return items;
}

// Counts levels by following end-entry child pointers from the root, the root being level 1. For
// two leaves under the root this returns 2.
int Depth(const IndexBuilder& b) {
  int depth = 1;
  if (!b.rootHasChildren) return depth;
  // The root's last 8 bytes are the child VCN of its end entry.
  uint64_t vcn = Get64(b.rootEntries.data() + b.rootEntries.size() - 8);
  for (;;) {
    ++depth;
    // VCN over vcnStep gives the node's index, since node k has VCN k * vcnStep.
    const IndexNode& node = b.nodes[size_t(vcn / b.vcnStep)];
    if (!node.hasChildren) return depth;
    vcn = node.endChildVcn;
  }
}

void CheckTree(const Built& built, const Entries& entries, uint32_t clusterBytes) {
  const IndexBuilder& b = built.builder;
  ASSERT_EQ(0, built.code);
  EXPECT_EQ(NtfsIndexRecordUnits(clusterBytes, kRecordBytes), b.vcnStep);
  // VCNs count clusters while a record spans at least one, else 512-byte units: cluster 1024 gives
  // 4, and 8192 or 65536 give 8 (4096 / 512).
  EXPECT_EQ(clusterBytes <= kRecordBytes ? kRecordBytes / clusterBytes : 8u, b.vcnStep);
  for (size_t k = 0; k < b.nodes.size(); ++k) {
    const IndexNode& node = b.nodes[k];
    EXPECT_EQ(k * b.vcnStep, node.vcn) << "VCNs are contiguous in their unit";
    EXPECT_FALSE(node.items.empty()) << "node " << k << " holds only its end entry";
    EXPECT_LE(node.used, b.nodeCapacity) << "node " << k;
    // Records sit back to back in the builder's buffer, one per kRecordBytes.
    const uint8_t* record = b.records.Data() + k * kRecordBytes;
    // Offset 16 of an index record holds its own VCN, which must match the node's.
    EXPECT_EQ(node.vcn, Get64(record + 16));
  }
  RecordMaker holder(4096);
  RecordBuffer allocation;
  std::vector<uint8_t> bitmap;
  std::vector<IndexItem> back = ReadBack(b, holder, allocation, bitmap);
  ASSERT_EQ(entries.items.size(), back.size());
  for (size_t i = 0; i < back.size(); ++i) {
    const IndexItem& want = entries.items[i];
    ASSERT_EQ(want.length, back[i].length) << i;
    // Only the file reference and the key are compared; bytes 8 to 15 hold lengths and flags that
    // a flatten may rewrite.
    EXPECT_EQ(0, memcmp(want.entry, back[i].entry, 8)) << i;
    EXPECT_EQ(0, memcmp(want.entry + 16, back[i].entry + 16, want.length - 16)) << i;
  }
}

// Clusters smaller than, equal to and larger than the 4096-byte index record, which switches the
// VCN unit.
const uint32_t kClusterSizes[] = {512, 1024, 2048, 4096, 8192, 65536};

// Case counts sit on the limits stated below: 3 fills the root, 41 fills one leaf, 42 forces a
// second leaf.
TEST(NtfsIndexBuild, EntryCountsOverClusterSizes) {
  // 96-byte entries: the root has room for 3, a leaf for 41 and an index node for 38.
  struct Case {
    const char* what;
    size_t count;
    size_t records;
    int depth;
  } cases[] = {{"no entries", 0, 0, 1},        {"one entry", 1, 0, 1},      {"fits the root", 3, 0, 1},
               {"exactly one leaf", 41, 1, 2}, {"one more", 42, 2, 2},      {"three levels", 2000, 51, 3},
               {"four levels", 80000, 2000, 4}};
  for (uint32_t cluster : kClusterSizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", cluster " + std::to_string(cluster));
      MemoryHost host(cluster, 16);
      Entries entries(std::vector<uint32_t>(c.count, 96));
      Built built;
      // Three 96-byte entries plus the 16-byte end entry fill the root exactly.
      Build(built, host, 3 * 96 + 16, entries.items);
      CheckTree(built, entries, cluster);
      // Node counts are checked only for small trees; larger ones are checked through Depth.
      if (c.records <= 2) {
        EXPECT_EQ(c.records, built.builder.nodes.size());
      }
      EXPECT_EQ(c.depth, Depth(built.builder));
      if (c.records == 1) {
        // 24 bytes is the root's end entry alone, 16 bytes plus the child VCN at offset 16.
        ASSERT_EQ(24u, built.builder.rootEntries.size()) << "the root only points at VCN 0";
        EXPECT_EQ(0u, Get64(built.builder.rootEntries.data() + 16));
      }
      if (c.count == 0) {
        // With no entries the root holds only its 16-byte end entry, with no child pointer.
        EXPECT_EQ(16u, built.builder.rootEntries.size());
      }
      if (c.count == 42) {
        // Of 42 entries, 40 stay in the first leaf, one goes up to the root as the separator and
        // one is left for the second leaf, so no leaf is empty.
        EXPECT_EQ(40u, built.builder.nodes[0].items.size()) << "the last leaf took an entry from the one before";
        EXPECT_EQ(1u, built.builder.nodes[1].items.size());
      }
    }
  }
}

// Every count and mixed entry sizes: whichever entry ends a level, no node may be left empty.
TEST(NtfsIndexBuild, NoEmptyNodeAtAnyCount) {
  // Sizes equal to and above the index record, where the VCN unit differs.
  for (uint32_t cluster : {4096u, 65536u}) {
    for (size_t count = 0; count < 2600; count += 3) {
      SCOPED_TRACE("count " + std::to_string(count) + ", cluster " + std::to_string(cluster));
      std::vector<uint32_t> lengths;
      // Lengths run from 88 to 184 in steps of 8, in an order that keeps changing, so levels end
      // on entries of every size.
      for (size_t i = 0; i < count; ++i) lengths.push_back(88 + uint32_t(i * 37 % 13) * 8);
      Entries entries(lengths);
      MemoryHost host(cluster, 16);
      Built built;
      // A 24-byte root has room only for its end entry with a child pointer, so every entry goes
      // into nodes.
      Build(built, host, 24, entries.items);
      CheckTree(built, entries, cluster);
      // Stops at the first failing count so one fault does not flood the output over hundreds of
      // counts.
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

// Only index records far smaller than the keys get here: an entry alone too large for a node,
// or two entries that cannot share one (the second would leave an empty node behind it).
TEST(NtfsIndexBuild, EntriesTooLargeForTheRecordsAreRefused) {
  for (const std::vector<uint32_t>& lengths : {std::vector<uint32_t>{1000}, std::vector<uint32_t>{600, 600}}) {
    LogCapture log;
    MemoryHost host(4096, 16);
    // 1024-byte index records on 4096-byte clusters: a 1000-byte entry cannot fit beside a node
    // header and end entry, and two 600-byte entries cannot share a node.
    host.Geometry().indexRecordBytes = 1024;
    Entries entries(lengths);
    Built built;
    Build(built, host, 24, entries.items);
    EXPECT_EQ(1, built.code) << lengths.size();
    EXPECT_TRUE(log.Has("NTFS IndexCreate - entry too large for an index record"));
  }
}

// The node header is at offset 24: the found offset is 24 + entriesOffset and the length is
// indexLength - entriesOffset, so 40 and 56 give 64 and 16.
TEST(NtfsIndexRead, EntriesOfAnIndexRecord) {
  const struct Case {
    const char* what;
    uint32_t recordBytes, entriesOffset, indexLength;
    bool found;
    uint32_t offset, length;
  } cases[] = {
      {"a record as written", 4096, 40, 40 + 16, true, 64, 16},
      {"entries up to the record's end", 4096, 40, 4096 - 24, true, 64, 4032},
      {"no room for the node header", 4096, 8, 100, false, 0, 0},
      {"entries past the index length", 4096, 120, 100, false, 0, 0},
      {"index length past the record", 4096, 40, 4096 - 23, false, 0, 0},
      {"record too short for a node header", 39, 16, 16, false, 0, 0},
      {"an empty node", 512, 40, 40, true, 64, 0},
  };
  for (const Case& c : cases) {
    // At least 64 bytes are allocated so the header fields at 24 to 31 can be written even when
    // the record under test is 39 bytes long.
    std::vector<uint8_t> record(std::max<uint32_t>(c.recordBytes, 64), 0);
    memcpy(record.data(), "INDX", 4);
    Set32(record.data() + 24, c.entriesOffset);
    Set32(record.data() + 28, c.indexLength);
    uint32_t offset = 0, length = 0;
    EXPECT_EQ(c.found, NtfsIndexRecordEntries(record.data(), c.recordBytes, &offset, &length)) << c.what;
    if (c.found) {
      EXPECT_EQ(c.offset, offset) << c.what;
      EXPECT_EQ(c.length, length) << c.what;
    }
  }
}

// Each case breaks one rule: the root names a record size other than the allocation's, or the
// bitmap has fewer bits than the two records.
TEST(NtfsIndexRead, SourceIndexesThatDoNotAddUpAreRefused) {
  struct Case {
    const char* what;
    uint32_t rootRecordBytes;
    uint32_t bitmapBytes;
    const char* line;
  } cases[] = {
      {"index records of another size", 1024, 8, "NTFS Read IndexData - IndexRecordSize=[4096], IndexSize=[1024]"},
      {"bitmap too short for the records", 4096, 0, "NTFS Read IndexData - RecordCount=[2], BitmapSize=[0]"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    MemoryHost host(4096, 16);
    RecordMaker maker(1024);
    std::vector<uint8_t> root = RootValue(24, 1, nullptr);
    Set32(root.data() + 8, c.rootRecordBytes);
    maker.Resident(kAttrIndexRoot, u"$I30", root);
    // Two 4096-byte records of allocation, so RecordCount is 2 in the logged line.
    maker.NonResident(kAttrIndexAllocation, u"$I30", {{2, 4}}, 0, 2 * 4096, 4096);
    maker.Resident(kAttrBitmap, u"$I30", std::vector<uint8_t>(c.bitmapBytes, 0));
    FileRecords records;
    records.base.Borrow(maker.record.data(), 1024);
    IndexData data;
    EXPECT_EQ(1, ReadIndexData(host, records, u"$I30", data)) << c.what;
    EXPECT_TRUE(log.Has(c.line)) << c.what;
    EXPECT_TRUE(log.MetadataProblem()) << c.what;
  }
}

// Two leaves at VCNs 0 and 8 with 512-byte clusters; each case breaks one child pointer, and
// without a damage list the flatten fails with 4 and returns no items.
TEST(NtfsIndexFlatten, DamagedChildPointersAreRefused) {
  MemoryHost host(512, 16);
  Entries entries(std::vector<uint32_t>(42, 96));
  Built built;
  Build(built, host, 3 * 96 + 16, entries.items);
  ASSERT_EQ(0, built.code);
  const IndexBuilder& b = built.builder;
  ASSERT_EQ(2u, b.nodes.size());
  ASSERT_TRUE(b.rootHasChildren);
  // The root entry carries its child VCN after its 96 bytes, so 96 is where that pointer starts.
  const size_t firstChild = 96;  // the root's one entry: 96 bytes, then its child VCN
  const size_t endChild = b.rootEntries.size() - 8;
  struct Case {
    const char* what;
    size_t at;
    uint64_t vcn;
  } cases[] = {{"a child met twice", endChild, 0},
               {"a child past the records", endChild, 16},
               {"a VCN between records", firstChild, 3},
               {"a VCN that is not the record's", firstChild, 8}};
  // Each case edits a copy of the root so every case starts from the intact tree.
  for (const Case& c : cases) {
    std::vector<uint8_t> root = b.rootEntries;
    Set64(root.data() + c.at, c.vcn);
    RecordMaker holder(4096);
    RecordBuffer allocation;
    std::vector<uint8_t> bitmap;
    IndexData data;
    data.root = holder.Resident(kAttrIndexRoot, u"$I30", RootValue(uint32_t(root.size()), 1, root.data()));
    data.recordBytes = kRecordBytes;
    // 512-byte VCN units match the 512-byte clusters: the two records are VCNs 0 and 8.
    data.vcnUnit = 512;
    data.recordCount = 2;
    bitmap.assign(1, 0x03);
    data.bitmap.Borrow(bitmap.data(), 1);
    allocation.Allocate(b.records.Length());
    memcpy(allocation.Data(), b.records.Data(), b.records.Length());
    ASSERT_TRUE(IndexRecordsConvert(allocation.Data(), kRecordBytes, bitmap.data(), 1, 2));
    // For the last case the second record's own VCN becomes 9, so the root's pointer to VCN 8 no
    // longer matches the record it reaches.
    if (c.vcn == 8) Set64(allocation.Data() + kRecordBytes + 16, 9);
    data.allocation.Borrow(allocation.Data(), allocation.Length());
    std::vector<IndexItem> items;
    EXPECT_EQ(4, IndexDataToItemList(items, data)) << c.what;
    EXPECT_TRUE(items.empty()) << c.what;
  }
}

// With a damage list the walk leaves out a damaged node alone, with its subtree, and keeps the
// rest in order; the list names the node and the entries it could still count.
TEST(NtfsIndexFlatten, DamagedNodesAreLeftOutAlone) {
  MemoryHost host(512, 16);
  Entries entries(std::vector<uint32_t>(42, 96));
  Built built;
  Build(built, host, 3 * 96 + 16, entries.items);
  ASSERT_EQ(0, built.code);
  const IndexBuilder& b = built.builder;
  ASSERT_EQ(2u, b.nodes.size());
  // The two leaves plus the root's one entry make all 42.
  const uint32_t first = uint32_t(b.nodes[0].items.size()), second = uint32_t(b.nodes[1].items.size());
  ASSERT_EQ(42u, first + 1 + second);
  const size_t firstChild = 96;
  const size_t endChild = b.rootEntries.size() - 8;
  struct Case {
    const char* what;
    size_t at;            // where a child VCN is overwritten (0: none)
    uint64_t vcn;
    bool secondRecordBad;  // the second record failed its checks when read
    uint64_t damagedVcn;
    uint32_t damagedEntries;
    uint32_t items;
  } cases[] = {{"a child met twice", endChild, 0, false, 0, 0, first + 1},
               {"a child past the records", endChild, 16, false, 16, 0, first + 1},
               {"a VCN between records", firstChild, 3, false, 3, 0, 1 + second},
               {"a record that failed its checks", 0, 0, true, 8, second, first + 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> root = b.rootEntries;
    if (c.at) Set64(root.data() + c.at, c.vcn);
    RecordMaker holder(4096);
    RecordBuffer allocation;
    std::vector<uint8_t> bitmap(1, 0x03);
    IndexData data;
    data.root = holder.Resident(kAttrIndexRoot, u"$I30", RootValue(uint32_t(root.size()), 1, root.data()));
    data.recordBytes = kRecordBytes;
    data.vcnUnit = 512;
    data.recordCount = 2;
    data.bitmap.Borrow(bitmap.data(), 1);
    // badRecords marks record index 1, the one at VCN 8, as having failed its checks when read.
    if (c.secondRecordBad) data.badRecords = {false, true};
    allocation.Allocate(b.records.Length());
    memcpy(allocation.Data(), b.records.Data(), b.records.Length());
    ASSERT_TRUE(IndexRecordsConvert(allocation.Data(), kRecordBytes, bitmap.data(), 1, 2));
    data.allocation.Borrow(allocation.Data(), allocation.Length());
    std::vector<IndexItem> items;
    std::vector<IndexDamage> damage;
    EXPECT_EQ(0, IndexDataToItemList(items, data, &damage)) << c.what;
    EXPECT_EQ(c.items, items.size()) << c.what;
    ASSERT_EQ(1u, damage.size()) << c.what;
    EXPECT_EQ(c.damagedVcn, damage[0].vcn) << c.what;
    EXPECT_EQ(c.damagedEntries, damage[0].entries) << c.what;
    // What is kept stays in the source's order.
    for (size_t i = 1; i < items.size(); ++i) EXPECT_LT(Get64(items[i - 1].entry), Get64(items[i].entry)) << c.what;
  }
}

// A folder whose index extents live in an extension record, written to a target: what the tree
// no longer needs is dropped, and the attribute list names only what the records still hold.
class NtfsIndexWrite : public testing::Test {
 protected:
  // Base record 30, sequence 3, keeps the root and an attribute list; extension record 31,
  // sequence 2, keeps the allocation and bitmap and names 30 under sequence 3 as its base.
  void SetUp() override {
    base.Resident(0x10, u"", std::vector<uint8_t>(72, 0));
    list = base.Resident(kAttrAttributeList, u"", std::vector<uint8_t>(6 * 40, 0));
    base.Resident(kAttrFileName, u"", std::vector<uint8_t>(74, 0));
    base.Resident(kAttrIndexRoot, u"$I30", RootValue(3 * 96 + 16, 1, nullptr));
    Set32(base.record.data() + ntfsfile::kRecordNumber, 30);
    Set16(base.record.data() + ntfsfile::kSequence, 3);
    extension.NonResident(kAttrIndexAllocation, u"$I30", {{4, 20}}, 0, 4 * 4096, 4096);
    // One cluster of bitmap holding 8 bytes of data.
    extension.NonResident(kAttrBitmap, u"$I30", {{1, 30}}, 0, 8, 4096);
    Set32(extension.record.data() + ntfsfile::kRecordNumber, 31);
    Set16(extension.record.data() + ntfsfile::kSequence, 2);
    Set64(extension.record.data() + ntfsfile::kBaseReference, (3ull << 48) | 30);

    source.baseReference = (3ull << 48) | 30;
    source.base.Borrow(base.record.data(), 1024);
    source.extensionReferences = {(2ull << 48) | 31};
    source.extensions.resize(1);
    source.extensions[0].Borrow(extension.record.data(), 1024);
    target.baseReference = source.baseReference;
    target.extensionReferences = source.extensionReferences;
    target.extensions.resize(1);
    // Target records start empty with the source's headers and record numbers, so each test sees
    // only what CloneIndexFileRecords writes.
    MakeTarget(target.base, base.record);
    MakeTarget(target.extensions[0], extension.record);
  }

  static void MakeTarget(RecordBuffer& to, const std::vector<uint8_t>& from) {
    to.Allocate(1024);
    NtfsNewFileRecord(to.Data(), 1024);
    NtfsCopyRecordHeader(from.data(), to.Data());
    Set32(to.Data() + ntfsfile::kRecordNumber, Get32(from.data() + ntfsfile::kRecordNumber));
  }

  int Write(size_t count) {
    entries = std::make_unique<Entries>(std::vector<uint32_t>(count, 96));
    IndexData data;
    // Index 3 is the index root, the fourth attribute SetUp puts into the base record.
    data.root = source.Attributes()[3];
    memcpy(data.name, u"$I30", 10);
    EXPECT_EQ(0, IndexCreateInit(host, data, builder));
    builder.items = entries->items;
    EXPECT_EQ(0, IndexCreate(builder));
    return CloneIndexFileRecords(host, source, target, builder);
  }

  // (type, record number) of every entry of the target's attribute list.
  std::vector<std::pair<uint32_t, uint64_t>> ListEntries() {
    uint8_t* a = NtfsFindAttributeList(target.base.Data(), 1024);
    std::vector<std::pair<uint32_t, uint64_t>> out;
    // Each attribute list entry gives its length at offset 4, its type at 0 and the file reference
    // at 16.
    for (uint32_t pos = 0; pos < AttrValueLength(a); pos += Get16(AttrValue(a) + pos + 4)) {
      out.push_back({Get32(AttrValue(a) + pos), NtfsReferenceNumber(Get64(AttrValue(a) + pos + 16))});
    }
    return out;
  }

  MemoryHost host{4096, 64};
  RecordMaker base{1024};
  RecordMaker extension{1024};
  uint8_t* list = nullptr;
  FileRecords source;
  FileRecords target;
  IndexBuilder builder;
  std::unique_ptr<Entries> entries;
};

TEST_F(NtfsIndexWrite, RootOnlyTreeDropsTheExtensionAndItsListEntries) {
  // Two entries fit in the root, so no node, allocation or bitmap is needed.
  ASSERT_EQ(0, Write(2));
  EXPECT_TRUE(builder.nodes.empty());
  using Entry = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ((std::vector<Entry>{{0x10, 30}, {kAttrFileName, 30}, {kAttrIndexRoot, 30}}), ListEntries());
  // marked holds only the base record, so the extension is not written to the target.
  EXPECT_EQ(std::vector<uint64_t>{30}, host.marked) << "the emptied extension is not carried over";
  // The extension's in-use flag is cleared once it holds nothing.
  EXPECT_EQ(0, Get16(target.extensions[0].Data() + ntfsfile::kFlags) & ntfsfile::kInUse);
  EXPECT_EQ(0u, host.cursor);
  std::vector<uint8_t> check(target.base.Data(), target.base.Data() + 1024);
  // The record must take its update-sequence protection and then pass the record check.
  ASSERT_TRUE(NtfsProtectFileRecord(check.data(), 1024));
  EXPECT_TRUE(NtfsCheckFileRecord(check.data(), 1024));
}

TEST_F(NtfsIndexWrite, NodesGoToNewClustersWithAnIndexBitmapInWholeQwords) {
  // Sixty entries exceed the root and need two leaves.
  ASSERT_EQ(0, Write(60));
  ASSERT_EQ(2u, builder.nodes.size());
  using Entry = std::pair<uint32_t, uint64_t>;
  EXPECT_EQ((std::vector<Entry>{{0x10, 30}, {kAttrFileName, 30}, {kAttrIndexRoot, 30},
                                {kAttrIndexAllocation, 31}, {kAttrBitmap, 31}}),
            ListEntries());
  EXPECT_EQ((std::vector<uint64_t>{30, 31}), host.marked);
  FileRecords written;
  written.base.Borrow(target.base.Data(), 1024);
  written.extensions.resize(1);
  written.extensions[0].Borrow(target.extensions[0].Data(), 1024);
  int i = FindNonResidentAttribute(written, AttributeKey::Make(kAttrBitmap, u"$I30"), 0);
  ASSERT_GE(i, 0);
  uint8_t* bitmap = written.Attributes()[size_t(i)];
  // Two records need 2 bits, but the bitmap is stored as a whole 8-byte qword.
  EXPECT_EQ(8u, AttrDataSize(bitmap));
  i = FindNonResidentAttribute(written, AttributeKey::Make(kAttrIndexAllocation, u"$I30"), 0);
  ASSERT_GE(i, 0);
  uint8_t* allocation = written.Attributes()[size_t(i)];
  EXPECT_EQ(2u * 4096, AttrDataSize(allocation));
  EXPECT_EQ(2u * 4096, AttrInitializedSize(allocation));
  int code = 0;
  ClusterRunList* runs = LoadClusterList(allocation, &code);
  ASSERT_NE(nullptr, runs);
  ASSERT_EQ(1u, uint32_t(runs->runCount));
  // The two records take clusters 0 and 1 of the empty disk in one run.
  EXPECT_EQ(0u, uint64_t(runs->runs[0].startCluster));
  FreeRunList(runs);
  EXPECT_TRUE(NtfsCheckIndexRecord(host.disk.data(), 4096));
  EXPECT_TRUE(NtfsCheckIndexRecord(host.disk.data() + 4096, 4096));
  // Bits 0 and 1 set, one for each record, in the cluster just after them.
  EXPECT_EQ(0x03, host.disk[2 * 4096]) << "the bitmap cluster follows the records";
  uint8_t* root = AttrValue(written.Attributes()[3]);
  EXPECT_EQ(1, root[12]) << "clusters per index record";
  // Offset 16 + 12 is the flags byte of the root's node header.
  EXPECT_EQ(1, root[16 + 12]) << "the root has children";
}

TEST_F(NtfsIndexWrite, NonResidentAttributeListIsRewrittenInItsClusters) {
  RecordMaker withList(1024);
  withList.Resident(0x10, u"", std::vector<uint8_t>(72, 0));
  withList.NonResident(kAttrAttributeList, u"", {{1, 40}}, 0, 6 * 32, 4096);
  withList.Resident(kAttrFileName, u"", std::vector<uint8_t>(74, 0));
  withList.Resident(kAttrIndexRoot, u"$I30", RootValue(3 * 96 + 16, 1, nullptr));
  Set32(withList.record.data() + ntfsfile::kRecordNumber, 30);
  Set16(withList.record.data() + ntfsfile::kSequence, 3);
  // The fixture's base is replaced by one with a non-resident list in cluster 40; the extension is
  // kept.
  base = withList;
  source.base.Borrow(base.record.data(), 1024);
  MakeTarget(target.base, base.record);
  // Filling the list's cluster beforehand shows whether the bytes past the new list are cleared.
  memset(host.disk.data() + 40 * 4096, 0xAB, 4096);
  ASSERT_EQ(0, Write(2));
  uint8_t* list = NtfsFindAttributeList(target.base.Data(), 1024);
  ASSERT_NE(nullptr, list);
  ASSERT_TRUE(AttrNonResident(list));
  // Entries are 26 bytes and the name, in whole qwords: 32, 32 and 40 (for "$I30").
  EXPECT_EQ(104u, AttrDataSize(list));
  EXPECT_EQ(104u, AttrInitializedSize(list));
  const uint8_t* written = host.disk.data() + 40 * 4096;
  const uint32_t types[] = {0x10, kAttrFileName, kAttrIndexRoot};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(types[i], Get32(written + 32 * i)) << i;
    EXPECT_EQ(30u, NtfsReferenceNumber(Get64(written + 32 * i + 16))) << i;
  }
  // The index root entry is 40 bytes because of its name.
  EXPECT_EQ(40, Get16(written + 64 + 4));
  EXPECT_EQ(0, written[104]) << "the rest of the cluster is cleared";
}

TEST_F(NtfsIndexWrite, SmallClustersCountIndexRecordsInClusters) {
  // With 512-byte clusters a 4096-byte record spans 8 clusters.
  host = MemoryHost(512, 512);
  ASSERT_EQ(0, Write(60));
  EXPECT_EQ(8u, builder.vcnStep);
  EXPECT_EQ(8u, Get64(host.disk.data() + 4096 + 16)) << "the second record is VCN 8";
}

}  // namespace
