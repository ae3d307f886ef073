#pragma once
// Which file system a partition holds, decided from its first sector.

#include <cstddef>
#include <cstdint>

#include "lib/base/widechar.h"

enum FileSystemKind : uint8_t {
  FsNotFormatted = 0, // no 0x55 0xAA at the end of the boot sector
  FsFat12 = 1,
  FsFat16 = 6,
  FsNtfs = 7,
  FsFat32 = 12,
  FsExFat = 13,
  FsUnknown = 255, // any other, BitLocker volumes included
};

// Looks at the first 512 bytes; a shorter buffer is not formatted.
FileSystemKind BootSectorFileSystemKind(const uint8_t* sector, size_t size);
const char* FileSystemKindName(int kind);
const WideChar* FileSystemKindNameW(int kind);
