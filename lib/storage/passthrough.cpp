/*
 * Writes the Windows pass-through request headers byte by byte at offsets taken from a per-bitness
 * table, so either the 32-bit or the 64-bit layout can be built whatever this process is compiled
 * as. A caller fills a header, sends the buffer, then reads status, transferred length or returned
 * registers back at the same offsets. The SCSI request keeps header, sense and data in one buffer,
 * with both offsets counted from its start; ATA data follows its header.
 */
#include "lib/base/lebytes.h"
#include "lib/storage/passthrough.h"

#include <windows.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstring>

namespace {

// Offsets that differ between the layouts: the pointer-sized DataBufferOffset shifts what follows.
struct ScsiLayout {
  // length is the header's own size, written to its Length field; sense and data are where this
  // code places the sense bytes and the data area, not header fields.
  uint16_t length;
  uint32_t bufferOffsetField, senseOffsetField, cdb, sense, data;
};
const ScsiLayout kScsi32 = {44, 20, 24, 28, 48, 80};
const ScsiLayout kScsi64 = {56, 24, 32, 36, 56, 88};

const ScsiLayout& Scsi(PassThroughLayout layout)
{
  return layout == PassThroughLayout::Bits64 ? kScsi64 : kScsi32;
}

struct AtaLayout {
  uint32_t bufferOffsetField, currentTaskFile, size;
};
const AtaLayout kAta32 = {20, 32, 40};
const AtaLayout kAta64 = {24, 40, 48};

const AtaLayout& Ata(PassThroughLayout layout)
{
  return layout == PassThroughLayout::Bits64 ? kAta64 : kAta32;
}

#ifdef _WIN64
const PassThroughLayout kNative = PassThroughLayout::Bits64;
#else
const PassThroughLayout kNative = PassThroughLayout::Bits32;
#endif

// Only the layout of the bitness being compiled is checked against the Windows structures; the
// other table is not checked by the compiler.
static_assert(sizeof(SCSI_PASS_THROUGH) == (sizeof(void*) == 8 ? 56 : 44), "SCSI_PASS_THROUGH size");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == (sizeof(void*) == 8 ? 36 : 28), "SCSI_PASS_THROUGH Cdb");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == (sizeof(void*) == 8 ? 32 : 24), "sense offset");
static_assert(sizeof(ATA_PASS_THROUGH_EX) == (sizeof(void*) == 8 ? 48 : 40), "ATA_PASS_THROUGH_EX size");
static_assert(offsetof(ATA_PASS_THROUGH_EX, CurrentTaskFile) == (sizeof(void*) == 8 ? 40 : 32), "task file");
static_assert(sizeof(SRB_IO_CONTROL) == kSrbIoControlSize, "SRB_IO_CONTROL size");

}  // namespace

PassThroughLayout ProcessPassThroughLayout()
{
  return kNative;
}

uint32_t ScsiPassThroughDataOffset(PassThroughLayout layout)
{
  return Scsi(layout).data;
}

void FillScsiPassThrough(uint8_t* buffer, PassThroughLayout layout, uint8_t pathId, uint8_t targetId, uint8_t lun,
                         const uint8_t* cdb, uint8_t cdbLength, bool dataIn, uint32_t length)
{
  const ScsiLayout& l = Scsi(layout);
  // The Cdb field holds 16 bytes; a longer length is cut rather than letting the copy run into the
  // fields after it.
  if (cdbLength > 16)
    cdbLength = 16;
  // Clears the header and the sense area, so ScsiStatus at byte 2 and every reserved byte start at
  // 0; the data area beyond is left as the caller wrote it for a data-out command.
  memset(buffer, 0, l.data);
  Set16(buffer, l.length);
  buffer[3] = pathId;
  buffer[4] = targetId;
  buffer[5] = lun;
  buffer[6] = cdbLength;
  buffer[7] = kScsiSenseLength;
  // 1 asks for data in; 0 is the data-out value, also sent for commands without data.
  buffer[8] = dataIn ? 1 : 0;
  Set32(buffer + 12, length);
  Set32(buffer + 16, 10);  // seconds
  Set32(buffer + l.bufferOffsetField, l.data);  // the high half of the 64-bit field stays 0
  Set32(buffer + l.senseOffsetField, l.sense);
  memcpy(buffer + l.cdb, cdb, cdbLength);
}

uint8_t ScsiPassThroughStatus(const uint8_t* buffer)
{
  return buffer[2];
}

uint32_t ScsiPassThroughTransferred(const uint8_t* buffer)
{
  return Get32(buffer + 12);
}

uint32_t AtaPassThroughHeaderSize(PassThroughLayout layout)
{
  return Ata(layout).size;
}

void FillAtaPassThrough(uint8_t* buffer, PassThroughLayout layout, uint16_t flags, const AtaTaskFile& tf,
                        uint32_t length)
{
  const AtaLayout& l = Ata(layout);
  memset(buffer, 0, l.size);
  Set16(buffer, static_cast<uint16_t>(l.size));
  Set16(buffer + 2, flags);
  Set32(buffer + 8, length);
  Set32(buffer + 12, 1000);  // seconds
  // With no data the offset stays 0; otherwise the data follows the header, at 48 in the 64-bit
  // layout.
  Set32(buffer + l.bufferOffsetField, length ? l.size : 0);
  memcpy(buffer + l.currentTaskFile, &tf, sizeof tf);
}

AtaTaskFile AtaPassThroughResult(const uint8_t* buffer, PassThroughLayout layout)
{
  AtaTaskFile tf;
  memcpy(&tf, buffer + Ata(layout).currentTaskFile, sizeof tf);
  return tf;
}

void FillSendCmdIn(uint8_t* buffer, const AtaTaskFile& tf, uint8_t driveNumber)
{
  memset(buffer, 0, kSendCmdInSize);
  Set32(buffer, kSendCmdInSize);
  memcpy(buffer + 4, &tf, sizeof tf);
  // Byte 11 is cleared after the copy, so whatever the task file holds there is not sent; byte 12
  // is the drive number.
  buffer[11] = 0;
  buffer[12] = driveNumber;
}

AtaTaskFile SendCmdOutRegisters(const uint8_t* reply)
{
  AtaTaskFile tf;
  memcpy(&tf, reply + kSendCmdOutHeader, sizeof tf);
  return tf;
}

void FillSrbIoControl(uint8_t* buffer, uint32_t controlCode, uint32_t length)
{
  memset(buffer, 0, kSrbIoControlSize);
  Set32(buffer, kSrbIoControlSize);
  // The eight signature characters are copied without a terminator; ReturnCode at byte 20 stays 0.
  memcpy(buffer + 4, "SCSIDISK", 8);
  Set32(buffer + 12, 1000);  // seconds
  Set32(buffer + 16, controlCode);
  Set32(buffer + 24, length);
}
