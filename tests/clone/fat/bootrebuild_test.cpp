#include "clone/boot/bootrebuild.h"

#include <gtest/gtest.h>

#include "clone/boot/bootsector.h"
#include "fixtures.h"
#include "lib/base/lebytes.h"

namespace {

// Rebuilding an exFAT boot region with the layout it already has gives back the bytes
// mkfs.exfat wrote, checksum sector and backup region included.
TEST(BootRebuild, ExFatRegionWithItsOwnLayoutIsUnchanged) {
  auto region = ReadFileHead(FixturePath("geometry\\exfat-32k.img"), 24 * 512);
  ASSERT_EQ(region.size(), 24u * 512);
  VolumeGeometry g;
  ASSERT_TRUE(ReadExFatGeometry(region.data(), g));
  g.totalSectors = Get64(region.data() + 72);
  auto rebuilt = region;
  Set32(rebuilt.data() + 11 * 512, 0);  // stale checksum
  BootRebuildTarget where;
  where.startSector = Get64(region.data() + 64);
  where.rootCluster = Get32(region.data() + 96);
  ASSERT_TRUE(RebuildBootArea(FsExFat, g, rebuilt.data(), rebuilt.size(), rebuilt.size(), where));
  EXPECT_EQ(rebuilt, region);
}

TEST(BootRebuild, Fat32GetsFreshFsInfoInBothCopies) {
  auto source = ReadFileHead(FixturePath("geometry\\f32-512-8.img"), 32 * 512);
  ASSERT_EQ(source.size(), 32u * 512);
  VolumeGeometry src;
  ASSERT_TRUE(ReadFat32Geometry(source.data(), src));
  Set32(source.data() + 512 + 488, 1234);      // stale free count in the FSInfo
  Set32(source.data() + 7 * 512 + 488, 1234);  // and in its backup
  VolumeGeometry t;
  t.totalSectors = (1ull << 30) / 512;
  ASSERT_TRUE(BuildFat32TargetGeometry(src, t, 63));
  std::vector<uint8_t> area(size_t(BootAreaBytes(FsFat32, t)), 0xEE);
  std::copy(source.begin(), source.end(), area.begin());
  BootRebuildTarget where;
  where.startSector = 63;
  where.biosDrive = 0x81;
  where.heads = 16;
  where.rootCluster = 2;
  where.freeClusters = 5000;
  where.nextFreeCluster = 77;
  ASSERT_TRUE(RebuildBootArea(FsFat32, t, area.data(), area.size(), std::min(area.size(), source.size()), where));
  EXPECT_EQ(Get32(area.data() + 28), 63u);
  EXPECT_EQ(area[64], 0x81);
  EXPECT_EQ(Get16(area.data() + 26), 16u);
  for (uint32_t sector : {1u, 7u}) {
    SCOPED_TRACE(sector);
    const uint8_t* fsInfo = area.data() + sector * 512;
    EXPECT_EQ(Get32(fsInfo), 0x41615252u);
    EXPECT_EQ(Get32(fsInfo + 488), 5000u);
    EXPECT_EQ(Get32(fsInfo + 492), 77u);
  }
  EXPECT_TRUE(std::equal(area.begin(), area.begin() + 512, area.begin() + 6 * 512));
  // Reserved sectors the source did not have are zeroed.
  if (area.size() > source.size()) {
    EXPECT_EQ(area[source.size()], 0);
  }
}

}  // namespace
