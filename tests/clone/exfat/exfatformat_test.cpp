// exFAT chains, entry sets, names and checksums on hand-made bytes; the target layout's edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/boot/bootsector.h"
#include "clone/exfat/exfatformat.h"
#include "lib/base/lebytes.h"

namespace {

// Cluster size in bytes for every chain test. A stream length is rounded up to whole clusters of
// this size, so a length of 3 * 4096 - 100 still needs 3 clusters.
constexpr uint32_t kCluster = 4096;

// A FAT kept in a byte vector with 4 bytes per entry. All entries start at 0, which the tests read
// as free, and then InitExFatStart writes the table's start, which IsExFatStart checks later.
struct Fat {
  explicit Fat(uint32_t entries) : bytes(entries * 4, 0)
  {
    ExFatTable t = Table();
    InitExFatStart(t);
  }
  // Each call gives a view over the same vector. Writes made through any view show up in `bytes`
  // and in every later view, because the vector is never resized.
  ExFatTable Table() { return ExFatTable{bytes.data(), bytes.size()}; }
  // Links each listed cluster to the next one and the last to kExFatEndOfChain. For example, {10,
  // 11, 20} sets 10 -> 11, 11 -> 20 and 20 -> end.
  void Chain(std::initializer_list<uint32_t> clusters)
  {
    ExFatTable t = Table();
    const uint32_t* c = clusters.begin();
    for (size_t i = 0; i < clusters.size(); i++)
      t.Set(c[i], i + 1 < clusters.size() ? c[i + 1] : kExFatEndOfChain);
  }
  std::vector<uint8_t> bytes;
};

// Flattens a run list into (start, count) pairs so it can be compared with EXPECT_EQ. A null list
// gives an empty vector, which the cases use to mean refused.
std::vector<std::pair<uint64_t, uint64_t>> Runs(const ClusterRunList* list)
{
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint32_t i = 0; list != nullptr && i < list->runCount; i++)
    runs.push_back({list->runs[i].startCluster, list->runs[i].clusterCount});
  return runs;
}

TEST(ExFatChains, StreamsBecomeRunListsCutToTheirSize)
{
  Fat fat(64);
  fat.Chain({2, 3, 4});
  // The chain 10 -> 11 -> 20 is fragmented: it becomes the runs (10, 2) and (20, 1).
  fat.Chain({10, 11, 20});
  fat.Chain({30, 31, 32, 33, 34});
  fat.Chain({40, 41});
  ExFatTable t = fat.Table();
  // Entry 44 links to 45 and 45 is free. Entry 46 links to the reserved value 1. Entry 47 links
  // past the 60 passed below. Entries 50 and 51 point at each other.
  t.Set(45, 0);
  t.Set(44, 45);
  t.Set(46, 1);
  t.Set(47, 9999);
  t.Set(50, 51);
  t.Set(51, 50);
  struct Case {
    const char* what;
    uint32_t first;
    uint64_t length;
    std::vector<std::pair<uint64_t, uint64_t>> runs; // empty: refused
  } cases[] = {
      {"contiguous", 2, 3 * kCluster, {{2, 3}}},
      {"fragmented", 10, 3 * kCluster - 100, {{10, 2}, {20, 1}}},
      {"chain longer than its size", 30, 2 * kCluster, {{30, 2}}},
      {"chain shorter than its size", 40, 3 * kCluster, {}},
      {"a free link", 44, 2 * kCluster, {}},
      {"a reserved link", 46, 2 * kCluster, {}},
      {"a link past the volume", 47, 2 * kCluster, {}},
      {"a loop", 50, 5 * kCluster, {}},
      {"first cluster 0", 0, kCluster, {}},
      {"first cluster 1", 1, kCluster, {}},
      {"empty stream", 2, 0, {}},
      {"longer than the volume", 2, uint64_t(1) << 62, {}},
  };
  // Each case goes through ExFatChainToRunList with 60 as its cluster limit. A case expecting no
  // runs must get a null list back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClusterRunList* list = ExFatChainToRunList(fat.Table(), 60, c.first, c.length, kCluster);
    EXPECT_EQ(Runs(list), c.runs);
    if (list != nullptr) {
      EXPECT_EQ(list->totalBytes, c.length);
      // The cluster count is the length rounded up. In the fragmented case, 12188 bytes gives
      // (12188 + 4095) / 4096 = 3 clusters, while totalBytes keeps the exact 12188.
      EXPECT_EQ(list->totalClusters, (c.length + kCluster - 1) / kCluster);
    }
    FreeRunList(list);
  }
}

// Streams flagged as contiguous need no FAT: the run starts at the first cluster and spans the
// rounded-up length. With 60 passed, the run 58..60 is accepted and 59..61 is refused, so cluster
// 60 is the last one a run may reach. Clusters 0 and 1 and a zero length are refused.
TEST(ExFatChains, StreamsWithoutAChainAreOneRun)
{
  struct Case {
    uint32_t first;
    uint64_t length;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
  } cases[] = {
      {2, 3 * kCluster, {{2, 3}}}, {58, 3 * kCluster, {{58, 3}}}, {59, 3 * kCluster, {}},
      {1, kCluster, {}},           {5, 0, {}},
  };
  for (const Case& c : cases) {
    ClusterRunList* list = ExFatContiguousRunList(60, c.first, c.length, kCluster);
    EXPECT_EQ(Runs(list), c.runs) << c.first;
    FreeRunList(list);
  }
}

// A whole chain follows links to the end mark with no length given. {5, 6, 9} gives the runs (5,
// 2) and (9, 1), 3 clusters in all, and the three-entry loop 20 -> 21 -> 22 -> 20 gives null.
TEST(ExFatChains, WholeChainsEndAtTheEndMark)
{
  Fat fat(64);
  fat.Chain({5, 6, 9});
  ExFatTable t = fat.Table();
  t.Set(20, 21);
  t.Set(21, 22);
  t.Set(22, 20);
  ClusterRunList* list = ExFatWholeChain(fat.Table(), 60, 5, kCluster);
  EXPECT_EQ(Runs(list), (std::vector<std::pair<uint64_t, uint64_t>>{{5, 2}, {9, 1}}));
  EXPECT_EQ(list->totalBytes, 3u * kCluster);
  FreeRunList(list);
  EXPECT_EQ(ExFatWholeChain(fat.Table(), 60, 20, kCluster), nullptr) << "a loop";
}

TEST(ExFatChains, ChainOperationsOnTheTable)
{
  Fat fat(32);
  ExFatTable t = fat.Table();
  EXPECT_TRUE(IsExFatStart(t));
  const uint32_t first = ExFatAllocateChain(t, 32, 4);
  // The first free cluster of a fresh table is 2, since entries 0 and 1 are never handed out.
  EXPECT_EQ(first, 2u);
  EXPECT_TRUE(ExFatResizeChain(t, first, 32, 6));
  // 31 is passed here for a 32-entry table, so cluster 31 is the last one the walk may reach.
  ClusterRunList* list = ExFatWholeChain(t, 31, first, kCluster);
  EXPECT_EQ(list->totalClusters, 6u);
  FreeRunList(list);
  // Shrinking to 2 clusters puts the end mark on the second cluster (3) and frees the ones cut
  // off, starting with 4.
  EXPECT_TRUE(ExFatResizeChain(t, first, 32, 2));
  EXPECT_EQ(t.Get(3), kExFatEndOfChain);
  EXPECT_EQ(t.Get(4), 0u);
  ExFatFreeChain(t, first);
  EXPECT_EQ(t.Get(2), 0u);
  // A request for 40 clusters from 32 entries returns 0, and cluster 2 stays free afterwards, so a
  // failed allocation writes no partial chain.
  EXPECT_EQ(ExFatAllocateChain(t, 32, 40), 0u) << "more than the table holds";
  EXPECT_EQ(t.Get(2), 0u) << "a failed allocation takes nothing";
  const uint8_t bitmap[] = {0xFF, 0x01, 0x80};
  // Only the first 20 bits are counted: 8 from 0xFF and 1 from 0x01 give 9. The set bit in 0x80 is
  // bit 23, which lies past the 20.
  EXPECT_EQ(CountExFatBitmapClusters(bitmap, 20), 9u);
}

// A chain that is not sound (it loops, meets a free or reserved entry, or starts outside the table) is
// left as it stands and the resize fails: cutting a loop frees the clusters the cut would keep.
TEST(ExFatChains, ResizeLeavesADamagedChainAlone)
{
  // Each case writes its links into a fresh 32-entry table. A start of 40 or a link to 40 lies
  // past that table.
  const struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // cluster -> next
    uint32_t first, newLength;
  } cases[] = {
      {"a loop back to its head, cut", {{2, 3}, {3, 4}, {4, 2}}, 2, 2},
      {"a loop back to its middle, cut", {{2, 3}, {3, 4}, {4, 5}, {5, 3}}, 2, 3},
      {"a loop, grown", {{2, 3}, {3, 2}}, 2, 5},
      {"a loop, its length kept", {{5, 6}, {6, 5}}, 5, 2},
      {"a free entry after the kept part", {{2, 3}, {3, 0}}, 2, 1},
      {"a reserved entry after the kept part", {{2, 3}, {3, 1}}, 2, 1},
      {"a link past the table", {{2, 3}, {3, 40}}, 2, 1},
      {"a start past the table", {}, 40, 1},
  };
  for (const Case& c : cases) {
    Fat fat(32);
    ExFatTable t = fat.Table();
    for (const auto& link : c.links)
      t.Set(link.first, link.second);
    // A snapshot of the whole table, so the test can check that a refused resize wrote nothing at
    // all, not even part of its work.
    const std::vector<uint8_t> before = fat.bytes;
    EXPECT_FALSE(ExFatResizeChain(t, c.first, 32, c.newLength)) << c.what;
    EXPECT_EQ(before, fat.bytes) << c.what;
  }
}

// A file set: file entry, stream extension and the name entries its name needs.
std::vector<uint8_t> FileSet(const std::u16string& name, uint16_t attributes = 0x20, uint64_t length = 5000)
{
  // Each name entry holds 15 UTF-16 units, rounded up. The 20-unit name below needs 2, which makes
  // a set of 4 entries, or 128 bytes.
  const uint32_t nameEntries = uint32_t((name.size() + 14) / 15);
  std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
  // 0x85 is the file entry. Byte 1 is its secondary count: the stream extension plus the name
  // entries.
  set[0] = 0x85;
  set[1] = uint8_t(1 + nameEntries);
  Set16(set.data() + 4, attributes);
  uint8_t* stream = set.data() + 32;
  // The stream extension holds the name length at +3, the valid data length at +8, the first
  // cluster at +20 and the data length at +24. Both lengths are given the same value.
  stream[0] = 0xC0;
  stream[1] = 0x03; // allocation possible, no FAT chain
  stream[3] = uint8_t(name.size());
  Set64(stream + 8, length);
  Set32(stream + 20, 7);
  Set64(stream + 24, length);
  // Each name entry is type 0xC1 with its units from byte 2 on. The tail of the last entry stays
  // zero.
  for (uint32_t i = 0; i < nameEntries; i++) {
    set[(2 + i) * 32] = 0xC1;
    for (uint32_t k = 0; k < 15 && i * 15 + k < name.size(); k++)
      Set16(set.data() + (2 + i) * 32 + 2 + 2 * k, name[i * 15 + k]);
  }
  // The checksum is stamped last because it covers every byte written above.
  StampExFatSetChecksum(set.data());
  return set;
}

TEST(ExFatEntrySets, LengthsNamesAndChecks)
{
  const std::u16string longName = u"A name of twenty-one";
  std::vector<uint8_t> set = FileSet(longName);
  EXPECT_EQ(set.size(), 4u * 32);
  EXPECT_EQ(ExFatEntrySetLength(set.data(), set.size()), 128u);
  // The length reported never passes the buffer: 64 bytes give 64, and 31 bytes, less than one
  // entry, give 0. Starting at the stream extension, a secondary entry, counts only that one
  // entry.
  EXPECT_EQ(ExFatEntrySetLength(set.data(), 64), 64u) << "limited by the buffer";
  EXPECT_EQ(ExFatEntrySetLength(set.data(), 31), 0u);
  EXPECT_EQ(ExFatEntrySetLength(set.data() + 32, 96), 32u) << "a lone secondary entry";
  EXPECT_EQ(ExFatSetDamage(set.data(), 128), nullptr);

  wchar_t name[64];
  // The result is the number of UTF-16 units. It is 0 when the set is cut short (96 bytes lose the
  // second name entry) or when the buffer holds fewer units than the name (8 < 20).
  EXPECT_EQ(ExFatSetName(set.data(), 128, name, 64), longName.size());
  EXPECT_EQ(std::u16string(name, name + longName.size()), longName);
  EXPECT_EQ(ExFatSetName(set.data(), 96, name, 64), 0u) << "a name cut short is no name";
  EXPECT_EQ(ExFatSetName(set.data(), 128, name, 8), 0u) << "no room for the whole name";

  const std::vector<uint8_t> cjk = FileSet(u"日本語のファイル名.txt");
  // The nine CJK characters plus ".txt" make 13 units, and the first unit is the code of the
  // name's first character.
  EXPECT_EQ(ExFatSetName(cjk.data(), uint32_t(cjk.size()), name, 64), 13u);
  EXPECT_EQ(name[0], wchar_t(0x65E5));

  // Each case damages a copy of the sound set, and the text of the case name is the exact message
  // ExFatSetDamage must give.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
    uint32_t length;
  } cases[] = {
      {"set checksum", [](std::vector<uint8_t>& s) { s[100] ^= 1; }, 128},
      {"secondary count does not match its entries", [](std::vector<uint8_t>& s) { s[1] = 5; }, 128},
      {"secondary count out of range", [](std::vector<uint8_t>& s) { s[1] = 1; }, 64},
      {"no stream extension", [](std::vector<uint8_t>& s) { s[32] = 0xC1; }, 128},
      {"name length does not match its entries", [](std::vector<uint8_t>& s) { s[35] = 40; }, 128},
      {"name length does not match its entries", [](std::vector<uint8_t>& s) { s[35] = 0; }, 128},
      {"name entry missing", [](std::vector<uint8_t>& s) { s[96] = 0xE0; }, 128},
      {"valid data length beyond data length", [](std::vector<uint8_t>& s) { Set64(s.data() + 40, 6000); }, 128},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = set;
    c.damage(s);
    // Restamped over the bytes there are: the damage may claim more entries than the set holds.
    if (std::strcmp(c.what, "set checksum") != 0)
      Set16(s.data() + 2, ExFatSetChecksum(s.data(), c.length));
    // ExFatSetDamage returns null for a sound set and a message naming the first fault it finds
    // otherwise.
    const wchar_t* damage = ExFatSetDamage(s.data(), c.length);
    ASSERT_NE(damage, nullptr) << c.what;
    // The ASCII case name is widened byte by byte for the comparison with the wide message.
    EXPECT_EQ(std::wstring(damage), std::wstring(c.what, c.what + std::strlen(c.what)));
  }
}

TEST(ExFatEntrySets, LabelsAndSystemEntries)
{
  uint8_t entry[32];
  // Trailing blanks are dropped from the label, so "DATA   " stores 4 characters, with the first
  // unit at offset 2.
  EXPECT_TRUE(MakeExFatLabelEntry(L"DATA   ", entry));
  EXPECT_EQ(entry[0], 0x83);
  EXPECT_EQ(entry[1], 4);
  EXPECT_EQ(Get16(entry + 2), 'D');
  EXPECT_FALSE(MakeExFatLabelEntry(L"      ", entry)) << "a label of blanks is no label";
  EXPECT_FALSE(MakeExFatLabelEntry(L"", entry));
  // A label over 11 characters is cut to 11 rather than refused.
  EXPECT_TRUE(MakeExFatLabelEntry(L"A label far too long", entry));
  EXPECT_EQ(entry[1], 11);

  std::vector<uint8_t> root(4 * 32, 0);
  root[0] = 0x83;
  root[32] = 0x81;
  root[64] = 0x82;
  // The search returns the byte offset of the first entry of the wanted type, here 64.
  EXPECT_EQ(FindExFatEntry(root.data(), uint32_t(root.size()), 0x82), 64);
  // A zero type byte at offset 32 ends the folder, so the 0x82 entry behind it is not found.
  root[32] = 0;
  EXPECT_EQ(FindExFatEntry(root.data(), uint32_t(root.size()), 0x82), -1) << "nothing after the end entry";
}

TEST(ExFatGeometry, TargetLayouts)
{
  // The source only sets what the builder reads from it: a 512-byte sector, 4 KiB clusters and its
  // FAT placement.
  VolumeGeometry source;
  source.bytesPerSector = 512;
  source.bytesPerCluster = 4096;
  source.firstFatSector = 16;
  source.firstDataSector = 2048;
  source.fatBytes = 64 * 512;

  struct Case {
    uint64_t sectors;
    uint32_t cluster;
    uint32_t fatOffset;
  } cases[] = {
      {131072, 4096, 2048},                         // a FAT offset below 24 becomes 2048
      {(uint64_t(1) << 32) * 8 + 1000, 8192, 2048}, // 2^32 clusters of 4 KiB: the cluster doubles
  };
  for (const Case& c : cases) {
    VolumeGeometry target;
    target.totalSectors = c.sectors;
    // Each target starts with only totalSectors set, at partition start 0.
    ASSERT_TRUE(BuildExFatTargetGeometry(source, target, 0));
    EXPECT_EQ(target.bytesPerCluster, c.cluster);
    EXPECT_EQ(target.firstFatSector, c.fatOffset);
    // The cluster count is the whole volume after the 24 boot sectors divided by the chosen
    // cluster. In the second case, 2^35 sectors of 512 bytes would give 2^32 clusters at 4 KiB, so
    // the builder must double the cluster to stay under 0xFFFFFFF0.
    const uint64_t clusters = (c.sectors - 24) * 512 / target.bytesPerCluster;
    EXPECT_LT(clusters, 0xFFFFFFF0u);
    // The FAT holds clusters + 2 entries of 4 bytes, rounded up to a whole 512-byte sector.
    EXPECT_EQ(target.fatBytes, (clusters + 2) * 4 / 512 * 512 + ((clusters + 2) * 4 % 512 ? 512 : 0));
    // The data area must start at or after the end of the FAT.
    EXPECT_GE(target.firstDataSector, target.firstFatSector + target.fatBytes / 512);
  }
}

} // namespace
