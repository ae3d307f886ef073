/*
 * Builds a disk object's partition description from its first sectors, and replays the same table
 * sectors to the data hook. ReadPartitionTable walks the MBR and its EBR chain with ReadMbrChain,
 * which makes relative starts absolute. It then takes one of three paths: it describes a boot
 * sector with no table as a one-entry superfloppy, it replaces a lone protective MBR with the GPT
 * that ReadGpt reads and checks, or it keeps the chain as an MBR table. NotifyPartitionTables
 * repeats the walk through ReadSectorsNotify, which reads into the engine's shared sector buffer,
 * so each read's bytes must be used before the next read replaces them.
 */
#include "clone/core/partitionread.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/crc32.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/sectorbuffer.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"

namespace {

// Remembers the table sectors of one chain walk; a repeat or too many tables end the chain.
class ChainGuard {
public:
  bool Visit(uint64_t sector)
  {
    // Refuses once kMaxTableSectors sectors are held or the sector was already seen, so a chain
    // that loops back or runs on stops there.
    if (visited_.size() >= kMaxTableSectors || std::find(visited_.begin(), visited_.end(), sector) != visited_.end())
      return false;
    visited_.push_back(sector);
    return true;
  }

private:
  std::vector<uint64_t> visited_;
};

uint32_t SectorBufferBytes(const clCustomDiskObject* disk)
{
  // At least 512 bytes, so the MBR parsers, which read up to byte 511, stay inside the buffer even
  // when the disk reports a smaller sector.
  return std::max<uint32_t>(disk->bytesPerSector, kMbrSectorBytes);
}

// Makes the entries of one table sector absolute; false when a start does not fit the 32-bit field.
bool MakeAbsolute(MbrPartitionEntry entries[4], uint64_t tableSector, uint64_t firstEbr)
{
  // Entries are built in a copy and written back only when all four starts fit in 32 bits, so a
  // refused sector leaves the caller's entries as read.
  MbrPartitionEntry out[4];
  for (int i = 0; i < 4; i++) {
    out[i] = entries[i];
    if (entries[i].sectorCount == 0)
      continue;
    // Links count from the first EBR, data entries from their own sector: with the first EBR at
    // 2048 and this one at 6144, a data start of 63 becomes 6207 and a link start of 8192 becomes
    // 10240.
    const uint64_t base = IsExtendedType(entries[i].type) ? firstEbr : tableSector;
    const uint64_t start = base + entries[i].startSector;
    if (start > UINT32_MAX)
      return false;
    out[i].startSector = uint32_t(start);
  }
  memcpy(entries, out, sizeof(out));
  return true;
}

std::vector<MbrPartitionEntry> ReadMbrChain(clCustomDiskObject* disk)
{
  std::vector<MbrPartitionEntry> table;
  // A sector under 512 bytes cannot hold a table; the empty chain is then handled by
  // ReadPartitionTable as no table.
  if (disk->bytesPerSector < kMbrSectorBytes)
    return table;
  std::vector<uint8_t> sector(SectorBufferBytes(disk));
  ChainGuard guard;
  uint64_t tableSector = 0;
  uint64_t firstEbr = 0;
  // Starts at sector 0, where firstEbr is still 0, so the MBR's extended entry is already absolute
  // and becomes the base for every later link.
  while (guard.Visit(tableSector)) {
    if (disk->ReadSectors(sector.data(), tableSector, 1) != 0 || !IsValidMbrSector(sector.data()))
      break;
    MbrPartitionEntry entries[4];
    ReadMbrEntries(sector.data(), entries);
    if (!MakeAbsolute(entries, tableSector, firstEbr))
      break;
    // All four slots of every table sector are kept, empty ones and links included, so the MBR's
    // entries are always the first four.
    table.insert(table.end(), entries, entries + 4);
    const int link = FirstExtendedIndex(entries);
    if (link < 0)
      break;
    // Only the first extended entry is followed; an unreadable, invalid or refused sector ends the
    // chain and keeps what came before.
    tableSector = entries[link].startSector;
    if (firstEbr == 0)
      firstEbr = tableSector;
  }
  return table;
}

struct GptPlace {
  uint64_t alternateLba = 0;
  uint64_t entryLba = 0;
  uint64_t lastUsableLba = 0;
  uint32_t entrySectors = 0;
  uint32_t arrayBytes = 0;
};

// Checks 2 to 6 of a primary header read from LBA 1.
bool CheckGptHeader(const clCustomDiskObject* disk, const uint8_t* header, GptPlace* place)
{
  // The header must pass its signature and CRC check and name LBA 1 as its own place.
  if (!IsGptHeader(header) || Get64(header + gpt::kMyLba) != 1)
    return false;
  const uint64_t alternate = Get64(header + gpt::kAlternateLba);
  if (disk->sectorCount < alternate)
    return false;
  if (Get64(header + gpt::kEntryLba) != 2)
    return false;
  const uint64_t arrayBytes = uint64_t(Get32(header + gpt::kEntryCount)) * Get32(header + gpt::kEntrySize);
  // The array must be whole sectors of this disk and fit the 32-bit table size with both headers.
  if (arrayBytes % kMbrSectorBytes != 0 || arrayBytes % disk->bytesPerSector != 0 ||
      arrayBytes > UINT32_MAX - 2 * gpt::kHeaderBytes)
    return false;
  const uint64_t entrySectors = arrayBytes / disk->bytesPerSector;
  if (Get64(header + gpt::kFirstUsableLba) != 2 + entrySectors)
    return false;
  // With 512-byte sectors and 128 entries of 128 bytes, the array is 32 sectors and first usable
  // must be 34; with the backup header at 999999 the backup array fills 999967..999998 and last
  // usable must be 999966. The first test keeps that subtraction from wrapping.
  if (alternate < entrySectors || Get64(header + gpt::kLastUsableLba) + 1 != alternate - entrySectors)
    return false;
  place->alternateLba = alternate;
  place->entryLba = 2;
  place->lastUsableLba = Get64(header + gpt::kLastUsableLba);
  place->entrySectors = uint32_t(entrySectors);
  place->arrayBytes = uint32_t(arrayBytes);
  return true;
}

bool SectorZeroIsProtective(clCustomDiskObject* disk, std::vector<uint8_t>& sector)
{
  // Overwrites the caller's buffer with sector 0; an unreadable sector counts as not protective.
  if (disk->ReadSectors(sector.data(), 0, 1) != 0)
    return false;
  MbrPartitionEntry entries[4];
  ReadMbrEntries(sector.data(), entries);
  return IsProtectiveMbr(entries, disk->sectorCount);
}

bool ReadGpt(clCustomDiskObject* disk, GptTableBuffer* out)
{
  // Leaves out untouched unless every step passes: protective sector 0, an accepted header at LBA
  // 1, readable backup header and entry array, and an array CRC matching the primary header's. The
  // backup header is stored as read.
  if (disk->bytesPerSector < kMbrSectorBytes)
    return false;
  std::vector<uint8_t> sector(SectorBufferBytes(disk));
  if (!SectorZeroIsProtective(disk, sector))
    return false;
  if (disk->ReadSectors(sector.data(), 1, 1) != 0)
    return false;
  GptPlace place;
  if (!CheckGptHeader(disk, sector.data(), &place))
    return false;
  GptTableBuffer table;
  try {
    table = GptTableBuffer(place.arrayBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  memcpy(table.Primary(), sector.data(), gpt::kHeaderBytes);
  if (disk->ReadSectors(sector.data(), place.alternateLba, 1) != 0)
    return false;
  memcpy(table.Backup(), sector.data(), gpt::kHeaderBytes);
  // The entry array is read straight into the table buffer, whose array CheckGptHeader made a
  // whole number of disk sectors.
  if (place.entrySectors > 0 && disk->ReadSectors(table.Array(), place.entryLba, place.entrySectors) != 0)
    return false;
  if (GptCrc32(table.Array(), place.arrayBytes) != Get32(table.Primary() + gpt::kEntryArrayCrc))
    return false;
  *out = std::move(table);
  return true;
}

bool IsEmptyTable(const std::vector<MbrPartitionEntry>& table)
{
  for (const MbrPartitionEntry& e : table)
    if (e.type != 0 || e.sectorCount != 0)
      return false;
  return true;
}

void StoreMbrTable(clCustomDiskObject* disk, std::vector<MbrPartitionEntry> table)
{
  disk->mbrTable = std::move(table);
  // The count includes empty slots and EBR links, since the chain keeps all four entries of each
  // sector.
  disk->tableEntryCount = uint32_t(disk->mbrTable.size());
  disk->tableStyle = TableStyleMbr;
}

} // namespace

void ReadPartitionTable(clCustomDiskObject* disk)
{
  // Every field is reset first, so a disk that yields nothing ends with style None and no entries.
  disk->tableStyle = TableStyleNone;
  disk->tableEntryCount = 0;
  disk->mbrTable.clear();
  disk->gptTable = GptTableBuffer();

  std::vector<MbrPartitionEntry> chain = ReadMbrChain(disk);
  // A boot sector whose boot code leaves the table area zeroed (as mkfs tools write it) also passes as an
  // MBR with four empty entries; holding a known file system, it is a superfloppy, not an empty disk.
  if (chain.empty() || IsEmptyTable(chain)) {
    std::vector<uint8_t> sector(SectorBufferBytes(disk));
    const FileSystemKind kind = disk->ReadSectors(sector.data(), 0, 1) == 0
                                    ? BootSectorFileSystemKind(sector.data(), sector.size())
                                    : FsNotFormatted;
    // Sector 0 holds no known file system: a table of four empty entries is still kept as an MBR
    // table, and an unreadable disk keeps nothing.
    if (kind != FsFat12 && kind != FsFat16 && kind != FsNtfs && kind != FsFat32 && kind != FsExFat) {
      if (!chain.empty())
        StoreMbrTable(disk, std::move(chain));
      return;
    }
    // The pseudo entry's count is 32 bits; a larger superfloppy is refused rather than described short.
    if (disk->sectorCount > UINT32_MAX) {
      char line[160] = {};
      _snprintf(line, sizeof(line) - 1, "Superfloppy of %I64u sectors is too large for a partition entry",
               disk->sectorCount);
      LogCloneWarning(line);
      return;
    }
    // The pseudo entry covers the whole disk from sector 0; tableStyle stays None from the reset
    // above.
    MbrPartitionEntry pseudo{};
    pseudo.type = kind;
    pseudo.startSector = 0;
    pseudo.sectorCount = uint32_t(disk->sectorCount);
    disk->mbrTable.push_back(pseudo);
    disk->tableEntryCount = 1;
    return;
  }
  // Four entries mean sector 0 linked to no EBR. When the GPT fails a check, the protective MBR is
  // kept as an MBR table.
  if (chain.size() == 4 && IsProtectiveMbr(chain.data(), disk->sectorCount)) {
    GptTableBuffer table;
    if (ReadGpt(disk, &table)) {
      disk->gptTable = std::move(table);
      disk->tableStyle = TableStyleGpt;
      disk->tableEntryCount = disk->gptTable.EntryCount();
      return;
    }
  }
  StoreMbrTable(disk, std::move(chain));
}

uint32_t ReadDiskSignature(clCustomDiskObject* disk)
{
  zerk::HeapBlock<uint8_t> sector(static_cast<uint8_t*>(malloc(SectorBufferBytes(disk))));
  if (sector == nullptr) {
    LogCloneErrorCode("ReadDiskSignature alloc fail", ERROR_NO_SYSTEM_RESOURCES);
    return 0;
  }
  const uint32_t error = disk->ReadSectors(sector.get(), 0, 1);
  if (error != 0) {
    LogCloneErrorCode("ReadDiskSignature read fail", error);
    return 0;
  }
  // A failed allocation or read also returns 0, so a real signature of 0 looks the same as an
  // error.
  return Get32(sector.get() + kMbrSignatureOffset);
}

uint32_t ReadSectorsNotify(clCustomDiskObject* disk, uint64_t sector, uint32_t count)
{
  // Computed in 64 bits: a request past 4 GiB is refused with the same code as a failed
  // allocation, before anything is read.
  const uint64_t bytes = uint64_t(count) * disk->bytesPerSector;
  if (bytes > UINT32_MAX || !AllocSectorBuffer(uint32_t(bytes)))
    return ERROR_NO_SYSTEM_RESOURCES;
  const uint32_t error = disk->ReadSectors(CloneSectorBuffer.sectorBuffer, sector, count);
  // Only sectors that read are passed on; a failed read returns its code without notifying.
  if (error == 0)
    NotifySectorsRead(CloneSectorBuffer.sectorBuffer, sector, count);
  return error;
}

void NotifyPartitionTables(clCustomDiskObject* disk)
{
  if (disk->bytesPerSector < kMbrSectorBytes)
    return;
  ChainGuard guard;
  uint64_t tableSector = 0;
  uint64_t firstEbr = 0;
  uint32_t tables = 0;
  // The same walk as ReadMbrChain, but only the next link's start is made absolute, from firstEbr.
  while (guard.Visit(tableSector)) {
    // The sector is checked and parsed in the shared buffer before the next read replaces it.
    if (ReadSectorsNotify(disk, tableSector, 1) != 0 || !IsValidMbrSector(CloneSectorBuffer.sectorBuffer))
      break;
    tables++;
    MbrPartitionEntry entries[4];
    ReadMbrEntries(CloneSectorBuffer.sectorBuffer, entries);
    const int link = FirstExtendedIndex(entries);
    if (link < 0)
      break;
    tableSector = uint64_t(entries[link].startSector) + firstEbr;
    if (firstEbr == 0)
      firstEbr = tableSector;
  }
  // GPT sectors are looked for only when sector 0 was the only table sector read.
  if (tables != 1)
    return;

  std::vector<uint8_t> sector(SectorBufferBytes(disk));
  // Sector 0 is read again into a local buffer without notifying, since the walk already passed it
  // on.
  if (!SectorZeroIsProtective(disk, sector))
    return;
  if (ReadSectorsNotify(disk, 1, 1) != 0)
    return;
  GptPlace place;
  // Checked in place in the shared buffer, before the backup header's read overwrites it.
  if (!CheckGptHeader(disk, CloneSectorBuffer.sectorBuffer, &place))
    return;
  if (ReadSectorsNotify(disk, place.alternateLba, 1) != 0)
    return;
  if (place.entrySectors == 0)
    return;
  if (ReadSectorsNotify(disk, place.entryLba, place.entrySectors) != 0)
    return;
  // Last usable + 1 is where CheckGptHeader placed the backup array, just below the backup header.
  ReadSectorsNotify(disk, place.lastUsableLba + 1, place.entrySectors);
}
