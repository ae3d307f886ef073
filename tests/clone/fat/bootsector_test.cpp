/*
 * Checks the boot-sector readers, target-layout builders and writers for FAT12, FAT16, FAT32, NTFS
 * and exFAT. The readers are run on formatter-made fixture images against a table of fsck.fat
 * results, and on sectors with fields no volume has. The builders take a source geometry, a target
 * size and a partition start, and must keep cluster counts inside each width's window, align the
 * first FAT, and have a floor that the test pins down. Written sectors are read back through the
 * same readers, so reader and builder must agree field by field. Target and Source make minimal
 * geometries, and RealClusters recomputes the cluster count a reader would see.
 */
#include "clone/boot/bootsector.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "lib/base/lebytes.h"

namespace {

// One line of geometry.txt: an image name and eleven numbers, in this field order.
struct Expected {
  std::string name;
  uint32_t bps, bpc, reserved;
  uint64_t fatBytes;
  uint32_t fats, rootSector, rootEntries, dataSector, clusters, totalSectors, bits;
};

// Parses geometry.txt line by line into Expected records.
std::vector<Expected> FsckGeometries() {
  std::vector<Expected> all;
  for (auto& w : ReadWordLines(FixturePath("geometry\\geometry.txt"))) {
    // Lines with any other word count are skipped. std::stoul throws on a word that is not a
    // number, so a broken 12-word line fails the test instead of being skipped.
    if (w.size() != 12) continue;
    auto n = [&](int i) { return uint32_t(std::stoul(w[i])); };
    all.push_back({w[0], n(1), n(2), n(3), n(4), n(5), n(6), n(7), n(8), n(9), n(10), n(11)});
  }
  return all;
}

// What fsck.fat reads from images made by mkfs.fat is what our readers read.
TEST(FatGeometryReaders, AgreeWithFsckOnMkfsImages) {
  auto all = FsckGeometries();
  // At least ten parsed lines are required, so a missing or emptied table cannot pass with no
  // images checked.
  ASSERT_GE(all.size(), 10u);
  for (const auto& e : all) {
    SCOPED_TRACE(e.name);
    // The first 4096 bytes are read, and BootSectorFileSystemKind is given that whole size.
    auto sector = ReadFileHead(FixturePath("geometry\\" + e.name + ".img"), 4096);
    ASSERT_EQ(sector.size(), 4096u);
    VolumeGeometry g;
    FileSystemKind kind = BootSectorFileSystemKind(sector.data(), sector.size());
    // FAT32 keeps its root folder in clusters, so the reader reports no fixed root folder bytes or
    // sector for it.
    if (e.bits == 32) {
      ASSERT_EQ(kind, FsFat32);
      ASSERT_TRUE(ReadFat32Geometry(sector.data(), g));
      EXPECT_EQ(g.rootFolderBytes, 0u);
      EXPECT_EQ(g.rootFolderSector, 0u);
      EXPECT_EQ(Fat32ClusterCount(sector.data()), e.clusters);
    } else {
      ASSERT_EQ(kind, e.bits == 12 ? FsFat12 : FsFat16);
      ASSERT_TRUE(ReadFat1216Geometry(sector.data(), g));
      EXPECT_EQ(g.rootFolderBytes, e.rootEntries * 32);
      EXPECT_EQ(g.rootFolderSector, e.rootSector);
      EXPECT_EQ(FatClusterCount(sector.data()), e.clusters);
    }
    EXPECT_EQ(g.bytesPerSector, e.bps);
    EXPECT_EQ(g.bytesPerCluster, e.bpc);
    EXPECT_EQ(g.reservedSectors, e.reserved);
    EXPECT_EQ(g.fatBytes, e.fatBytes);
    EXPECT_EQ(g.firstFatSector, e.reserved);
    // The second FAT directly follows the first, at reserved + fatBytes / bps. A volume with one
    // FAT reports 0.
    EXPECT_EQ(g.secondFatSector, e.fats == 1 ? 0 : e.reserved + e.fatBytes / e.bps);
    EXPECT_EQ(g.firstDataSector, e.dataSector);
    // Every FAT width numbers data clusters from 2.
    EXPECT_EQ(g.firstDataCluster, 2u);
    EXPECT_EQ(BpbTotalSectors(sector.data()), e.totalSectors);
  }
}

TEST(FatGeometryReaders, RefuseFieldsNoVolumeHas) {
  auto sector = ReadFileHead(FixturePath("geometry\\f16-512-4.img"), 512);
  ASSERT_EQ(sector.size(), 512u);
  // Each case writes one byte of a sound FAT16 sector. A cluster of 3 sectors is not a power of
  // two, and media bytes 0 and 0xF7 are both refused.
  struct Case { const char* what; uint32_t offset; uint8_t value; } cases[] = {
      {"zero sector size", 11, 0}, {"zero cluster", 13, 0}, {"cluster of 3 sectors", 13, 3},
      {"no FAT", 16, 0}, {"no sectors per FAT", 22, 0}, {"no root entries", 17, 0},
      {"media byte 0", 21, 0}, {"media byte 0xF7", 21, 0xF7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto damaged = sector;
    damaged[c.offset] = c.value;
    // The fields at 11, 17 and 22 are 16 bits wide, so their high byte is cleared too, making the
    // whole field zero.
    if (c.offset == 11 || c.offset == 17 || c.offset == 22) damaged[c.offset + 1] = 0;
    VolumeGeometry g;
    EXPECT_FALSE(ReadFat1216Geometry(damaged.data(), g));
  }
}

TEST(FatGeometryReaders, ExFatAndNtfsFromTheirFormatters) {
  VolumeGeometry g;
  auto ex = ReadFileHead(FixturePath("geometry\\exfat-32k.img"), 512);
  ASSERT_EQ(ex.size(), 512u);
  ASSERT_TRUE(ReadExFatGeometry(ex.data(), g));
  EXPECT_EQ(g.bytesPerSector, 512u);
  EXPECT_EQ(g.bytesPerCluster, 32768u);
  // exFAT reports 24 reserved sectors, while the FAT offset, FAT length in sectors and data start
  // come straight from boot-sector offsets 80, 84 and 88.
  EXPECT_EQ(g.reservedSectors, 24u);
  EXPECT_EQ(g.firstFatSector, Get32(ex.data() + 80));
  EXPECT_EQ(g.fatBytes, uint64_t(Get32(ex.data() + 84)) * 512);
  EXPECT_EQ(g.firstDataSector, Get32(ex.data() + 88));

  struct Case { const char* image; uint32_t cluster; } cases[] = {{"ntfs-4k.img", 4096}, {"ntfs-512.img", 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    auto nt = ReadFileHead(FixturePath(std::string("geometry\\") + c.image), 512);
    ASSERT_EQ(nt.size(), 512u);
    VolumeGeometry n;
    ASSERT_TRUE(ReadNtfsGeometry(nt.data(), n));
    EXPECT_EQ(n.bytesPerCluster, c.cluster);
    EXPECT_EQ(n.fileRecordBytes, 1024u);
    EXPECT_EQ(n.indexRecordBytes, 4096u);
    // NTFS has no FAT and numbers clusters from 0, so both fields are 0 at either cluster size.
    EXPECT_EQ(n.fatBytes, 0u);
    EXPECT_EQ(n.firstDataCluster, 0u);
  }
}

// A boot sector's record sizes size every buffer of an NTFS clone: above 64 KiB, which no volume
// uses, they are damage like any other field no volume has.
TEST(NtfsGeometryReader, RecordSizesAbove64KiBAreDamage) {
  // Codes 0x01..0x7F count clusters, and codes from 0x80 up are negative powers, giving 2^-code
  // bytes. So 0xF6 = -10 gives 1024 and 0xF0 = -16 gives 65536, while 0xEF gives 131072 and 0xE2
  // gives 2^30, both refused. With 4 KiB clusters (8 sectors), 0x10 gives 65536 and 0x11 gives
  // 69632, refused. With 128 sectors, 0x01 gives 65536 and 0x02 gives 131072.
  struct Case { uint8_t code; uint32_t sectorsPerCluster, bytes; } cases[] = {
      {0xF6, 8, 1024},        {0xF4, 1, 4096},     {0xF0, 8, 65536},  {0x01, 128, 65536}, {0x10, 8, 65536},
      {0xEF, 8, 0},           {0xE2, 8, 0},        {0x02, 128, 0},    {0x11, 8, 0},       {0x7F, 8, 0},
      {0x7F, 128, 0},
  };
  for (const auto& c : cases) {
    // Each code is tried in the file-record field (64) and in the index-record field (68).
    for (uint32_t field : {64u, 68u}) {
      SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " at " << field << ", " << c.sectorsPerCluster
                                      << " sectors a cluster");
      uint8_t s[512] = {};
      Set16(s + 11, 512);
      s[13] = uint8_t(c.sectorsPerCluster);
      // Both fields start at valid sizes (1024 and 4096), so only the field under test can make
      // the read fail.
      s[64] = 0xF6;
      s[68] = 0xF4;
      s[field] = c.code;
      VolumeGeometry g;
      const bool read = ReadNtfsGeometry(s, g);
      EXPECT_EQ(read, c.bytes != 0);
      if (read) {
        EXPECT_EQ(field == 64 ? g.fileRecordBytes : g.indexRecordBytes, c.bytes);
      }
    }
  }
}

// A target with only its sector size and total sectors. The builders fill in the rest of the
// layout.
VolumeGeometry Target(uint64_t bytes, uint32_t bps = 512) {
  VolumeGeometry g;
  g.bytesPerSector = bps;
  g.totalSectors = bytes / bps;
  return g;
}

// A source with just what the FAT builders read: its cluster size, root folder bytes and one
// reserved sector.
VolumeGeometry Source(uint32_t cluster, uint32_t rootBytes = 512 * 32) {
  VolumeGeometry g;
  g.bytesPerCluster = cluster;
  g.rootFolderBytes = rootBytes;
  g.reservedSectors = 1;
  return g;
}

// Reserved sectors are chosen so that the first FAT starts on a 4096-byte boundary of the disk. At
// start 63, FAT16 uses 9: (63 + 9) * 512 = 36864, which is 9 * 4096. FAT32 uses 33: 96 * 512 = 12
// * 4096. At 2048 FAT16 needs 8, and FAT32 stays at 32 both there and at start 0.
TEST(FatTargetBuilders, ReservedSectorsAlignTheFirstFat) {
  struct Case { int bits; uint64_t start; uint32_t reserved; } cases[] = {
      {16, 63, 9}, {16, 2048, 8}, {32, 2048, 32}, {32, 63, 33}, {32, 0, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.bits << " at " << c.start);
    VolumeGeometry t = Target(512ull << 20);
    bool ok = c.bits == 16 ? BuildFat16TargetGeometry(Source(2048), t, c.start)
                           : BuildFat32TargetGeometry(Source(4096), t, c.start);
    ASSERT_TRUE(ok);
    EXPECT_EQ(t.reservedSectors, c.reserved);
    EXPECT_EQ((c.start + t.firstFatSector) * 512 % 4096, 0u);
  }
}

TEST(FatTargetBuilders, Fat16ClusterFollowsTheTargetSize) {
  struct Case { uint64_t bytes; uint32_t cluster; } cases[] = {
      {2ull << 30, 65536},  // 32 KiB would give 65535 clusters
      {4ull << 20, 512},    // halved twice: 8152 clusters
      {256ull << 20, 8192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    VolumeGeometry t = Target(c.bytes);
    ASSERT_TRUE(BuildFat16TargetGeometry(Source(2048), t, 2048));
    EXPECT_EQ(t.bytesPerCluster, c.cluster);
    // At these sizes the whole partition is used; no sectors are trimmed.
    EXPECT_EQ(t.totalSectors, c.bytes / 512);
  }
}

// Data sectors after firstDataSector, converted to whole clusters and rounded down. This is the
// count a reader derives from the written sector.
uint64_t RealClusters(const VolumeGeometry& g) {
  return (g.totalSectors - g.firstDataSector) * g.bytesPerSector / g.bytesPerCluster;
}

// Partitions larger than the width can address get a file system over the part it can, with
// at most 128 sectors per cluster; FAT32 stops at 2^32 - 1 sectors.
TEST(FatTargetBuilders, OversizedTargetsAreCoveredAsFarAsTheWidthReaches) {
  VolumeGeometry t12 = Target(1ull << 30);
  // 1 GiB is too big for FAT12 even at 64 KiB clusters, so totalSectors is trimmed until the data
  // area holds exactly kFat12MaxClusters.
  ASSERT_TRUE(BuildFat12TargetGeometry(Source(4096), t12, 2048));
  EXPECT_EQ(t12.bytesPerCluster, 65536u);
  EXPECT_LT(t12.totalSectors, (1ull << 30) / 512);
  EXPECT_EQ(RealClusters(t12), kFat12MaxClusters);

  VolumeGeometry t16 = Target(8ull << 30);
  // FAT16 on 8 GiB is likewise trimmed, landing between 65000 clusters and kFat16MaxClusters.
  ASSERT_TRUE(BuildFat16TargetGeometry(Source(32768), t16, 2048));
  EXPECT_EQ(t16.bytesPerCluster, 65536u);
  EXPECT_LT(t16.totalSectors, (8ull << 30) / 512);
  EXPECT_LE(RealClusters(t16), kFat16MaxClusters);
  EXPECT_GE(RealClusters(t16), 65000u);

  VolumeGeometry t16k = Target(8ull << 30, 4096);
  // With 4096-byte sectors, 64-sector clusters of 256 KiB cover all 8 GiB with 32768 clusters, so
  // nothing is trimmed.
  ASSERT_TRUE(BuildFat16TargetGeometry(Source(32768), t16k, 256));
  EXPECT_EQ(t16k.bytesPerCluster, 262144u);  // 64 sectors
  EXPECT_EQ(t16k.totalSectors, (8ull << 30) / 4096);

  VolumeGeometry t32 = Target(3ull << 40);
  ASSERT_TRUE(BuildFat32TargetGeometry(Source(4096), t32, 2048));
  // 3 TiB of 512-byte sectors exceeds the 32-bit sector count, so the total is capped at
  // 0xFFFFFFFF.
  EXPECT_EQ(t32.totalSectors, 0xFFFFFFFFull);
  EXPECT_LE(t32.bytesPerCluster / 512, 128u);
}

// Sizes from 2 MiB up: every layout built has a cluster count inside its width's window
// after both FATs are taken out, FATs large enough for it, and fits the partition.
TEST(FatTargetBuilders, EveryLayoutStaysInsideItsWidth) {
  const uint32_t clusters[] = {512, 2048, 4096, 16384, 32768, 65536};
  const uint32_t sectorSizes[] = {512, 4096};
  // Sizes run from 2 MiB to 3 GiB. Each step adds a seventh of the size plus 1021 sectors of 512,
  // so the sizes seldom fall on round boundaries.
  for (uint32_t bps : sectorSizes)
    for (uint64_t bytes = 2ull << 20; bytes <= 3ull << 30; bytes += bytes / 7 + 512 * 1021)
      for (uint32_t cluster : clusters)
        for (int bits : {12, 16, 32}) {
          SCOPED_TRACE(testing::Message() << "FAT" << bits << " " << bytes << " bytes, bps " << bps
                                          << ", source cluster " << cluster);
          VolumeGeometry t = Target(bytes, bps);
          bool ok = bits == 12   ? BuildFat12TargetGeometry(Source(cluster), t, 2048)
                    : bits == 16 ? BuildFat16TargetGeometry(Source(cluster), t, 2048)
                                 : BuildFat32TargetGeometry(Source(cluster), t, 2048);
          // Refusal is allowed only for FAT16 under 65536 sectors and FAT32 under 66000 sectors.
          // FAT12 must always build.
          if (!ok) {
            // Only too small a partition may refuse a layout.
            EXPECT_NE(bits, 12);
            EXPECT_LT(bytes, bits == 16 ? 64ull * bps * 1024 : 66000ull * bps);
            continue;
          }
          uint32_t spc = t.bytesPerCluster / bps;
          // Sectors per cluster must be a power of two from 1 to 128.
          EXPECT_TRUE(spc >= 1 && spc <= 128 && (spc & (spc - 1)) == 0);
          EXPECT_LE(t.totalSectors, bytes / bps);
          ASSERT_LT(t.firstDataSector, t.totalSectors);
          uint64_t real = RealClusters(t);
          uint64_t lo = bits == 12 ? 1 : bits == 16 ? kFat16MinClusters : kFat32MinClusters;
          uint64_t hi = bits == 12 ? kFat12MaxClusters : bits == 16 ? kFat16MaxClusters : kFat32MaxClusters;
          EXPECT_GE(real, lo);
          EXPECT_LE(real, hi);
          // The FAT must hold an entry of `bits` bits for each cluster plus the two leading
          // entries.
          EXPECT_GE(t.fatBytes * 8 / bits, real + 2);
          // Both FATs are laid out back to back.
          EXPECT_EQ(t.secondFatSector, t.firstFatSector + t.fatBytes / bps);
        }
}

// The smallest FAT16 and FAT32 partitions: at every start (each offset from a 4 KiB boundary) the
// builder makes a file system there and on each of the next sectors, and at some start one sector
// less is refused, so the floor is the builder's own and no larger.
TEST(FatTargetBuilders, SmallestPartitionIsTheBuildersFloor) {
  // FAT16 is tried with 512, 16 and 65535 root entries. FAT32 has no fixed root folder, so its
  // root bytes are 0.
  struct Case { int bits; uint32_t bps, cluster, rootBytes; } cases[] = {
      {16, 512, 2048, 512 * 32}, {16, 512, 512, 512}, {16, 4096, 4096, 512 * 32},
      {16, 1024, 32768, 0xFFFF * 32}, {32, 512, 4096, 0}, {32, 512, 512, 0}, {32, 4096, 4096, 0},
      {32, 2048, 32768, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "FAT" << c.bits << " bps " << c.bps << " cluster " << c.cluster
                                    << " root " << c.rootBytes);
    const uint64_t floor = c.bits == 16 ? SmallestFat16TargetBytes(c.bps, c.rootBytes)
                                        : SmallestFat32TargetBytes(c.bps);
    ASSERT_NE(floor, 0u);
    ASSERT_EQ(floor % c.bps, 0u);
    const VolumeGeometry src = Source(c.cluster, c.rootBytes);
    // Builds a layout of `sectors` sectors at `start` from this case's source.
    auto build = [&](uint64_t sectors, uint64_t start) {
      VolumeGeometry t = Target(sectors * c.bps, c.bps);
      return c.bits == 16 ? BuildFat16TargetGeometry(src, t, start) : BuildFat32TargetGeometry(src, t, start);
    };
    bool belowRefused = false;
    // One start for each sector inside a 4 KiB span: 8 starts at 512-byte sectors and 1 at
    // 4096-byte sectors.
    for (uint64_t start = 2048; start < 2048 + 4096 / c.bps; ++start) {
      for (uint64_t sectors = floor / c.bps; sectors < floor / c.bps + 3000; ++sectors)
        ASSERT_TRUE(build(sectors, start)) << sectors << " sectors at " << start;
      // Below the floor, refusal is required at only one start. Alignment padding differs from
      // start to start, so the floor must cover the start that needs the most.
      belowRefused = belowRefused || !build(floor / c.bps - 1, start);
    }
    EXPECT_TRUE(belowRefused);
  }
  // 34110464 bytes is 66622 sectors of 512.
  EXPECT_EQ(SmallestFat32TargetBytes(512), 34110464u);  // 32.53 MiB
  // An unusable sector size, such as 100 or 0, gives a floor of 0.
  EXPECT_EQ(SmallestFat32TargetBytes(100), 0u);
  EXPECT_EQ(SmallestFat16TargetBytes(0, 512), 0u);
}

// A boot sector written by our writers reads back as the layout it was given.
TEST(FatBootWriters, WrittenLayoutReadsBack) {
  struct Case { const char* image; int bits; uint64_t bytes; } cases[] = {
      {"f12-512-1.img", 12, 5ull << 20}, {"f16-512-4.img", 16, 700ull << 20},
      {"f16-4096-1.img", 16, 100ull << 20}, {"f32-512-8.img", 32, 3ull << 30},
      {"f32-4096-1.img", 32, 1ull << 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    auto sector = ReadFileHead(FixturePath(std::string("geometry\\") + c.image), 512);
    ASSERT_EQ(sector.size(), 512u);
    VolumeGeometry src;
    ASSERT_TRUE(c.bits == 32 ? ReadFat32Geometry(sector.data(), src) : ReadFat1216Geometry(sector.data(), src));
    // Each fixture's geometry is rebuilt for a new target size at start 63, keeping the fixture's
    // sector size.
    VolumeGeometry t = Target(c.bytes, src.bytesPerSector);
    bool built = c.bits == 12   ? BuildFat12TargetGeometry(src, t, 63)
                 : c.bits == 16 ? BuildFat16TargetGeometry(src, t, 63)
                                : BuildFat32TargetGeometry(src, t, 63);
    ASSERT_TRUE(built);
    if (c.bits == 12) WriteFat12Bpb(t, sector.data());
    if (c.bits == 16) WriteFat16Bpb(t, sector.data());
    // The FAT32 writer takes the root cluster, which must appear at offset 44.
    if (c.bits == 32) WriteFat32Bpb(t, sector.data(), 2);
    VolumeGeometry back;
    ASSERT_TRUE(c.bits == 32 ? ReadFat32Geometry(sector.data(), back) : ReadFat1216Geometry(sector.data(), back));
    EXPECT_EQ(back.bytesPerCluster, t.bytesPerCluster);
    EXPECT_EQ(back.reservedSectors, t.reservedSectors);
    EXPECT_EQ(back.fatBytes, t.fatBytes);
    EXPECT_EQ(back.secondFatSector, t.secondFatSector);
    EXPECT_EQ(back.rootFolderSector, t.rootFolderSector);
    EXPECT_EQ(back.firstDataSector, t.firstDataSector);
    EXPECT_EQ(BpbTotalSectors(sector.data()), t.totalSectors);
    // The cluster count worked out from the written sector must equal RealClusters of the built
    // layout.
    EXPECT_EQ(c.bits == 32 ? Fat32ClusterCount(sector.data()) : FatClusterCount(sector.data()), RealClusters(t));
    EXPECT_EQ(BootSectorFileSystemKind(sector.data(), 512),
              c.bits == 12 ? FsFat12 : c.bits == 16 ? FsFat16 : FsFat32);
    if (c.bits == 32) {
      EXPECT_EQ(Get32(sector.data() + 44), 2u);
      // Offsets 48 and 50 hold the FSInfo sector (1) and the backup boot sector (6).
      EXPECT_EQ(Get16(sector.data() + 48), 1u);
      EXPECT_EQ(Get16(sector.data() + 50), 6u);
    }
  }
}

TEST(FatBootWriters, TotalSectorFields) {
  uint8_t s[512] = {};
  // Totals up to 0xFFFF go in the 16-bit field at 19 with the 32-bit field at 32 cleared. From
  // 0x10000 up, the 32-bit field holds the total and the 16-bit one is 0.
  SetBpbTotalSectors(s, 0xFFFF);
  EXPECT_EQ(Get16(s + 19), 0xFFFFu);
  EXPECT_EQ(Get32(s + 32), 0u);
  SetBpbTotalSectors(s, 0x10000);
  EXPECT_EQ(Get16(s + 19), 0u);
  EXPECT_EQ(Get32(s + 32), 0x10000u);
  EXPECT_EQ(BpbTotalSectors(s), 0x10000u);
  // A null sector reads as 0 sectors.
  EXPECT_EQ(BpbTotalSectors(nullptr), 0u);
  // SetFat32TotalSectors clears a stale 16-bit total (77 here) along with writing the 32-bit one.
  Set16(s + 19, 77);
  SetFat32TotalSectors(s, 5000000);
  EXPECT_EQ(Get16(s + 19), 0u);
  EXPECT_EQ(Fat32TotalSectors(s), 5000000u);
}

TEST(FatBootWriters, FreshFsInfo) {
  uint8_t s[512] = {};
  InitFat32FsInfo(s);
  EXPECT_EQ(Get32(s), 0x41615252u);
  EXPECT_EQ(Get32(s + 484), 0x61417272u);
  // Free count and next free cluster start at 0xFFFFFFFF, and the sector ends with the 0x55 0xAA
  // signature.
  EXPECT_EQ(Get32(s + 488), 0xFFFFFFFFu);
  EXPECT_EQ(Get32(s + 492), 0xFFFFFFFFu);
  EXPECT_EQ(s[510], 0x55);
  EXPECT_EQ(s[511], 0xAA);
}

TEST(NtfsBootWriter, RecordSizesAreEncodedAgainstTheCluster) {
  struct Case { uint32_t cluster; uint8_t fileRecord, indexRecord; } cases[] = {
      {4096, 0xF6, 1}, {512, 2, 8}, {1024, 1, 4}, {65536, 0xF6, 0xF4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cluster);
    VolumeGeometry src;
    src.bytesPerCluster = c.cluster;
    VolumeGeometry t = Target(1ull << 30);
    ASSERT_TRUE(BuildNtfsTargetGeometry(src, t, 2048));
    uint8_t s[512] = {};
    WriteNtfsBootFields(t, s, 0, 7);
    EXPECT_EQ(s[64], c.fileRecord);
    EXPECT_EQ(s[68], c.indexRecord);
    // Offset 40 is the sector count less one, and 48 and 56 take the two cluster numbers passed to
    // the writer (0 and 7).
    EXPECT_EQ(Get64(s + 40), t.totalSectors - 1);
    EXPECT_EQ(Get64(s + 48), 0u);
    EXPECT_EQ(Get64(s + 56), 7u);
    VolumeGeometry back;
    ASSERT_TRUE(ReadNtfsGeometry(s, back));
    EXPECT_EQ(back.fileRecordBytes, 1024u);
    EXPECT_EQ(back.indexRecordBytes, 4096u);
  }
}

TEST(ExFatTargetBuilder, LayoutFollowsTheTargetSize) {
  auto ex = ReadFileHead(FixturePath("geometry\\exfat-32k.img"), 512);
  ASSERT_EQ(ex.size(), 512u);
  VolumeGeometry src;
  ASSERT_TRUE(ReadExFatGeometry(ex.data(), src));
  VolumeGeometry t = Target(256ull << 20);
  ASSERT_TRUE(BuildExFatTargetGeometry(src, t, 2048));
  // Clusters count everything after the 24 boot sectors at the source's 32 KiB cluster.
  const uint64_t clusters = (t.totalSectors - 24) * 512 / 32768;
  EXPECT_EQ(t.bytesPerCluster, 32768u);
  EXPECT_EQ(t.fatBytes, (clusters + 2) * 4 / 512 * 512 + ((clusters + 2) * 4 % 512 ? 512 : 0));
  EXPECT_GE(t.firstDataSector, t.firstFatSector + t.fatBytes / 512);
  WriteExFatBootFields(t, ex.data(), 5);
  VolumeGeometry back;
  ASSERT_TRUE(ReadExFatGeometry(ex.data(), back));
  EXPECT_EQ(back.firstFatSector, t.firstFatSector);
  EXPECT_EQ(back.firstDataSector, t.firstDataSector);
  EXPECT_EQ(back.fatBytes, t.fatBytes);
  EXPECT_EQ(Get64(ex.data() + 72), t.totalSectors);
  // The root cluster passed (5) goes to offset 96. Offset 92 is the cluster count: the data
  // sectors divided by 64 sectors per 32 KiB cluster.
  EXPECT_EQ(Get32(ex.data() + 96), 5u);
  EXPECT_EQ(Get32(ex.data() + 92), (t.totalSectors - t.firstDataSector) / 64);
}

}  // namespace
