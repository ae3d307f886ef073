// ATA commands to disks on native ATA/SATA controllers (ATA pass-through and the SMART I/O
// controls) and on SCSI and RAID controllers (SMART through the "SCSIDISK" miniport requests).
#pragma once

#include <windows.h>

#include "lib/devices/device.h"
#include "lib/os/handles.h"
#include "lib/storage/ata.h"

class clNtIdeAta : public clAta {
public:
  // Takes ownership of the handle.
  explicit clNtIdeAta(HANDLE device) : device_(device) {}
  ~clNtIdeAta() override;

  bool ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result) override;
  bool ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length) override;
  bool ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length) override;
  bool Identify(uint8_t* buffer) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer) override;
  bool SmartReadData(uint8_t* buffer) override;
  bool SmartExecuteOffline(uint8_t subcommand) override;

private:
  zerk::FileHandle device_;
};

class clNtScsiAta : public clAta {
public:
  clNtScsiAta(HANDLE device, uint8_t targetId) : TargetId(targetId), device_(device) {}
  ~clNtScsiAta() override;

  bool Identify(uint8_t* buffer) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer) override;
  bool SmartReadData(uint8_t* buffer) override;
  bool SmartExecuteOffline(uint8_t subcommand) override;

  const uint8_t TargetId;

private:
  // One miniport request; `data` receives `length` bytes (or the 8 registers when length is 0
  // and `registers` is given).
  bool Miniport(uint32_t controlCode, const AtaTaskFile& taskFile, uint8_t* data, uint32_t length,
                AtaTaskFile* registers);
  zerk::FileHandle device_;
};

clAta* CreateNtIdeAta(clDisk* disk);
clAta* CreateNtScsiAta(clDisk* disk);
// SAT over a new SCSI transport to the device; null when none can be made.
clAta* CreateSatAta(clDevice* device);
// The ATA class for a disk by its bus and, on USB, its bridge chip; null for other kinds and buses.
clAta* CreateDiskAta(clDevice* device);
clAta* CreateNtDiskAta(clDisk* disk);
// Learns the disk's BridgeChipId once (kept at 0, and asked again, while no transport opens).
void DetectBridgeChipId(clDisk* disk);
// A JMicron 0x2329 code behind an ASMedia USB device (its vendor id from the USB topology) is an
// ASMedia bridge.
void FixBridgeChipId(clDisk* disk);
clAta* CreateBridgeAta(clDisk* disk);
