// SetupAPI enumeration of interface classes into device lists.
#include "lib/devices/deviceregistry.h"

#include <cstdlib>
#include <cstring>

#include "lib/base/heapblock.h"
#include "lib/base/textutil.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

const GUID kDiskInterfaceGuid = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kCdromInterfaceGuid = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
const GUID kVolumeInterfaceGuid = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Returns 0 or an error code. FillListFromInterface stops at ERROR_NO_MORE_ITEMS and skips any
// other error, so the two must stay distinct.
int GetDeviceInfoItem(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  memset(data, 0, sizeof *data);
  // The size of this build's record: the 32-bit value is refused by 64-bit Windows.
  data->cbSize = sizeof *data;
  return OsSetupDiEnumDeviceInfo(set, index, data) ? 0 : static_cast<int>(LastErrorOr2());
}

// Same contract as GetDeviceInfoItem. Here index counts the interfaces of classGuid within the
// set.
int GetDeviceInterfaceItem(HDEVINFO set, const GUID& classGuid, DWORD index, SP_DEVICE_INTERFACE_DATA* data) {
  memset(data, 0, sizeof *data);
  data->cbSize = sizeof *data;
  return OsSetupDiEnumDeviceInterfaces(set, nullptr, &classGuid, index, data) ? 0 : static_cast<int>(LastErrorOr2());
}

// Makes two calls. The first, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER and report
// the size needed; success or any other error counts as failure. On success the caller owns the
// block and *error is 0; on failure the result is null and *error holds the code.
SP_DEVICE_INTERFACE_DETAIL_DATA_A* GetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, int* error) {
  DWORD need = 0;
  if (OsSetupDiGetDeviceInterfaceDetailA(set, iface, nullptr, 0, &need, nullptr) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    *error = static_cast<int>(LastErrorOr2());
    return nullptr;
  }
  // One more zero character than asked for, so the path is terminated whatever the system wrote.
  zerk::HeapBlock<SP_DEVICE_INTERFACE_DETAIL_DATA_A> detail(
      static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(calloc(1, need + 1)));
  if (!detail) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // cbSize is the fixed record size, not need; the system checks it against the layout it expects.
  detail->cbSize = sizeof *detail;
  if (!OsSetupDiGetDeviceInterfaceDetailA(set, iface, detail.get(), need, nullptr, nullptr)) {
    *error = static_cast<int>(LastErrorOr2());
    return nullptr;
  }
  *error = 0;
  return detail.release();
}

// Strips "\\?\" or "\\.\" only when at least one character follows, e.g. "\\?\abc" becomes "abc"
// while "\\?\" alone comes back unchanged. FindAnyDeviceByPrefixedPath applies the same length
// rule.
const char* SkipDevicePathPrefix(const char* path) {
  if (path && strlen(path) >= 5 && path[0] == '\\' && path[1] == '\\' && (path[2] == '?' || path[2] == '.') && path[3] == '\\')
    return path + 4;
  return path;
}

char* GetDeviceInterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* iface, bool requireOpenable) {
  int error = 0;
  zerk::HeapBlock<SP_DEVICE_INTERFACE_DETAIL_DATA_A> detail(GetDeviceInterfaceDetail(set, iface, &error));
  if (!detail)
    return nullptr;
  zerk::HeapBlock<char> path(DuplicateTextA(SkipDevicePathPrefix(detail->DevicePath)));
  if (!path)
    return nullptr;
  // Stored paths are upper case, as clDevice::DevicePath documents; only ASCII a..z change.
  for (char* p = path.get(); *p; ++p)
    if (*p >= 'a' && *p <= 'z')
      *p = static_cast<char>(*p - 'a' + 'A');
  // With requireOpenable, an interface that neither opens nor answers access-denied yields no path
  // at all.
  if (requireOpenable && !CanOpenDevicePath(path.get()))
    return nullptr;
  return path.release();
}

// Each pass adds only new members. A node that is not started, or whose DevInst or path a usable
// member already has, is skipped, so repeated refreshes never duplicate members.
void FillListFromInterface(clDeviceList* list, const GUID& classGuid, DWORD flags, DeviceFactory factory) {
  if (!list)
    return;
  zerk::DeviceInfoSet set(OsSetupDiGetClassDevsA(&classGuid, nullptr, nullptr, flags));
  if (!set)
    return;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA info;
    int error = GetDeviceInfoItem(set.Get(), index, &info);
    // ERROR_NO_MORE_ITEMS ends the walk; any other failure skips just this index.
    if (error == ERROR_NO_MORE_ITEMS)
      break;
    if (error)
      continue;
    if (!CmIsDevNodeStarted(info.DevInst) || FindDeviceByDevInst(list, info.DevInst))
      continue;
    SP_DEVICE_INTERFACE_DATA iface;
    zerk::HeapBlock<char> path;
    // A device whose interface or path can't be read is still added, without a path.
    if (GetDeviceInterfaceItem(set.Get(), classGuid, index, &iface) == 0)
      path.reset(GetDeviceInterfacePath(set.Get(), &iface, true));
    if (path && FindDeviceByPath(list, path.get()))
      continue;
    // A null from the factory (the disk and optical factories off NT) skips the node.
    clDevice* device = factory();
    if (!device)
      continue;
    // The device is added before DevInst is set, so AddDevice's state (added) stands. The device
    // then takes ownership of the path block.
    AddDevice(list, device);
    device->DevInst = info.DevInst;
    if (path)
      device->SetDevicePath(path.release());
  }
}

// Reports the setup class of the first device that exposes the interface. *out is a malloc'ed copy
// the caller frees, and it stays null on any error.
int GetDeviceClassGuid(const GUID& interfaceGuid, GUID** out) {
  *out = nullptr;
  zerk::DeviceInfoSet set(OsSetupDiGetClassDevsA(&interfaceGuid, nullptr, nullptr, DIGCF_DEVICEINTERFACE));
  if (!set)
    return static_cast<int>(LastErrorOr2());
  SP_DEVINFO_DATA info;
  int error = GetDeviceInfoItem(set.Get(), 0, &info);
  if (!error) {
    *out = static_cast<GUID*>(malloc(sizeof(GUID)));
    if (*out)
      **out = info.ClassGuid;
    else
      error = ERROR_NOT_ENOUGH_MEMORY;
  }
  return error;
}

// Cached for the run and never freed. A failed lookup leaves it null, so a later call asks again.
const GUID* GetDiskClassGuid() {
  static GUID* guid = nullptr;
  if (!guid)
    GetDeviceClassGuid(kDiskInterfaceGuid, &guid);
  return guid;
}

// With no class GUID the result is INVALID_HANDLE_VALUE cast to a key, not null, so callers test
// for that value.
HKEY OpenDeviceClassKey(const GUID* classGuid, bool readOnly) {
  if (!classGuid)
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  return OsSetupDiOpenClassRegKey(classGuid, readOnly ? KEY_READ : KEY_ALL_ACCESS);
}
