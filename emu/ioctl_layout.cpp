// Partition layouts read from and written into the disk image as Windows' partition manager would:
// GET_DRIVE_LAYOUT_EX parses the MBR with its EBR chain, or the GPT; SET_DRIVE_LAYOUT writes MBR
// entries and signature and one EBR per extended link; DELETE_DRIVE_LAYOUT wipes the tables.
#include "emu/ioctl.h"

#include <winioctl.h>
#include <cstring>
#include <vector>

namespace emu {
namespace {

// GetLayoutEx writes the header at fixed byte offsets and the entries from byte 48 on, and
// SetLayout reads 32-byte entries, so these sizes must match the Windows structures.
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144, "PARTITION_INFORMATION_EX layout");
static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION layout");
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48, "DRIVE_LAYOUT_INFORMATION_EX layout");

// With four entries per table, SetLayout accepts at most 4 * (128 + 1) = 516 entries.
const uint32_t kMaxLogical = 128;  // EBR chain guard against loops in damaged tables

// The MBR types whose entry points to an EBR chain rather than to a volume.
bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// What ReadLayout gathers: style stays RAW when sector 0 lacks the 0x55AA mark, signature is for
// MBR only, and the disk GUID, usable range and maxCount are for GPT only.
struct Layout {
  uint32_t style = PARTITION_STYLE_RAW;
  uint32_t signature = 0;
  GUID diskId = {};
  uint64_t usableOffset = 0, usableLength = 0;
  uint32_t maxCount = 0;
  std::vector<PARTITION_INFORMATION_EX> entries;
};

// The sector is resized to one zero-filled sector before the bounds check, and an LBA past the end
// returns ERROR_HANDLE_EOF without reading.
DWORD ReadSector(Disk& d, uint64_t lba, std::vector<BYTE>& sector) {
  sector.assign(d.sectorSize, 0);
  DWORD done;
  if (lba >= d.Sectors()) return ERROR_HANDLE_EOF;
  return ReadDisk(d, lba * d.sectorSize, sector.data(), d.sectorSize, done);
}

// Converts one 16-byte table entry (type at 4, start at 8 relative to base, count at 12). An empty
// entry still fills a slot, with only its style set. Extended entries get no number, so numbers go
// only to data partitions. Example: base 2048 and start 63 with 512-byte sectors give offset (2048
// + 63) * 512 = 1081344, while HiddenSectors keeps the relative 63.
PARTITION_INFORMATION_EX MbrEntry(Disk& d, const BYTE* e, uint64_t base, uint32_t& number) {
  PARTITION_INFORMATION_EX p = {};
  p.PartitionStyle = PARTITION_STYLE_MBR;
  uint8_t type = e[4];
  uint32_t start = Get32(e + 8), count = Get32(e + 12);
  if (type == 0 || count == 0) return p;
  p.StartingOffset.QuadPart = static_cast<LONGLONG>((base + start) * d.sectorSize);
  p.PartitionLength.QuadPart = static_cast<LONGLONG>(uint64_t(count) * d.sectorSize);
  p.Mbr.PartitionType = type;
  p.Mbr.BootIndicator = e[0] == 0x80;
  p.Mbr.HiddenSectors = start;
  if (!IsExtended(type)) {
    p.PartitionNumber = number++;
    p.Mbr.RecognizedPartition = TRUE;
  }
  return p;
}

// Sets found only for a header with the "EFI PART" mark and sane fields; otherwise it returns 0
// with found false, and ReadLayout falls back to MBR. Header fields used: first and last usable
// LBA at 40 and 48, disk GUID at 56, entry-array LBA at 72, entry count at 80, entry size at 84.
DWORD ParseGpt(Disk& d, Layout& layout, bool& found) {
  found = false;
  std::vector<BYTE> header;
  if (DWORD e = ReadSector(d, 1, header)) return e;
  if (memcmp(header.data(), "EFI PART", 8) != 0) return 0;
  uint64_t firstUsable = Get64(&header[40]), lastUsable = Get64(&header[48]);
  uint64_t entryLba = Get64(&header[72]);
  uint32_t count = Get32(&header[80]), entrySize = Get32(&header[84]);
  if (entrySize < 128 || entrySize > d.sectorSize || d.sectorSize % entrySize || count > 1024 || lastUsable < firstUsable)
    return 0;
  found = true;
  layout.style = PARTITION_STYLE_GPT;
  memcpy(&layout.diskId, &header[56], 16);
  layout.usableOffset = firstUsable * d.sectorSize;
  layout.usableLength = (lastUsable - firstUsable + 1) * d.sectorSize;
  layout.maxCount = count;
  // Example: 512-byte sectors and 128-byte entries give 4 per sector, so entry 5 comes from
  // entryLba + 1 at byte 128.
  uint32_t perSector = d.sectorSize / entrySize;
  std::vector<BYTE> sector;
  uint32_t number = 1;
  for (uint32_t i = 0; i < count; ++i) {
    if (i % perSector == 0)
      if (DWORD e = ReadSector(d, entryLba + i / perSector, sector)) return e;
    const BYTE* e = &sector[(i % perSector) * entrySize];
    static const BYTE zero[16] = {};
    // An entry whose type GUID is all zero is unused; skipping it keeps numbers counting only used
    // entries.
    if (memcmp(e, zero, 16) == 0) continue;
    PARTITION_INFORMATION_EX p = {};
    p.PartitionStyle = PARTITION_STYLE_GPT;
    uint64_t first = Get64(e + 32), last = Get64(e + 40);
    p.StartingOffset.QuadPart = static_cast<LONGLONG>(first * d.sectorSize);
    // A last LBA below the first gives length 0 rather than a wrapped value.
    p.PartitionLength.QuadPart = static_cast<LONGLONG>((last >= first ? last - first + 1 : 0) * d.sectorSize);
    p.PartitionNumber = number++;
    memcpy(&p.Gpt.PartitionType, e, 16);
    memcpy(&p.Gpt.PartitionId, e + 16, 16);
    p.Gpt.Attributes = Get64(e + 48);
    memcpy(p.Gpt.Name, e + 56, 72);
    layout.entries.push_back(p);
  }
  return 0;
}

// Only a failed read of sector 0 or of the GPT header is reported. GPT wins when any primary entry
// has type 0xEE and the header is valid; otherwise the MBR is read.
DWORD ReadLayout(Disk& d, Layout& layout) {
  std::vector<BYTE> mbr;
  if (DWORD e = ReadSector(d, 0, mbr)) return e;
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return 0;  // raw disk
  for (int i = 0; i < 4; ++i)
    if (mbr[446 + 16 * i + 4] == 0xEE) {
      bool found;
      if (DWORD e = ParseGpt(d, layout, found)) return e;
      if (found) return 0;
    }
  // Four entries per table, MBR first and then each EBR, as Windows reports MBR disks.
  layout.style = PARTITION_STYLE_MBR;
  // The disk signature sits at byte 440, just before the four entries.
  layout.signature = Get32(&mbr[440]);
  uint32_t number = 1;
  uint64_t extendedStart = 0;
  for (int i = 0; i < 4; ++i) {
    const BYTE* e = &mbr[446 + 16 * i];
    layout.entries.push_back(MbrEntry(d, e, 0, number));
    // Only the first extended entry with a nonzero count starts the chain; its start is relative
    // to the disk start.
    if (IsExtended(e[4]) && Get32(e + 12) && !extendedStart) extendedStart = Get32(e + 8);
  }
  uint64_t ebr = extendedStart;
  // Each EBR's first entry is relative to that EBR and its second (the link) to the extended
  // partition's start. Four entries are added per EBR, two of them empty. A read failure or a
  // missing 0x55AA mark ends the chain quietly and keeps what was found.
  for (uint32_t n = 0; ebr && n < kMaxLogical; ++n) {
    std::vector<BYTE> sector;
    if (ReadSector(d, ebr, sector) || sector[510] != 0x55 || sector[511] != 0xAA) break;
    const BYTE* logical = &sector[446];
    const BYTE* link = &sector[462];
    layout.entries.push_back(MbrEntry(d, logical, ebr, number));
    layout.entries.push_back(MbrEntry(d, link, extendedStart, number));
    PARTITION_INFORMATION_EX unused = {};
    unused.PartitionStyle = PARTITION_STYLE_MBR;
    layout.entries.push_back(unused);
    layout.entries.push_back(unused);
    // Example: extendedStart 2048 and a link start of 4096 put the next EBR at LBA 6144.
    uint64_t next = IsExtended(link[4]) && Get32(link + 12) ? extendedStart + Get32(link + 8) : 0;
    if (next <= ebr) break;  // links only run forward
    ebr = next;
  }
  return 0;
}

// Only whole answers are given: a plain MBR with four entries needs 48 + 4 * 144 = 624 bytes, and
// anything less gets ERROR_INSUFFICIENT_BUFFER with nothing written.
DWORD GetLayoutEx(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  Layout layout;
  if (DWORD e = ReadLayout(*c.device.disk, layout)) return e;
  const DWORD header = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
  DWORD need = header + static_cast<DWORD>(layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
  if (c.outSize < need) return ERROR_INSUFFICIENT_BUFFER;
  memset(c.out, 0, need);
  Set32(c.out, layout.style);
  Set32(c.out + 4, static_cast<uint32_t>(layout.entries.size()));
  // The header's union starts at byte 8: the MBR signature, or the GPT disk GUID (8-23), usable
  // offset (24), usable length (32) and entry count (40). RAW leaves it zero.
  if (layout.style == PARTITION_STYLE_MBR) {
    Set32(c.out + 8, layout.signature);
  } else if (layout.style == PARTITION_STYLE_GPT) {
    memcpy(c.out + 8, &layout.diskId, 16);
    Set64(c.out + 24, layout.usableOffset);
    Set64(c.out + 32, layout.usableLength);
    Set32(c.out + 40, layout.maxCount);
  }
  if (!layout.entries.empty()) memcpy(c.out + header, layout.entries.data(), layout.entries.size() * sizeof(PARTITION_INFORMATION_EX));
  c.returned = need;
  return 0;
}

// The partition under a volume handle, or the whole disk under a disk handle.
DWORD PartitionOf(IoctlCall& c, PARTITION_INFORMATION_EX& p) {
  // A disk handle gets offset 0, the disk's length and number 0. A volume handle matches its first
  // extent's offset against the layout; with no match it gets an entry made from the extent,
  // numbered 1.
  Disk& d = *DiskOf(c.device);
  Layout layout;
  if (DWORD e = ReadLayout(d, layout)) return e;
  p = {};
  p.PartitionStyle = static_cast<PARTITION_STYLE>(layout.style);
  if (!c.device.volume) {
    p.PartitionLength.QuadPart = static_cast<LONGLONG>(d.size);
    return 0;
  }
  const Extent& extent = c.device.volume->extents[0];
  for (const PARTITION_INFORMATION_EX& entry : layout.entries)
    if (entry.PartitionNumber && uint64_t(entry.StartingOffset.QuadPart) == extent.offset) {
      p = entry;
      return 0;
    }
  p.StartingOffset.QuadPart = static_cast<LONGLONG>(extent.offset);
  p.PartitionLength.QuadPart = static_cast<LONGLONG>(extent.length);
  p.PartitionNumber = 1;
  return 0;
}

DWORD GetPartitionInfoEx(IoctlCall& c) {
  if (c.outSize < sizeof(PARTITION_INFORMATION_EX)) return ERROR_INSUFFICIENT_BUFFER;
  PARTITION_INFORMATION_EX p;
  if (DWORD e = PartitionOf(c, p)) return e;
  memcpy(c.out, &p, sizeof p);
  c.returned = sizeof p;
  return 0;
}

DWORD GetPartitionInfo(IoctlCall& c) {
  if (c.outSize < sizeof(PARTITION_INFORMATION)) return ERROR_INSUFFICIENT_BUFFER;
  PARTITION_INFORMATION_EX p;
  if (DWORD e = PartitionOf(c, p)) return e;
  // A GPT partition cannot be expressed in the old structure, and neither can a GPT disk's
  // whole-disk answer.
  if (p.PartitionStyle == PARTITION_STYLE_GPT) return ERROR_INVALID_FUNCTION;
  PARTITION_INFORMATION old = {};
  old.StartingOffset = p.StartingOffset;
  old.PartitionLength = p.PartitionLength;
  old.HiddenSectors = p.Mbr.HiddenSectors;
  old.PartitionNumber = p.PartitionNumber;
  old.PartitionType = p.Mbr.PartitionType;
  old.BootIndicator = p.Mbr.BootIndicator;
  old.RecognizedPartition = p.Mbr.RecognizedPartition;
  memcpy(c.out, &old, sizeof old);
  c.returned = sizeof old;
  return 0;
}

// CHS as Windows writes it for a 255-head, 63-sector geometry; past 1024 cylinders the maximum.
void PutChs(BYTE* p, uint64_t lba) {
  // Example: LBA 2048 gives cylinder 0, head (2048 / 63) % 255 = 32 and sector 2048 % 63 + 1 = 33.
  // From LBA 1024 * 16065 = 16450560 on, the cylinder exceeds 1023 and the maximum is written.
  uint64_t cylinder = lba / (255 * 63);
  if (cylinder > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  uint32_t head = static_cast<uint32_t>((lba / 63) % 255), sector = static_cast<uint32_t>(lba % 63 + 1);
  p[0] = static_cast<BYTE>(head);
  // Cylinder bits 8-9 go into bits 6-7 of the sector byte: cylinder 1000 (0x3E8) gives 0xC0 there
  // and 0xE8 in the next byte.
  p[1] = static_cast<BYTE>(sector | ((cylinder >> 2) & 0xC0));
  p[2] = static_cast<BYTE>(cylinder);
}

// An entry with type 0 or a length of 0 or less becomes all zeros. Otherwise the start is stored
// relative to base, and the end CHS names the last sector. Example: a partition at 1 MiB with
// 512-byte sectors and base 0 stores start 2048.
void PutMbrEntry(BYTE* e, const PARTITION_INFORMATION& p, uint64_t base, uint32_t sectorSize) {
  memset(e, 0, 16);
  if (p.PartitionType == 0 || p.PartitionLength.QuadPart <= 0) return;
  uint64_t start = uint64_t(p.StartingOffset.QuadPart) / sectorSize;
  uint64_t count = uint64_t(p.PartitionLength.QuadPart) / sectorSize;
  e[0] = p.BootIndicator ? 0x80 : 0;
  PutChs(e + 1, start);
  e[4] = p.PartitionType;
  PutChs(e + 5, start + count - 1);
  Set32(e + 8, static_cast<uint32_t>(start - base));
  Set32(e + 12, static_cast<uint32_t>(count));
}

// Past the end this answers ERROR_INVALID_PARAMETER, where ReadSector answers ERROR_HANDLE_EOF.
DWORD WriteSector(Disk& d, uint64_t lba, const std::vector<BYTE>& sector) {
  DWORD done;
  if (lba >= d.Sectors()) return ERROR_INVALID_PARAMETER;
  return WriteDisk(d, lba * d.sectorSize, sector.data(), d.sectorSize, done);
}

// The input is a count, a signature and then 32-byte PARTITION_INFORMATION entries. Every group of
// four becomes one table: the MBR first, then one EBR for each extended link.
DWORD SetLayout(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  Disk& d = *c.device.disk;
  if (c.inSize < 8) return ERROR_INVALID_PARAMETER;
  uint32_t count = Get32(c.in), signature = Get32(c.in + 4);
  if (count > 4 * (kMaxLogical + 1) || c.inSize < 8 + 32 * count) return ERROR_INVALID_PARAMETER;
  if (d.writeProtected) return ERROR_WRITE_PROTECT;
  // The entries are padded with zeros to a multiple of four, so a count of 6 gives 8 entries: the
  // MBR and one EBR.
  std::vector<PARTITION_INFORMATION> entries((count + 3) / 4 * 4);
  if (count) memcpy(entries.data(), c.in + 8, 32 * count);
  for (const PARTITION_INFORMATION& p : entries) {
    if (p.PartitionType == 0) continue;
    uint64_t start = uint64_t(p.StartingOffset.QuadPart), length = uint64_t(p.PartitionLength.QuadPart);
    // Each used entry must be sector-aligned, lie inside the disk and fit the table's 32-bit
    // sector fields.
    if (start % d.sectorSize || length % d.sectorSize || start + length > d.size || start / d.sectorSize > 0xFFFFFFFFu ||
        length / d.sectorSize > 0xFFFFFFFFu)
      return ERROR_INVALID_PARAMETER;
  }
  // Plan every table before writing any, so a bad chain writes nothing.
  struct Table {
    uint64_t lba;
    uint64_t base;  // what entry starts are relative to
    size_t first;
  };
  std::vector<Table> tables{{0, 0, 0}};
  uint64_t extendedStart = 0;
  // Every group but the last must hold an extended entry, and that entry places the next EBR; with
  // several, the last one wins. The first group's link also fixes extendedStart.
  for (size_t group = 0; group + 4 <= entries.size(); group += 4) {
    const PARTITION_INFORMATION* link = nullptr;
    for (size_t i = group; i < group + 4; ++i)
      if (IsExtended(entries[i].PartitionType)) link = &entries[i];
    if (group + 4 == entries.size()) break;
    if (!link) return ERROR_INVALID_PARAMETER;  // more groups than links
    uint64_t ebr = uint64_t(link->StartingOffset.QuadPart) / d.sectorSize;
    if (group == 0) extendedStart = ebr;
    tables.push_back({ebr, ebr, group + 4});
  }
  std::vector<BYTE> sector;
  // The MBR is read back so its boot code in bytes 0-439 survives, while each EBR starts from a
  // zeroed sector.
  if (DWORD e = ReadSector(d, 0, sector)) return e;
  for (const Table& t : tables) {
    if (t.lba != 0) sector.assign(d.sectorSize, 0);
    if (t.lba == 0) {
      Set32(&sector[440], signature);
      sector[444] = sector[445] = 0;
    }
    for (size_t i = 0; i < 4; ++i) {
      const PARTITION_INFORMATION& p = entries[t.first + i];
      // In an EBR the link to the next EBR counts from the start of the extended partition.
      uint64_t base = t.lba != 0 && IsExtended(p.PartitionType) ? extendedStart : t.base;
      PutMbrEntry(&sector[446 + 16 * i], p, base, d.sectorSize);
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
    if (DWORD e = WriteSector(d, t.lba, sector)) return e;
  }
  return 0;
}

// The layout is read first to learn whether the disk is GPT. The MBR loses bytes 440-511 but keeps
// its boot code; on GPT the primary header at LBA 1 and the last sector are zeroed too, and the
// entry arrays are left as they are.
DWORD DeleteLayout(IoctlCall& c) {
  if (c.device.volume) return ERROR_INVALID_FUNCTION;
  Disk& d = *c.device.disk;
  if (d.writeProtected) return ERROR_WRITE_PROTECT;
  Layout layout;
  if (DWORD e = ReadLayout(d, layout)) return e;
  std::vector<BYTE> sector;
  if (DWORD e = ReadSector(d, 0, sector)) return e;
  memset(&sector[440], 0, 72);  // signature, table and boot signature
  if (DWORD e = WriteSector(d, 0, sector)) return e;
  if (layout.style == PARTITION_STYLE_GPT) {
    std::vector<BYTE> zero(d.sectorSize, 0);
    if (DWORD e = WriteSector(d, 1, zero)) return e;
    if (DWORD e = WriteSector(d, d.Sectors() - 1, zero)) return e;
  }
  return 0;
}

}  // namespace

void RegisterLayoutIoctls() {
  RegisterIoctl(IOCTL_DISK_GET_DRIVE_LAYOUT_EX, GetLayoutEx);
  RegisterIoctl(IOCTL_DISK_GET_PARTITION_INFO_EX, GetPartitionInfoEx);
  RegisterIoctl(IOCTL_DISK_GET_PARTITION_INFO, GetPartitionInfo);
  RegisterIoctl(IOCTL_DISK_SET_DRIVE_LAYOUT, SetLayout);
  RegisterIoctl(IOCTL_DISK_DELETE_DRIVE_LAYOUT, DeleteLayout);
}

}  // namespace emu
