// ATA commands through the SCSI/ATA Translation (ATA PASS-THROUGH 12 and 16) of a SCSI transport.
#pragma once

#include "lib/storage/ata.h"
#include "lib/storage/scsi.h"

enum class AtaDataPhase { None, In, Out };

// ATA PASS-THROUGH(12) for a task file; one 512-byte block for data commands.
void BuildSat12Cdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[12]);
// ATA PASS-THROUGH(16) of READ SECTORS EXT (In) or WRITE SECTORS EXT (Out).
void BuildSat16SectorsCdb(uint64_t lba, uint16_t count, AtaDataPhase phase, uint8_t cdb[16]);

// READ SECTORS (20) and WRITE SECTORS (30) through ATA PASS-THROUGH(12) on a transport: `count`
// (1 to 255) sectors of the disk's `sectorBytes` at a 28-bit `lba`, the device register E0 carrying
// LBA bits 24-27. True only when every byte moved. An LBA beyond 28 bits or a sector size of 0 is
// refused before anything is sent.
bool SatReadSectors28(clScsi* transport, uint32_t lba, uint8_t count, uint32_t sectorBytes, void* buffer);
bool SatWriteSectors28(clScsi* transport, uint32_t lba, uint8_t count, uint32_t sectorBytes, const void* data);
void BuildSat12SectorsCdb(uint32_t lba, uint8_t count, AtaDataPhase phase, uint8_t cdb[12]);

class clSatAta : public clAta {
public:
  // Takes ownership of the transport.
  explicit clSatAta(clScsi* transport) : transport_(transport) {}
  ~clSatAta() override;

  bool ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result) override;
  bool ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length) override;
  bool ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length) override;
  bool Identify(uint8_t* buffer) override;
  // SAT gives no registers back for a non-data command, so the status is unknown: always 0.
  uint16_t SmartReturnStatus() override { return 0; }
  bool SmartReadThresholds(uint8_t* buffer) override;
  bool SmartReadData(uint8_t* buffer) override;
  bool ReadSectors(uint32_t lbaLow, uint16_t lbaHigh, void* buffer, uint16_t count) override;
  bool WriteSectors(uint32_t lbaLow, uint16_t lbaHigh, const void* data, uint16_t count) override;

private:
  clScsi* transport_;
};
