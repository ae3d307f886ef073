/*
 * Sends the vendor-specific SCSI commands of several USB-to-ATA bridge chips: chip-id reads,
 * register and memory access, status queries and lock control. Each command is a small CDB with
 * big-endian address and length fields, sent on a transport the caller keeps. Transfers go through
 * ReadExactly or WriteExactly, which fail on a null buffer or on any count other than the one
 * asked. SkyRegister7 places its word read and write between an unlock and a lock made with the
 * caller's SkyKey.
 */
#include "lib/storage/bridgevendor.h"

#include <cstring>

#include "lib/storage/bridgechip.h"

namespace {

// A data-in command whose reply must be exactly `length` bytes.
bool ReadExactly(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t length)
{
  uint32_t got = length;
  return buffer && ScsiExecuteIn(transport, cdb, cdbLength, buffer, &got) && got == length;
}

bool WriteExactly(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t length)
{
  uint32_t taken = length;
  return data && ScsiExecuteOut(transport, cdb, cdbLength, data, &taken) && taken == length;
}

uint16_t GetLe16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint16_t InquiryChipId(clScsi* transport, uint32_t asked, uint16_t (*match)(const uint8_t*, uint32_t))
{
  uint8_t reply[64] = {};
  uint32_t length = asked;
  // Asks for `asked` bytes, which must fit the 64-byte buffer; the match function sees the length
  // actually returned.
  return ScsiInquiry(transport, reply, &length) ? match(reply, length) : 0;
}

// Prolific and PLX identification replies: word 0 0x7B06, then the chip's word.
struct ChipWord {
  uint16_t word;
  uint16_t chip;
};

template <size_t N>
uint16_t ChipFromWords(const uint8_t* reply, const ChipWord (&table)[N])
{
  // Reply bytes 06 7B 25 71 read as words 0x7B06 and 0x7125, which the Prolific table maps to
  // 0x2571.
  if (GetLe16(reply) != 0x7B06)
    return 0;
  for (const ChipWord& row : table) {
    if (GetLe16(reply + 2) == row.word)
      return row.chip;
  }
  return 0;
}

}  // namespace

// ASMedia.

uint16_t ReadAsmChipId(clScsi* transport)
{
  return InquiryChipId(transport, 38, MatchAsmInquiry);
}

namespace {

bool AsmRead(clScsi* transport, uint16_t address, uint8_t* bytes, uint8_t count)
{
  // The byte count goes in byte 1 and the address, big-endian, in bytes 3-4; the reply must be
  // exactly `count` bytes.
  uint8_t cdb[6] = {0xE4, count};
  PutBe16(cdb + 3, address);
  return ReadExactly(transport, cdb, sizeof cdb, bytes, count);
}

}  // namespace

bool AsmReadRegister(clScsi* transport, uint16_t address, uint8_t* value)
{
  return value && AsmRead(transport, address, value, 1);
}

bool AsmReadRegister16(clScsi* transport, uint16_t address, uint16_t* value)
{
  uint8_t bytes[2];
  // The two bytes are little-endian: 0x34 then 0x12 give 0x1234.
  if (!value || !AsmRead(transport, address, bytes, 2))
    return false;
  *value = GetLe16(bytes);
  return true;
}

bool AsmWriteRegister(clScsi* transport, uint16_t address, uint8_t value)
{
  uint8_t cdb[6] = {0xE5, value};
  PutBe16(cdb + 3, address);
  return ScsiExecuteNoData(transport, cdb, sizeof cdb);
}

bool AsmSetRegisterBits(clScsi* transport, uint16_t bits)
{
  uint16_t value = 0;
  if (!AsmReadRegister16(transport, 0xC884, &value))
    return false;
  // Keeps bits 4-15 of the value read from 0xC884 and ORs in `bits`, which is not masked to the
  // low 4 bits; 0x1234 with bits 5 gives 0x1235.
  value = static_cast<uint16_t>((value & 0xFFF0) | bits);
  // The low byte goes to 0xC882 before the high byte goes to 0xC883; if the first write fails, the
  // second is not sent.
  return AsmWriteRegister(transport, 0xC882, static_cast<uint8_t>(value)) &&
         AsmWriteRegister(transport, 0xC883, static_cast<uint8_t>(value >> 8));
}

// JMicron.

bool JmWriteRegister(clScsi* transport, uint16_t address, const void* data, uint16_t length)
{
  uint8_t cdb[12] = {0xDF, 0x00};
  PutBe16(cdb + 3, length);
  PutBe16(cdb + 6, address);
  cdb[11] = 0xFE;
  return length && WriteExactly(transport, cdb, sizeof cdb, data, length);
}

bool JmReadMemory(clScsi* transport, uint32_t address, void* buffer, uint16_t length)
{
  // The address must fit the 24 bits written to bytes 8-10, and a zero length fails before
  // anything is sent.
  if (address > 0xFFFFFF || !length)
    return false;
  uint8_t cdb[12] = {0xDF, 0x10};
  PutBe16(cdb + 3, length);
  PutBe24(cdb + 8, address);
  cdb[11] = 0xFA;
  uint32_t got = length;
  return buffer && ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, &got) && got == length;
}

// Prolific.

uint16_t ReadPl2571ChipId(clScsi* transport)
{
  static const ChipWord kChips[] = {{0x7125, 0x2571}, {0x7127, 0x2771}};
  const uint8_t cdb[6] = {0xD0, 0, 0, 0, 0x06, 0x7B};
  uint8_t reply[16];
  return ReadExactly(transport, cdb, sizeof cdb, reply, sizeof reply) ? ChipFromWords(reply, kChips) : 0;
}

bool Pl2571ReadStatus(clScsi* transport, uint16_t* status)
{
  const uint8_t cdb[6] = {0xD9, 0, 0, 0, 0x06, 0x7B};
  uint8_t reply[4];
  // Of the 4 reply bytes, only the first two, little-endian, form the status.
  if (!status || !ReadExactly(transport, cdb, sizeof cdb, reply, sizeof reply))
    return false;
  *status = GetLe16(reply);
  return true;
}

bool Pl2571Command16(clScsi* transport, uint16_t value)
{
  uint8_t cdb[6] = {0xE3};
  PutBe16(cdb + 1, value);
  return ScsiExecuteNoData(transport, cdb, sizeof cdb);
}

// PLX.

uint16_t ReadPlx507ChipId(clScsi* transport)
{
  static const ChipWord kChips[] = {{0x0625, 0x2506}, {0x0725, 0x2507}, {0x0735, 0x3507}};
  const uint8_t cdb[6] = {0xE0, 0, 0, 0, 0x06, 0x7B};
  uint8_t reply[192];
  return ReadExactly(transport, cdb, sizeof cdb, reply, sizeof reply) ? ChipFromWords(reply, kChips) : 0;
}

// Sunplus.

bool SunplusQuery(clScsi* transport, uint8_t value)
{
  uint8_t cdb[12] = {0xF1};
  cdb[5] = value;
  cdb[9] = 1;
  cdb[11] = 0x30;
  uint8_t reply[4] = {};
  uint32_t length = sizeof reply;
  // True only when at least one byte came back and the first is nonzero.
  return ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length) && length > 0 && reply[0] != 0;
}

// Symwave.

bool ReadSymwaveVersion(clScsi* transport, uint8_t* version)
{
  uint8_t cdb[10] = {0xF7, 0xAA};
  cdb[8] = 12;
  uint8_t reply[12];
  // Needs all 12 bytes with "SYMW" at the start; the version is byte 8.
  if (!version || !ReadExactly(transport, cdb, sizeof cdb, reply, sizeof reply) || memcmp(reply, "SYMW", 4) != 0)
    return false;
  *version = reply[8];
  return true;
}

// SkyOTB.

uint16_t ReadSkyChipId(clScsi* transport)
{
  return InquiryChipId(transport, 42, MatchSkyInquiry);
}

bool SkyUnlock(clScsi* transport, const SkyKey& key, bool unlock)
{
  uint8_t cdb[16] = {0xEF};
  memcpy(cdb + 1, key.Signature, sizeof key.Signature);
  PutBe32(cdb + 9, key.Argument);
  // The same command both locks and unlocks: the key's signature starts at byte 1, its argument is
  // in bytes 9-12, and byte 13 is 1 to unlock or 0 to lock.
  cdb[13] = unlock ? 1 : 0;
  return ScsiExecuteNoData(transport, cdb, sizeof cdb);
}

namespace {

void FillSkyWordCdb(uint8_t* cdb, uint8_t opcode, uint32_t address, uint32_t argument)
{
  memset(cdb, 0, 16);
  cdb[0] = opcode;
  cdb[1] = 0x04;
  PutBe32(cdb + 2, address);
  PutBe16(cdb + 7, 4);
  // Address in bytes 2-5, transfer length 4 in bytes 7-8 and argument in bytes 9-12, all
  // big-endian; read (0xE3) and write (0xE4) differ only in the opcode.
  PutBe32(cdb + 9, argument);
}

}  // namespace

bool SkyReadWord(clScsi* transport, uint32_t address, uint32_t argument, uint32_t* value)
{
  uint8_t cdb[16];
  FillSkyWordCdb(cdb, 0xE3, address, argument);
  uint8_t word[4];
  // The 4-byte word is big-endian.
  if (!value || !ReadExactly(transport, cdb, sizeof cdb, word, sizeof word))
    return false;
  *value = GetBe32(word);
  return true;
}

bool SkyWriteWord(clScsi* transport, uint32_t address, uint32_t argument, uint32_t value)
{
  uint8_t cdb[16];
  FillSkyWordCdb(cdb, 0xE4, address, argument);
  uint8_t word[4];
  PutBe32(word, value);
  return WriteExactly(transport, cdb, sizeof cdb, word, sizeof word);
}

namespace {

// Unlock, optionally read the word first, write 7, and lock again, also after a failed step.
bool SkyRegister7(clScsi* transport, const SkyKey& key, bool* bit0Clear)
{
  if (!SkyUnlock(transport, key, true))
    return false;
  uint32_t before = 0;
  // The read runs only when the caller wants bit 0, and a failed read skips the write.
  bool ok = !bit0Clear || SkyReadWord(transport, kSkyRegister7Address, key.Argument, &before);
  if (ok && bit0Clear)
    *bit0Clear = (before & 1) == 0;
  ok = ok && SkyWriteWord(transport, kSkyRegister7Address, key.Argument, 7);
  // The lock call is evaluated first, so it runs even after a failed read or write; success needs
  // the lock and every earlier step to succeed.
  return SkyUnlock(transport, key, false) && ok;
}

}  // namespace

bool SkySetRegister7(clScsi* transport, const SkyKey& key)
{
  return SkyRegister7(transport, key, nullptr);
}

bool SkyTestRegister(clScsi* transport, const SkyKey& key, bool* bit0Clear)
{
  // A null result pointer fails before any command is sent.
  return bit0Clear && SkyRegister7(transport, key, bit0Clear);
}
