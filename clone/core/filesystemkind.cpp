/*
 * Classifies a partition by its boot sector: the end signature first, then an eight-byte type text
 * at fixed offsets, and gives each kind a name in narrow and wide text.
 */
#include "clone/core/filesystemkind.h"

#include <cstring>

namespace {

bool HasText(const uint8_t* sector, size_t offset, const char* text)
{
  // Exactly eight bytes are compared, so each text is padded with spaces to eight; the 512-byte
  // minimum keeps offset 82 plus 8 inside the buffer.
  return memcmp(sector + offset, text, 8) == 0;
}

} // namespace

FileSystemKind BootSectorFileSystemKind(const uint8_t* sector, size_t size)
{
  // Without the end signature the sector is unformatted whatever text it holds.
  if (sector == nullptr || size < 512 || sector[510] != 0x55 || sector[511] != 0xAA)
    return FsNotFormatted;
  if (HasText(sector, 54, "FAT16   "))
    return FsFat16;
  if (HasText(sector, 54, "FAT12   "))
    return FsFat12;
  // The text at offset 82 is read only after both texts at 54 have failed.
  if (HasText(sector, 82, "FAT32   ")) {
    // BitLocker keeps a FAT32-looking BPB so that old systems see a volume at all.
    return HasText(sector, 3, "-FVE-FS-") ? FsUnknown : FsFat32;
  }
  if (HasText(sector, 3, "EXFAT   "))
    return FsExFat;
  if (HasText(sector, 3, "NTFS    "))
    return FsNtfs;
  return FsUnknown;
}

const char* FileSystemKindName(int kind)
{
  // Takes int, so any value outside the enum, FsUnknown included, is named "Unknown".
  switch (kind) {
  case FsNotFormatted: return "not formatted";
  case FsFat12: return "FAT12";
  case FsFat16: return "FAT16";
  case FsNtfs: return "NTFS";
  case FsFat32: return "FAT32";
  case FsExFat: return "exFAT";
  default: return "Unknown";
  }
}

const WideChar* FileSystemKindNameW(int kind)
{
  switch (kind) {
  case FsNotFormatted: return WIDE("not formatted");
  case FsFat12: return WIDE("FAT12");
  case FsFat16: return WIDE("FAT16");
  case FsNtfs: return WIDE("NTFS");
  case FsFat32: return WIDE("FAT32");
  case FsExFat: return WIDE("exFAT");
  default: return WIDE("Unknown");
  }
}
