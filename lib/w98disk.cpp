// Stand-ins until the Windows 9x disk driver's records are read: no records, so no 9x disks.
#include "lib/w98disk.h"

int W98RecordDriveNumber(const W98DiskRecord*) { return -1; }
uint32_t W98RecordBytesPerSector(const W98DiskRecord*) { return 0; }
uint32_t W98RecordFlags(const W98DiskRecord*) { return 0; }
int W98RecordBus(const W98DiskRecord*) { return -1; }
bool GetW98DiskSize(clW98Disk*, int64_t*) { return false; }
void FillW98DiskList(clDeviceList*) {}
void RefreshW98DiskList(clDeviceList*) {}
clDisk* FindW98DiskOfDriveLetter(uint8_t) { return nullptr; }
