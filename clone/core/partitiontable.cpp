/*
 * Encodes and decodes MBR and EBR entries field by field, fills their CHS fields, and checks table
 * sectors, protective MBRs and CRC-checked GPT headers. GptTableBuffer reads entry count and size
 * from its primary header and bounds entry lookups by the array after both headers.
 */
#include "clone/core/partitiontable.h"

#include <algorithm>

#include <cstring>

#include "clone/core/crc32.h"
#include "lib/base/lebytes.h"

MbrPartitionEntry ReadMbrEntry(const uint8_t* p)
{
  // The flag is at 0, CHS first at 1, type at 4, CHS last at 5, the start at 8 and the count at
  // 12, little-endian; WriteMbrEntry writes the same offsets.
  MbrPartitionEntry e{};
  e.bootFlag = p[0];
  memcpy(e.chsFirst, p + 1, 3);
  e.type = p[4];
  memcpy(e.chsLast, p + 5, 3);
  e.startSector = Get32(p + 8);
  e.sectorCount = Get32(p + 12);
  return e;
}

namespace {

void PutChs(uint8_t chs[3], uint64_t lba)
{
  constexpr uint64_t kHeads = 255, kSectors = 63;
  // A cylinder is 255 × 63 = 16065 sectors, so every LBA from 16450560 (cylinder 1024) on gets FE
  // FF FF.
  const uint64_t cylinder = lba / (kHeads * kSectors);
  if (cylinder > 1023) {
    chs[0] = 0xFE;
    chs[1] = 0xFF;
    chs[2] = 0xFF;
    return;
  }
  // The bytes are the head, then the 1-based sector in bits 0..5 with cylinder bits 8..9 in bits
  // 6..7, then cylinder bits 0..7. LBA 2048 gives 20 21 00; LBA 4819500 (cylinder 0x12C) gives 00
  // 41 2C.
  chs[0] = uint8_t(lba / kSectors % kHeads);
  chs[1] = uint8_t((lba % kSectors + 1) | (cylinder >> 2 & 0xC0));
  chs[2] = uint8_t(cylinder);
}

} // namespace

void SetMbrEntryChs(MbrPartitionEntry* entry)
{
  if (entry->sectorCount == 0) {
    memset(entry->chsFirst, 0, 3);
    memset(entry->chsLast, 0, 3);
    return;
  }
  PutChs(entry->chsFirst, entry->startSector);
  // The sum is taken in 64 bits, so a start and count near the 32-bit limit do not wrap.
  PutChs(entry->chsLast, uint64_t(entry->startSector) + entry->sectorCount - 1);
}

void WriteMbrEntry(uint8_t* p, const MbrPartitionEntry& e)
{
  p[0] = e.bootFlag;
  memcpy(p + 1, e.chsFirst, 3);
  p[4] = e.type;
  memcpy(p + 5, e.chsLast, 3);
  Set32(p + 8, e.startSector);
  Set32(p + 12, e.sectorCount);
}

void ReadMbrEntries(const uint8_t* sector, MbrPartitionEntry entries[4])
{
  for (int i = 0; i < 4; i++)
    entries[i] = ReadMbrEntry(sector + kMbrEntriesOffset + 16 * i);
}

bool IsExtendedType(uint8_t type)
{
  return type == 5 || type == 15;
}

bool IsMbrDataPartition(const MbrPartitionEntry& entry)
{
  return entry.sectorCount != 0 && !IsExtendedType(entry.type);
}

int FirstExtendedIndex(const MbrPartitionEntry entries[4])
{
  for (int i = 0; i < 4; i++)
    if (IsExtendedType(entries[i].type))
      return i;
  return -1;
}

bool IsValidMbrSector(const uint8_t* sector)
{
  // An active entry needs type, start and count nonzero; an inactive typed entry needs start and
  // count; an untyped one must be all zero; any other flag refuses the sector.
  if (sector[510] != 0x55 || sector[511] != 0xAA)
    return false;
  MbrPartitionEntry entries[4];
  ReadMbrEntries(sector, entries);
  for (const MbrPartitionEntry& e : entries) {
    if (e.bootFlag == 0x80) {
      if (e.type == 0 || e.startSector == 0 || e.sectorCount == 0)
        return false;
    } else if (e.bootFlag == 0) {
      if (e.type != 0 && (e.startSector == 0 || e.sectorCount == 0))
        return false;
      if (e.type == 0 && (e.startSector != 0 || e.sectorCount != 0))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

bool IsProtectiveMbr(const MbrPartitionEntry entries[4], uint64_t diskSectors)
{
  // With the default diskSectors of 0, only all ones is accepted; on a disk of 1000000 sectors,
  // 999999 also counts. The other slots need only a zero type.
  const uint32_t count = entries[0].sectorCount;
  const bool coversDisk =
      count == 0xFFFFFFFFu || (diskSectors > 1 && uint64_t(count) == std::min<uint64_t>(diskSectors - 1, 0xFFFFFFFFu));
  return entries[0].type == kProtectiveType && entries[0].startSector == 1 && coversDisk && entries[1].type == 0 &&
         entries[2].type == 0 && entries[3].type == 0;
}

bool IsGptHeader(const uint8_t* sector)
{
  if (memcmp(sector + gpt::kSignature, "EFI PART", 8) != 0 || Get32(sector + gpt::kReserved) != 0)
    return false;
  const uint32_t size = Get32(sector + gpt::kHeaderSize);
  if (size < gpt::kMinHeaderSize || size > gpt::kHeaderBytes)
    return false;
  // The CRC covers HeaderSize bytes with its own field as zero, so it is recomputed over a copy
  // that the size bounds keep within 512 bytes.
  uint8_t copy[gpt::kHeaderBytes];
  memcpy(copy, sector, size);
  Set32(copy + gpt::kHeaderCrc, 0);
  return GptCrc32(copy, size) == Get32(sector + gpt::kHeaderCrc);
}

bool IsGptEntryUsed(const uint8_t* entry)
{
  return Get64(entry + gpt::kEntryStartingLba) != 0;
}

bool StampGptHeaderCrc(uint8_t* header)
{
  const uint32_t size = Get32(header + gpt::kHeaderSize);
  if (size < gpt::kMinHeaderSize || size > gpt::kHeaderBytes)
    return false;
  Set32(header + gpt::kHeaderCrc, 0);
  Set32(header + gpt::kHeaderCrc, GptCrc32(header, size));
  return true;
}

uint32_t GptTableBuffer::EntryCount() const
{
  return Empty() ? 0 : Get32(Primary() + gpt::kEntryCount);
}

uint32_t GptTableBuffer::EntrySize() const
{
  return Empty() ? 0 : Get32(Primary() + gpt::kEntrySize);
}

const uint8_t* GptTableBuffer::Entry(uint32_t i) const
{
  const uint64_t size = EntrySize();
  // (i + 1) × size in 64 bits cannot wrap: with 16384 bytes of 128-byte entries, entry 127 ends at
  // 16384 and entry 128 is null.
  if (size == 0 || (uint64_t(i) + 1) * size > ArrayBytes())
    return nullptr;
  return Array() + i * size;
}

uint8_t* GptTableBuffer::Entry(uint32_t i)
{
  return const_cast<uint8_t*>(static_cast<const GptTableBuffer*>(this)->Entry(i));
}
