// Members of the device lists: drive letters, disks, optical drives, volumes, HID devices and USB
// nodes, and the list class that holds one kind of them.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/base/zerkobject.h"

// Which list a device belongs to (`Kind`).
enum DeviceListKind : uint16_t {
  kDeviceListPlain = 0,
  kDeviceListDriveLetters = 1,
  kDeviceListDisks = 2,
  kDeviceListOptical = 3,
  kDeviceListHid = 4,
  kDeviceListUsb = 5,
  kDeviceListVolumes = 8,
};

// What the application still has to do about a member (`State`).
enum DeviceState : uint8_t {
  kDeviceCreated = 0,
  kDeviceAdded = 1,
  kDeviceChanged = 2,   // media came or went; the cached display name was dropped
  kDeviceSettled = 3,
  kDeviceRemoved = 4,   // every lookup skips it
};

class clDevice : public clZerkObject {
public:
  clDevice() = default;
  ~clDevice() override;

  virtual int GetDeviceNumber() { return -1; }
  // Fetches DisplayName when it is not cached yet; callers read DisplayName afterwards.
  virtual void GetDisplayName() {}
  virtual const char* GetDevicePath() { return nullptr; }

  // Replaces the owned path (takes ownership of a malloc'ed text).
  void SetDevicePath(char* path);
  void DropDisplayName();

  char* DevicePath = nullptr;   // owned, upper case, without "\\?\"
  uint16_t Kind = kDeviceListPlain;
  uint8_t State = kDeviceCreated;
  uint32_t DevInst = 0;
  char* DisplayName = nullptr;  // owned cache
};

class clDisk : public clDevice {
public:
  clDisk() { Kind = kDeviceListDisks; }
  uint16_t BridgeChipId = 0;  // 0 until the bridge chip is identified
};

class clNtDisk : public clDisk {
public:
  ~clNtDisk() override;
  int GetDeviceNumber() override;
  void GetDisplayName() override;
  const char* GetDevicePath() override { return DevicePath; }

  int DeviceNumberCache = -1;
  uint8_t* StorageDescriptor = nullptr;  // owned copy of the STORAGE_DEVICE_DESCRIPTOR
};

struct W98DiskRecord;  // a record of the Windows 9x disk driver (w98disk.h)

class clW98Disk : public clDisk {
public:
  int GetDeviceNumber() override;
  void GetDisplayName() override;

  W98DiskRecord* VxdRecord = nullptr;  // not owned
  uint8_t UsbConfirmed = 0;
};

class clNtOptical : public clDevice {
public:
  clNtOptical() { Kind = kDeviceListOptical; }
  ~clNtOptical() override;
  int GetDeviceNumber() override;
  void GetDisplayName() override;
  const char* GetDevicePath() override { return DevicePath; }

  int DeviceNumberCache = -1;
  uint8_t* Buffer = nullptr;  // owned; nothing fills it
};

class clNtVolume : public clDevice {
public:
  clNtVolume() { Kind = kDeviceListVolumes; }
  const char* GetDevicePath() override { return DevicePath; }
};

class clWinDrive : public clDevice {
public:
  clWinDrive() { Kind = kDeviceListDriveLetters; }
  void GetDisplayName() override;

  uint8_t DriveLetter = 0;  // 'A'..'Z'
};

class clWinHid : public clDevice {
public:
  clWinHid() { Kind = kDeviceListHid; }
  void GetDisplayName() override;
  const char* GetDevicePath() override { return DevicePath; }
};

class clWinUsb : public clDevice {
public:
  clWinUsb() { Kind = kDeviceListUsb; }
  ~clWinUsb() override;
  void GetDisplayName() override;
  const char* GetDevicePath() override { return DevicePath; }

  uint8_t UsbNodeType = 0;
  uint32_t* HcdRecord = nullptr;  // owned; the host controller's number
};

class clDeviceList : public clZerkObjectList {
public:
  ~clDeviceList() override = default;
  uint16_t Kind = kDeviceListPlain;
};

inline clDevice* FirstDevice(const clDeviceList* list) {
  return list ? static_cast<clDevice*>(list->First()) : nullptr;
}
inline clDevice* NextDevice(const clDevice* device) { return static_cast<clDevice*>(device->Next()); }
