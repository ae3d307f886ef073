// Request layouts of the pass-through I/O controls: SCSI_PASS_THROUGH with its sense and data,
// ATA_PASS_THROUGH_EX, the SMART SENDCMDINPARAMS block and the miniport SRB_IO_CONTROL header.
// The SCSI and ATA headers hold a pointer-sized offset, so their layout follows the bitness of
// the process (or of the component that opened the handle); a 32-bit layout sent from a 64-bit
// process is refused by Windows.
#pragma once

#include <cstdint>

#include "lib/storage/ata.h"

enum class PassThroughLayout : uint8_t { Bits32 = 0, Bits64 = 1 };

// The layout of this process.
PassThroughLayout ProcessPassThroughLayout();

// SCSI: header, 24 sense bytes, then the data area (80 or 88 bytes in).
const uint32_t kScsiSenseLength = 24;
const uint32_t kScsiPassThroughMaxHeader = 88;
uint32_t ScsiPassThroughDataOffset(PassThroughLayout layout);
// Writes the whole header (zeroing what went before); cdbLength is at most 16.
void FillScsiPassThrough(uint8_t* buffer, PassThroughLayout layout, uint8_t pathId, uint8_t targetId, uint8_t lun,
                         const uint8_t* cdb, uint8_t cdbLength, bool dataIn, uint32_t length);
uint8_t ScsiPassThroughStatus(const uint8_t* buffer);
uint32_t ScsiPassThroughTransferred(const uint8_t* buffer);

// ATA: a 40-byte (32-bit) or 48-byte (64-bit) header; data follows it.
enum AtaPassThroughFlags : uint16_t {
  kAtaFlagsDriveReady = 1,
  kAtaFlagsDataIn = 2,
  kAtaFlagsDataOut = 4,
};
uint32_t AtaPassThroughHeaderSize(PassThroughLayout layout);
void FillAtaPassThrough(uint8_t* buffer, PassThroughLayout layout, uint16_t flags, const AtaTaskFile& taskFile,
                        uint32_t length);
AtaTaskFile AtaPassThroughResult(const uint8_t* buffer, PassThroughLayout layout);

// SMART I/O controls: a 32-byte request; the reply has a 16-byte header before its data.
const uint32_t kSendCmdInSize = 32;
const uint32_t kSendCmdOutHeader = 16;
void FillSendCmdIn(uint8_t* buffer, const AtaTaskFile& taskFile, uint8_t driveNumber);
// The 8 register bytes that follow the reply header.
AtaTaskFile SendCmdOutRegisters(const uint8_t* reply);

// SCSI miniport ("SCSIDISK") requests: a 28-byte header, then the SENDCMDINPARAMS request.
const uint32_t kSrbIoControlSize = 28;
void FillSrbIoControl(uint8_t* buffer, uint32_t controlCode, uint32_t length);
