// The device classes: cached device numbers, descriptors and display names.
#include "lib/devices/device.h"

#include <cstdlib>

#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/w98disk.h"
#include "lib/os/cfgmgr.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {
// Device-node property codes for CmGetDevNodePropertyA: HID and USB members take the description,
// and disks and optical drives take the friendly name.
const uint32_t kDeviceDescription = 1;  // CM_DRP_DEVICEDESC
const uint32_t kFriendlyName = 13;      // CM_DRP_FRIENDLYNAME

// A set DisplayName returns at once, so a name is read again only after DropDisplayName clears it.
// A failed read leaves it null, and the next call tries again.
void FetchName(clDevice* device, uint32_t property) {
  if (device->DisplayName)
    return;
  device->DisplayName = static_cast<char*>(CmGetDevNodePropertyA(device->DevInst, property, REG_SZ, nullptr));
}
}  // namespace

// Both texts are released with free(), so they must come from malloc-family allocations.
clDevice::~clDevice() {
  free(DisplayName);
  free(DevicePath);
}

void clDevice::SetDevicePath(char* path) {
  free(DevicePath);
  DevicePath = path;
}

void clDevice::DropDisplayName() {
  free(DisplayName);
  DisplayName = nullptr;
}

clNtDisk::~clNtDisk() { free(StorageDescriptor); }

// A number is cached once it is read. A failed open returns -1 without touching the cache, so the
// next call opens the device again.
int clNtDisk::GetDeviceNumber() {
  if (DeviceNumberCache != -1)
    return DeviceNumberCache;
  zerk::FileHandle h(OpenDeviceByName(GetDevicePath()));
  if (!h)
    return -1;
  DeviceNumberCache = GetDiskDeviceNumber(h.Get());
  return DeviceNumberCache;
}

void clNtDisk::GetDisplayName() { FetchName(this, kFriendlyName); }

// Nothing is cached: W98RecordDriveNumber is asked on every call, and a disk without a record has
// no number.
int clW98Disk::GetDeviceNumber() { return VxdRecord ? W98RecordDriveNumber(VxdRecord) : -1; }

void clW98Disk::GetDisplayName() { FetchName(this, kFriendlyName); }

clNtOptical::~clNtOptical() { free(Buffer); }

// A failed open or query leaves the cache at -1, so every later call tries again. Once a number is
// stored, it is never read again.
int clNtOptical::GetDeviceNumber() {
  if (DeviceNumberCache == -1) {
    zerk::FileHandle h(OpenDeviceByName(GetDevicePath()));
    STORAGE_DEVICE_NUMBER n;
    if (h && GetStorageDeviceNumber(h.Get(), &n) == 0)
      DeviceNumberCache = static_cast<int>(n.DeviceNumber);
  }
  return DeviceNumberCache;
}

void clNtOptical::GetDisplayName() { FetchName(this, kFriendlyName); }

// Drive-letter members have no device node (DevInst stays 0), so the name comes from the letter
// and not from a device property.
void clWinDrive::GetDisplayName() {
  if (!DisplayName)
    DisplayName = GetDriveDisplayName(DriveLetter);
}

void clWinHid::GetDisplayName() { FetchName(this, kDeviceDescription); }

clWinUsb::~clWinUsb() { free(HcdRecord); }

void clWinUsb::GetDisplayName() { FetchName(this, kDeviceDescription); }
