/*
 * Sends optical-drive (MMC) commands through the transport's mode-sense helpers and ScsiExecuteIn
 * / ScsiExecuteInDirect, and returns the replies either in zeroed heap blocks or in caller
 * buffers. ReadCdCapabilitiesPage tries the forms of MODE SENSE through SenseCapabilities and
 * reports which form answered. ScsiGetConfiguration asks for 1024 bytes first and asks again when
 * the reply's own length says more is waiting. The READ TOC and READ TRACK INFORMATION wrappers
 * fill caller buffers. ScsiReadSessionInfo builds on ScsiReadToc.
 */
#include "lib/storage/scsimmc.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t HeaderOf(ModeSenseForm form)
{
  return form == ModeSenseForm::Six ? kModeHeader6 : kModeHeader10;
}

// One MODE SENSE of page 2A in `form`; a good status with less than the header is no answer.
bool SenseCapabilities(clScsi* transport, ModeSenseForm form, uint8_t* block, uint32_t* length)
{
  *length = form == ModeSenseForm::Six ? 255 : kCdCapabilitiesBlock - 1;
  // The length set just before this is the allocation length. 255 is the most that the one-byte
  // field of the 6-byte form can hold.
  const bool ok = form == ModeSenseForm::Six ? ScsiModeSense6(transport, kCdCapabilitiesPage, block, length)
                                             : ScsiModeSense10(transport, kCdCapabilitiesPage, block, length);
  // A reply shorter than its form's header counts as no answer, so the Either path moves on to the
  // 6-byte form.
  return ok && *length >= HeaderOf(form);
}

zerk::HeapBlock<uint8_t> NewBlock(uint32_t size)
{
  // Because calloc zeroes the block, bytes past a short reply read as zero.
  return zerk::HeapBlock<uint8_t>(static_cast<uint8_t*>(calloc(1, size)));
}

}  // namespace

zerk::HeapBlock<uint8_t> ReadCdCapabilitiesPage(clScsi* transport, ModeSenseForm* form, uint32_t* length)
{
  uint32_t got = 0;
  if (length)
    *length = 0;
  zerk::HeapBlock<uint8_t> block = NewBlock(kCdCapabilitiesBlock);
  if (!transport || !block)
    return nullptr;
  // A null form means Either: try the 10-byte form, then the 6-byte one.
  const ModeSenseForm chosen = form ? *form : ModeSenseForm::Either;
  ModeSenseForm answered = ModeSenseForm::Either;
  if (chosen != ModeSenseForm::Either) {
    if (SenseCapabilities(transport, chosen, block.get(), &got))
      answered = chosen;
  } else if (SenseCapabilities(transport, ModeSenseForm::Ten, block.get(), &got)) {
    answered = ModeSenseForm::Ten;
  } else {
    // Clears whatever the failed 10-byte attempt left behind, so the 6-byte reply is not mixed
    // with stale bytes.
    memset(block.get(), 0, kCdCapabilitiesBlock);
    if (SenseCapabilities(transport, ModeSenseForm::Six, block.get(), &got))
      answered = ModeSenseForm::Six;
  }
  // Either here means no form answered. *form stays unchanged, and *length keeps the 0 set at
  // entry.
  if (answered == ModeSenseForm::Either)
    return nullptr;
  // Writing the answering form back lets the next call skip the form that failed.
  if (form)
    *form = answered;
  if (length)
    *length = got;
  return block;
}

zerk::HeapBlock<uint8_t> ScsiGetConfiguration(clScsi* transport, uint16_t feature, uint32_t* length)
{
  const uint32_t kFirst = 1024, kHeader = 8;
  // Byte 1 holds RT 2, so only the feature named in bytes 2-3 is returned. The allocation length
  // goes big-endian into bytes 7-8.
  uint8_t cdb[10] = {0x46, 0x02};
  PutBe16(cdb + 2, feature);
  PutBe16(cdb + 7, kFirst);
  zerk::HeapBlock<uint8_t> block = NewBlock(kFirst);
  uint32_t got = kFirst;
  if (!block || !ScsiExecuteIn(transport, cdb, sizeof cdb, block.get(), &got) || got < kHeader)
    return nullptr;
  // The data length counts the bytes after its own four.
  uint64_t wanted = uint64_t(GetBe32(block.get())) + 4;
  // Example: a data length of 2000 gives wanted 2004, so a 2004-byte block is asked for. A length
  // of 0xFFFFFFFF stays exact in 64 bits and is then cut to 0xFFFF.
  if (wanted > kFirst) {
    // The allocation length field holds no more than 16 bits.
    if (wanted > 0xFFFF)
      wanted = 0xFFFF;
    PutBe16(cdb + 7, static_cast<uint16_t>(wanted));
    block = NewBlock(static_cast<uint32_t>(wanted));
    got = static_cast<uint32_t>(wanted);
    if (!block || !ScsiExecuteInDirect(transport, cdb, sizeof cdb, block.get(), &got) || got < kHeader)
      return nullptr;
  }
  // When everything fit the first time, got is the byte count of the first reply.
  if (length)
    *length = got;
  return block;
}

bool ScsiReadBufferCapacity(clScsi* transport, uint8_t reply[12])
{
  uint8_t cdb[10] = {0x5C};
  PutBe16(cdb + 7, 12);
  uint32_t length = 12;
  // Only a reply of exactly 12 bytes counts; a shorter one fails.
  return reply && ScsiExecuteIn(transport, cdb, sizeof cdb, reply, &length) && length == 12;
}

bool ScsiReadToc(clScsi* transport, uint8_t format, uint8_t trackOrSession, bool msf, void* buffer, uint32_t* length)
{
  // The allocation length field is 16 bits, so a larger request is refused rather than truncated.
  if (!length || *length > 0xFFFF || !buffer)
    return false;
  // Bit 1 of byte 1 asks for MSF addresses, and the format goes in the low four bits of byte 2.
  uint8_t cdb[10] = {0x43, static_cast<uint8_t>(msf ? 0x02 : 0), static_cast<uint8_t>(format & 0x0F)};
  cdb[6] = trackOrSession;
  PutBe16(cdb + 7, static_cast<uint16_t>(*length));
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, length);
}

bool ScsiReadSessionInfo(clScsi* transport, uint8_t* lastSession)
{
  uint8_t reply[4] = {};
  uint32_t length = sizeof reply;
  // The 4-byte session reply is the data length, then the first and last session numbers. Anything
  // other than all 4 bytes fails.
  if (!lastSession || !ScsiReadToc(transport, 1, 0, false, reply, &length) || length != sizeof reply)
    return false;
  *lastSession = reply[3];
  return true;
}

bool ScsiReadTrackInfo(clScsi* transport, uint32_t track, void* buffer, uint32_t* length)
{
  if (!length || *length > 0xFFFF || !buffer)
    return false;
  // Byte 1 = 1 selects a track-number address, which goes big-endian into bytes 2-5.
  uint8_t cdb[10] = {0x52, 0x01};
  PutBe32(cdb + 2, track);
  PutBe16(cdb + 7, static_cast<uint16_t>(*length));
  return ScsiExecuteInDirect(transport, cdb, sizeof cdb, buffer, length);
}
