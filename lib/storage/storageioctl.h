// Typed wrappers of the storage I/O controls, and reads and writes at byte offsets. Every one returns
// its failure value without logging; callers decide what to report.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstdint>

// Win32 error of a failed call; 2 when the system reports none.
DWORD LastErrorOr2();

int GetStorageDeviceNumber(HANDLE h, STORAGE_DEVICE_NUMBER* out);  // 0 or error
int GetDiskDeviceNumber(HANDLE h);    // the number of a disk (type 7), else -1
int GetDiskNumberOfHandle(HANDLE h);  // of a disk or of a volume's first extent, else -1
int GetDriveGeometry(HANDLE h, DISK_GEOMETRY* out);
uint32_t GetHandleSectorSize(HANDLE h);  // 0 on failure
int GetCdromDriveGeometry(HANDLE h, DISK_GEOMETRY* out);
int GetDiskLength(HANDLE h, int64_t* out);
int GetPartitionInfoEx(HANDLE h, PARTITION_INFORMATION_EX* out);
// A volume's place on its disk: the EX request, else the older one (whose error is returned).
int GetPartitionInfo(HANDLE h, uint64_t* offset, uint64_t* length);
int LockVolume(HANDLE h);      // FSCTL_LOCK_VOLUME: 0 or the error
int DismountVolume(HANDLE h);  // FSCTL_DISMOUNT_VOLUME: 0 or the error
int QueryDriveLayoutEx(HANDLE h, void* buffer, DWORD size);
// A new buffer (free()) holding the whole layout, or null with error set.
DRIVE_LAYOUT_INFORMATION_EX* GetDriveLayoutEx(HANDLE h, int* error);
int SetDriveLayout(HANDLE h, const DRIVE_LAYOUT_INFORMATION* layout);
int DeleteDriveLayout(HANDLE h);
VOLUME_DISK_EXTENTS* GetVolumeDiskExtents(HANDLE h, int* error);  // free()
// 0 only for exactly one extent; 2 for any other count.
int GetVolumeDiskExtent(HANDLE h, int* disk, int64_t* start, int64_t* length);
uint8_t* QueryMountDevName(HANDLE h);  // 1028 bytes: u16 length, UTF-16 name; free()
int QueryStorageProperty(HANDLE h, DWORD propertyId, DWORD queryType, void* out, DWORD size, DWORD* returned);
uint8_t* AllocStorageProperty(HANDLE h, DWORD propertyId, DWORD queryType, DWORD size, DWORD* returned, int* error);
uint8_t* QueryStorageDeviceDescriptor(HANDLE h);  // free()
// The storage seek-penalty query (Windows 7 on): 0 with *seeks set, or the error (a system or driver
// that does not know the query).
int QuerySeekPenalty(HANDLE h, bool* seeks);
bool GetScsiAddress(HANDLE h, SCSI_ADDRESS* out);

// Whole transfers only: a short transfer is error 38, so no caller takes stale buffer bytes as data.
int ReadAtOffset(HANDLE h, uint64_t offset, DWORD count, void* buffer);
int WriteAtOffset(HANDLE h, uint64_t offset, DWORD count, const void* buffer);

// STORAGE_DEVICE_DESCRIPTOR fields; all take null.
uint8_t GetDescriptorRemovable(const uint8_t* descriptor);
uint32_t GetDescriptorBusType(const uint8_t* descriptor);
uint32_t GetDescriptorVendorOffset(const uint8_t* descriptor);
uint32_t GetDescriptorProductOffset(const uint8_t* descriptor);
// "vendor product" in the byte scratch buffer, one of them alone, or null.
const char* FormatDescriptorVendorProduct(const uint8_t* descriptor);

const char* GetDeviceTypeName(DWORD fileDeviceType);
const char* GetBusTypeName(DWORD busType);
