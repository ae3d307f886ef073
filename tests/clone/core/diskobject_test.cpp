#include <gtest/gtest.h>

#include <cstring>

#include "clone/core/driveobject.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

TEST(DiskObject, SectorZeroWriteStampsSignature)
{
  ScopedContext ctx;
  struct Case {
    uint32_t signature;
    bool superfloppy;
    uint64_t sector;
    uint32_t expectedAt440;
  } cases[] = {
      {0x11223344, false, 0, 0x11223344},
      {0, false, 0, 0xAAAAAAAA},          // no signature: buffer written unchanged
      {0x11223344, false, 1, 0xAAAAAAAA}, // only a write starting at sector 0
      {0x11223344, true, 0, 0xAAAAAAAA},  // sector 0 is a superfloppy's boot sector
  };
  for (const Case& c : cases) {
    ImageDisk disk(16, 512);
    disk.diskSignature = c.signature;
    if (c.superfloppy) {
      MbrPartitionEntry pseudo{};
      pseudo.type = 7;
      pseudo.sectorCount = 16;
      disk.mbrTable.push_back(pseudo);
    }
    std::vector<uint8_t> buffer(1024, 0xAA);
    ASSERT_EQ(disk.WriteSectors(buffer.data(), c.sector, 2), 0u);
    EXPECT_EQ(Get32(buffer.data() + 440), 0xAAAAAAAAu); // the caller's buffer is only read
    EXPECT_EQ(Get32(disk.Sector(c.sector) + 440), c.expectedAt440);
  }
}

TEST(DiskObject, AccessRightsAndMissingDisk)
{
  ScopedContext ctx;
  ImageDisk disk(16, 512);
  uint8_t buffer[512];
  disk.readable = false;
  disk.writable = false;
  EXPECT_EQ(disk.ReadSectors(buffer, 0, 1), 5u);
  EXPECT_EQ(disk.WriteSectors(buffer, 0, 1), 19u);
  EXPECT_EQ(disk.ClearSectors(0, 1), 19u);
  clCustomDiskObject base;
  base.readable = true;
  EXPECT_EQ(base.ReadSectors(buffer, 0, 1), 5u);
  EXPECT_EQ(base.DeletePartitions(), 5u);
  clDiskDriveObject drive;
  drive.readable = true;
  drive.writable = true;
  EXPECT_EQ(drive.ReadSectors(buffer, 0, 1), 2u);
  EXPECT_EQ(drive.WriteSectors(buffer, 0, 1), 2u);
}

TEST(DiskObject, ShortReadAtTheEndIsAnError)
{
  ScopedContext ctx;
  ImageDisk disk(16, 512);
  std::vector<uint8_t> buffer(4096);
  // Eight sectors from sector 12 reach four past the end: the bytes there were never read.
  EXPECT_EQ(disk.ReadSectors(buffer.data(), 12, 8), uint32_t(ERROR_HANDLE_EOF));
  EXPECT_EQ(disk.ReadSectors(buffer.data(), 12, 4), 0u);
}

TEST(DiskObject, ClearSectorsWritesMebibytePieces)
{
  ScopedContext ctx;
  ImageDisk disk(4000, 512);
  disk.diskSignature = 0x01020304;
  memset(disk.Sector(0), 0xFF, 512 * 4000);
  ASSERT_EQ(disk.ClearSectors(0, 3000), 0u);
  const std::vector<std::pair<uint64_t, uint32_t>> pieces = {{0, 2048}, {2048, 952}};
  EXPECT_EQ(disk.writes, pieces);
  // Sector 0 carries the signature; sector 2048 (first of the second piece) is all zeros.
  EXPECT_EQ(Get32(disk.Sector(0) + 440), 0x01020304u);
  const std::vector<uint8_t> zeros(512, 0);
  EXPECT_EQ(memcmp(disk.Sector(2048), zeros.data(), 512), 0);
  EXPECT_EQ(disk.Sector(3000)[0], 0xFF);
}

TEST(DriveObject, WindowOntoDiskAtStartSector)
{
  ScopedContext ctx;
  ImageDisk disk(8192, 512);
  disk.heads = 255;
  disk.diskSignature = 77;
  disk.Sector(2048)[0] = 0x42;
  clDiskDriveObject drive;
  drive.disk = &disk;
  drive.readable = true;
  drive.writable = true;
  drive.startSector = 2048;
  drive.geometry.totalSectors = 1000;
  uint8_t buffer[512];
  ASSERT_EQ(drive.ReadSectors(buffer, 0, 1), 0u);
  EXPECT_EQ(buffer[0], 0x42);
  ASSERT_EQ(drive.ClearSectors(0, 1), 0u);
  EXPECT_EQ(disk.Sector(2048)[0], 0);
  EXPECT_EQ(drive.GetHeads(), 255u);
  EXPECT_EQ(drive.GetDiskSignature(), 77u);
  EXPECT_EQ(drive.GetLabel(), nullptr);
  // The disk does not know a copy size: total sectors x sector size; not formatted: nothing.
  drive.fileSystemKind = FsFat32;
  EXPECT_EQ(drive.GetCopyBytes(), 512000u);
  EXPECT_EQ(drive.GetMinimumBytes(), 512000u);
  drive.fileSystemKind = FsNotFormatted;
  EXPECT_EQ(drive.GetCopyBytes(), 0u);
}

} // namespace
