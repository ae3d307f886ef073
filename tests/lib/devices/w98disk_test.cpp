// The Windows 9x disk branch, run where Wine reports Windows 98, on the emulator's stand-in for the
// maker's 9x disk driver: the record list (asked again when it does not fit), disks made from the
// records, drive letters and records that vanish.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "benchfiles.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/devices/usbtopology.h"
#include "lib/devices/w98disk.h"
#include "lib/os/osinfo.h"

namespace {

// Nine disks, so the first list request (room for eight) is too small. d1 holds C: and D:, d2
// holds E:; d1 sits behind a USB device, d2 is on USB with no USB device found.
std::string Bench(const std::string& folder) {
  std::string img = folder + "disk.img";
  std::string text = "trace = trace.txt\n";
  for (int i = 0; i < 9; ++i) {
    text += "[disk d" + std::to_string(i) + "]\nimage = " + img + "\ndevice-number = " + std::to_string(i) + "\n";
    text += i == 0 ? "bus = ata\n" : i == 3 ? "bus = scsi\n" : "bus = usb\n";
    if (i == 1) text += "removable = yes\nsector-size = 4096\nsize = 8M\nproduct = PHOTODISK\n";
    if (i == 4) text += "product = genestor\n";
  }
  text += "[volume c]\ndisk = d1\nletter = C\n"
          "[volume d]\ndisk = d1\nletter = D\n"
          "[volume e]\ndisk = d2\nletter = E\n"
          "[usb-controller hc]\n"
          "[usb-device reader]\nparent = hc\nport = 1\ndisk = d1\n";
  return text;
}

int EmuControl(const char* command) {
  HMODULE dll = GetModuleHandleA("deviceemu.dll");
  auto control = dll ? reinterpret_cast<int (*)(const char*)>(reinterpret_cast<void*>(GetProcAddress(dll, "EmuControl")))
                     : nullptr;
  return control ? control(command) : -1;
}

int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class W98DiskTest : public ::testing::Test {
 protected:
  clDeviceList* disks = nullptr;
  clDeviceList* usb = nullptr;
  std::string folder;

  void SetUp() override {
    ASSERT_FALSE(IsWindowsNt()) << "the test program must run with Wine's win98 setting";
    folder = benchfiles::TestFolder();
    ASSERT_TRUE(benchfiles::WriteFileBytes(folder + "disk.img", benchfiles::PatternImage(128, 512)));
    benchfiles::UseBench(Bench(folder));
    usb = CreateUsbList();
    disks = CreateDiskList();
    ASSERT_TRUE(RegisterDeviceList(usb));
    ASSERT_TRUE(RegisterDeviceList(disks));
    FillDeviceLists(nullptr);
  }

  int Count(int state = -1) {
    int n = 0;
    for (clDevice* d = FirstDevice(disks); d; d = NextDevice(d))
      if (state < 0 || d->State == state)
        ++n;
    return n;
  }

  clDisk* Number(int n) { return static_cast<clDisk*>(FindDeviceByNumber(disks, n)); }
};

TEST_F(W98DiskTest, RecordListIsAskedAgainWithTheRightSize) {
  std::string trace = benchfiles::ReadText(folder + "trace.txt");
  size_t first = trace.find("ioctl disk-driver code=0x222000 in=0 out=33 -> 0 returned=33");
  size_t second = trace.find("ioctl disk-driver code=0x222000 in=0 out=37 -> 0 returned=37");
  ASSERT_NE(std::string::npos, first) << trace;
  ASSERT_NE(std::string::npos, second) << trace;
  EXPECT_LT(first, second);
  EXPECT_EQ(1, CountLines(trace, "out=37"));

  ASSERT_EQ(9, Count());
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    clDisk* disk = Number(i);
    ASSERT_TRUE(disk);
    EXPECT_NE(0u, disk->DevInst);
  }
}

TEST_F(W98DiskTest, DiskQueriesReadTheRecords) {
  const struct {
    int number;
    int64_t size;
    uint32_t sectorSize;
    bool removable;
    uint32_t bus;
    DiskBusClass busClass;
  } cases[] = {
      {0, 128 * 512, 512, false, 3, kBusClassAta},        // ATA
      {1, 8 << 20, 4096, true, 7, kBusClassUsb},          // USB, its USB device found
      {2, 128 * 512, 512, false, 1, kBusClassScsi},       // USB byte, but no USB device: SCSI
      {3, 128 * 512, 512, false, 0, kBusClassUnknown},    // another bus
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    clDisk* disk = Number(c.number);
    ASSERT_TRUE(disk);
    EXPECT_EQ(c.size, GetDiskSize(disk));
    EXPECT_EQ(c.sectorSize, GetDiskSectorSize(disk));
    EXPECT_EQ(c.removable, IsDiskRemovable(disk));
    EXPECT_EQ(c.bus, GetDiskBusType(disk));
    EXPECT_EQ(c.busClass, GetDiskBusClass(disk));
  }
  auto* photo = static_cast<clW98Disk*>(Number(1));
  EXPECT_EQ(0, memcmp("PHOTODIS", W98RecordProductText(photo->VxdRecord), 8));
  EXPECT_EQ(1, photo->UsbConfirmed);
  EXPECT_TRUE(GetUsbDeviceOfDisk(photo));
  EXPECT_FALSE(GetUsbDeviceOfDisk(Number(2)));
}

TEST_F(W98DiskTest, DriveLettersMapToTheirDisk) {
  const struct {
    uint8_t letter;
    int number;  // -1: no disk
  } cases[] = {{'C', 1}, {'D', 1}, {'E', 2}, {'F', -1}, {0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.letter);
    EXPECT_EQ(c.number < 0 ? nullptr : Number(c.number), FindW98DiskOfDriveLetter(c.letter));
    EXPECT_EQ(c.number < 0 ? nullptr : Number(c.number), DiskOfDriveLetter(c.letter));
  }
}

TEST_F(W98DiskTest, TeardownClosesTheDriverAndTheListsGo) {
  ASSERT_EQ(1, CountLines(benchfiles::ReadText(folder + "trace.txt"), "open \\\\.\\ZIZADAVU.RUZ rw -> 0"));
  TearDownDeviceRegistry();
  EXPECT_EQ(1, CountLines(benchfiles::ReadText(folder + "trace.txt"), "close disk-driver"));
  EXPECT_EQ(0, CountRegisteredLists());
  EXPECT_EQ(nullptr, GetDeviceList(kDeviceListDisks));
  // A registry built again opens the driver afresh.
  disks = CreateDiskList();
  ASSERT_TRUE(RegisterDeviceList(disks));
  FillDeviceLists(nullptr);
  EXPECT_EQ(9, Count());
  EXPECT_EQ(2, CountLines(benchfiles::ReadText(folder + "trace.txt"), "open \\\\.\\ZIZADAVU.RUZ rw -> 0"));
  TearDownDeviceRegistry();
}

TEST_F(W98DiskTest, VanishedRecordGoesToStateFour) {
  clDisk* gone = Number(5);
  ASSERT_TRUE(gone);
  RefreshDiskList(disks);
  EXPECT_EQ(9, Count());  // the same records are never added twice
  EXPECT_EQ(0, Count(kDeviceRemoved));

  ASSERT_EQ(0, EmuControl("unplug d5"));
  RefreshDiskList(disks);
  EXPECT_EQ(kDeviceRemoved, gone->State);
  EXPECT_EQ(1, Count(kDeviceRemoved));
  EXPECT_EQ(nullptr, FindDeviceByNumber(disks, 5));

  // Back again: the old member stays removed until the application drops it; a new one is made.
  ASSERT_EQ(0, EmuControl("plug d5"));
  RefreshDiskList(disks);
  EXPECT_EQ(10, Count());
  EXPECT_EQ(kDeviceRemoved, gone->State);
  clDisk* back = Number(5);
  ASSERT_TRUE(back);
  EXPECT_NE(gone, back);
  EXPECT_EQ(static_cast<clW98Disk*>(gone)->VxdRecord, static_cast<clW98Disk*>(back)->VxdRecord);
}

// The ASPI stand-in answers at the address a disk's record gives, from that disk.
TEST_F(W98DiskTest, AspiStandInAnswersAtTheRecordsAddress) {
  HMODULE aspi = LoadLibraryA("wnaspi32.dll");
  ASSERT_TRUE(aspi);
  auto support = reinterpret_cast<DWORD (*)()>(reinterpret_cast<void*>(GetProcAddress(aspi, "GetASPI32SupportInfo")));
  auto send = reinterpret_cast<DWORD (*)(void*)>(reinterpret_cast<void*>(GetProcAddress(aspi, "SendASPI32Command")));
  ASSERT_TRUE(support && send);
  DWORD info = support();
  EXPECT_EQ(1u, (info >> 8) & 0xFF);
  EXPECT_EQ(10u, info & 0xFF);  // adapters 0 to 9: each disk's port is its device number + 1

  auto* photo = static_cast<clW98Disk*>(Number(1));
  uint8_t adapter = 0, target = 0, lun = 0;
  ASSERT_TRUE(W98RecordScsiAddress(photo->VxdRecord, &adapter, &target, &lun));
  EXPECT_EQ(2, adapter);

#pragma pack(push, 1)
  struct {
    BYTE Cmd, Status, HaId, Flags;
    DWORD HeaderReserved;
    BYTE Target, Lun;
    WORD Reserved1;
    DWORD BufferLength;
    BYTE* Buffer;
    BYTE SenseLength, CdbLength, HostStatus, TargetStatus;
    void* PostProc;
    void* Reserved2;
    BYTE Reserved3[16];
    BYTE Cdb[16];
    BYTE Sense[16];
  } srb = {};
#pragma pack(pop)
  BYTE data[36] = {};
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  srb.Cmd = 2;
  srb.HaId = adapter;
  srb.Target = target;
  srb.Lun = lun;
  srb.Flags = 0x08 | 0x40;  // data in, event notify
  srb.BufferLength = sizeof data;
  srb.Buffer = data;
  srb.SenseLength = 14;
  srb.CdbLength = 6;
  srb.PostProc = done;
  srb.Cdb[0] = 0x12;
  srb.Cdb[4] = sizeof data;
  DWORD result = send(&srb);
  EXPECT_TRUE(result == 0 || result == 1);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 5000));
  CloseHandle(done);
  EXPECT_EQ(1, srb.Status);
  EXPECT_EQ(0, memcmp("PHOTODISK", data + 16, 9));
  EXPECT_EQ(sizeof data, srb.BufferLength);

  // An address without a disk.
  srb.HaId = 7;
  srb.Target = 5;
  srb.Flags = 0x08;
  send(&srb);
  EXPECT_EQ(0x82, srb.Status);
  std::string trace = benchfiles::ReadText(folder + "trace.txt");
  EXPECT_NE(std::string::npos, trace.find("scsi disk d1 cdb=12")) << trace;
  FreeLibrary(aspi);
}

// The disk transport on 9x: ASPI at the record's address, for USB disks only.
TEST_F(W98DiskTest, AspiTransportOfUsbDisks) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    clScsi* transport = OpenScsiTransport(Number(1));
    ASSERT_TRUE(transport);
    uint8_t inquiry[36] = {};
    uint32_t length = sizeof inquiry;
    ASSERT_TRUE(ScsiInquiry(transport, inquiry, &length));
    EXPECT_EQ(sizeof inquiry, length);
    EXPECT_EQ(0, memcmp("PHOTODISK", inquiry + 16, 9));
    uint8_t capacity[8];
    ASSERT_TRUE(ScsiReadCapacity10(transport, capacity));
    EXPECT_EQ(0x00001000u, static_cast<uint32_t>(capacity[4] << 24 | capacity[5] << 16 | capacity[6] << 8 | capacity[7]));
    // An unknown command is a check condition, so the request fails.
    const uint8_t vendor[12] = {0xDF};
    uint32_t none = 0;
    EXPECT_FALSE(ScsiExecuteOut(transport, vendor, sizeof vendor, nullptr, &none));
    ReleaseScsiTransport(transport);
    RefreshDiskList(disks);  // unloads ASPI; the next command loads it again
  }
  EXPECT_EQ(nullptr, OpenScsiTransport(Number(0)));  // ATA
  EXPECT_EQ(nullptr, OpenScsiTransport(Number(4)));  // a "genestor" product gets none
}

}  // namespace
