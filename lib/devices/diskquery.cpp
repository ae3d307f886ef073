// Disk queries: each opens the device, asks, and closes it again.
#include "lib/devices/diskquery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/base/textutil.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/ntscsi.h"
#include "lib/devices/usbtopology.h"
#include "lib/devices/w98disk.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"

namespace {

// Reads a big-endian 32-bit value, the byte order of SCSI READ CAPACITY replies. Be64 joins two of
// them, high word first.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// STORAGE_BUS_TYPE values that GetW98DiskBusType maps the 9x record's bus numbers to.
const uint32_t kBusAta = 3, kBusScsi = 1, kBusUsb = 7;

// HID.DLL state shared by the three HID functions. g_hidTried stops a failed load from being
// retried, and UnloadHidLibrary clears all three so the next load starts over.
HMODULE g_hid = nullptr;
bool g_hidTried = false;
void(WINAPI* g_hidGetHidGuid)(GUID*) = nullptr;

}  // namespace

uint32_t GetDiskSectorSize(clDisk* disk) {
  if (!disk)
    return 0;
  // On 9x the sector size comes from the disk driver's record, not from an opened device.
  if (!IsWindowsNt())
    return W98RecordBytesPerSector(static_cast<clW98Disk*>(disk)->VxdRecord);
  zerk::FileHandle h(OpenDeviceByName(disk->GetDevicePath()));
  if (!h)
    return 0;
  return GetHandleSectorSize(h.Get());
}

int64_t GetDiskSize(clDisk* disk) {
  if (!disk)
    return -1;
  // The 9x path asks the disk driver. The NT path queries the opened device's length, and if that
  // query reports an error it falls back to READ CAPACITY.
  if (!IsWindowsNt()) {
    int64_t size;
    return GetW98DiskSize(static_cast<clW98Disk*>(disk), &size) ? size : -1;
  }
  int64_t length = 0;
  int error = 0;
  {
    zerk::FileHandle h(OpenDeviceByName(disk->GetDevicePath()));
    if (!h)
      return -1;
    error = GetDiskLength(h.Get(), &length);
  }
  // The device is closed again before the SCSI transport opens it.
  return error == 0 ? length : ReadCapacityBytes(disk);
}

int64_t ReadCapacityBytes(clDevice* disk) {
  clScsi* t = CreateNtScsi(disk);
  if (!t)
    return -1;
  int64_t bytes = -1;
  uint8_t data[12] = {};
  if (ScsiReadCapacity10(t, data)) {
    // READ CAPACITY(10) gives the last LBA in bytes 0–3 and the block length in bytes 4–7. For
    // example, last 0x1FFFF and block 512 give 131072 × 512 = 67108864 bytes.
    uint64_t last = Be32(data), block = Be32(data + 4);
    // A last LBA of all ones means the disk is larger than READ CAPACITY(10) can say.
    if (last == 0xFFFFFFFFu) {
      if (ScsiReadCapacity16(t, data)) {
        last = Be64(data);
        block = Be32(data + 8);
      } else {
        block = 0;
      }
    }
    // A block length of 0 leaves the result at -1; that happens when READ CAPACITY(16) fails or
    // reports 0. The bound keeps the unsigned product from wrapping.
    if (block && last < UINT64_MAX / block)
      bytes = static_cast<int64_t>((last + 1) * block);
  }
  ReleaseScsiTransport(t);
  return bytes;
}

bool IsDiskRemovable(clDisk* disk) {
  if (!disk)
    return false;
  // On 9x, removability is the bit with value 4 in the driver record's flags.
  if (!IsWindowsNt())
    return (W98RecordFlags(static_cast<clW98Disk*>(disk)->VxdRecord) & 4) != 0;
  return IsNtDiskRemovable(static_cast<clNtDisk*>(disk));
}

void LoadStorageDescriptor(clNtDisk* disk) {
  // The descriptor is queried at most once per disk. A failed open leaves it null, so a later call
  // tries again.
  if (!disk || disk->StorageDescriptor)
    return;
  zerk::FileHandle h(OpenDeviceByName(disk->GetDevicePath()));
  if (!h)
    return;
  disk->StorageDescriptor = QueryStorageDeviceDescriptor(h.Get());
}

uint32_t GetNtDiskBusType(clNtDisk* disk) {
  LoadStorageDescriptor(disk);
  // The NT getters each load the descriptor first. They pass it on even when it is still null.
  return disk ? GetDescriptorBusType(disk->StorageDescriptor) : 0;
}

bool IsNtDiskRemovable(clNtDisk* disk) {
  LoadStorageDescriptor(disk);
  return disk && GetDescriptorRemovable(disk->StorageDescriptor) != 0;
}

const char* GetDiskVendorProduct(clNtDisk* disk) {
  LoadStorageDescriptor(disk);
  return disk ? FormatDescriptorVendorProduct(disk->StorageDescriptor) : nullptr;
}

uint32_t GetDiskBusType(clDisk* disk) {
  if (!disk)
    return 0;
  return IsWindowsNt() ? GetNtDiskBusType(static_cast<clNtDisk*>(disk)) : GetW98DiskBusType(static_cast<clW98Disk*>(disk));
}

DiskBusClass BusClassOfBusType(uint32_t type) {
  // For example, bus type 11 (SATA) maps to kBusClassAta. Type 6, and any type not listed, maps to
  // unknown.
  switch (type) {
    case 1: case 9: case 10: return kBusClassScsi;   // SCSI, iSCSI, SAS
    case 2: case 3: case 11: return kBusClassAta;    // ATAPI, ATA, SATA
    case 7: return kBusClassUsb;
    case 8: return kBusClassRaid;
    case 4: return kBusClass1394;
    default: return kBusClassUnknown;
  }
}

DiskBusClass GetDiskBusClass(clDisk* disk) { return BusClassOfBusType(GetDiskBusType(disk)); }

uint32_t GetW98DiskBusType(clW98Disk* disk) {
  if (!disk || !disk->VxdRecord)
    return 0;
  // Record bus 0 means ATA. Bus 1 means SCSI unless a USB parent is found. A found parent is
  // remembered in UsbConfirmed, so later calls skip the lookup.
  switch (W98RecordBus(disk->VxdRecord)) {
    case 0: return kBusAta;
    case 1:
      if (disk->UsbConfirmed)
        return kBusUsb;
      if (FindUsbParentDevice(disk->DevInst)) {
        disk->UsbConfirmed = 1;
        return kBusUsb;
      }
      return kBusScsi;
    default: return 0;
  }
}

clDevice* GetNtUsbDeviceOfDisk(clNtDisk* disk) {
  // Only a disk whose descriptor reports USB, and whose USB parent passes ConfirmUsbDevice, gives
  // a device.
  if (!disk || GetNtDiskBusType(disk) != kBusUsb)
    return nullptr;
  clDevice* usb = FindUsbParentDevice(disk->DevInst);
  return usb && ConfirmUsbDevice(usb) ? usb : nullptr;
}

clDevice* GetW98UsbDeviceOfDisk(clW98Disk* disk) {
  if (!disk || W98RecordBus(disk->VxdRecord) != 1)
    return nullptr;
  clDevice* usb = FindUsbParentDevice(disk->DevInst);
  if (usb)
    disk->UsbConfirmed = 1;
  return usb;
}

clDevice* GetUsbDeviceOfDisk(clDisk* disk) {
  if (!disk)
    return nullptr;
  return IsWindowsNt() ? GetNtUsbDeviceOfDisk(static_cast<clNtDisk*>(disk))
                       : GetW98UsbDeviceOfDisk(static_cast<clW98Disk*>(disk));
}

clDisk* FindDiskOfDriveLetter(uint8_t letter) {
  zerk::FileHandle h(OpenDriveLetter(letter));
  if (!h)
    return nullptr;
  // Finds the letter's disk by the disk number its handle reports. Gives null if the letter cannot
  // be opened or no live disk has that number.
  int number = GetDiskNumberOfHandle(h.Get());
  return static_cast<clDisk*>(FindDeviceByNumber(GetDeviceList(kDeviceListDisks), number));
}

clDisk* DiskOfDriveLetter(uint8_t letter) {
  const int type = GetDriveLetterType(letter);
  if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED)
    return nullptr;
  if (!IsWindowsNt())
    return FindW98DiskOfDriveLetter(letter);
  return FindDiskOfDriveLetter(letter);
}

int GetDriveLetterType(uint8_t letter) {
  if (!letter)
    return 0;
  char root[4] = {static_cast<char>(letter), ':', '\\', '\0'};
  UINT type = OsGetDriveTypeA(root);
  // Types 1 through 6 pass unchanged; any other value becomes 0, the same as a zero letter.
  return type >= 1 && type <= 6 ? static_cast<int>(type) : 0;
}

char* GetDriveDisplayName(uint8_t letter) {
  if (!letter)
    return nullptr;
  char root[4] = {static_cast<char>(letter), ':', '\\', '\0'};
  SHFILEINFOA info;
  if (!GetShellDisplayNameA(root, &info))
    return nullptr;
  // Forces termination before the name is copied. The caller frees the copy.
  info.szDisplayName[sizeof info.szDisplayName - 1] = '\0';
  return DuplicateTextA(info.szDisplayName);
}

bool LoadHidLibrary() {
  // HID.DLL is loaded only on the first call; later calls return the earlier result. The entry
  // point can be missing even when the DLL loaded, and GetHidInterfaceGuid then reports false.
  if (!g_hidTried) {
    g_hidTried = true;
    g_hid = LoadLibraryA("HID.DLL");
    if (g_hid)
      g_hidGetHidGuid = reinterpret_cast<void(WINAPI*)(GUID*)>(
          reinterpret_cast<void (*)()>(GetProcAddress(g_hid, "HidD_GetHidGuid")));
  }
  return g_hid != nullptr;
}

void UnloadHidLibrary() {
  if (g_hid)
    FreeLibrary(g_hid);
  g_hid = nullptr;
  g_hidGetHidGuid = nullptr;
  g_hidTried = false;
}

bool GetHidInterfaceGuid(GUID* guid) {
  if (!g_hidGetHidGuid)
    return false;
  g_hidGetHidGuid(guid);
  return true;
}
