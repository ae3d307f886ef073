/*
 * Keeps the list of disks the program offers, built from registry disk arrivals: each is measured,
 * classified and kept only when usable or a dock, and on removal the leaving and forget calls run
 * before it is unlinked and deleted. A driver key identifies a disk across runs; the saved source
 * disk's key is read from the settings when the list is created and matched against the listed
 * disks. ATA access supplies identify data for the rotation rate, the supported flag and the model
 * text, and the rotation rate sets the seek hint of opened disk objects.
 */
#include "mirrorvale/app/model/fundisk.h"

#include <cstdio>
#include <new>
#include <cstring>

#include "clone/core/windiskobject.h"
#include "lib/devices/deviceregistry.h"
#include "lib/devices/diskquery.h"
#include "lib/devices/ntata.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/ata.h"
#include "lib/storage/ataidentify.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/vendorfun.h"

clDeviceList* FunDiskList = nullptr;
clDevice* SystemDiskDevice = nullptr;
std::string SavedSourceKey;

namespace {

const int32_t kBusUsb = 7, kBusSd = 12, kBusNvme = 17;

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

clFunDisk::~clFunDisk() = default;

// Tries the vendor opener, then the plain disk one, and the SAT one only on USB; null when all
// fail. The caller releases it with ReleaseAta.
clAta* clFunDisk::CreateAta() {
  if (!Device)
    return nullptr;
  clAta* ata = VendorSatAta(Device);
  if (!ata)
    ata = CreateDiskAta(Device);
  if (!ata && BusType == kBusUsb)
    ata = CreateSatAta(Device);
  return ata;
}

// SD and NVMe disks count as supported without an ATA query, with RotationRate 1 so they open as
// solid-state. Others are supported only when identify data marks them as SSD; word 217 gives the
// rotation rate, left unchanged when identify fails.
uint8_t clFunDisk::IsSupportedDrive() {
  if (BusType == kBusSd || BusType == kBusNvme) {
    RotationRate = 1;
    return 1;
  }
  clAta* ata = CreateAta();
  if (!ata)
    return 0;
  uint8_t identify[512] = {};
  const bool identified = ata->Identify(identify);
  if (identified)
    RotationRate = IdentifyWord(identify, 217);
  uint8_t ssd = identified && IsIdentifySsd(identify) ? 1 : 0;
  ReleaseAta(ata);
  return ssd;
}

// Creates the list once; later calls keep it and only read the saved source key again.
bool CreateFunDiskList() {
  if (!FunDiskList) {
    FunDiskList = new (std::nothrow) clDeviceList;
    if (!FunDiskList)
      return false;
  }
  SavedSourceKey = ReadSourceModelSetting();
  return true;
}

void DeleteFunDiskList() {
  ForgetAllFunDisks();
  delete FunDiskList;
  FunDiskList = nullptr;
  SystemDiskDevice = nullptr;
  SavedSourceKey.clear();
}

clFunDisk* FirstFunDisk() { return static_cast<clFunDisk*>(FirstDevice(FunDiskList)); }
clFunDisk* NextFunDisk(clFunDisk* disk) { return disk ? static_cast<clFunDisk*>(disk->Next()) : nullptr; }

clFunDisk* FindFunDiskByNumber(int number) {
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->Number == number)
      return d;
  return nullptr;
}

clFunDisk* FunDiskOfDevice(clDevice* device) {
  if (!device)
    return nullptr;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->Device == device)
      return d;
  return nullptr;
}

clFunDisk* LowestNumberedFunDisk() { return NextFunDiskAfter(-1); }

// Scans all disks for the smallest number above number, so list order does not matter: with disks
// 0, 2 and 5, after 1 gives 2 and after 5 gives null; -1 gives the lowest.
clFunDisk* NextFunDiskAfter(int number) {
  clFunDisk* best = nullptr;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->Number > number && (!best || d->Number < best->Number))
      best = d;
  return best;
}

clFunDisk* FindSavedSourceDisk() {
  if (SavedSourceKey.empty())
    return nullptr;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->DriverKey == SavedSourceKey)
      return d;
  return nullptr;
}

// Removable USB disks are dropped at once; others must report a size, a sector size and a driver
// key, then be classified as usable or a dock, before the supported check, the append and
// OnFunDiskArrived run.
void AddFunDisk(clDevice* device) {
  if (!FunDiskList || !device || FunDiskOfDevice(device))
    return;
  clFunDisk* disk = new (std::nothrow) clFunDisk;
  if (!disk)
    return;
  clDisk* registryDisk = static_cast<clDisk*>(device);
  disk->Device = device;
  disk->BusType = static_cast<int32_t>(GetDiskBusType(registryDisk));
  bool keep = !(disk->BusType == kBusUsb && IsDiskRemovable(registryDisk));
  if (keep) {
    disk->Number = device->GetDeviceNumber();
    disk->SectorSize = GetDiskSectorSize(registryDisk);
    int64_t size = GetDiskSize(registryDisk);
    disk->Size = size > 0 ? static_cast<uint64_t>(size) : 0;
    // For example 500107862016 bytes over 512-byte sectors give 976773168.
    disk->SectorCount = disk->SectorSize ? disk->Size / disk->SectorSize : 0;
    disk->DriverKey = DriverKeyOfDevice(device);
    keep = disk->Size > 0 && disk->SectorSize != 0 && !disk->DriverKey.empty();
  }
  if (keep) {
    ClassifyFunDisk(disk);
    keep = disk->Usable || disk->IsDock;
  }
  if (!keep) {
    delete disk;
    return;
  }
  device->GetDisplayName();
  disk->Supported = disk->IsSupportedDrive();
  disk->SetOwner(FunDiskList);
  FunDiskList->Append(disk);
  OnFunDiskArrived(disk);
}

void OnFunDiskRemoved(clDevice* device) {
  clFunDisk* disk = FunDiskOfDevice(device);
  if (!disk)
    return;
  OnFunDiskLeaving(disk);
  RemoveFunDisk(disk);
}

void RemoveFunDisk(clFunDisk* disk) {
  if (!disk || !FunDiskList)
    return;
  // Whatever the window did, no slot keeps pointing at a deleted disk.
  ForgetFunDisk(disk);
  FunDiskList->Remove(disk);
  delete disk;
}

// Clears each disk's link to the dock before the dock itself is forgotten, so no disk points at
// it.
void OnDockDeviceRemoved(clDevice* usbDevice) {
  if (!usbDevice)
    return;
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    if (d->DockDevice == usbDevice)
      d->DockDevice = nullptr;
  ForgetDockDevice(usbDevice);
}

// Identify data gives the model, trimmed of spaces; without it, on Windows NT, the registry's
// vendor and product text is used, else the result is empty.
std::string FunDiskModel(clFunDisk* disk) {
  std::string model;
  if (!disk)
    return model;
  if (clAta* ata = disk->CreateAta()) {
    uint8_t identify[512] = {};
    if (ata->Identify(identify)) {
      char text[41];
      IdentifyModel(identify, text);
      model = Trim(text);
    }
    ReleaseAta(ata);
  }
  if (model.empty() && disk->Device && disk->Device->Kind == kDeviceListDisks && IsWindowsNt()) {
    const char* vendorProduct = GetDiskVendorProduct(static_cast<clNtDisk*>(disk->Device));
    if (vendorProduct)
      model = vendorProduct;
  }
  return model;
}

// The model is read once and cached on the disk. With an empty model "Disk 1 - 466G / " is trimmed
// to "Disk 1 - 466G /".
std::string FunDiskCaption(clFunDisk* disk) {
  if (!disk)
    return std::string();
  if (disk->Model.empty())
    disk->Model = FunDiskModel(disk);
  char caption[512];
  snprintf(caption, sizeof caption, "Disk %i - %s / %s", disk->Number, FormatSizeText(disk->Size).c_str(),
           disk->Model.c_str());
  return Trim(caption);
}

void SaveSourceModel(clFunDisk* disk) {
  if (!disk)
    return;
  SaveSourceModelSetting(disk->DriverKey);
  SavedSourceKey = disk->DriverKey;
}

clWinDiskObject* NewFunDiskObject(clFunDisk* disk, HANDLE handle, bool writable) {
  // The handle is owned at once, so it is closed on each early return and detached only into a
  // created object. Other rotation rates leave seeksKnown as the object sets it.
  zerk::FileHandle owned(handle);
  if (!disk || !owned)
    return nullptr;
  clWinDiskObject* object = new (std::nothrow) clWinDiskObject;
  if (!object)
    return nullptr;
  object->handle = owned.Detach();
  // 1 is a solid-state drive; 0x0401 to 0xFFFE revolutions a minute a spinning one; others say nothing.
  if (disk->RotationRate == 1)
    object->seeksKnown = DiskSeeks::kNo;
  else if (disk->RotationRate >= 0x0401 && disk->RotationRate <= 0xFFFE)
    object->seeksKnown = DiskSeeks::kYes;
  object->bytesPerSector = disk->SectorSize;
  object->sectorCount = disk->SectorCount;
  object->readable = true;
  object->writable = writable;
  return object;
}

// Opens read-only; a failed open gives null through NewFunDiskObject.
clWinDiskObject* OpenFunDiskObject(clFunDisk* disk) {
  if (!disk || !disk->Device)
    return nullptr;
  return NewFunDiskObject(disk, OpenDevice(disk->Device), false);
}
