// Opening devices by name through the device seam.
#include "lib/devices/deviceregistry.h"

#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "lib/base/textutil.h"
#include "lib/os/osentries.h"

namespace {
const size_t kPathBytes = 1024;
}

HANDLE OpenDevicePath(const char* name, bool readOnly) {
  if (!name)
    return INVALID_HANDLE_VALUE;
  char* path = GetScratchBuffer(kPathBytes);
  if (!path) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // A path cut short could name another device: too long is a failure.
  int n = snprintf(path, kPathBytes, "\\\\.\\%s", name);
  if (n < 0 || static_cast<size_t>(n) >= kPathBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = readOnly ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return OsCreateFileA(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenDevicePathW(const wchar_t* name, bool readOnly) {
  if (!name)
    return INVALID_HANDLE_VALUE;
  wchar_t* path = GetWideScratchBuffer(kPathBytes);
  if (!path) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (wcslen(name) + 4 >= kPathBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  wcscpy(path, L"\\\\.\\");
  wcscat(path, name);
  DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  DWORD share = readOnly ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return OsCreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE OpenDeviceByName(const char* name) {
  if (!name)
    return INVALID_HANDLE_VALUE;
  HANDLE h = OpenDevicePath(name, false);
  if (h == INVALID_HANDLE_VALUE)
    h = OpenDevicePath(name, true);
  return h;
}

bool CanOpenDevicePath(const char* name) {
  for (bool readOnly : {false, true}) {
    HANDLE h = OpenDevicePath(name, readOnly);
    if (h != INVALID_HANDLE_VALUE) {
      OsCloseHandle(h);
      return true;
    }
  }
  // A device that exists but refuses us is still a device.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

HANDLE OpenDriveLetter(uint8_t letter) {
  char name[3] = {static_cast<char>(letter), ':', '\0'};
  return OpenDeviceByName(name);
}

HANDLE OpenDevice(clDevice* device) {
  if (!device)
    return INVALID_HANDLE_VALUE;
  switch (device->Kind) {
    case kDeviceListDriveLetters:
      return OpenDriveLetter(static_cast<clWinDrive*>(device)->DriveLetter);
    case kDeviceListDisks:
    case kDeviceListOptical:
      return OpenDeviceByName(device->GetDevicePath());
    default:
      return INVALID_HANDLE_VALUE;
  }
}
