// The Windows 9x disk branch: the disk list holds one clW98Disk per record of the maker's 9x disk
// driver ("ZIZADAVU.RUZ"), read through its two private I/O controls. Neither disk program starts on
// Windows 9x; the device classes and the ASPI transport read the records through the accessors.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/devices/device.h"

// A record of the driver, in memory the driver shares with the process (never freed by us).
struct W98DiskRecord;

const DWORD kIoctlW98DiskList = 0x222000;
const DWORD kIoctlW98DiskGeometry = 0x222004;

// The driver's handle, opened for reading and writing on first use (a failed open is retried on
// the next call) and kept for the life of the process.
HANDLE OpenDiskDriver();
// At exit: closes the driver's handle, unloads the driver and the ASPI layer.
void UnloadDiskDriver();
// The driver's disk list (free()): byte 0 the record count n, then n 32-bit record addresses.
uint8_t* GetDiskRecordList();
W98DiskRecord* W98ListRecord(const uint8_t* list, int index);

// Record fields; each fails (-1, 0, false or null) without a record.
int W98RecordDriveNumber(const W98DiskRecord* record);
uint32_t W98RecordBytesPerSector(const W98DiskRecord* record);
uint32_t W98RecordFlags(const W98DiskRecord* record);       // bit 2 (4): removable media
int W98RecordBus(const W98DiskRecord* record);               // 0 ATA, 1 USB, other buses; -1 without record
uint32_t W98RecordDevNode(const W98DiskRecord* record);
bool W98RecordScsiAddress(const W98DiskRecord* record, uint8_t* adapter, uint8_t* target, uint8_t* lun);
const char* W98RecordProductText(const W98DiskRecord* record);  // 8 bytes, not terminated
bool W98RecordHasDriveLetter(const W98DiskRecord* record, uint8_t letter);

// The driver's 20-byte geometry of the disk (sector count in bytes 0-5).
bool GetW98DiskGeometry(clW98Disk* disk, uint8_t geometry[20]);
bool GetW98DiskSize(clW98Disk* disk, int64_t* size);

void FillW98DiskList(clDeviceList* list);
void RetireVanishedW98Disks(clDeviceList* list);
void RefreshW98DiskList(clDeviceList* list);
clDisk* FindW98DiskOfDriveLetter(uint8_t letter);
