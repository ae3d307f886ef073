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
uint32_t GetDiskBusType(clDisk* disk);
uint32_t GetW98DiskBusType(clW98Disk* disk);
clDevice* GetUsbDeviceOfDisk(clDisk* disk);
clDevice* GetNtUsbDeviceOfDisk(clNtDisk* disk);
clDevice* GetW98UsbDeviceOfDisk(clW98Disk* disk);
clDisk* FindDiskOfDriveLetter(uint8_t letter);
int GetDriveLetterType(uint8_t letter);
char* GetDriveDisplayName(uint8_t letter);  // free()

bool LoadHidLibrary();
bool GetHidInterfaceGuid(GUID* guid);
