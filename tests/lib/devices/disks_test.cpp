// Disk queries on the emulator: sizes, READ CAPACITY, descriptors and the layouts sfdisk wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "devicebench.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

using namespace devicebench;

namespace {

class DiskTest : public ::testing::Test {
 protected:
  clDeviceList* disks = nullptr;

  void Start(const std::string& bench) {
    benchfiles::UseBench(bench);
    disks = CreateDiskList();
    ASSERT_TRUE(RegisterDeviceList(disks));
    FillDeviceLists(nullptr);
  }

  clDisk* Disk(int number) { return static_cast<clDisk*>(FindDeviceByNumber(disks, number)); }

  // Partitions of an sfdisk dump, in order: (start, size) in sectors.
  static std::vector<std::pair<uint64_t, uint64_t>> DumpPartitions(const std::string& name, bool skipExtended) {
    std::istringstream in(benchfiles::ReadText(FixtureFolder() + name));
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::string line;
    while (std::getline(in, line)) {
      size_t start = line.find("start="), size = line.find("size=");
      if (start == std::string::npos || size == std::string::npos)
        continue;
      if (skipExtended && line.find("type=5") != std::string::npos)
        continue;
      out.push_back({strtoull(line.c_str() + start + 6, nullptr, 10), strtoull(line.c_str() + size + 5, nullptr, 10)});
    }
    return out;
  }
};

TEST_F(DiskTest, SizesSectorsAndDescriptors) {
  Start(StandardBench());
  clDisk* mbr = Disk(1);
  clDisk* gpt = Disk(2);
  ASSERT_TRUE(mbr && gpt);
  EXPECT_EQ(GetDiskSectorSize(mbr), 512u);
  EXPECT_EQ(GetDiskSize(mbr), 64 * 1024 * 1024);
  // The GPT disk refuses the length query: the size comes from READ CAPACITY.
  EXPECT_EQ(GetDiskSize(gpt), 64 * 1024 * 1024);
  std::string trace = Trace();
  EXPECT_NE(trace.find("ioctl disk gpt9 code=0x7405C in=0 out=8 -> 1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("scsi disk gpt9 cdb=25 length=8 -> good"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("scsi disk gpt9 cdb=9E"), std::string::npos) << trace;

  EXPECT_TRUE(IsDiskRemovable(mbr));
  EXPECT_FALSE(IsDiskRemovable(gpt));
  EXPECT_EQ(GetDiskBusType(mbr), 7u);
  EXPECT_EQ(GetDiskBusType(Disk(0)), 11u);
  EXPECT_STREQ(GetDiskVendorProduct(static_cast<clNtDisk*>(mbr)), "ACME MBR NINE");
  EXPECT_STREQ(GetBusTypeName(GetDiskBusType(mbr)), "USB");
  // No USB list is registered, so no USB device is found behind the disk.
  EXPECT_EQ(GetUsbDeviceOfDisk(mbr), nullptr);
}

TEST_F(DiskTest, ReadCapacityBeyondTwoTebibytesAsksTheSixteenByteForm) {
  // 3 TiB from a small image: READ CAPACITY(10) answers all ones.
  Start(StandardBench("[disk huge]\nimage = " + FixtureFolder() + "system.img\nsize = 3T\ndevice-number = 5\n"
                      "length-query-fails = yes\n"));
  clDisk* huge = Disk(5);
  ASSERT_TRUE(huge);
  EXPECT_EQ(GetDiskSize(huge), 3ll << 40);
  std::string trace = Trace();
  EXPECT_NE(trace.find("scsi disk huge cdb=25 length=8 -> good"), std::string::npos) << trace;
  EXPECT_NE(trace.find("scsi disk huge cdb=9E length=12 -> good"), std::string::npos) << trace;
}

TEST_F(DiskTest, LayoutsAreThoseSfdiskWrote) {
  Start(StandardBench());
  // The GPT disk's nine partitions fit on the third try (room for 12).
  HANDLE h = OpenDevice(Disk(2));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int error = -1;
  DRIVE_LAYOUT_INFORMATION_EX* layout = GetDriveLayoutEx(h, &error);
  OsCloseHandle(h);
  ASSERT_TRUE(layout) << error;
  EXPECT_EQ(error, 0);
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_GPT));
  auto gpt = DumpPartitions("gpt9.dump", false);
  ASSERT_EQ(gpt.size(), 9u);
  ASSERT_EQ(layout->PartitionCount, 9u);
  for (size_t i = 0; i < gpt.size(); ++i) {
    EXPECT_EQ(uint64_t(layout->PartitionEntry[i].StartingOffset.QuadPart), gpt[i].first * 512) << i;
    EXPECT_EQ(uint64_t(layout->PartitionEntry[i].PartitionLength.QuadPart), gpt[i].second * 512) << i;
  }
  free(layout);
  std::string trace = Trace();
  EXPECT_EQ(CountLines(trace, "ioctl disk gpt9 code=0x70050"), 3) << trace;
  EXPECT_NE(trace.find("ioctl disk gpt9 code=0x70050 in=0 out=1776 -> 0"), std::string::npos) << trace;

  // The MBR disk: four entries per table, the partitions numbered as sfdisk lists them.
  h = OpenDevice(Disk(1));
  layout = GetDriveLayoutEx(h, &error);
  OsCloseHandle(h);
  ASSERT_TRUE(layout) << error;
  EXPECT_EQ(layout->PartitionStyle, static_cast<DWORD>(PARTITION_STYLE_MBR));
  EXPECT_EQ(layout->PartitionCount, 4u + 6 * 4);
  EXPECT_EQ(layout->Mbr.Signature, 0x1234abcdu);
  auto mbr = DumpPartitions("mbr9.dump", true);
  ASSERT_EQ(mbr.size(), 9u);
  std::vector<std::pair<uint64_t, uint64_t>> numbered(9);
  for (DWORD i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& p = layout->PartitionEntry[i];
    if (p.PartitionNumber >= 1 && p.PartitionNumber <= 9)
      numbered[p.PartitionNumber - 1] = {uint64_t(p.StartingOffset.QuadPart) / 512, uint64_t(p.PartitionLength.QuadPart) / 512};
  }
  EXPECT_EQ(numbered, mbr);
  free(layout);
}

TEST_F(DiskTest, VolumeExtentsAndPartitionInfo) {
  Start(StandardBench());
  HANDLE f = OpenDriveLetter('F');
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  int disk = -1;
  EXPECT_EQ(GetVolumeDiskExtent(f, &disk, nullptr, nullptr), ERROR_FILE_NOT_FOUND);  // two extents
  int error;
  VOLUME_DISK_EXTENTS* extents = GetVolumeDiskExtents(f, &error);
  ASSERT_TRUE(extents);
  EXPECT_EQ(extents->NumberOfDiskExtents, 2u);
  EXPECT_EQ(extents->Extents[1].DiskNumber, 2u);
  free(extents);
  OsCloseHandle(f);

  HANDLE e = OpenDriveLetter('E');
  int64_t start = 0, length = 0;
  ASSERT_EQ(GetVolumeDiskExtent(e, &disk, &start, &length), 0);
  EXPECT_EQ(disk, 1);
  EXPECT_EQ(start, 1024 * 1024);
  EXPECT_EQ(length, 2 * 1024 * 1024);
  PARTITION_INFORMATION_EX info;
  ASSERT_EQ(GetPartitionInfoEx(e, &info), 0);
  EXPECT_EQ(info.PartitionNumber, 1u);
  EXPECT_EQ(info.Mbr.PartitionType, 7);
  uint8_t* name = QueryMountDevName(e);
  ASSERT_TRUE(name);
  EXPECT_STREQ(reinterpret_cast<wchar_t*>(name + 2), L"\\Device\\HarddiskVolume2");
  free(name);
  EXPECT_EQ(GetDiskNumberOfHandle(e), 1);
  OsCloseHandle(e);
  EXPECT_EQ(GetDriveLetterType('E'), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveLetterType('C'), DRIVE_FIXED);
  EXPECT_EQ(GetDriveLetterType(0), 0);
}

TEST_F(DiskTest, ScsiRequestsOfTheOtherBitnessAreRefused) {
  Start(StandardBench());
  clScsi* t = CreateNtScsi(Disk(1));
  ASSERT_TRUE(t);
  uint8_t data[8];
  EXPECT_TRUE(ScsiReadCapacity10(t, data));
  auto* nt = static_cast<clNtScsi*>(t);
  nt->Wide64Layout = nt->Wide64Layout ? 0 : 1;
  SetLastError(0);
  EXPECT_FALSE(ScsiReadCapacity10(t, data));
  ReleaseScsiTransport(t);
  // Header and 8 data bytes: the own layout is answered, the other one refused with 87.
  const bool is64 = sizeof(void*) == 8;
  std::string own = "code=0x4D004 in=" + std::to_string(is64 ? 96 : 88) + " out=" + std::to_string(is64 ? 96 : 88) + " -> 0";
  std::string other = "code=0x4D004 in=" + std::to_string(is64 ? 88 : 96) + " out=" + std::to_string(is64 ? 88 : 96) + " -> 87";
  std::string trace = Trace();
  EXPECT_NE(trace.find(own), std::string::npos) << trace;
  EXPECT_NE(trace.find(other), std::string::npos) << trace;
}

}  // namespace
