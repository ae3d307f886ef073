// Opening devices by name through the device seam.
#include "lib/devices/deviceregistry.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "lib/base/programprofile.h"
#include "lib/base/textutil.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

namespace {
// Units in each path buffer: bytes for narrow paths, wide characters for wide paths and for the
// driver request.
const size_t kPathBytes = 1024;
}

const char kDeviceOpenDriverPath[] = "\\\\.\\ZOREDEDI";

// The path is built in the thread's scratch buffer and handed straight to OsCreateFileA before
// anything can reuse the buffer. Read-only opens share reading only; read/write opens share both
// reading and writing.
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
  // snprintf returns the full length it wanted, so an n of 1024 or more means the text was cut.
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
  // The four prefix characters and the terminator must fit: a 1019-character name fills all 1024
  // units exactly, and a 1020-character name is refused.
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

// Asks the device-open driver to open the name and, on success, returns the driver handle itself.
// The request sent is the wide kernel name built below.
HANDLE OpenThroughDeviceOpenDriver(const char* name) {
  if (!name || !*name)
    return INVALID_HANDLE_VALUE;
  const size_t length = strlen(name);
  // 13 is the 12 characters of "\DosDevices\" plus the terminator, e.g. a 1011-character name
  // fills all 1024 request units.
  if (length + 13 > kPathBytes) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  zerk::FileHandle driver(OsCreateFileA(kDeviceOpenDriverPath, GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!driver)
    return INVALID_HANDLE_VALUE;
  // "\DosDevices\" and the name upper-cased (ASCII only), with its terminating 0.
  wchar_t request[kPathBytes];
  const wchar_t prefix[] = L"\\DosDevices\\";
  wcscpy(request, prefix);
  size_t n = wcslen(prefix);
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    request[n++] = static_cast<wchar_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  request[n++] = 0;
  DWORD returned = 0;
  if (!OsDeviceIoControl(driver.Get(), kDeviceOpenDriverRequest, request, static_cast<DWORD>(n * sizeof(wchar_t)),
                         nullptr, 0, &returned, nullptr)) {
    // Close may overwrite the last error, so the request's error is saved and restored for the
    // caller.
    DWORD e = GetLastError();
    driver.Close();
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  // Detach keeps the handle open after the FileHandle goes out of scope.
  return driver.Detach();
}

// The driver is used only when the profile asks for it and the process lacks administrator rights.
bool DeviceOpensGoThroughDriver() {
  return CurrentProgramProfile().deviceOpen == DeviceOpenStrategy::DriverWhenRestricted && !IsAdminMode();
}

// The order is: the driver (when DeviceOpensGoThroughDriver), then read/write, then read-only. The
// read-only attempt happens only when the driver was tried or the profile is PlainOnly.
HANDLE OpenDeviceByName(const char* name) {
  if (!name)
    return INVALID_HANDLE_VALUE;
  const bool driverFirst = DeviceOpensGoThroughDriver();
  HANDLE h = driverFirst ? OpenThroughDeviceOpenDriver(name) : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE)
    h = OpenDevicePath(name, false);
  // With full rights Bayrunner's library stops at the read/write open; the main program's, and both
  // without rights, fall back to reading.
  if (h == INVALID_HANDLE_VALUE &&
      (driverFirst || CurrentProgramProfile().deviceOpen == DeviceOpenStrategy::PlainOnly))
    h = OpenDevicePath(name, true);
  return h;
}

// Like OpenDeviceByName, but the plain path never asks for write access.
HANDLE OpenDeviceReadOnly(const char* name) {
  if (!name)
    return INVALID_HANDLE_VALUE;
  HANDLE h = DeviceOpensGoThroughDriver() ? OpenThroughDeviceOpenDriver(name) : INVALID_HANDLE_VALUE;
  return h != INVALID_HANDLE_VALUE ? h : OpenDevicePath(name, true);
}

// Tries read/write first, then read-only; FileHandle closes any handle that opened at once.
bool CanOpenDevicePath(const char* name) {
  for (bool readOnly : {false, true}) {
    zerk::FileHandle h(OpenDevicePath(name, readOnly));
    if (h)
      return true;
  }
  // A device that exists but refuses us is still a device.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

// Builds "X:", which OpenDevicePath turns into "\\.\X:".
HANDLE OpenDriveLetter(uint8_t letter) {
  char name[3] = {static_cast<char>(letter), ':', '\0'};
  return OpenDeviceByName(name);
}

// Only drive letters, disks and optical drives can be opened. The cast relies on the drive-letter
// kind being set by clWinDrive's constructor.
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
