/*
 * Checks that BootSectorFileSystemKind sorts a boot sector into a kind and that both name
 * functions map kinds to text. BootSector builds each input: an 8-byte OEM field at offset 3, an
 * optional 8-byte label and the 0x55 0xAA signature.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/core/filesystemkind.h"
#include "tests/support/widetext.h"

namespace {

// An offset of 0 writes no label. The text is always copied as 8 bytes, so it must be at least
// that long.
std::vector<uint8_t> BootSector(size_t offset, const char* text, const char* oem = "        ", bool signature = true)
{
  std::vector<uint8_t> s(512, 0);
  memcpy(&s[3], oem, 8);
  if (offset != 0)
    memcpy(&s[offset], text, 8);
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

TEST(FileSystemKind, DecidedFromBootSector)
{
  struct Case {
    std::vector<uint8_t> sector;
    FileSystemKind kind;
  } cases[] = {
      {BootSector(54, "FAT12   "), FsFat12},
      {BootSector(54, "FAT16   "), FsFat16},
      {BootSector(82, "FAT32   ", "MSDOS5.0"), FsFat32},
      {BootSector(82, "FAT32   ", "-FVE-FS-"), FsUnknown},
      {BootSector(0, "", "EXFAT   "), FsExFat},
      {BootSector(0, "", "NTFS    "), FsNtfs},
      {BootSector(0, "", "-FVE-FS-"), FsUnknown},
      {BootSector(0, "", "mkfs.ext"), FsUnknown},
      {BootSector(0, "", "NTFS    ", false), FsNotFormatted},
      {BootSector(54, "FAT16   ", "        ", false), FsNotFormatted},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BootSectorFileSystemKind(c.sector.data(), c.sector.size()), c.kind);
  std::vector<uint8_t> shortSector = BootSector(0, "", "NTFS    ");
  // A valid NTFS sector passed with a length of 511 still counts as not formatted.
  EXPECT_EQ(BootSectorFileSystemKind(shortSector.data(), 511), FsNotFormatted);
  EXPECT_EQ(BootSectorFileSystemKind(nullptr, 512), FsNotFormatted);
}

TEST(FileSystemKind, Names)
{
  EXPECT_STREQ(FileSystemKindName(FsExFat), "exFAT");
  EXPECT_STREQ(FileSystemKindName(0), "not formatted");
  // Any value that names no kind, such as 42, falls back to "Unknown".
  EXPECT_STREQ(FileSystemKindName(42), "Unknown");
  EXPECT_WIDE_EQ(WIDE("FAT32"), FileSystemKindNameW(FsFat32));
  EXPECT_WIDE_EQ(WIDE("Unknown"), FileSystemKindNameW(255));
}

} // namespace
