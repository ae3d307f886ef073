/*
 * Carries ATA task files to a drive behind a USB bridge by wrapping them in each vendor's SCSI
 * command block, sent on a clScsi transport that the object releases when destroyed. clBridgeAta's
 * Execute methods get the block from the subclass's BuildCdb and send it. A no-data command that
 * wants registers back then sends a second vendor command through ReadResult. The JMicron and
 * PLX-507 classes OR a port byte into the device register, and free functions probe those chips
 * for that port.
 */
#include "lib/storage/bridgeata.h"

#include <cstring>

namespace {

// Where each register sits in a vendor's result-register reply.
struct ResultLayout {
  uint8_t cdb[12];
  uint8_t cdbLength;
  uint8_t replyLength;
  uint8_t error, count, lbaLow, lbaMid, lbaHigh, device, status;
};

bool ReadResultWith(clScsi* transport, const ResultLayout& layout, AtaTaskFile* result)
{
  uint8_t reply[16] = {};
  uint32_t length = layout.replyLength;
  // The transport is told the expected reply length, and the reply is used only when exactly that
  // many bytes came back, so every layout offset lies inside the data read.
  if (!ScsiExecuteIn(transport, layout.cdb, layout.cdbLength, reply, &length) || length != layout.replyLength)
    return false;
  result->Features = reply[layout.error];
  result->SectorCount = reply[layout.count];
  result->LbaLow = reply[layout.lbaLow];
  result->LbaMid = reply[layout.lbaMid];
  result->LbaHigh = reply[layout.lbaHigh];
  result->Device = reply[layout.device];
  // Features takes the error register and Command the status, as AtaTaskFile describes for
  // results.
  result->Command = reply[layout.status];
  result->Reserved = 0;
  return true;
}

// Bytes TF0..TF6 (features .. command) at cdb + at.
void PutTaskFile(uint8_t* at, const AtaTaskFile& tf)
{
  at[0] = tf.Features;
  at[1] = tf.SectorCount;
  at[2] = tf.LbaLow;
  at[3] = tf.LbaMid;
  at[4] = tf.LbaHigh;
  at[5] = tf.Device;
  at[6] = tf.Command;
}

uint8_t PortDevice(uint8_t port)
{
  // Port 0x10 gives device register 0xB0; port 0 gives the default 0xA0.
  return static_cast<uint8_t>(port | 0xA0);
}

}  // namespace

clBridgeAta::~clBridgeAta()
{
  ReleaseScsiTransport(transport_);
}

bool clBridgeAta::ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result)
{
  uint8_t cdb[16];
  // The command must run before ReadResult, which fetches the registers of the last command; a
  // failed command skips the read-back.
  const uint8_t cdbLength = BuildCdb(taskFile, AtaDataPhase::None, cdb);
  if (!ScsiExecuteNoData(transport_, cdb, cdbLength))
    return false;
  return !result || ReadResult(result);
}

bool clBridgeAta::ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length)
{
  // Only single 512-byte transfers are supported, and any other length fails before anything is
  // sent.
  if (length != 512 || !buffer)
    return false;
  uint8_t cdb[16];
  const uint8_t cdbLength = BuildCdb(taskFile, AtaDataPhase::In, cdb);
  return ScsiExecuteIn(transport_, cdb, cdbLength, buffer, &length) && length == 512;
}

// ASMedia.

clAsmAta::clAsmAta(clScsi* transport) : clBridgeAta(transport)
{
  DeviceRegister = 0xE0;
}

uint8_t clAsmAta::BuildCdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[16]) const
{
  memset(cdb, 0, 16);
  cdb[0] = 0xE6;
  cdb[4] = tf.Command;
  cdb[5] = tf.Features;
  cdb[6] = tf.LbaLow;
  cdb[7] = tf.LbaMid;
  cdb[8] = tf.LbaHigh;
  cdb[9] = tf.Device;
  cdb[14] = tf.SectorCount;
  return 16;
}

bool clAsmAta::ReadResult(AtaTaskFile* result)
{
  // Sends 0xE7 in a 6-byte command and reads 12 bytes: status from byte 0, error from 1, LBA low,
  // mid and high and device from 2-5, and sector count from 10.
  static const ResultLayout kLayout = {{0xE7, 0, 0, 0, 0, 0}, 6, 12, 1, 10, 2, 3, 4, 5, 0};
  return ReadResultWith(transport_, kLayout, result);
}

// JMicron.

clJmAta::clJmAta(clScsi* transport, uint8_t bridgePort) : clBridgeAta(transport), BridgePort(bridgePort)
{
  DeviceRegister = PortDevice(bridgePort);
}

uint8_t clJmAta::BuildCdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[16]) const
{
  memset(cdb, 0, 16);
  cdb[0] = 0xDF;
  // Data-in sets byte 1 to 0x10, and any data phase puts 512 big-endian in bytes 3-4; the task
  // file fills bytes 5-11 of the 12-byte block.
  cdb[1] = phase == AtaDataPhase::In ? 0x10 : 0x00;
  if (phase != AtaDataPhase::None)
    PutBe16(cdb + 3, 512);
  PutTaskFile(cdb + 5, tf);
  return 12;
}

bool clJmAta::ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result)
{
  // A request for registers fails at once, because ReadResult cannot supply them.
  if (result)
    return false;
  uint8_t cdb[16];
  const uint8_t cdbLength = BuildCdb(taskFile, AtaDataPhase::None, cdb);
  uint32_t length = 0;
  // A no-data command goes out as a zero-byte data-out command, and the transport must report zero
  // bytes moved.
  return ScsiExecuteOut(transport_, cdb, cdbLength, nullptr, &length) && length == 0;
}

bool clJmAta::ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length)
{
  if (length != 512 || !data)
    return false;
  uint8_t cdb[16];
  const uint8_t cdbLength = BuildCdb(taskFile, AtaDataPhase::Out, cdb);
  return ScsiExecuteOut(transport_, cdb, cdbLength, data, &length) && length == 512;
}

bool clJmAta::Identify(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::Identify(buffer);
}

bool clJmAta::SmartReadThresholds(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::SmartReadThresholds(buffer);
}

bool clJmAta::SmartReadData(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::SmartReadData(buffer);
}

// The bridge answers SMART RETURN STATUS with the LBA high register alone; the mid register is
// implied by it.
uint16_t clJmAta::SmartReturnStatus()
{
  if (BridgePort == kBridgePortNone)
    return 0;
  // Built by hand with the task file in bytes 5-11, as PutTaskFile lays it out: the SMART RETURN
  // STATUS feature, signature 0x4F/0xC2, the port's device register and the SMART command.
  const uint8_t cdb[12] = {0xDF, 0x10, 0, 0, 0x01, kSmartReturnStatus, 0, 0, 0x4F, 0xC2, PortDevice(BridgePort), kAtaSmart};
  uint8_t reply[2] = {};
  uint32_t length = sizeof reply;
  if (!ScsiExecuteIn(transport_, cdb, sizeof cdb, reply, &length) || length == 0)
    return 0;
  // Only the LBA high byte is checked: 0xC2 maps to 0x4FC2 and 0x2C to 0xF42C, and any other byte
  // is returned with a zero high byte.
  if (reply[0] == 0xC2)
    return kSmartStatusGood;
  if (reply[0] == 0x2C)
    return kSmartStatusThresholdExceeded;
  return reply[0];
}

bool JmReadRegister(clScsi* transport, uint16_t address, void* buffer, uint16_t length)
{
  uint8_t cdb[12] = {0xDF, 0x10};
  PutBe16(cdb + 3, length);
  PutBe16(cdb + 6, address);
  // Register reads put the length in bytes 3-4 and the address in bytes 6-7, both big-endian.
  cdb[11] = 0xFD;
  uint32_t got = length;
  return ScsiExecuteIn(transport, cdb, sizeof cdb, buffer, &got) && got == length;
}

bool JmProbe(clScsi* transport)
{
  const uint8_t cdb[12] = {0xE0, 0xF4, 0xE7};
  uint8_t reply[16] = {};
  uint32_t length = sizeof reply;
  // Passes only on a full 16-byte reply whose last byte is 'X'.
  return ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length) && length == 16 && reply[15] == 'X';
}

uint8_t JmPortQuery(clScsi* transport)
{
  const uint8_t cdb[12] = {0xFF, 0x04, 0x37, 0x04};
  uint8_t reply[4] = {};
  uint32_t length = sizeof reply;
  // A reply that is not 4 bytes or does not start with "JM" gives 255; otherwise byte 3 is the
  // answer.
  if (!ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length) || length != 4 || reply[0] != 'J' ||
      reply[1] != 'M')
    return 255;
  return reply[3];
}

// Prolific PL2571/PL2771.

uint8_t clPl2571Ata::BuildCdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[16]) const
{
  memset(cdb, 0, 16);
  // The registers sit in bytes 10-15 in the order count, LBA low, mid, high, device, command, with
  // features in byte 3.
  cdb[0] = 0xD8;
  cdb[1] = 0x15;
  cdb[3] = tf.Features;
  cdb[4] = 0x06;
  cdb[5] = 0x7B;
  if (phase != AtaDataPhase::None)
    cdb[7] = 0x02;
  cdb[10] = tf.SectorCount;
  cdb[11] = tf.LbaLow;
  cdb[12] = tf.LbaMid;
  cdb[13] = tf.LbaHigh;
  cdb[14] = tf.Device;
  cdb[15] = tf.Command;
  return 16;
}

bool clPl2571Ata::ReadResult(AtaTaskFile* result)
{
  // Reads 16 bytes: status at byte 0, error 1, count 2, LBA low, mid and high at 4-6, device at
  // 10.
  static const ResultLayout kLayout = {{0xD7, 0x01, 0, 0, 0x06, 0x7B}, 6, 16, 1, 2, 4, 5, 6, 10, 0};
  return ReadResultWith(transport_, kLayout, result);
}

// PLX-507 family.

clPlx507Ata::clPlx507Ata(clScsi* transport, uint8_t bridgePort) : clBridgeAta(transport), BridgePort(bridgePort)
{
  DeviceRegister = PortDevice(bridgePort);
}

uint8_t clPlx507Ata::BuildCdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[16]) const
{
  memset(cdb, 0, 16);
  cdb[0] = 0xDF;
  cdb[1] = 0x10;
  if (phase != AtaDataPhase::None)
    cdb[3] = 0x02;
  PutTaskFile(cdb + 5, tf);
  return 12;
}

bool clPlx507Ata::ReadResult(AtaTaskFile* result)
{
  // Reads 12 bytes: error at 1, then count, LBA low, mid, high and device through byte 6, and
  // status at 7.
  static const ResultLayout kLayout = {{0xDE, 0x01, 0x06, 0x7B, 0, 0}, 6, 12, 1, 2, 3, 4, 5, 6, 7};
  return ReadResultWith(transport_, kLayout, result);
}

bool clPlx507Ata::Identify(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::Identify(buffer);
}

bool clPlx507Ata::SmartReadThresholds(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::SmartReadThresholds(buffer);
}

bool clPlx507Ata::SmartReadData(uint8_t* buffer)
{
  return BridgePort != kBridgePortNone && clBridgeAta::SmartReadData(buffer);
}

uint8_t ReadPlx507Port(clScsi* transport)
{
  const uint8_t cdb[6] = {0xD8, 0x00, 0x06, 0x7B, 0x00, 0x08};
  uint8_t reply[8] = {};
  uint32_t length = sizeof reply;
  if (!ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length) || length != 8)
    return kBridgePortNone;
  // Byte 0 is tested first, so a reply with both byte 0 and byte 3 equal to 1 gives port 0.
  if (reply[0] == 1)
    return 0;
  if (reply[3] == 1)
    return 0x10;
  return kBridgePortNone;
}

// Sunplus.

uint8_t clSunplusAta::BuildCdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[16]) const
{
  memset(cdb, 0, 16);
  cdb[0] = 0xF8;
  cdb[2] = 0x22;
  if (phase != AtaDataPhase::None) {
    cdb[3] = 0x10;
    cdb[4] = 0x01;
  }
  PutTaskFile(cdb + 5, tf);
  return 12;
}

bool clSunplusAta::ReadResult(AtaTaskFile* result)
{
  // The three listed bytes are followed by zeros up to the 12-byte command; the 8-byte reply has
  // error at 1 through device at 6 and status at 7.
  static const ResultLayout kLayout = {{0xF8, 0x00, 0x21}, 12, 8, 1, 2, 3, 4, 5, 6, 7};
  return ReadResultWith(transport_, kLayout, result);
}

// Sunplus bridges want the LBA-mode device register for this one command.
uint16_t clSunplusAta::SmartReturnStatus()
{
  AtaTaskFile result;
  // Uses 0xE0 in place of DeviceRegister, which this class leaves at the base default 0xA0.
  if (!ExecuteNoData(SmartTaskFile(kSmartReturnStatus, 0xE0), &result))
    return 0;
  return static_cast<uint16_t>(result.LbaMid << 8 | result.LbaHigh);
}
