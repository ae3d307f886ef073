// ATA commands as task files, and the base of the classes that carry them to a drive.
#pragma once

#include <cstdint>

// The registers of one command; features reads back as error and command as status.
struct AtaTaskFile {
  uint8_t Features = 0;
  uint8_t SectorCount = 0;
  uint8_t LbaLow = 0;
  uint8_t LbaMid = 0;
  uint8_t LbaHigh = 0;
  uint8_t Device = 0;
  uint8_t Command = 0;
  uint8_t Reserved = 0;
};
static_assert(sizeof(AtaTaskFile) == 8, "AtaTaskFile is the 8 register bytes");

// SMART RETURN STATUS results: (LBA mid << 8) | LBA high.
const uint16_t kSmartStatusGood = 0x4FC2;
const uint16_t kSmartStatusThresholdExceeded = 0xF42C;

class clAta {
public:
  clAta() = default;
  virtual ~clAta() = default;
  clAta(const clAta&) = delete;
  clAta& operator=(const clAta&) = delete;

  // `result` (may be null) receives the registers after the command where the class can read them.
  virtual bool ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result) { return false; }
  virtual bool ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length) { return false; }
  virtual bool ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length) { return false; }

  // IDENTIFY DEVICE into 512 bytes.
  virtual bool Identify(uint8_t* buffer);
  // kSmartStatusGood, kSmartStatusThresholdExceeded, another value the drive gave, or 0 on failure.
  virtual uint16_t SmartReturnStatus();
  virtual bool SmartReadThresholds(uint8_t* buffer);
  virtual bool SmartReadData(uint8_t* buffer);
  virtual bool SmartExecuteOffline(uint8_t subcommand);
  virtual bool ReadSectors(uint32_t lbaLow, uint16_t lbaHigh, void* buffer, uint16_t count) { return false; }
  virtual bool WriteSectors(uint32_t lbaLow, uint16_t lbaHigh, const void* data, uint16_t count) { return false; }

  uint8_t DeviceRegister = 0xA0;
};

void ReleaseAta(clAta* ata);

// Task files of the standard commands, with the given device register.
AtaTaskFile IdentifyTaskFile(uint8_t device);
// SMART subcommand (features) with the SMART signature in LBA mid/high.
AtaTaskFile SmartTaskFile(uint8_t features, uint8_t device);

const uint8_t kAtaIdentify = 0xEC;
const uint8_t kAtaSmart = 0xB0;
const uint8_t kSmartReadData = 0xD0;
const uint8_t kSmartReadThresholds = 0xD1;
const uint8_t kSmartExecuteOffline = 0xD4;
const uint8_t kSmartReturnStatus = 0xDA;
