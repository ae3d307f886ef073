/*
 * Turns ATA task files and sector ranges into ATA PASS-THROUGH(12) and (16) CDBs and sends them
 * through the scsi.h wrappers, counting any transfer of another length than asked as failure.
 * One-block commands such as IDENTIFY and SMART go through the transport's shared buffer, while
 * sector transfers use the caller's buffer directly. clSatAta adapts the clAta interface to a
 * transport it owns and deletes on destruction.
 */
#include "lib/storage/satata.h"

#include <cstring>

void BuildSat12Cdb(const AtaTaskFile& tf, AtaDataPhase phase, uint8_t cdb[12])
{
  memset(cdb, 0, 12);
  cdb[0] = 0xA1;
  // Protocol << 1: 3 non-data, 4 PIO data-in, 5 PIO data-out. Byte 2: length in the sector
  // count, counted in blocks, direction in (0x0E) or out (0x06).
  cdb[1] = phase == AtaDataPhase::None ? 0x06 : phase == AtaDataPhase::In ? 0x08 : 0x0A;
  cdb[2] = phase == AtaDataPhase::Out ? 0x06 : 0x0E;
  cdb[3] = tf.Features;
  // The task file's SectorCount is not copied: the count is one block for a data phase and 0
  // otherwise, which BuildSat12SectorsCdb then overrides.
  cdb[4] = phase == AtaDataPhase::None ? 0 : 1;
  cdb[5] = tf.LbaLow;
  cdb[6] = tf.LbaMid;
  cdb[7] = tf.LbaHigh;
  cdb[8] = tf.Device;
  cdb[9] = tf.Command;
}

void BuildSat16SectorsCdb(uint64_t lba, uint16_t count, AtaDataPhase phase, uint8_t cdb[16])
{
  memset(cdb, 0, 16);
  const bool in = phase == AtaDataPhase::In;
  cdb[0] = 0x85;
  // 0x09 and 0x0B are protocols 4 and 5 with the extend bit set, so the registers are taken as
  // 48-bit; a phase of None builds the write form.
  cdb[1] = in ? 0x09 : 0x0B;
  cdb[2] = in ? 0x0E : 0x06;
  cdb[5] = static_cast<uint8_t>(count >> 8);
  cdb[6] = static_cast<uint8_t>(count);
  // Each LBA register pair takes its previous (high) byte before its current one: LBA
  // 0x0123456789AB gives bytes 7-12 as 45 AB 23 89 01 67; bits above 47 are dropped.
  cdb[7] = static_cast<uint8_t>(lba >> 24);
  cdb[8] = static_cast<uint8_t>(lba);
  cdb[9] = static_cast<uint8_t>(lba >> 32);
  cdb[10] = static_cast<uint8_t>(lba >> 8);
  cdb[11] = static_cast<uint8_t>(lba >> 40);
  cdb[12] = static_cast<uint8_t>(lba >> 16);
  cdb[13] = 0xE0;
  cdb[14] = in ? 0x24 : 0x34;
}

void BuildSat12SectorsCdb(uint32_t lba, uint8_t count, AtaDataPhase phase, uint8_t cdb[12])
{
  AtaTaskFile tf;
  tf.SectorCount = count;
  tf.LbaLow = static_cast<uint8_t>(lba);
  tf.LbaMid = static_cast<uint8_t>(lba >> 8);
  tf.LbaHigh = static_cast<uint8_t>(lba >> 16);
  // Bits 24-27 go into the device register's low nibble: LBA 0x0ABCDEF1 gives LbaLow F1, LbaMid
  // DE, LbaHigh BC and Device EA.
  tf.Device = static_cast<uint8_t>(0xE0 | (lba >> 24 & 0x0F));
  tf.Command = phase == AtaDataPhase::Out ? 0x30 : 0x20;
  BuildSat12Cdb(tf, phase, cdb);
  // The transfer is the sector count's sectors, not the one block of the other data commands.
  cdb[4] = count;
}

namespace {

// Count 0 would mean 256 sectors to the drive, and an LBA past 28 bits would lose its top bits
// and reach another sector: both are refused.
bool Sectors28Allowed(uint32_t lba, uint8_t count, uint32_t sectorBytes, const void* buffer)
{
  // Capping the sector size at 65536 keeps count times size within 32 bits: 255 x 65536 is
  // 16711680.
  return count != 0 && lba <= 0x0FFFFFFF && sectorBytes != 0 && sectorBytes <= 0x10000 && buffer;
}

}  // namespace

bool SatReadSectors28(clScsi* transport, uint32_t lba, uint8_t count, uint32_t sectorBytes, void* buffer)
{
  if (!Sectors28Allowed(lba, count, sectorBytes, buffer))
    return false;
  uint8_t cdb[12];
  BuildSat12SectorsCdb(lba, count, AtaDataPhase::In, cdb);
  // count and sectorBytes are both checked above, so this product is never 0 and never wraps.
  const uint32_t asked = count * sectorBytes;
  uint32_t length = asked;
  // The direct path keeps these transfers out of the shared buffer and its 65535-byte cap.
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, &length) && length == asked;
}

bool SatWriteSectors28(clScsi* transport, uint32_t lba, uint8_t count, uint32_t sectorBytes, const void* data)
{
  if (!Sectors28Allowed(lba, count, sectorBytes, data))
    return false;
  uint8_t cdb[12];
  BuildSat12SectorsCdb(lba, count, AtaDataPhase::Out, cdb);
  const uint32_t asked = count * sectorBytes;
  uint32_t length = asked;
  return ScsiExecuteOut(transport, cdb, sizeof cdb, data, &length) && length == asked;
}

clSatAta::~clSatAta()
{
  // The transport is deleted here, so nobody else may release it or use it after this object is
  // gone.
  ReleaseScsiTransport(transport_);
}

bool clSatAta::ExecuteNoData(const AtaTaskFile& taskFile, AtaTaskFile* result)
{
  // A caller that wants the output registers gets failure rather than registers SAT never returns.
  if (result)
    return false;
  uint8_t cdb[12];
  BuildSat12Cdb(taskFile, AtaDataPhase::None, cdb);
  return ScsiExecuteNoData(transport_, cdb, sizeof cdb);
}

bool clSatAta::ExecuteIn(const AtaTaskFile& taskFile, void* buffer, uint32_t length)
{
  // Only one 512-byte block fits the fixed one-block CDB that BuildSat12Cdb builds.
  if (length != 512 || !buffer)
    return false;
  uint8_t cdb[12];
  BuildSat12Cdb(taskFile, AtaDataPhase::In, cdb);
  return ScsiExecuteIn(transport_, cdb, sizeof cdb, buffer, &length) && length == 512;
}

bool clSatAta::ExecuteOut(const AtaTaskFile& taskFile, const void* data, uint32_t length)
{
  if (length != 512 || !data)
    return false;
  uint8_t cdb[12];
  BuildSat12Cdb(taskFile, AtaDataPhase::Out, cdb);
  return ScsiExecuteOut(transport_, cdb, sizeof cdb, data, &length) && length == 512;
}

bool clSatAta::Identify(uint8_t* buffer)
{
  return buffer && ExecuteIn(IdentifyTaskFile(0xA0), buffer, 512);
}

bool clSatAta::SmartReadThresholds(uint8_t* buffer)
{
  return buffer && ExecuteIn(SmartTaskFile(kSmartReadThresholds, 0xE0), buffer, 512);
}

bool clSatAta::SmartReadData(uint8_t* buffer)
{
  return buffer && ExecuteIn(SmartTaskFile(kSmartReadData, 0xE0), buffer, 512);
}

// A count of 0 would mean 65536 sectors to the drive; nobody asks for that, so it is refused.
bool clSatAta::ReadSectors(uint32_t lbaLow, uint16_t lbaHigh, void* buffer, uint16_t count)
{
  if (count == 0 || !buffer)
    return false;
  uint8_t cdb[16];
  // lbaHigh supplies bits 32-47: lbaHigh 1 with lbaLow 0 reaches LBA 0x100000000.
  BuildSat16SectorsCdb(static_cast<uint64_t>(lbaHigh) << 32 | lbaLow, count, AtaDataPhase::In, cdb);
  // At most 65535 x 512 = 33553920 bytes, which fits the 32-bit length.
  const uint32_t asked = count * 512u;
  uint32_t length = asked;
  return ScsiExecuteInDirect(transport_, cdb, sizeof cdb, buffer, &length) && length == asked;
}

bool clSatAta::WriteSectors(uint32_t lbaLow, uint16_t lbaHigh, const void* data, uint16_t count)
{
  if (count == 0 || !data)
    return false;
  uint8_t cdb[16];
  BuildSat16SectorsCdb(static_cast<uint64_t>(lbaHigh) << 32 | lbaLow, count, AtaDataPhase::Out, cdb);
  const uint32_t asked = count * 512u;
  uint32_t length = asked;
  return ScsiExecuteOut(transport_, cdb, sizeof cdb, data, &length) && length == asked;
}
