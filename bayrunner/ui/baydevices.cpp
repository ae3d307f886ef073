// The device lists and the 100 ms poll timer; drive letters are mapped to the bays of the dock.
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "bayrunner/ui/bayui.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/usbtopology.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"

using namespace fw;

bool g_uiReady = false, g_deviceMessages = false;

namespace {

// Created disabled by CreateDeviceLists; DestroyPollTimer deletes it and sets it back to null, and
// the other functions here check it for null before use.
TTimer* g_timer = nullptr;
// Set only after all three lists are registered, so AnswerInstanceQuery answers 0 until then.
bool g_listsCreated = false;

// Gives -1 when the drive cannot be opened; otherwise it passes on whatever GetDiskNumberOfHandle
// returns, and the handle is closed either way.
int DiskNumberOfLetter(uint8_t letter) {
  HANDLE h = OpenDriveLetter(letter);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int number = GetDiskNumberOfHandle(h);
  OsCloseHandle(h);
  return number;
}

// Linear search over the kBayCount entries; -1 for a negative number or a disk that no bay holds.
int BayOfDeviceNumber(int number) {
  if (number < 0) return -1;
  for (int b = 0; b < kBayCount; ++b)
    if (BayTable()[b].deviceNumber == number) return b;
  return -1;
}

// For letter 'E' the root built is "E:\". Only removable and fixed drives are mapped, and a drive
// whose disk is in no bay is ignored.
void MapDriveToBay(clDevice* device) {
  auto* drive = static_cast<clWinDrive*>(device);
  const wchar_t root[4] = {wchar_t(drive->DriveLetter), L':', L'\\', 0};
  const UINT type = GetDriveTypeW(root);
  if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) return;
  const int bay = BayOfDeviceNumber(DiskNumberOfLetter(drive->DriveLetter));
  if (bay >= 0) OnBayDriveArrived(bay, wchar_t(drive->DriveLetter));
}

// Added and changed devices are marked settled so that later ticks do not handle them again. A
// removed drive's bay is told about it before the device leaves its list.
void OnDeviceStateChange(clDevice* device) {
  switch (device->State) {
    case kDeviceAdded:
      if (device->Kind == kDeviceListDriveLetters) MapDriveToBay(device);
      device->State = kDeviceSettled;
      break;
    case kDeviceChanged:
      device->State = kDeviceSettled;
      break;
    case kDeviceRemoved:
      // The bay table keeps the device number of a disk that went, so the instance query still
      // answers for this dock.
      if (device->Kind == kDeviceListDriveLetters) OnBayDriveGone(wchar_t(static_cast<clWinDrive*>(device)->DriveLetter));
      RemoveDevice(device);
      break;
  }
}

// The handler is unbound during the work so that a nested timer message cannot re-enter it. It is
// bound again only if g_timer still exists after the calls.
void OnPollTimer(void*, TObject*) {
  g_timer->OnTimer.Unbind();
  RunDeviceTick();
  RefreshProgress();
  UpdateCopyReportView();
  if (g_timer) g_timer->OnTimer.Bind(OnPollTimer);
}

}  // namespace

// Returns false at the first list that cannot be created or registered, leaving g_listsCreated
// false and no timer. The timer is created disabled at 100 ms; StartPollTimer binds it and starts
// it.
bool CreateDeviceLists(HWND window) {
  ClearBayTable();
  ResetBayDisks();
  clDeviceList* letters = CreateDriveLetterList();
  clDeviceList* disks = CreateDiskList();
  clDeviceList* usb = CreateUsbList();
  if (!letters || !RegisterDeviceList(letters) || !disks || !RegisterDeviceList(disks) || !usb ||
      !RegisterDeviceList(usb))
    return false;
  g_listsCreated = true;
  g_timer = new TTimer(MainForm());
  g_timer->SetEnabled(false);
  g_timer->SetInterval(100);
  FillDeviceLists(window);
  return true;
}

void StartPollTimer() {
  if (!g_timer) return;
  g_timer->OnTimer.Bind(OnPollTimer);
  g_timer->SetEnabled(true);
}

void DestroyPollTimer() {
  if (!g_timer) return;
  g_timer->SetEnabled(false);
  g_timer->OnTimer.Unbind();
  delete g_timer;
  g_timer = nullptr;
}

void RunDeviceTick() { DeviceListsTick(OnDeviceStateChange); }

// On suspend the timer stops before pending messages run. On resume they run first, then polling
// restarts. Every message still goes to HandleDeviceMessage.
void HandlePowerMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_POWERBROADCAST && g_timer) {
    if (wParam == PBT_APMSUSPEND) {
      g_timer->SetEnabled(false);
      Application->ProcessMessages();
    } else if (wParam == PBT_APMRESUMESUSPEND) {
      Application->ProcessMessages();
      g_timer->SetEnabled(true);
    }
  }
  HandleDeviceMessage(message, wParam, lParam);
}

// Bit 0 is A. For example, drives D and F on the disk give 0x28. Removed drives are skipped, and a
// disk with no device number gives 0.
uint32_t GetDiskDriveLetterMask(clDevice* disk) {
  const int number = disk->GetDeviceNumber();
  uint32_t mask = 0;
  if (number < 0) return 0;
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDriveLetters)); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved) continue;
    const uint8_t letter = static_cast<clWinDrive*>(d)->DriveLetter;
    if (letter >= 'A' && letter <= 'Z' && DiskNumberOfLetter(letter) == number) mask |= 1u << (letter - 'A');
  }
  return mask;
}

// 0 until the device lists exist (the table starts zero-filled), then bay 0's device number.
LRESULT AnswerInstanceQuery() { return g_listsCreated ? BayTable()[0].deviceNumber : 0; }

void MapAllDrivesToBays() {
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDriveLetters)); d; d = NextDevice(d))
    if (d->State != kDeviceRemoved) MapDriveToBay(d);
}

void ResetBayDisks() { ClearBayTable(); }
