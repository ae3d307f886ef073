// What the application asks of a disk, and the HID class lookup.
#pragma once

#include <cstdint>

#include "lib/devices/device.h"

uint32_t GetDiskSectorSize(clDisk* disk);  // 0 on failure
int64_t GetDiskSize(clDisk* disk);         // -1 on failure
int64_t ReadCapacityBytes(clDevice* disk);  // -1 on failure
bool IsDiskRemovable(clDisk* disk);
void LoadStorageDescriptor(clNtDisk* disk);
uint32_t GetNtDiskBusType(clNtDisk* disk);
bool IsNtDiskRemovable(clNtDisk* disk);
const char* GetDiskVendorProduct(clNtDisk* disk);  // byte scratch buffer
uint32_t GetDiskBusType(clDisk* disk);  // the STORAGE_BUS_TYPE (9x: 3 ATA, 7 USB, 1 SCSI)

// Bayrunner's coarse bus classes; its dock code takes only class 3.
enum DiskBusClass : int32_t {
  kBusClassUnknown = 0,
  kBusClassScsi = 1,
  kBusClassAta = 2,
  kBusClassUsb = 3,
  kBusClassRaid = 4,
  kBusClass1394 = 5,
};
DiskBusClass BusClassOfBusType(uint32_t storageBusType);
DiskBusClass GetDiskBusClass(clDisk* disk);
uint32_t GetW98DiskBusType(clW98Disk* disk);
clDevice* GetUsbDeviceOfDisk(clDisk* disk);
clDevice* GetNtUsbDeviceOfDisk(clNtDisk* disk);
clDevice* GetW98UsbDeviceOfDisk(clW98Disk* disk);
clDisk* FindDiskOfDriveLetter(uint8_t letter);
// The disk behind a removable or fixed drive letter, or null (CD-ROM, network, RAM drives and
// unknown letters have none).
clDisk* DiskOfDriveLetter(uint8_t letter);
int GetDriveLetterType(uint8_t letter);
char* GetDriveDisplayName(uint8_t letter);  // free()

bool LoadHidLibrary();
void UnloadHidLibrary();  // and its entry points; the next LoadHidLibrary loads it again
bool GetHidInterfaceGuid(GUID* guid);
