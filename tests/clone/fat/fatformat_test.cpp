/*
 * Checks the FAT12, FAT16 and FAT32 boot-sector formatters. Each test sector is prefilled with
 * 0xCC, and its fields are read back with the little-endian helpers. The test then confirms that
 * BootSectorFileSystemKind and the cluster-count helpers agree with the requested width. A second
 * test checks that sizes a width cannot hold, and a 300-byte sector, are refused.
 */
#include "clone/fat/fatformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/boot/bootsector.h"
#include "lib/base/lebytes.h"

namespace {

TEST(FatFormatters, FixedFieldsAndAlignedFat) {
  // Each case is a width, a sector size, a partition start in bytes and a volume size; FAT32 and
  // FAT16 also run at 4096-byte sectors.
  struct Case { int bits; uint32_t bps; uint64_t start, size; const char* oem; } cases[] = {
      {12, 512, 63 * 512, 8ull << 20, "ZerkF12 "},   {16, 512, 2048 * 512, 200ull << 20, "ZerkF16 "},
      {32, 512, 63 * 512, 1ull << 30, "ZerkF32 "},   {32, 4096, 256 * 4096, 1ull << 30, "ZerkF32 "},
      {16, 4096, 256 * 4096, 64ull << 20, "ZerkF16 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oem);
    std::vector<uint8_t> s(c.bps, 0xCC);
    bool ok = c.bits == 12   ? FormatFat12BootSector(s.data(), c.bps, c.start, c.size)
              : c.bits == 16 ? FormatFat16BootSector(s.data(), c.bps, c.start, c.size)
                             : FormatFat32BootSector(s.data(), c.bps, c.start, c.size);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::memcmp(s.data() + 3, c.oem, 8), 0);
    EXPECT_EQ(s[21], 0xF8);
    EXPECT_EQ(Get16(s.data() + 24), 63u);
    EXPECT_EQ(Get16(s.data() + 26), 255u);
    EXPECT_EQ(Get32(s.data() + 28), c.start / c.bps);
    // The extended fields start at offset 64 for FAT32 and at 36 otherwise, so one set of relative
    // offsets checks both layouts.
    const uint32_t ext = c.bits == 32 ? 64 : 36;
    EXPECT_EQ(s[ext], 0x80);
    EXPECT_EQ(s[ext + 2], 0x29);
    EXPECT_EQ(Get32(s.data() + ext + 3), 0u);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
    const uint32_t reserved = Get16(s.data() + 14);
    EXPECT_GE(reserved, c.bits == 32 ? 32u : 4u);
    // The reserved area must end on a 4096-byte boundary: with a start of 63 * 512 = 32256 bytes,
    // 9 reserved sectors end at 36864 = 9 * 4096.
    EXPECT_EQ((c.start + uint64_t(reserved) * c.bps) % 4096, 0u);
    EXPECT_LE(s[13], 128);
    EXPECT_EQ(BootSectorFileSystemKind(s.data(), 512), c.bits == 12 ? FsFat12 : c.bits == 16 ? FsFat16 : FsFat32);
    if (c.bits == 32) {
      EXPECT_EQ(Get16(s.data() + 17), 0u);
      EXPECT_EQ(Get32(s.data() + 44), 2u);
      EXPECT_EQ(Get16(s.data() + 48), 1u);
      EXPECT_EQ(Get16(s.data() + 50), 6u);
      EXPECT_GE(Fat32ClusterCount(s.data()), kFat32MinClusters);
    } else {
      EXPECT_EQ(Get16(s.data() + 17), 512u);
      const uint32_t clusters = FatClusterCount(s.data());
      if (c.bits == 12) {
        EXPECT_LE(clusters, kFat12MaxClusters);
      }
      if (c.bits == 16) {
        EXPECT_GE(clusters, kFat16MinClusters);
      }
    }
  }
}

TEST(FatFormatters, RefuseSizesOutsideTheWidth) {
  std::vector<uint8_t> s(512);
  EXPECT_FALSE(FormatFat12BootSector(s.data(), 512, 0, 1ull << 30));
  EXPECT_FALSE(FormatFat16BootSector(s.data(), 512, 0, 1ull << 20));
  EXPECT_FALSE(FormatFat32BootSector(s.data(), 512, 0, 16ull << 20));
  EXPECT_FALSE(FormatFat16BootSector(s.data(), 300, 0, 64ull << 20));
}

}  // namespace
