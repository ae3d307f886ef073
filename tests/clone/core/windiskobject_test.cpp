/*
 * Runs the Windows disk object against an emulated 64-sector physical drive opened through the OS
 * layer. Each test gets a fresh pattern image written to the bench folder and a handle opened
 * read-write. The tests cover short reads at the end of the disk, MBR and EBR table writes read
 * back through ReadPartitionTable, and calls after EndWrite has closed the handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "benchfiles.h"
#include "clone/core/partitionread.h"
#include "clone/core/windiskobject.h"
#include "lib/os/osentries.h"
#include "testsupport.h"

namespace {

// A 64-sector disk on the emulator, as \\.\PhysicalDrive1.
class WinDisk : public ::testing::Test {
protected:
  void SetUp() override
  {
    const std::string folder = benchfiles::TestFolder();
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "windisk.img", benchfiles::PatternImage(64, 512)));
    // Device number 1 in the bench entry is what makes the image answer as PhysicalDrive1 below.
    benchfiles::UseBench("[disk small]\nimage = windisk.img\ndevice-number = 1\n");
    disk.handle = OsCreateFileW(L"\\\\.\\PhysicalDrive1", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk.handle, INVALID_HANDLE_VALUE);
    // The object is given its size and access flags by hand, and the end-of-disk checks depend on
    // sectorCount being 64.
    disk.sectorCount = 64;
    disk.readable = true;
    disk.writable = true;
  }
  ScopedContext ctx;
  clWinDiskObject disk;
};

TEST_F(WinDisk, ReadAtTheEndReportsOnlyWhatWasMoved)
{
  std::vector<uint8_t> buffer(8 * 512, 0xCC);
  uint32_t error = 99;
  // Eight sectors from 60: the disk moves four; the call says so instead of claiming eight.
  EXPECT_EQ(disk.ReadBytes(buffer.data(), 60 * 512, 8 * 512, &error), 4u * 512);
  EXPECT_EQ(error, 0u);
  // This is the last sector moved, the fourth in the buffer, and its first byte reads back as 63.
  EXPECT_EQ(buffer[3 * 512], 63);
  EXPECT_EQ(disk.ReadBytes(buffer.data(), 64 * 512, 512, &error), 0u);
  EXPECT_EQ(error, uint32_t(ERROR_HANDLE_EOF));
  // A sector read is all or nothing: the same short transfer that ReadBytes reports as four
  // sectors fails here with the end-of-file code, while exactly the four remaining sectors
  // succeed.
  EXPECT_EQ(disk.ReadSectors(buffer.data(), 60, 8), uint32_t(ERROR_HANDLE_EOF));
  EXPECT_EQ(disk.ReadSectors(buffer.data(), 60, 4), 0u);
}

TEST_F(WinDisk, WritesTableAsWindowsLaysItOut)
{
  // Data, extended link, data in the MBR; one logical partition in the EBR at 32.
  std::vector<MbrPartitionEntry> table(8);
  table[0] = {0x80, {}, 0x0C, {}, 2, 10};
  table[1] = {0, {}, 0x0F, {}, 32, 32};
  table[2] = {0, {}, 0x07, {}, 12, 10};
  table[4] = {0, {}, 0x07, {}, 40, 8};
  ASSERT_EQ(disk.WritePartitionTable(table.data(), uint32_t(table.size()), 0xABCD1234), 0u);
  EXPECT_EQ(disk.diskSignature, 0xABCD1234u);
  // The table is read back from disk rather than trusted from the write, and entry 4 comes back as
  // the logical partition.
  ReadPartitionTable(&disk);
  ASSERT_EQ(disk.tableStyle, TableStyleMbr);
  ASSERT_EQ(disk.tableEntryCount, 8u);
  EXPECT_EQ(disk.mbrTable[0].bootFlag, 0x80);
  EXPECT_EQ(disk.mbrTable[1].startSector, 32u);
  EXPECT_EQ(disk.mbrTable[2].startSector, 12u);
  EXPECT_EQ(disk.mbrTable[4].startSector, 40u);
  EXPECT_EQ(disk.mbrTable[4].sectorCount, 8u);
  EXPECT_EQ(ReadDiskSignature(&disk), 0xABCD1234u);
  // Once the partitions are deleted, the disk no longer reads back as MBR.
  ASSERT_EQ(disk.DeletePartitions(), 0u);
  ReadPartitionTable(&disk);
  EXPECT_NE(disk.tableStyle, TableStyleMbr);
}

TEST_F(WinDisk, EndWriteClosesTheHandle)
{
  EXPECT_EQ(disk.EndWrite(false), 0u);
  EXPECT_EQ(disk.handle, INVALID_HANDLE_VALUE);
  uint8_t sector[512];
  // With the handle gone, each disk call here returns 2 instead of touching the device.
  EXPECT_EQ(disk.ReadSectors(sector, 0, 1), 2u);
  EXPECT_EQ(disk.DeletePartitions(), 2u);
  EXPECT_EQ(disk.WritePartitionTable(nullptr, 0, 0), 2u);
}

} // namespace
