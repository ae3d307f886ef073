// Bayrunner's raw-layout parsers on small hand-made bytes: the fields they give and the damage they
// refuse. Built natively under the sanitizers (tests/native).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bayrunner/engine/fatlayoutparse.h"
#include "bayrunner/engine/ntfslayoutparse.h"
#include "clone/ntfs/ntfsrecord.h"
#include "lib/base/lebytes.h"

namespace {

std::vector<uint8_t> FatBoot(uint16_t bps, uint8_t spc, uint16_t reserved, uint16_t rootEntries, uint32_t total,
                             uint32_t fatSectors, bool fat32) {
  std::vector<uint8_t> b(512, 0);
  Set16(b.data() + 11, bps);
  b[13] = spc;
  Set16(b.data() + 14, reserved);
  b[16] = 2;
  Set16(b.data() + 17, rootEntries);
  Set32(b.data() + 32, total);
  if (fat32) {
    Set32(b.data() + 36, fatSectors);
    Set32(b.data() + 44, 2);
  } else {
    Set16(b.data() + 22, uint16_t(fatSectors));
  }
  return b;
}

TEST(FatBootFields, GeometryAndDamage) {
  struct Case {
    const char* what;
    std::vector<uint8_t> boot;
    FatWidth width;
    int result;
    uint64_t dataOffset;
    uint32_t clusterCount;
  } cases[] = {
      {"FAT16", FatBoot(512, 4, 4, 512, 100000, 100, false), FatWidth16, 0, (4 + 200 + 32) * 512, (100000 - 236) / 4},
      {"FAT32", FatBoot(512, 8, 32, 0, 1000000, 1000, true), FatWidth32, 0, (32 + 2000) * 512, (1000000 - 2032) / 8},
      // The FAT holds fewer entries than the clusters the boot sector declares: the FAT bounds them.
      {"FAT12 short FAT", FatBoot(512, 1, 1, 224, 20000, 1, false), FatWidth12, 0, (1 + 2 + 14) * 512, 341 - 2},
      {"no sectors per cluster", FatBoot(512, 0, 4, 512, 100000, 100, false), FatWidth16, 1, 0, 0},
      {"data past the end", FatBoot(512, 4, 4, 512, 200, 100, false), FatWidth16, 1, 0, 0},
      // One-byte sectors: a FAT of one byte has no room for its two reserved entries.
      {"FAT without its reserved entries", FatBoot(1, 1, 1, 0, 100000, 1, false), FatWidth16, 1, 0, 0},
  };
  for (const Case& c : cases) {
    FatBootFields f;
    EXPECT_EQ(ParseFatBootFields(c.boot.data(), uint32_t(c.boot.size()), c.width, &f), c.result) << c.what;
    if (c.result) continue;
    EXPECT_EQ(f.dataOffset, c.dataOffset) << c.what;
    EXPECT_EQ(f.clusterCount, c.clusterCount) << c.what;
  }
  // Too short to hold the fields at all.
  FatBootFields f;
  EXPECT_EQ(ParseFatBootFields(cases[0].boot.data(), 40, FatWidth16, &f), 1);
  EXPECT_EQ(FsInfoSectorNumber(cases[1].boot.data(), 40), 0u);
}

TEST(NtfsIndexNode, NamedEntriesUpToTheEndEntry) {
  // Header, one entry named "ab" for record 7, the end entry; then bytes past the used size.
  std::vector<uint8_t> node(16 + 88 + 16 + 32, 0);
  Set32(node.data(), 16);
  Set32(node.data() + 4, 16 + 88 + 16);
  uint8_t* e = node.data() + 16;
  Set64(e, (uint64_t(1) << 48) | 7);
  Set16(e + 8, 88);
  Set16(e + 10, 70);
  Set32(e + 72, 0x20);
  e[80] = 2;
  Set16(e + 82, 'a');
  Set16(e + 84, 'b');
  Set16(e + 88 + 8, 16);
  Set16(e + 88 + 12, 2);
  std::vector<NtfsIndexItem> items;
  ParseIndexNode(node.data(), uint32_t(node.size()), &items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].name == WideString(WIDE("ab")));
  EXPECT_EQ(items[0].reference & kNtfsReferenceMask, 7u);
  EXPECT_TRUE(SetIndexEntrySizes(node.data(), uint32_t(node.size()), 7, 4096, 100, kNtfsFileSparse));
  EXPECT_EQ(Get64(e + 56), 4096u);
  EXPECT_EQ(Get64(e + 64), 100u);
  EXPECT_EQ(Get32(e + 72), 0x220u);
  EXPECT_FALSE(SetIndexEntrySizes(node.data(), uint32_t(node.size()), 7, 4096, 100, kNtfsFileSparse));
  // A used size past the bytes given, or a header cut short, yields nothing.
  ParseIndexNode(node.data(), 100, &items);
  EXPECT_TRUE(items.empty());
  ParseIndexNode(node.data(), 4, &items);
  EXPECT_TRUE(items.empty());
}

// An overwrite that keeps the file's clusters sets $DATA's data and initialized size with the others:
// a file shrunk or grown inside its clusters reads back at its new size. A size the clusters cannot
// hold leaves $DATA alone.
TEST(NtfsFileRecordSizes, DataSizesFollowInsideTheClusters) {
  std::vector<uint8_t> record(1024);
  NtfsNewFileRecord(record.data(), 1024);
  NtfsEndAttributes(record.data(), Get16(record.data() + ntfsfile::kFirstAttribute));
  ClusterRunList* runs = AllocateRunList(1);
  ASSERT_TRUE(runs);
  runs->runCount = 1;
  runs->runs[0] = {2, 100};
  runs->totalClusters = 2;
  runs->totalBytes = 6000;
  ASSERT_EQ(RebuildDataAttribute(record.data(), 1024, 4096, runs), 0);
  FreeRunList(runs);
  uint8_t* data = NtfsFindNonResidentByKey(record.data(), 1024, AttributeKey::Make(kAttrData));
  ASSERT_TRUE(data);
  struct Case {
    uint64_t size;
    bool changes;
    uint64_t dataSize;
  } cases[] = {{4097, true, 4097}, {8000, true, 8000}, {8192, true, 8192}, {8192, false, 8192}, {8193, false, 8192}};
  for (const Case& c : cases) {
    bool changed = false;
    EXPECT_TRUE(SetFileRecordSizes(record.data(), 1024, (c.size + 4095) / 4096 * 4096, c.size, 0, &changed));
    EXPECT_EQ(changed, c.changes) << c.size;
    EXPECT_EQ(AttrDataSize(data), c.dataSize) << c.size;
    EXPECT_EQ(Get64(data + 56), c.dataSize) << c.size;  // initialized size
    EXPECT_EQ(AttrAllocatedSize(data), 8192u) << c.size;
  }
}

}  // namespace
