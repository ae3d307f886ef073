// Device opens by program profile and rights, through the device-open driver where the profile says
// so; and the queries Bayrunner's code asks of disks, volumes and lists.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "devicebench.h"
#include "lib/base/programprofile.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntscsi.h"
#include "lib/os/fileutil.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"

using namespace devicebench;

namespace {

// A system disk behind C: and a USB disk (device 1) behind E:, both small pattern images. Without
// full rights every plain read/write open is refused, the system drive's too.
// With diskRefuses, the USB disk alone refuses writing opens.
std::string RightsBench(bool fullRights, bool driver, bool diskRefuses = false) {
  std::string f = benchfiles::TestFolder();
  benchfiles::WriteFileBytes(f + "system.img", benchfiles::PatternImage(4096, 512));
  benchfiles::WriteFileBytes(f + "usb.img", benchfiles::PatternImage(4096, 512));
  const std::string refused = "read-write-open-refused = yes\n";
  return std::string("trace = trace.txt\n") + (driver ? "device-open-driver = yes\n" : "") +
         "[disk system]\nimage = system.img\nbus = sata\ndevice-number = 0\n" + (fullRights ? "" : refused) +
         "[disk usb]\nimage = usb.img\nbus = usb\nvendor = ACME\nproduct = DOCK\ndevice-number = 1\n" +
         (fullRights && !diskRefuses ? "" : refused) +
         "[volume c]\ndisk = system\nletter = C\n"
         "[volume e]\ndisk = usb\noffset = 512K\nlength = 1M\nletter = E\n";
}

// Rewrites the first sector with its own bytes: 0, or the write's error.
DWORD RewriteFirstSector(HANDLE h) {
  uint8_t sector[512];
  if (ReadAtOffset(h, 0, sizeof sector, sector)) return GetLastError();
  SetLastError(0xdeadbeef);
  return DWORD(WriteAtOffset(h, 0, sizeof sector, sector));
}

// Opens that succeeded, and closes: every handle a call made must be gone when it returns.
int SucceededOpens(const std::string& trace) {
  int n = 0;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    if (line.compare(0, 5, "open ") == 0 && line.find(" -> 0") != std::string::npos) ++n;
    at = end + 1;
  }
  return n;
}

struct OpenCase {
  const char* name;
  bool bayrunner, fullRights, driver;
  DWORD rewrite;      // what a write through OpenDeviceByName's handle gives; 2: no handle
  int driverOpens;    // opens of the driver seen in the trace
  bool transport;     // CreateNtScsiForName makes one that answers INQUIRY
  bool diskRefuses = false;
};

const OpenCase kOpenCases[] = {
    {"MainFullRights", false, true, true, 0, 0, true},
    {"MainRestricted", false, false, true, ERROR_ACCESS_DENIED, 0, false},
    {"BayrunnerFullRights", true, true, true, 0, 0, true},
    {"BayrunnerRestrictedWithDriver", true, false, true, 0, 2, true},
    {"BayrunnerRestrictedNoDriver", true, false, false, ERROR_ACCESS_DENIED, 2, false},
    // With full rights Bayrunner stops at the read/write open; the main program falls back to reading.
    {"MainFullRightsDiskRefusesWriting", false, true, true, ERROR_ACCESS_DENIED, 0, false, true},
    {"BayrunnerFullRightsDiskRefusesWriting", true, true, true, ERROR_FILE_NOT_FOUND, 0, false, true},
};

class DeviceOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(DeviceOpenTest, OpenAndTransportFollowProfileAndRights) {
  const OpenCase& c = GetParam();
  SelectProgramProfile(c.bayrunner ? kBayrunnerProfile : kMirrorvaleProfile);
  benchfiles::UseBench(RightsBench(c.fullRights, c.driver, c.diskRefuses));
  ASSERT_EQ(c.fullRights, IsAdminMode());
  ASSERT_TRUE(OsDeviceEmulatorActive());

  HANDLE h = OpenDeviceByName("PhysicalDrive1");
  if (c.rewrite == ERROR_FILE_NOT_FOUND) {
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
  } else {
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(c.rewrite, RewriteFirstSector(h));
    OsCloseHandle(h);
  }

  std::unique_ptr<clScsi> scsi(CreateNtScsiForName("PhysicalDrive1"));
  ASSERT_EQ(c.transport, scsi != nullptr);
  if (scsi) {
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 36, 0};
    uint8_t reply[36] = {};
    uint32_t length = sizeof reply;
    ASSERT_TRUE(scsi->ExecuteIn(inquiry, 6, reply, &length));
    EXPECT_EQ(0, memcmp(reply + 8, "ACME", 4));
  }
  scsi.reset();
  const std::string trace = Trace();
  EXPECT_EQ(c.driverOpens, CountLines(trace, "open \\\\.\\ZOREDEDI rw"));
  if (c.driver && c.driverOpens) {
    EXPECT_EQ(c.driverOpens, CountLines(trace, "open-driver \\DosDevices\\PHYSICALDRIVE1 -> 0")) << trace;
  }
  // The transport's handle, the driver's own when it came from there, is closed with the object.
  EXPECT_EQ(SucceededOpens(trace), CountLines(trace, "close ")) << trace;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

TEST(DeviceOpenDriverTest, RequestNamesTheDeviceUpperCasedAndFailuresCloseTheDriver) {
  SelectProgramProfile(kBayrunnerProfile);
  benchfiles::UseBench(RightsBench(false, true));
  ASSERT_TRUE(OsDeviceEmulatorActive());

  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenThroughDeviceOpenDriver(nullptr));
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenThroughDeviceOpenDriver(""));
  EXPECT_EQ(0, CountLines(Trace(), "ZOREDEDI"));

  // A drive letter reaches the volume; a lower-case name goes out upper-cased.
  HANDLE volume = OpenThroughDeviceOpenDriver("e:");
  ASSERT_NE(INVALID_HANDLE_VALUE, volume);
  uint64_t offset = 1, length = 1;
  EXPECT_EQ(0, GetPartitionInfo(volume, &offset, &length));
  EXPECT_EQ(512u * 1024, offset);
  EXPECT_EQ(1024u * 1024, length);
  EXPECT_EQ(0u, RewriteFirstSector(volume));
  OsCloseHandle(volume);
  EXPECT_EQ(1, CountLines(Trace(), "open-driver \\DosDevices\\E: -> 0"));

  SetLastError(0xdeadbeef);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenThroughDeviceOpenDriver("PhysicalDrive9"));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  const std::string trace = Trace();
  EXPECT_EQ(1, CountLines(trace, "open-driver \\DosDevices\\PHYSICALDRIVE9 -> 2"));
  EXPECT_EQ(SucceededOpens(trace), CountLines(trace, "close ")) << trace;
}

TEST(DeviceOpenDriverTest, ReadOnlyOpenTriesTheDriverOnlyUnderBayrunnersProfile) {
  benchfiles::UseBench(RightsBench(false, true));
  ASSERT_FALSE(IsAdminMode());
  struct Row {
    const ProgramProfile* profile;
    int driverOpens;
  } rows[] = {{&kBayrunnerProfile, 1}, {&kMirrorvaleProfile, 0}};
  for (const Row& r : rows) {
    SelectProgramProfile(*r.profile);
    const int before = CountLines(Trace(), "open \\\\.\\ZOREDEDI rw");
    HANDLE h = OpenDeviceReadOnly("PhysicalDrive1");
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    OsCloseHandle(h);
    EXPECT_EQ(r.driverOpens, CountLines(Trace(), "open \\\\.\\ZOREDEDI rw") - before);
  }
  SelectProgramProfile(kMirrorvaleProfile);
}

TEST(DiskBusClassTest, StorageBusTypesMapToClasses) {
  struct Row {
    uint32_t busType;
    DiskBusClass expected;
  } rows[] = {
      {0, kBusClassUnknown}, {1, kBusClassScsi}, {9, kBusClassScsi}, {10, kBusClassScsi}, {2, kBusClassAta},
      {3, kBusClassAta},     {11, kBusClassAta}, {7, kBusClassUsb},  {8, kBusClassRaid},  {4, kBusClass1394},
      {5, kBusClassUnknown}, {6, kBusClassUnknown}, {12, kBusClassUnknown}, {17, kBusClassUnknown},
      {0xFFFFFFFF, kBusClassUnknown},
  };
  for (const Row& r : rows) EXPECT_EQ(r.expected, BusClassOfBusType(r.busType)) << r.busType;
}

// The registry's lists on the standard bench, then torn down as Bayrunner does at exit.
TEST(DeviceRegistryTeardownTest, ClassesLettersCountsAndTeardown) {
  SelectProgramProfile(kBayrunnerProfile);
  benchfiles::UseBench(StandardBench("[cdrom dvd]\nimage = " + FixtureFolder() + "system.img\n"
                                     "[volume dvdvol]\ndisk = dvd\nletter = R\n"));
  clDeviceList* letters = CreateDriveLetterList();
  clDeviceList* disks = CreateDiskList();
  ASSERT_TRUE(RegisterDeviceList(letters));
  ASSERT_TRUE(RegisterDeviceList(disks));
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TeardownTestWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"TeardownTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(window);
  FillDeviceLists(window);  // registers the shell's change notification too

  EXPECT_EQ(0, CountListMembers(nullptr));
  for (clDeviceList* list : {letters, disks}) {
    int walked = 0;
    for (clDevice* d = FirstDevice(list); d; d = NextDevice(d)) ++walked;
    EXPECT_GE(walked, 3);
    EXPECT_EQ(walked, CountListMembers(list));
  }

  EXPECT_EQ(kBusClassAta, GetDiskBusClass(static_cast<clDisk*>(FindDeviceByNumber(disks, 0))));
  EXPECT_EQ(kBusClassUsb, GetDiskBusClass(static_cast<clDisk*>(FindDeviceByNumber(disks, 1))));
  EXPECT_EQ(kBusClassUnknown, GetDiskBusClass(nullptr));

  struct LetterRow {
    uint8_t letter;
    int disk;  // device number, -1 for none
  } letterRows[] = {{'C', 0}, {'E', 1}, {'R', -1}, {'Q', -1}, {0, -1}};
  for (const LetterRow& r : letterRows) {
    clDisk* d = DiskOfDriveLetter(r.letter);
    EXPECT_EQ(r.disk, d ? d->GetDeviceNumber() : -1) << r.letter;
  }

  // Locking: the second handle of a locked volume is refused.
  HANDLE first = OpenDriveLetter('E'), second = OpenDriveLetter('E');
  ASSERT_NE(INVALID_HANDLE_VALUE, first);
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  EXPECT_EQ(0, LockVolume(first));
  EXPECT_EQ(ERROR_ACCESS_DENIED, LockVolume(second));
  OsCloseHandle(first);
  OsCloseHandle(second);

  EXPECT_FALSE(DeregisterShellNotify(0));
  const int registered = CountLines(Trace(), "notify register");
  ASSERT_GT(registered, 0);
  TearDownDeviceRegistry();
  const std::string trace = Trace();
  EXPECT_EQ(registered, CountLines(trace, "notify unregister -> 0")) << trace;
  EXPECT_EQ(1, CountLines(trace, "shell register"));
  EXPECT_EQ(1, CountLines(trace, "shell deregister 1 -> 1")) << trace;
  EXPECT_EQ(0, CountRegisteredLists());
  EXPECT_EQ(nullptr, GetDeviceList(kDeviceListDisks));
  // The table can be built again after a teardown, and a second teardown finds nothing to do.
  ASSERT_TRUE(RegisterDeviceList(CreateDiskList()));
  EXPECT_EQ(1, CountRegisteredLists());
  TearDownDeviceRegistry();
  TearDownDeviceRegistry();
  EXPECT_EQ(registered, CountLines(Trace(), "notify unregister"));
  DestroyWindow(window);
  SelectProgramProfile(kMirrorvaleProfile);
}

TEST(CreateDirectoryTreeTest, MakesEveryLevelAndReportsWhatIsThere) {
  const std::string base = benchfiles::TestFolder();
  std::wstring root(base.begin(), base.end());
  const std::wstring deep = root + L"tree\\\x4e2d\x6587\\level three";
  // A rerun in the same folder starts without the tree.
  RemoveDirectoryW(deep.c_str());
  RemoveDirectoryW((root + L"tree\\\x4e2d\x6587").c_str());
  RemoveDirectoryW((root + L"tree").c_str());
  EXPECT_EQ(ERROR_SUCCESS, CreateDirectoryTreeW(nullptr, deep.c_str(), nullptr));
  const DWORD attributes = GetFileAttributesW(deep.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, CreateDirectoryTreeW(nullptr, deep.c_str(), nullptr));
  const std::wstring file = root + L"plain.txt";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  EXPECT_NE(ERROR_SUCCESS, CreateDirectoryTreeW(nullptr, (file + L"\\below").c_str(), nullptr));
}

}  // namespace
