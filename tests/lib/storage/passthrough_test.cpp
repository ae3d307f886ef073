/*
 * Checks the byte layouts that the pass-through helpers build for Windows storage IOCTLs:
 * SCSI_PASS_THROUGH headers in the 32- and 64-bit layouts, ATA_PASS_THROUGH_EX headers, and the
 * SRB_IO_CONTROL plus SENDCMDINPARAMS block for miniport SMART requests. Expected bytes are
 * compared as hex strings. One test copies a filled buffer into the SDK structures themselves, so
 * the layout the process uses is checked against the compiler's own.
 */
#include <windows.h>
#include <ntddscsi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fakescsi.h"
#include "lib/storage/passthrough.h"

namespace {

// Gives the hex of bytes from `from` up to, but not including, `to`.
std::string HexRange(const uint8_t* p, size_t from, size_t to)
{
  return ToHex(Bytes(p + from, p + to));
}

TEST(PassThrough, ScsiHeaderOfEachLayout)
{
  const uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x40, 0};
  const struct {
    PassThroughLayout layout;
    uint32_t data;
    const char* head;  // bytes 0..27
    size_t senseField, cdbAt;
  } cases[] = {
      {PassThroughLayout::Bits32, 80,
       "2C 00 00 01 02 03 06 18 01 00 00 00 40 00 00 00 0A 00 00 00 50 00 00 00 30 00 00 00", 24, 28},
      {PassThroughLayout::Bits64, 88,
       "38 00 00 01 02 03 06 18 01 00 00 00 40 00 00 00 0A 00 00 00 00 00 00 00 58 00 00 00", 32, 36},
  };
  // Header fields: Length 0x2C or 0x38, PathId 1, TargetId 2, Lun 3, CdbLength 6, SenseInfoLength
  // 24, DataIn 1, DataTransferLength 64, TimeOutValue 10, then DataBufferOffset (8 bytes in the
  // 64-bit layout) and SenseInfoOffset 48 or 56. Data starts 8 bytes past the sense area: 48 + 24
  // + 8 = 80, 56 + 24 + 8 = 88.
  for (const auto& c : cases) {
    // The 0xEE fill shows any byte the fill leaves unwritten.
    std::vector<uint8_t> buffer(kScsiPassThroughMaxHeader, 0xEE);
    FillScsiPassThrough(buffer.data(), c.layout, 1, 2, 3, inquiry, sizeof inquiry, true, 64);
    EXPECT_EQ(c.data, ScsiPassThroughDataOffset(c.layout));
    EXPECT_EQ(c.head, HexRange(buffer.data(), 0, 28));
    EXPECT_EQ(c.data == 80 ? "30 00 00 00" : "38 00 00 00", HexRange(buffer.data(), c.senseField, c.senseField + 4));
    EXPECT_EQ("12 00 00 00 40 00 00 00 00 00 00 00 00 00 00 00", HexRange(buffer.data(), c.cdbAt, c.cdbAt + 16))
        << "bytes after the CDB are cleared, not left from an earlier command";
  }
}

TEST(PassThrough, ProcessLayoutMatchesTheSdkStructures)
{
  std::vector<uint8_t> buffer(kScsiPassThroughMaxHeader, 0);
  const uint8_t cdb[10] = {0x25};
  FillScsiPassThrough(buffer.data(), ProcessPassThroughLayout(), 0, 1, 0, cdb, sizeof cdb, true, 8);
  SCSI_PASS_THROUGH spt;
  memcpy(&spt, buffer.data(), sizeof spt);
  EXPECT_EQ(sizeof spt, spt.Length);
  EXPECT_EQ(ScsiPassThroughDataOffset(ProcessPassThroughLayout()), spt.DataBufferOffset);
  EXPECT_EQ(spt.SenseInfoOffset + kScsiSenseLength, spt.DataBufferOffset - 8);
  EXPECT_EQ(0x25, spt.Cdb[0]);
  EXPECT_EQ(10, spt.CdbLength);
  EXPECT_EQ(8u, spt.DataTransferLength);

  std::vector<uint8_t> ata(64, 0xEE);
  AtaTaskFile tf = IdentifyTaskFile(0xA0);
  FillAtaPassThrough(ata.data(), ProcessPassThroughLayout(), kAtaFlagsDriveReady | kAtaFlagsDataIn, tf, 512);
  ATA_PASS_THROUGH_EX apt;
  memcpy(&apt, ata.data(), sizeof apt);
  EXPECT_EQ(sizeof apt, apt.Length);
  EXPECT_EQ(sizeof apt, AtaPassThroughHeaderSize(ProcessPassThroughLayout()));
  EXPECT_EQ(sizeof apt, apt.DataBufferOffset);
  // 3 is drive ready | data in. CurrentTaskFile index 5 is the device register and index 6 the
  // command.
  EXPECT_EQ(3, apt.AtaFlags);
  EXPECT_EQ(512u, apt.DataTransferLength);
  EXPECT_EQ(1000u, apt.TimeOutValue);
  EXPECT_EQ(0xEC, apt.CurrentTaskFile[6]);
  EXPECT_EQ(0xA0, apt.CurrentTaskFile[5]);
  EXPECT_EQ(0xEC, AtaPassThroughResult(ata.data(), ProcessPassThroughLayout()).Command);
}

TEST(PassThrough, AtaHeaderSizes)
{
  EXPECT_EQ(40u, AtaPassThroughHeaderSize(PassThroughLayout::Bits32));
  EXPECT_EQ(48u, AtaPassThroughHeaderSize(PassThroughLayout::Bits64));
  uint8_t header[48];
  AtaTaskFile tf = SmartTaskFile(kSmartReturnStatus, 0xA0);
  FillAtaPassThrough(header, PassThroughLayout::Bits32, kAtaFlagsDriveReady, tf, 0);
  // Length 0x28 = 40, AtaFlags 1, TimeOutValue 0x3E8 = 1000. CurrentTaskFile starts at 32:
  // features DA, count 0, LBA low 0, mid 4F, high C2, device A0, command B0.
  EXPECT_EQ("28 00 01 00 00 00 00 00 00 00 00 00 E8 03 00 00 00 00 00 00 00 00 00 00", HexRange(header, 0, 24));
  EXPECT_EQ("DA 00 00 4F C2 A0 B0 00", HexRange(header, 32, 40));
}

TEST(PassThrough, SmartAndMiniportBlocks)
{
  uint8_t request[kSrbIoControlSize + kSendCmdInSize];
  FillSrbIoControl(request, 0x1B0501, 16 + 512);
  FillSendCmdIn(request + kSrbIoControlSize, IdentifyTaskFile(0), 2);
  // SRB_IO_CONTROL: HeaderLength 0x1C = 28, eight signature bytes, Timeout 1000, ControlCode
  // 0x1B0501 low byte first, ReturnCode 0, Length 0x210 = 16 + 512.
  EXPECT_EQ("1C 00 00 00 53 43 53 49 44 49 53 4B E8 03 00 00 01 05 1B 00 00 00 00 00 10 02 00 00",
            HexRange(request, 0, 28));
  // SENDCMDINPARAMS follows at 28. Its IDEREGS begins at 32, with the command EC at 38, and the
  // drive number 2 sits at 40.
  EXPECT_EQ("20 00 00 00 00 00 00 00 00 00 EC 00 02 00 00 00", HexRange(request, 28, 44));

  uint8_t reply[kSendCmdOutHeader + 8] = {};
  // The returned registers start at kSendCmdOutHeader in IDEREGS order, so offsets 3 and 4 are the
  // bytes read back as LbaMid and LbaHigh.
  reply[kSendCmdOutHeader + 3] = 0xF4;
  reply[kSendCmdOutHeader + 4] = 0x2C;
  const AtaTaskFile registers = SendCmdOutRegisters(reply);
  EXPECT_EQ(0xF4, registers.LbaMid);
  EXPECT_EQ(0x2C, registers.LbaHigh);
}

}  // namespace
