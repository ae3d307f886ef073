// The Windows 9x disk branch over the maker's disk driver. Records are read in place through the
// 32-bit addresses the driver hands out; each field is read byte by byte at its fixed offset.
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/devices/w98disk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/devices/deviceregistry.h"
#include "lib/devices/w98scsi.h"
#include "lib/os/osentries.h"

namespace {

HANDLE g_driver = INVALID_HANDLE_VALUE;

// A driver that keeps changing its count (or never fills what it counts) is not asked forever.
const int kListTries = 8;
const size_t kFirstListSize = 33;  // room for 8 records

const uint8_t* Bytes(const W98DiskRecord* record) { return reinterpret_cast<const uint8_t*>(record); }

const uint8_t* At(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }

bool ListHolds(const uint8_t* list, const W98DiskRecord* record) {
  for (int i = 0; i < list[0]; ++i)
    if (W98ListRecord(list, i) == record)
      return true;
  return false;
}

}  // namespace

void UnloadDiskDriver() {
  if (g_driver != INVALID_HANDLE_VALUE)
    OsCloseHandle(g_driver);
  g_driver = INVALID_HANDLE_VALUE;
  // Deleting a dynamically loaded VxD's device name unloads it.
  OsDeleteFileA("\\\\.\\VARERURE");
  UnloadAspi();
}

HANDLE OpenDiskDriver() {
  if (g_driver == INVALID_HANDLE_VALUE)
    g_driver = OpenDevicePath("ZIZADAVU.RUZ", false);
  return g_driver;
}

uint8_t* GetDiskRecordList() {
  HANDLE driver = OpenDiskDriver();
  if (driver == INVALID_HANDLE_VALUE)
    return nullptr;
  size_t size = kFirstListSize;
  for (int tries = 0; tries < kListTries; ++tries) {
    zerk::HeapBlock<uint8_t> list(static_cast<uint8_t*>(calloc(1, size)));
    if (!list)
      return nullptr;
    DWORD returned = 0;
    if (!OsDeviceIoControl(driver, kIoctlW98DiskList, nullptr, 0, list.get(), static_cast<DWORD>(size), &returned,
                           nullptr))
      return nullptr;
    size_t whole = 1 + 4 * static_cast<size_t>(list.get()[0]);
    if (returned == whole)
      return list.release();
    size = whole;
  }
  return nullptr;
}

W98DiskRecord* W98ListRecord(const uint8_t* list, int index) {
  if (!list || index < 0 || index >= list[0])
    return nullptr;
  return reinterpret_cast<W98DiskRecord*>(static_cast<uintptr_t>(Get32(list + 1 + 4 * index)));
}

int W98RecordDriveNumber(const W98DiskRecord* record) { return record ? Bytes(record)[21] : -1; }
uint32_t W98RecordBytesPerSector(const W98DiskRecord* record) { return record ? Get32(Bytes(record) + 219) : 0; }
uint32_t W98RecordFlags(const W98DiskRecord* record) { return record ? Bytes(record)[32] : 0; }
int W98RecordBus(const W98DiskRecord* record) { return record ? Bytes(record)[116] : -1; }
uint32_t W98RecordDevNode(const W98DiskRecord* record) { return record ? Get32(Bytes(record) + 112) : 0; }

bool W98RecordScsiAddress(const W98DiskRecord* record, uint8_t* adapter, uint8_t* target, uint8_t* lun) {
  if (!record)
    return false;
  *target = Bytes(record)[124];
  *lun = Bytes(record)[125];
  *adapter = Bytes(record)[126];
  return true;
}

const char* W98RecordProductText(const W98DiskRecord* record) {
  return record ? reinterpret_cast<const char*>(Bytes(record) + 166) : nullptr;
}

bool W98RecordHasDriveLetter(const W98DiskRecord* record, uint8_t letter) {
  if (!record || !letter)
    return false;
  // At most one node per letter: a list that runs longer loops back on itself.
  const uint8_t* node = At(Get32(Bytes(record) + 16));
  for (int n = 0; node && n < 26; ++n, node = At(Get32(node + 16)))
    if (node[20] + 'A' == letter)
      return true;
  return false;
}

bool GetW98DiskGeometry(clW98Disk* disk, uint8_t geometry[20]) {
  if (!disk || disk->GetDeviceNumber() == -1)
    return false;
  HANDLE driver = OpenDiskDriver();
  if (driver == INVALID_HANDLE_VALUE)
    return false;
  memset(geometry, 0, 20);
  uint8_t drive = static_cast<uint8_t>(disk->GetDeviceNumber());
  DWORD returned = 0;
  return OsDeviceIoControl(driver, kIoctlW98DiskGeometry, &drive, 1, geometry, 20, &returned, nullptr) != 0;
}

bool GetW98DiskSize(clW98Disk* disk, int64_t* size) {
  uint8_t geometry[20];
  if (!GetW98DiskGeometry(disk, geometry))
    return false;
  uint64_t sectors = 0;
  for (int i = 5; i >= 0; --i)
    sectors = sectors << 8 | geometry[i];
  *size = static_cast<int64_t>(sectors * W98RecordBytesPerSector(disk->VxdRecord));
  return true;
}

void FillW98DiskList(clDeviceList* list) {
  if (!list)
    return;
  zerk::HeapBlock<uint8_t> owned(GetDiskRecordList());
  const uint8_t* records = owned.get();
  if (!records)
    return;
  for (int i = 0; i < records[0]; ++i) {
    W98DiskRecord* record = W98ListRecord(records, i);
    bool held = false;
    for (clDevice* d = FirstDevice(list); d && !held; d = NextDevice(d))
      held = d->State != kDeviceRemoved && static_cast<clW98Disk*>(d)->VxdRecord == record;
    if (held)
      continue;
    auto* disk = new (std::nothrow) clW98Disk;
    if (!disk)
      break;
    AddDevice(list, disk);
    disk->VxdRecord = record;
    disk->DevInst = W98RecordDevNode(record);
  }
}

void RetireVanishedW98Disks(clDeviceList* list) {
  if (!list)
    return;
  zerk::HeapBlock<uint8_t> records(GetDiskRecordList());
  // A list that cannot be read says nothing about which disks went away.
  if (!records)
    return;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (d->State != kDeviceRemoved && !ListHolds(records.get(), static_cast<clW98Disk*>(d)->VxdRecord))
      d->State = kDeviceRemoved;
}

void RefreshW98DiskList(clDeviceList* list) {
  // A disk that came or went may have moved the ASPI adapters; the layer is loaded afresh.
  UnloadAspi();
  RetireVanishedW98Disks(list);
  FillW98DiskList(list);
}

clDisk* FindW98DiskOfDriveLetter(uint8_t letter) {
  clDeviceList* list = GetDeviceList(kDeviceListDisks);
  if (!letter || !list)
    return nullptr;
  for (clDevice* d = FirstDevice(list); d; d = NextDevice(d))
    if (d->State != kDeviceRemoved && W98RecordHasDriveLetter(static_cast<clW98Disk*>(d)->VxdRecord, letter))
      return static_cast<clDisk*>(d);
  return nullptr;
}
