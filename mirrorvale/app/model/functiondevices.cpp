/*
 * Starts the device registry for the program and feeds its changes into the program's drive and
 * disk lists. Window messages go to the registry; PollDeviceLists later takes the queued changes
 * and calls OnDeviceListEvent for each, which binds or unbinds drive letters, adds or drops disks
 * and docks, and then lets the registry remove a gone device. A counted hold and a polling flag
 * keep a poll from running inside held work or inside itself. The rest maps disks, letters and
 * volumes onto each other and formats letter masks and sizes.
 */
#include "mirrorvale/app/model/functiondevices.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "lib/base/heapblock.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/usbtopology.h"
#include "lib/devices/w98disk.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/ramcacheskip.h"

namespace {

// Takes ownership of the list: a null list fails, and one the registry refuses is deleted here.
bool RegisterList(clDeviceList* list) {
  if (!list)
    return false;
  if (RegisterDeviceList(list))
    return true;
  delete list;
  return false;
}

clDisk* DiskOfLetter(uint8_t letter) {
  return FindDiskOfDriveLetter(letter);
}

// g_holds counts nested holds; g_polling is set for a poll's length, because OnDeviceListEvent
// pumps messages and one of them could otherwise start a second poll inside the first.
int g_holds = 0;
bool g_polling = false;

}  // namespace

// Stops at the first failure, leaving lists created before it in place. A system drive letter of 0
// leaves SystemDiskDevice null.
bool InitDeviceLists(HWND window) {
  if (!CreateFunDriveList())
    return false;
  if (!CreateFunDiskList())
    return false;
  if (!RegisterList(CreateDriveLetterList()) || !RegisterList(CreateDiskList()) || !RegisterList(CreateUsbList()) ||
      !RegisterList(CreateVolumeList()))
    return false;
  FillDeviceLists(window);
  uint8_t system = static_cast<uint8_t>(GetSystemDriveLetter());
  SystemDiskDevice = system ? DiskOfLetter(system) : nullptr;
  RamCacheSkipOff();
  return true;
}

void RouteDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam) { HandleDeviceMessage(message, wParam, lParam); }

void PollDeviceLists() {
  if (g_holds > 0 || g_polling)
    return;
  g_polling = true;
  DeviceListsTick(OnDeviceListEvent);
  g_polling = false;
}

void HoldDeviceChanges() { ++g_holds; }
// An unmatched release stays at 0 instead of going negative, so later holds still count.
void ReleaseDeviceChanges() {
  if (g_holds > 0)
    --g_holds;
}
clDeviceChangeHold::clDeviceChangeHold() { HoldDeviceChanges(); }
clDeviceChangeHold::~clDeviceChangeHold() { ReleaseDeviceChanges(); }
bool DeviceChangesHeld() { return g_holds > 0; }
bool DevicePollRunning() { return g_polling; }
bool DeviceChangesWaiting() { return DeviceListChangesWaiting(); }

// Selection view messages are processed before each change. Added letters and disks are bound or
// added, then settled; other added kinds are only settled. On removal every reference is dropped
// first, SystemDiskDevice included, and RemoveDevice runs last, after all steps that still read
// the device.
void OnDeviceListEvent(clDevice* device) {
  if (!device)
    return;
  SelectionView().ProcessMessages();
  switch (device->State) {
    case kDeviceAdded:
      if (device->Kind == kDeviceListDriveLetters) {
        BindVolumeToFunDrive(device);
        SelectionView().VolumesChanged();
      } else if (device->Kind == kDeviceListDisks) {
        AddFunDisk(device);
      }
      device->State = kDeviceSettled;
      break;
    case kDeviceChanged:
      device->State = kDeviceSettled;
      break;
    case kDeviceRemoved:
      if (device->Kind == kDeviceListDriveLetters) {
        UnbindVolumeFromFunDrive(device);
        SelectionView().VolumesChanged();
      } else if (device->Kind == kDeviceListDisks) {
        if (device == SystemDiskDevice)
          SystemDiskDevice = nullptr;
        OnFunDiskRemoved(device);
      } else if (device->Kind == kDeviceListUsb) {
        OnDockDeviceRemoved(device);
      }
      RemoveDevice(device);
      break;
    default:
      break;
  }
}

// One bit per letter, A at bit 0: a disk holding C: and E: gives bits 2 and 4, 0x14. Removed
// letters and letters outside A to Z are skipped.
uint32_t DriveLettersOfDisk(clDevice* disk) {
  uint32_t mask = 0;
  if (!disk)
    return mask;
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDriveLetters)); d; d = NextDevice(d)) {
    uint8_t letter = static_cast<clWinDrive*>(d)->DriveLetter;
    if (d->State == kDeviceRemoved || letter < 'A' || letter > 'Z')
      continue;
    if (DiskOfLetter(letter) == disk)
      mask |= 1u << (letter - 'A');
  }
  return mask;
}

// The mask 0x14 gives "C:, E:".
std::string DriveLettersText(uint32_t mask) {
  std::string text;
  for (int bit = 0; bit < 26; ++bit) {
    if (!(mask & (1u << bit)))
      continue;
    char letter[8];
    snprintf(letter, sizeof letter, "%c:", 'A' + bit);
    if (!text.empty())
      text += ", ";
    text += letter;
  }
  return text;
}

// Under 1024 bytes the exact count is printed; _snprintf gets one byte less and is terminated by
// hand. Larger sizes are divided by 1024 per unit and rounded to whole numbers: 2000 bytes give
// "2K", 500107862016 give "466G". The unit stops at T, so larger values print as more terabytes.
std::string FormatSizeText(uint64_t bytes) {
  char text[64];
  if (bytes == 0)
    return "0 Byte";
  if (bytes < 1024) {
    _snprintf(text, sizeof text - 1, "%I64u Bytes", static_cast<unsigned long long>(bytes));
    text[sizeof text - 1] = 0;
    return text;
  }
  // Single precision, as the figures have always been shown.
  float value = static_cast<float>(bytes) / 1024.0f;
  static const char kUnits[] = "KMGT";
  int unit = 0;
  while (unit < 3 && value >= 1024.0f) {
    value /= 1024.0f;
    ++unit;
  }
  snprintf(text, sizeof text, "%.f%c", static_cast<double>(value), kUnits[unit]);
  return text;
}

// The handle is closed at the inner block's end, before anything is written back; on any error the
// outputs are left as they were.
int GetLetterExtent(clDevice* letter, int* diskNumber, uint64_t* offset, uint64_t* length) {
  if (!letter || letter->Kind != kDeviceListDriveLetters)
    return ERROR_INVALID_PARAMETER;
  int disk = -1;
  int64_t start = 0, size = 0;
  int error = 0;
  {
    zerk::FileHandle h(OpenDriveLetter(static_cast<clWinDrive*>(letter)->DriveLetter));
    if (!h)
      return static_cast<int>(LastErrorOr2());
    error = GetVolumeDiskExtent(h.Get(), &disk, &start, &size);
  }
  if (error)
    return error;
  *diskNumber = disk;
  *offset = static_cast<uint64_t>(start);
  *length = static_cast<uint64_t>(size);
  return 0;
}

// Returns the first letter whose disk number, offset and length all match; letters whose extent
// cannot be read are skipped.
clDevice* FindDriveLetterByExtent(int diskNumber, uint64_t offset, uint64_t length) {
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListDriveLetters)); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved)
      continue;
    int disk = -1;
    uint64_t o = 0, l = 0;
    if (GetLetterExtent(d, &disk, &o, &l) == 0 && disk == diskNumber && o == offset && l == length)
      return d;
  }
  return nullptr;
}

clDevice* FindVolumeByExtent(int diskNumber, uint64_t offset, uint64_t length) {
  for (clDevice* d = FirstDevice(GetDeviceList(kDeviceListVolumes)); d; d = NextDevice(d)) {
    if (d->State == kDeviceRemoved || !d->GetDevicePath())
      continue;
    // The registry's opener puts "\\.\" in front of the stored path itself.
    zerk::FileHandle h(OpenDevicePath(d->GetDevicePath(), true));
    if (!h)
      continue;
    int disk = -1;
    int64_t o = 0, l = 0;
    int error = GetVolumeDiskExtent(h.Get(), &disk, &o, &l);
    if (!error && disk == diskNumber && static_cast<uint64_t>(o) == offset && static_cast<uint64_t>(l) == length)
      return d;
  }
  return nullptr;
}

// A null volume or device path gives the prefix alone.
std::wstring VolumeDevicePath(clDevice* volume) {
  std::wstring path = L"\\\\.\\";
  const char* device = volume ? volume->GetDevicePath() : nullptr;
  for (const char* p = device; p && *p; ++p)
    path += static_cast<wchar_t>(towupper(static_cast<unsigned char>(*p)));
  return path;
}

// Reads the device node's driver property; the copy stops at the first terminator within the
// returned size, and any failure gives an empty string.
std::string DriverKeyOfDevice(clDevice* device) {
  if (!device)
    return std::string();
  uint32_t size = 0;
  zerk::HeapBlock<char> value(static_cast<char*>(CmGetDevNodePropertyA(device->DevInst, CM_DRP_DRIVER, REG_SZ, &size)));
  if (!value)
    return std::string();
  return std::string(value.get(), strnlen(value.get(), size));
}
