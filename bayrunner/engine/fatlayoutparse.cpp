/*
 * Turns raw FAT bytes into plain values without any I/O. ParseFatBootFields converts a boot sector
 * into byte offsets plus a data-cluster count clamped to what the FAT can describe.
 * ParseFatFolderItems converts a folder's directory entries into named items, each pointing at its
 * short entry. The two FSInfo helpers find and recognise the FAT32 FSInfo sector. Every function
 * checks its length bound before reading and returns a neutral result (1, 0, false, or fewer
 * items) instead of reading past it.
 */
#include "bayrunner/engine/fatlayoutparse.h"

#include <cstring>

#include "clone/fat/fatentry.h"
#include "lib/base/lebytes.h"

namespace {
// The boot-sector fields read here end with the FAT32 backup boot sector number (u16 at 50).
constexpr uint32_t kBootFieldBytes = 52;
}  // namespace

int ParseFatBootFields(const uint8_t* b, uint32_t bytes, FatWidth width, FatBootFields* f) {
  *f = FatBootFields();
  if (!b || bytes < kBootFieldBytes) return 1;
  f->width = width;
  f->bytesPerSector = Get16(b + 11);
  const uint32_t spc = b[13], reserved = Get16(b + 14), rootEntries = Get16(b + 17);
  f->numberOfFats = b[16];
  const bool fat32 = width == FatWidth32;
  // FAT32 keeps its FAT size in the 32-bit field. The 16-bit total sector count falls back to the
  // 32-bit one when it is zero.
  const uint32_t fatSectors = fat32 ? Get32(b + 36) : Get16(b + 22);
  uint32_t total = Get16(b + 19);
  if (!total) total = Get32(b + 32);
  // A zero in any of these would divide by zero or describe empty regions below, so the volume is
  // refused.
  if (!f->bytesPerSector || !spc || !f->numberOfFats || !fatSectors) return 1;
  f->clusterBytes = f->bytesPerSector * spc;
  f->fatBytes = f->bytesPerSector * fatSectors;
  f->firstFatOffset = uint64_t(reserved) * f->bytesPerSector;
  f->secondFatOffset = f->firstFatOffset + f->fatBytes;
  // The root region rounds up to whole sectors, e.g. 512 root entries of 32 bytes with 512-byte
  // sectors give (16384 + 511) / 512 = 32 sectors. FAT32 has no fixed root region.
  const uint32_t rootSectors = fat32 ? 0 : (rootEntries * 32 + f->bytesPerSector - 1) / f->bytesPerSector;
  const uint64_t dataSector = uint64_t(reserved) + uint64_t(f->numberOfFats) * fatSectors + rootSectors;
  f->rootOffset = (uint64_t(reserved) + uint64_t(f->numberOfFats) * fatSectors) * f->bytesPerSector;
  f->rootBytes = rootEntries * 32;
  f->dataOffset = dataSector * f->bytesPerSector;
  f->rootCluster = fat32 ? Get32(b + 44) : 0;
  // A total no larger than the metadata area leaves no data clusters, and the subtraction below
  // would wrap.
  if (total <= dataSector) return 1;
  // E.g. 1,000,000 total sectors, data starting at sector 2,000 and 8 sectors per cluster give
  // (1,000,000 − 2,000) / 8 = 124,750 clusters.
  uint64_t clusters = (total - dataSector) / spc;
  // The FAT may be shorter than the boot sector claims: the smaller of the two bounds the walks.
  const uint64_t fatEntries = width == FatWidth32   ? f->fatBytes / 4
                              : width == FatWidth16 ? f->fatBytes / 2
                                                    : uint64_t(f->fatBytes) * 2 / 3;
  // Not even the two reserved entries: the bound below would wrap.
  if (fatEntries < 2) return 1;
  // Cluster numbers start at 2, so N entries describe at most N − 2 data clusters. E.g. a FAT16 of
  // 40,000 bytes has 20,000 entries and caps the count at 19,998; FAT12 uses 1.5 bytes per entry.
  if (clusters + 2 > fatEntries) clusters = fatEntries - 2;
  f->clusterCount = uint32_t(clusters);
  return 0;
}

void ParseFatFolderItems(const uint8_t* data, uint32_t length, std::vector<FatFolderItem>* items) {
  // Cleared first so the result holds only this folder's items.
  items->clear();
  WideChar name[kFatNameCapacity];
  for (uint32_t offset = 0; offset + kFatEntryBytes <= length;) {
    const uint8_t* e = data + offset;
    // The first entry that was never used ends the folder; what follows is stale.
    if (IsFatEntryEnd(e)) break;
    // Deleted entries (first byte 0xE5), the volume label and the dot entries name nothing to
    // list, so each costs exactly one entry.
    if (e[0] == 0xE5 || e[11] == kFatAttrVolumeLabel || !memcmp(e, ".       ", 8) || !memcmp(e, "..      ", 8)) {
      offset += kFatEntryBytes;
      continue;
    }
    // n is the length of the long-name run that this entry announces; zero means e is itself the
    // short entry.
    uint32_t n = FatLfnEntryCount(e), step = kFatEntryBytes, got = 0;
    uint32_t shortAt = offset;
    if (n) {
      shortAt = offset + n * kFatEntryBytes;
      // The short entry must lie inside the buffer, must not be another long-name entry and must
      // not be free. Otherwise only this first long-name entry is skipped and the next one is
      // tried on its own.
      if (uint64_t(shortAt) + kFatEntryBytes > length || data[shortAt + 11] == kFatAttrLongName ||
          IsFatEntryFree(data + shortAt)) {
        offset += kFatEntryBytes;  // an orphaned long-name entry
        continue;
      }
      got = FatLongNameToWide(data + shortAt, e, name, kFatNameCapacity);
      step = (n + 1) * kFatEntryBytes;
    }
    const uint8_t* s = data + shortAt;
    // When the long name yields nothing (got 0), the short name is used instead, so an item whose
    // long name is unsound still appears.
    if (!got) got = FatShortNameToWide(s, name, kFatNameCapacity);
    // An entry whose name converts to nothing is dropped, but its entries are still consumed
    // through step.
    if (got) {
      FatFolderItem item;
      item.name = name;
      item.entryOffset = shortAt;
      item.attributes = s[11];
      // The cluster number joins the high word (offset 20) to the low word (offset 26), e.g.
      // 0x0001 and 0x0002 give cluster 0x10002.
      item.firstCluster = uint32_t(Get16(s + 20)) << 16 | Get16(s + 26);
      items->push_back(std::move(item));
    }
    offset += step;
  }
}

uint32_t FsInfoSectorNumber(const uint8_t* boot, uint32_t bytes) {
  if (!boot || bytes < kBootFieldBytes) return 0;
  const uint32_t number = Get16(boot + 48), reserved = Get16(boot + 14), backup = Get16(boot + 50);
  // Zero, a number at or past the reserved sector count, or the backup's own number would point at
  // the boot sector, outside the reserved area, or at the backup.
  if (number == 0 || number >= reserved || number == backup) return 0;
  return number;
}

bool IsFsInfoSector(const uint8_t* sector, uint32_t bytes) {
  // A full 512 bytes is required because the trail signature sits at offset 508.
  return sector && bytes >= 512 && Get32(sector) == 0x41615252u && Get32(sector + 484) == 0x61417272u &&
         Get32(sector + 508) == 0xAA550000u;
}
