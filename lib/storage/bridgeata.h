// ATA commands through the vendor SCSI commands of USB-to-ATA bridge chips. Each class owns its
// transport. Data commands move exactly one 512-byte block.
#pragma once

#include "lib/storage/ata.h"
#include "lib/storage/satata.h"
#include "lib/storage/scsi.h"

// Port byte of a two-port bridge, ORed into the device register; 255 when it cannot be used.
const uint8_t kBridgePortNone = 255;

class clBridgeAta : public clAta {
public:
  ~clBridgeAta() override;

  bool ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result) override;
  bool ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length) override;

protected:
  explicit clBridgeAta(clScsi* transport) : transport_(transport) {}
  // The vendor CDB for a task file; returns its length.
  virtual uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const = 0;
  // Registers after the last command (error in Features, status in Command).
  virtual bool ReadResult(AtaTaskFile* result) = 0;

  clScsi* transport_;
};

class clAsmAta : public clBridgeAta {
public:
  explicit clAsmAta(clScsi* transport);

protected:
  uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const override;
  bool ReadResult(AtaTaskFile* result) override;
};

class clJmAta : public clBridgeAta {
public:
  clJmAta(clScsi* transport, uint8_t bridgePort);

  bool ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result) override;
  bool ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length) override;
  bool Identify(uint8_t* buffer) override;
  uint16_t SmartReturnStatus() override;
  bool SmartReadThresholds(uint8_t* buffer) override;
  bool SmartReadData(uint8_t* buffer) override;

  const uint8_t BridgePort;

protected:
  uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const override;
  // The JMicron command set has no register read-back.
  bool ReadResult(AtaTaskFile* result) override { return false; }
};

class clPl2571Ata : public clBridgeAta {
public:
  explicit clPl2571Ata(clScsi* transport) : clBridgeAta(transport) {}

protected:
  uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const override;
  bool ReadResult(AtaTaskFile* result) override;
};

class clPlx507Ata : public clBridgeAta {
public:
  clPlx507Ata(clScsi* transport, uint8_t bridgePort);

  bool Identify(uint8_t* buffer) override;
  bool SmartReadThresholds(uint8_t* buffer) override;
  bool SmartReadData(uint8_t* buffer) override;

  const uint8_t BridgePort;

protected:
  uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const override;
  bool ReadResult(AtaTaskFile* result) override;
};

class clSunplusAta : public clBridgeAta {
public:
  explicit clSunplusAta(clScsi* transport) : clBridgeAta(transport) {}

  uint16_t SmartReturnStatus() override;

protected:
  uint8_t BuildCdb(const AtaTaskFile& taskFile, AtaDataPhase phase, uint8_t cdb[16]) const override;
  bool ReadResult(AtaTaskFile* result) override;
};

// JMicron helpers: bridge register read, the chip probe and the port query (1-based bay, or 255).
bool JmReadRegister(clScsi* transport, uint16_t address, void* buffer, uint16_t length);
bool JmProbe(clScsi* transport);
uint8_t JmPortQuery(clScsi* transport);
// PLX-507 port configuration: 0, 0x10, or kBridgePortNone.
uint8_t ReadPlx507Port(clScsi* transport);
