/*
 * Wraps the three clScsi entry points with null and length checks and builds the standard CDBs,
 * big-endian, on top of them. Each data call passes a length that goes in as the bytes asked and
 * comes back as the bytes moved; block reads and writes and WRITE BUFFER then fail unless the two
 * match, while INQUIRY, MODE SENSE and READ BUFFER hand back the shorter count. Small replies go
 * through the transport's shared buffer, capped at 65535 bytes, and block and buffer transfers go
 * straight to the caller's memory.
 */
#include "lib/storage/scsi.h"

#include <cstring>

void ReleaseScsiTransport(clScsi* transport)
{
  // delete on null does nothing, so a null transport is accepted; any other must come from new.
  delete transport;
}

bool ScsiExecuteNoData(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength)
{
  // Length 0 makes ExecuteOut run without a data phase.
  uint32_t length = 0;
  return transport && transport->ExecuteOut(cdb, cdbLength, nullptr, &length);
}

bool ScsiExecuteIn(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length)
{
  // Refused rather than narrowed: 70000 would become 4464 and ask the device for another length.
  if (!transport || !length || *length > 0xFFFF)
    return false;
  uint16_t shared = static_cast<uint16_t>(*length);
  if (!transport->ExecuteInShared(cdb, cdbLength, buffer, &shared))
    return false;
  *length = shared;
  return true;
}

bool ScsiExecuteInDirect(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length)
{
  return transport && length && transport->ExecuteIn(cdb, cdbLength, buffer, length);
}

bool ScsiExecuteOut(clScsi* transport, const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length)
{
  return transport && length && transport->ExecuteOut(cdb, cdbLength, data, length);
}

bool ScsiInquiry(clScsi* transport, void* buffer, uint32_t* length)
{
  // The transport is checked by ScsiExecuteIn. An allocation length of 38 gives cdb bytes 3-4 of
  // 00 26.
  if (!length || *length > 0xFFFF)
    return false;
  uint8_t cdb[6] = {0x12, 0, 0, 0, 0, 0};
  PutBe16(cdb + 3, static_cast<uint16_t>(*length));
  return ScsiExecuteIn(transport, cdb, sizeof cdb, buffer, length);
}

bool ScsiReadCapacity10(clScsi* transport, uint8_t buffer[8])
{
  const uint8_t cdb[10] = {0x25};
  uint32_t length = 8;
  // A short reply would leave the caller's stale bytes in the block length or the LBA's low bytes.
  return ScsiExecuteIn(transport, cdb, sizeof cdb, buffer, &length) && length == 8;
}

bool ScsiReadCapacity16(clScsi* transport, uint8_t buffer[12])
{
  uint8_t cdb[16] = {0x9E, 0x10};
  // Byte 1 carries service action 0x10 and bytes 10-13 the 12-byte allocation length.
  PutBe32(cdb + 10, 12);
  uint32_t length = 12;
  // A short reply would leave the caller's stale bytes in the fields it did not reach.
  return ScsiExecuteIn(transport, cdb, sizeof cdb, buffer, &length) && length == 12;
}

bool ScsiTestUnitReady(clScsi* transport)
{
  const uint8_t cdb[6] = {0x00};
  return ScsiExecuteNoData(transport, cdb, sizeof cdb);
}

namespace {

void FillRw10(uint8_t* cdb, uint8_t opcode, uint32_t lba, uint16_t count)
{
  memset(cdb, 0, 10);
  cdb[0] = opcode;
  // LBA in bytes 2-5, block count in bytes 7-8; bytes 1, 6 and 9 stay 0.
  PutBe32(cdb + 2, lba);
  PutBe16(cdb + 7, count);
}

void FillRw16(uint8_t* cdb, uint8_t opcode, uint64_t lba, uint32_t count)
{
  memset(cdb, 0, 16);
  cdb[0] = opcode;
  // The 64-bit LBA fills bytes 2-9, high word first, and the 32-bit count fills bytes 10-13.
  PutBe32(cdb + 2, static_cast<uint32_t>(lba >> 32));
  PutBe32(cdb + 6, static_cast<uint32_t>(lba));
  PutBe32(cdb + 10, count);
}

// count x blockSize must fit the 32-bit transfer length.
bool TransferLength(uint64_t count, uint32_t blockSize, uint32_t* length)
{
  // Both factors are below 2^32, so the 64-bit product cannot wrap; 65536 blocks of 65536 bytes
  // make 2^32 and are refused, as is a count or block size of 0.
  const uint64_t bytes = count * blockSize;
  if (bytes == 0 || bytes > 0xFFFFFFFFu)
    return false;
  *length = static_cast<uint32_t>(bytes);
  return true;
}

}  // namespace

bool ScsiRead10(clScsi* transport, uint32_t lba, uint16_t count, uint32_t blockSize, void* buffer)
{
  uint8_t cdb[10];
  uint32_t length = 0;
  if (!TransferLength(count, blockSize, &length))
    return false;
  const uint32_t asked = length;
  FillRw10(cdb, 0x28, lba, count);
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, &length) && length == asked;
}

bool ScsiWrite10(clScsi* transport, uint32_t lba, uint16_t count, uint32_t blockSize, const void* data)
{
  uint8_t cdb[10];
  uint32_t length = 0;
  if (!TransferLength(count, blockSize, &length))
    return false;
  const uint32_t asked = length;
  FillRw10(cdb, 0x2A, lba, count);
  return ScsiExecuteOut(transport, cdb, sizeof cdb, data, &length) && length == asked;
}

bool ScsiRead16(clScsi* transport, uint64_t lba, uint32_t count, uint32_t blockSize, void* buffer)
{
  uint8_t cdb[16];
  uint32_t length = 0;
  if (!TransferLength(count, blockSize, &length))
    return false;
  const uint32_t asked = length;
  FillRw16(cdb, 0x88, lba, count);
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, &length) && length == asked;
}

bool ScsiWrite16(clScsi* transport, uint64_t lba, uint32_t count, uint32_t blockSize, const void* data)
{
  uint8_t cdb[16];
  uint32_t length = 0;
  if (!TransferLength(count, blockSize, &length))
    return false;
  const uint32_t asked = length;
  FillRw16(cdb, 0x8A, lba, count);
  return ScsiExecuteOut(transport, cdb, sizeof cdb, data, &length) && length == asked;
}

bool ScsiModeSense6(clScsi* transport, uint8_t pageCode, void* buffer, uint32_t* length)
{
  // Byte 4 holds only 8 bits, so a length past 255 is refused rather than cut.
  if (!length || *length > 0xFF || !buffer)
    return false;
  const uint8_t cdb[6] = {0x1A, 0, pageCode, 0, static_cast<uint8_t>(*length), 0};
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, length);
}

bool ScsiModeSense10(clScsi* transport, uint8_t pageCode, void* buffer, uint32_t* length)
{
  if (!length || *length > 0xFFFF || !buffer)
    return false;
  uint8_t cdb[10] = {0x5A, 0, pageCode};
  PutBe16(cdb + 7, static_cast<uint16_t>(*length));
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, length);
}

namespace {

// READ BUFFER and WRITE BUFFER share their layout: mode, buffer id, 24-bit offset, 24-bit length.
bool FillBufferCdb(uint8_t* cdb, uint8_t opcode, uint8_t mode, uint8_t bufferId, uint32_t offset, uint32_t length)
{
  // Both 24-bit fields are checked before anything is written, so a refused call leaves cdb
  // untouched.
  if (offset > 0xFFFFFF || length > 0xFFFFFF)
    return false;
  memset(cdb, 0, 10);
  cdb[0] = opcode;
  cdb[1] = mode;
  cdb[2] = bufferId;
  PutBe24(cdb + 3, offset);
  PutBe24(cdb + 6, length);
  return true;
}

}  // namespace

bool ScsiReadBuffer(clScsi* transport, uint8_t mode, uint8_t bufferId, uint32_t offset, void* buffer,
                    uint32_t* length)
{
  uint8_t cdb[10];
  if (!length || !buffer || !FillBufferCdb(cdb, 0x3C, mode, bufferId, offset, *length))
    return false;
  // Unlike the block commands, a reply shorter than asked still succeeds; *length carries its
  // size.
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, length);
}

bool ScsiWriteBuffer(clScsi* transport, uint8_t mode, uint8_t bufferId, uint32_t offset, const void* data,
                     uint32_t length)
{
  uint8_t cdb[10];
  // Length 0 may come with null data, and the command then runs with no data phase.
  if ((length && !data) || !FillBufferCdb(cdb, 0x3B, mode, bufferId, offset, length))
    return false;
  const uint32_t asked = length;
  return ScsiExecuteOut(transport, cdb, sizeof cdb, data, &length) && length == asked;
}
