// The Windows 9x disk branch (records of the maker's 9x disk driver). Neither disk program starts on
// Windows 9x; this is the part the device classes call.
#pragma once

#include <cstdint>

#include "lib/device.h"

struct W98DiskRecord;

int W98RecordDriveNumber(const W98DiskRecord* record);      // -1 without record
uint32_t W98RecordBytesPerSector(const W98DiskRecord* record);
uint32_t W98RecordFlags(const W98DiskRecord* record);
int W98RecordBus(const W98DiskRecord* record);              // 0 ATA, 1 USB, -1 without record
bool GetW98DiskSize(clW98Disk* disk, int64_t* size);
void FillW98DiskList(clDeviceList* list);
void RefreshW98DiskList(clDeviceList* list);
clDisk* FindW98DiskOfDriveLetter(uint8_t letter);
