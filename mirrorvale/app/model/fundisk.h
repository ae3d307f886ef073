// The disks the main program offers as source and target: one clFunDisk per disk that may take
// part in a clone, in FunDiskList.
#pragma once

#include <cstdint>
#include <string>

#include "lib/devices/device.h"

class clAta;
class clWinDiskObject;

class clFunDisk : public clDevice {
public:
  clFunDisk() = default;
  ~clFunDisk() override;

  // Null when no ATA class applies; the caller releases it.
  clAta* CreateAta();
  // 1 for a solid-state disk (SD and NVMe buses, or IDENTIFY's rotation rate 1).
  uint8_t IsSupportedDrive();

  clDevice* Device = nullptr;  // borrowed: the registry's disk member
  int32_t Number = -1;
  int32_t BusType = 0;
  uint32_t SectorSize = 0;
  uint64_t Size = 0;
  uint64_t SectorCount = 0;
  std::string DriverKey;  // CM_DRP_DRIVER: the disk's name across runs
  std::string Model;      // filled on first use by FunDiskCaption
  uint8_t Supported = 0;
  uint8_t Usable = 0;     // plain disk, or dock disk in bay 1
  uint8_t IsDock = 0;
  clDevice* DockDevice = nullptr;  // borrowed: the dock's USB device
  uint8_t Bay = 0;                 // 1 or 2 for a dock disk
  // IDENTIFY's nominal rotation rate (1: solid state; 0: not known), read with Supported.
  uint16_t RotationRate = 0;
};

extern clDeviceList* FunDiskList;
extern clDevice* SystemDiskDevice;
extern std::string SavedSourceKey;

bool CreateFunDiskList();
void DeleteFunDiskList();  // tests and shutdown

clFunDisk* FirstFunDisk();
clFunDisk* NextFunDisk(clFunDisk* disk);
clFunDisk* FindFunDiskByNumber(int number);
clFunDisk* FunDiskOfDevice(clDevice* device);
clFunDisk* LowestNumberedFunDisk();
clFunDisk* NextFunDiskAfter(int number);
clFunDisk* FindSavedSourceDisk();

void AddFunDisk(clDevice* device);
void OnFunDiskRemoved(clDevice* device);
void RemoveFunDisk(clFunDisk* disk);
// A dock's USB device left: nothing may keep pointing at it.
void OnDockDeviceRemoved(clDevice* usbDevice);

std::string FunDiskModel(clFunDisk* disk);
std::string FunDiskCaption(clFunDisk* disk);
void SaveSourceModel(clFunDisk* disk);

clWinDiskObject* OpenFunDiskObject(clFunDisk* disk);
// A disk object over an open handle of the disk, with the disk's sector size and count; it owns
// the handle from then on, and the handle is closed when no object can be made.
clWinDiskObject* NewFunDiskObject(clFunDisk* disk, HANDLE handle, bool writable);
