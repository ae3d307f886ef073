// The device registry on the emulator: fills, lookups, window messages and the deferred refresh.
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "devicebench.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/os/osentries.h"

using namespace devicebench;

namespace {

LRESULT CALLBACK DeviceWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HandleDeviceMessage(message, wParam, lParam);
  return message == WM_DEVICECHANGE ? TRUE : DefWindowProcW(window, message, wParam, lParam);
}

class RegistryTest : public ::testing::Test {
 protected:
  clDeviceList* letters = nullptr;
  clDeviceList* disks = nullptr;
  clDeviceList* volumes = nullptr;
  HWND window = nullptr;

  void Start(const std::string& bench, bool withWindow = true) {
    benchfiles::UseBench(bench);
    if (withWindow) {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = DeviceWindow;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"DeviceTestWindow";
      RegisterClassW(&wc);
      window = CreateWindowW(L"DeviceTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
      ASSERT_TRUE(window);
    }
    letters = CreateDriveLetterList();
    disks = CreateDiskList();
    volumes = CreateVolumeList();
    ASSERT_TRUE(RegisterDeviceList(letters));
    ASSERT_TRUE(RegisterDeviceList(disks));
    ASSERT_TRUE(RegisterDeviceList(volumes));
    ASSERT_TRUE(OsDeviceEmulatorActive());
    FillDeviceLists(window);
  }

  void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  static std::vector<std::string> Paths(clDeviceList* list) {
    std::vector<std::string> out;
    for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
      out.push_back(d->DevicePath ? d->DevicePath : "(none)");
    return out;
  }

  static int Count(clDeviceList* list) {
    int n = 0;
    for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
      ++n;
    return n;
  }
};

TEST_F(RegistryTest, FillListsHoldExactlyTheBench) {
  Start(StandardBench());
  std::string letterText;
  for (clDevice* d = FirstDevice(letters); d; d = NextDevice(d)) {
    letterText += static_cast<char>(static_cast<clWinDrive*>(d)->DriveLetter);
    EXPECT_EQ(d->State, kDeviceAdded);
  }
  EXPECT_EQ(letterText, "CEF");
  EXPECT_EQ(GetRegistrySystemDriveLetter(), 'C');

  // The not-started disk is not listed; paths are upper case without "\\?\".
  EXPECT_EQ(Paths(disks), (std::vector<std::string>{
                              "SCSI#DISK&VEN_ATA&PROD_SYSTEM_DISK&REV_1.00#EMU0&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
                              "USBSTOR#DISK&VEN_ACME&PROD_MBR_NINE&REV_1.00#M9&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}",
                              "USBSTOR#DISK&VEN_ACME&PROD_GPT_NINE&REV_1.00#G9&0#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}"}));
  EXPECT_EQ(Paths(volumes), (std::vector<std::string>{
                                "STORAGE#VOLUME#C#{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}",
                                "STORAGE#VOLUME#DATA#{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}",
                                "STORAGE#VOLUME#SPAN#{53F5630D-B6BF-11D0-94F2-00A0C91EFB8B}"}));
  int numbers[3];
  int i = 0;
  for (clDevice* d = FirstDevice(disks); d; d = NextDevice(d))
    numbers[i++] = d->GetDeviceNumber();
  EXPECT_EQ(numbers[0], 0);
  EXPECT_EQ(numbers[1], 1);
  EXPECT_EQ(numbers[2], 2);

  clDevice* mbr = FindDeviceByNumber(disks, 1);
  ASSERT_TRUE(mbr);
  mbr->GetDisplayName();
  ASSERT_TRUE(mbr->DisplayName);
  EXPECT_STREQ(mbr->DisplayName, "ACME MBR NINE USB Device");
  EXPECT_EQ(FindDiskOfDriveLetter('E'), mbr);
  EXPECT_EQ(FindDiskOfDriveLetter('C'), FindDeviceByNumber(disks, 0));
  EXPECT_EQ(FindDiskOfDriveLetter('Q'), nullptr);
  // F: spans two disks: its device-number query is refused and the first extent's disk answers.
  EXPECT_EQ(FindDiskOfDriveLetter('F'), mbr);

  // A second fill adds nothing.
  FillDeviceLists(window);
  EXPECT_EQ(Count(disks), 3);
  EXPECT_EQ(Count(volumes), 3);
  EXPECT_EQ(Count(letters), 3);
}

TEST_F(RegistryTest, LookupsByPathAndInstance) {
  Start(StandardBench());
  clDevice* gpt = FindDeviceByNumber(disks, 2);
  ASSERT_TRUE(gpt);
  std::string path = gpt->DevicePath;
  struct Case {
    std::string query;
    bool found;
  } cases[] = {
      {"\\\\?\\" + path, true},
      {"\\\\.\\" + path, true},
      {"\\\\?\\usbstor#disk&ven_acme&prod_gpt_nine&rev_1.00#g9&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", true},
      {path, false},  // without the prefix
      {"\\\\?\\", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindAnyDeviceByPrefixedPath(c.query.c_str()) == gpt, c.found) << c.query;
  std::wstring wide(L"\\\\?\\");
  for (char ch : path)
    wide.push_back(static_cast<wchar_t>(ch));
  EXPECT_EQ(FindAnyDeviceByPrefixedPathW(wide.c_str()), gpt);
  EXPECT_EQ(FindAnyDeviceByDevInst(gpt->DevInst), gpt);
  EXPECT_EQ(FindAnyDeviceByDevInst(0), nullptr);
  EXPECT_EQ(FindDeviceByNumber(disks, -1), nullptr);
  EXPECT_EQ(FindDriveByLetter(letters, 'E')->Kind, kDeviceListDriveLetters);

  // State 4 hides a member from every lookup while it stays listed.
  gpt->State = kDeviceRemoved;
  EXPECT_EQ(FindAnyDeviceByPath(path.c_str()), nullptr);
  EXPECT_EQ(FindAnyDeviceByDevInst(gpt->DevInst), nullptr);
  EXPECT_EQ(FindDeviceByNumber(disks, 2), nullptr);
  EXPECT_EQ(Count(disks), 3);
  RemoveDevice(gpt);
  EXPECT_EQ(Count(disks), 2);
}

TEST_F(RegistryTest, ArrivalEntersOnTheEleventhTickAndASecondRestartsTheCount) {
  Start(StandardBench("[disk late]\nimage = " + FixtureFolder() + "system.img\npresent = no\ndevice-number = 4\n"));
  EXPECT_EQ(Count(disks), 3);
  ASSERT_EQ(EmuControl("plug late"), 0);
  int calls = 0;
  static int* callCount;
  callCount = &calls;
  auto callback = [](clDevice*) { ++*callCount; };
  for (int tick = 1; tick <= 10; ++tick) {
    DeviceListsTick(callback);
    EXPECT_EQ(Count(disks), 3) << "tick " << tick;
  }
  EXPECT_EQ(calls, 0);  // no callback while a refresh is pending
  DeviceListsTick(callback);
  EXPECT_EQ(Count(disks), 4);
  EXPECT_EQ(FindDeviceByNumber(disks, 4)->State, kDeviceAdded);
  DeviceListsTick(callback);
  EXPECT_EQ(calls, Count(letters) + Count(disks) + Count(volumes));

  // A second arrival during the wait restarts the count.
  ASSERT_EQ(EmuControl("unplug late"), 0);
  ASSERT_EQ(EmuControl("plug late"), 0);
  clDevice* old = nullptr;
  for (clDevice* d = FirstDevice(disks); d; d = NextDevice(d))
    if (d->State == kDeviceRemoved)
      old = d;
  ASSERT_TRUE(old);
  RemoveDevice(old);
  for (int tick = 1; tick <= 5; ++tick)
    DeviceListsTick(nullptr);
  ASSERT_EQ(EmuControl("devnodes-changed"), 0);
  for (int tick = 1; tick <= 10; ++tick) {
    DeviceListsTick(nullptr);
    EXPECT_EQ(Count(disks), 3) << "tick " << tick;
  }
  DeviceListsTick(nullptr);
  EXPECT_EQ(Count(disks), 4);
}

TEST_F(RegistryTest, RemovalWithAWideNameSetsStateFour) {
  Start(StandardBench());
  clDevice* mbr = FindDeviceByNumber(disks, 1);
  ASSERT_TRUE(mbr);
  ASSERT_EQ(EmuControl("unplug mbr9 wide"), 0);
  EXPECT_EQ(mbr->State, kDeviceRemoved);
  EXPECT_EQ(FindDeviceByNumber(disks, 1), nullptr);
  // Its volumes went with it, by their interface names and their letters.
  EXPECT_EQ(FindDriveByLetter(letters, 'E'), nullptr);
  EXPECT_EQ(FindDriveByLetter(letters, 'F'), nullptr);
  EXPECT_NE(FindDriveByLetter(letters, 'C'), nullptr);
  int removedVolumes = 0;
  for (clDevice* d = FirstDevice(volumes); d; d = NextDevice(d))
    removedVolumes += d->State == kDeviceRemoved;
  EXPECT_EQ(removedVolumes, 2);
}

TEST_F(RegistryTest, MediaChangeDropsTheDisplayName) {
  Start(StandardBench());
  struct Case {
    const char* command;
  } cases[] = {{"eject data"}, {"insert data"}};
  clDevice* e = FindDriveByLetter(letters, 'E');
  ASSERT_TRUE(e);
  for (const Case& c : cases) {
    e->State = kDeviceSettled;
    e->DropDisplayName();
    e->DisplayName = static_cast<char*>(malloc(8));
    strcpy(e->DisplayName, "cached");
    ASSERT_EQ(EmuControl(c.command), 0);
    EXPECT_EQ(e->State, kDeviceChanged) << c.command;
    EXPECT_EQ(e->DisplayName, nullptr) << c.command;
    // The shell's media message says the same through its item list.
    e->State = kDeviceSettled;
    PumpMessages();
    EXPECT_EQ(e->State, kDeviceChanged) << c.command;
  }
  // Other letters are untouched.
  EXPECT_EQ(FindDriveByLetter(letters, 'C')->State, kDeviceAdded);
}

TEST_F(RegistryTest, RefreshRetiresMembersWhoseDeviceNodeIsGone) {
  // No window: the removal broadcasts never reach the registry.
  Start(StandardBench(), false);
  clDevice* gpt = FindDeviceByNumber(disks, 2);
  ASSERT_TRUE(gpt);
  ASSERT_EQ(EmuControl("unplug gpt9"), 0);
  EXPECT_EQ(gpt->State, kDeviceAdded);
  RequestDeviceRefresh();
  for (int tick = 0; tick < 11; ++tick)
    DeviceListsTick(nullptr);
  EXPECT_EQ(gpt->State, kDeviceRemoved);
  EXPECT_EQ(FindDeviceByNumber(disks, 2), nullptr);
  EXPECT_NE(FindDeviceByNumber(disks, 1), nullptr);
}

TEST_F(RegistryTest, AnEleventhListIsRefused) {
  Start(StandardBench(), false);
  std::vector<clDeviceList*> extra;
  for (int i = 3; i < 10; ++i) {
    extra.push_back(new clDeviceList);
    EXPECT_TRUE(RegisterDeviceList(extra.back()));
  }
  clDeviceList eleventh;
  EXPECT_FALSE(RegisterDeviceList(&eleventh));
  EXPECT_FALSE(RegisterDeviceList(nullptr));
  EXPECT_EQ(GetDeviceList(kDeviceListDisks), disks);
}

TEST(BroadcastTest, DecodesEachKind) {
  DEV_BROADCAST_VOLUME volume = {sizeof volume, DBT_DEVTYP_VOLUME, 0, 0x10, 0};
  DEV_BROADCAST_VOLUME media = {sizeof media, DBT_DEVTYP_VOLUME, 0, 0x30, DBTF_MEDIA};
  struct {
    DEV_BROADCAST_DEVICEINTERFACE_A header;
    char more[16];
  } iface = {};
  iface.header.dbcc_size = sizeof iface;
  iface.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DEV_BROADCAST_DEVNODE node = {sizeof node, DBT_DEVTYP_DEVNODE, 0, 0x1234};
  DEV_BROADCAST_HDR port = {sizeof port, DBT_DEVTYP_PORT, 0};
  struct Case {
    const void* header;
    BroadcastCategory category;
    uintptr_t value;
  } cases[] = {
      {&volume, kBroadcastVolume, 0x10},
      {&media, kBroadcastMedia, 0x30},
      {&iface, kBroadcastInterface, reinterpret_cast<uintptr_t>(&iface) + 28},
      {&node, kBroadcastDevNode, 0x1234},
      {&port, kBroadcastNone, 0},
      {nullptr, kBroadcastNone, 0},
  };
  for (const Case& c : cases) {
    uintptr_t value = 99;
    EXPECT_EQ(DecodeDeviceBroadcast(c.header, &value), c.category);
    EXPECT_EQ(value, c.value);
  }
}

TEST(DevicePathTest, PrefixAndLongNames) {
  EXPECT_STREQ(SkipDevicePathPrefix("\\\\?\\ABC"), "ABC");
  EXPECT_STREQ(SkipDevicePathPrefix("\\\\.\\ABC"), "ABC");
  EXPECT_STREQ(SkipDevicePathPrefix("\\\\?\\"), "\\\\?\\");
  EXPECT_STREQ(SkipDevicePathPrefix("ABCDEF"), "ABCDEF");
  // A name that does not fit the path buffer fails instead of opening a cut-short path.
  std::string name(1020, 'A');
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(OpenDevicePath(name.c_str(), true), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  std::wstring wide(1021, L'A');
  SetLastError(0xDEADBEEF);
  EXPECT_EQ(OpenDevicePathW(wide.c_str(), true), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace
