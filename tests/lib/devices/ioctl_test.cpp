// Reads and writes at offsets, write protection, and the bounded descriptor texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devicebench.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

using namespace devicebench;

namespace {

TEST(TransferTest, WholeSectorsInsideTheDiskAndWriteProtection) {
  std::string folder = benchfiles::TestFolder();
  ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "small.img", benchfiles::PatternImage(64, 512)));
  std::string gpt = FixtureFolder() + "gpt9.img";
  uint64_t before = benchfiles::FileHash(gpt);
  benchfiles::UseBench("trace = trace.txt\n"
                       "[disk small]\nimage = small.img\ndevice-number = 1\n"
                       "[disk source]\nimage = " + gpt + "\ndevice-number = 2\nwrite-protected = yes\n");
  HANDLE small = OpenDevicePath("PhysicalDrive1", false);
  ASSERT_NE(small, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> buffer(1024, 0xCC);
  struct Case {
    uint64_t offset;
    DWORD count;
    int error;
  } reads[] = {
      {63 * 512, 512, 0},                        // the last sector
      {64 * 512, 512, ERROR_HANDLE_EOF},         // past the end
      {63 * 512, 1024, ERROR_HANDLE_EOF},        // a short transfer is not a success
      {0, 100, ERROR_INVALID_PARAMETER},         // part of a sector
  };
  for (const Case& c : reads)
    EXPECT_EQ(ReadAtOffset(small, c.offset, c.count, buffer.data()), c.error) << c.offset << " " << c.count;
  EXPECT_EQ(ReadAtOffset(small, 63 * 512, 512, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 63);
  std::vector<uint8_t> ones(512, 0x11);
  EXPECT_EQ(WriteAtOffset(small, 5 * 512, 512, ones.data()), 0);
  EXPECT_EQ(ReadAtOffset(small, 5 * 512, 512, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0x11);
  OsCloseHandle(small);

  HANDLE source = OpenDeviceByName("PhysicalDrive2");
  ASSERT_NE(source, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteAtOffset(source, 0, 512, ones.data()), ERROR_WRITE_PROTECT);
  EXPECT_EQ(WriteAtOffset(source, 1024 * 1024, 512, ones.data()), ERROR_WRITE_PROTECT);
  EXPECT_EQ(DeleteDriveLayout(source), ERROR_WRITE_PROTECT);
  OsCloseHandle(source);
  EXPECT_EQ(benchfiles::FileHash(gpt), before);
  std::string trace = Trace();
  EXPECT_EQ(trace.find("write disk source offset=0 length=512 -> 0"), std::string::npos) << trace;
}

TEST(TransferTest, WithoutTheEmulatorBesideTheProgramNoDeviceOpens) {
  // A bench is named, but the emulator refuses it (it does not exist): devices stay out of reach.
  SetEnvironmentVariableA("DEVICE_BENCH", "T:\\no-such-bench.txt");
  EXPECT_FALSE(OsDeviceEmulatorActive());
  SetLastError(0);
  EXPECT_EQ(OpenDevicePath("PhysicalDrive0", true), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenDevicePath("C:", true), INVALID_HANDLE_VALUE);
  EXPECT_EQ(OsGetLogicalDrives(), 0u);
}

// A STORAGE_DEVICE_DESCRIPTOR of `size` bytes with texts placed by hand.
std::vector<uint8_t> Descriptor(uint32_t size, uint32_t vendorAt, const char* vendor, uint32_t productAt, const char* product) {
  std::vector<uint8_t> d(size + 16, 'Z');  // bytes past the size are not part of it
  memset(d.data(), 0, 36);
  memcpy(&d[4], &size, 4);
  memcpy(&d[12], &vendorAt, 4);
  memcpy(&d[16], &productAt, 4);
  if (vendor)
    memcpy(&d[vendorAt], vendor, strlen(vendor) + 1);
  if (product)
    memcpy(&d[productAt], product, strlen(product) + 1);
  return d;
}

TEST(DescriptorTest, VendorAndProductStayInsideTheDescriptor) {
  struct Case {
    std::vector<uint8_t> descriptor;
    const char* expected;
  } cases[] = {
      {Descriptor(64, 40, "ACME", 48, "Disk"), "ACME Disk"},
      {Descriptor(64, 0, nullptr, 48, "Disk"), "Disk"},
      {Descriptor(64, 40, "ACME", 0, nullptr), "ACME"},
      {Descriptor(64, 0, nullptr, 0, nullptr), nullptr},
      {Descriptor(44, 200, nullptr, 40, "Disk"), "Disk"},  // vendor offset past the size
      {Descriptor(44, 40, "ACMEVENDOR", 0, nullptr), "ACME"},  // text cut at the size, no terminator
  };
  for (const Case& c : cases) {
    const char* text = FormatDescriptorVendorProduct(c.descriptor.data());
    if (!c.expected)
      EXPECT_EQ(text, nullptr);
    else
      EXPECT_STREQ(text, c.expected);
  }
  EXPECT_EQ(FormatDescriptorVendorProduct(nullptr), nullptr);
  EXPECT_EQ(GetDescriptorBusType(nullptr), 0u);
}

TEST(NameTest, DeviceAndBusTypeNames) {
  EXPECT_STREQ(GetDeviceTypeName(2), "CD Rom");
  EXPECT_STREQ(GetDeviceTypeName(7), "Disk");
  EXPECT_STREQ(GetDeviceTypeName(0x33), "DVD");
  EXPECT_STREQ(GetDeviceTypeName(8), "Unknown");
  EXPECT_STREQ(GetBusTypeName(17), "Nvme");
  EXPECT_STREQ(GetBusTypeName(18), "Unknown");
}

}  // namespace
