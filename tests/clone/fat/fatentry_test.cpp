/*
 * Tests FAT directory entries built by hand: 8.3 short entries and the long-name groups that
 * precede them. They cover how names are decoded (case flags, blanks, OEM code pages), how long a
 * group is, how entries are classed as label, free, deleted or end, how dot entries are repointed,
 * how the label is found, and when a short name or a long-name sequence is judged sound.
 * ShortEntry writes each field at its byte offset, Group puts long-name entries in front of a
 * short entry with the highest ordinal first, and NameOf decodes a group and checks the length it
 * reports.
 */
#include "clone/fat/fatentry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/lebytes.h"

namespace {

// The name is 11 bytes with no dot. The attribute byte is at 11 and the case flags at 12. The
// cluster is split into its high word at 20 and low word at 26, and the size is at 28.
std::vector<uint8_t> ShortEntry(const char name11[12], uint8_t attr, uint8_t caseFlags = 0,
                                uint32_t cluster = 0, uint32_t size = 0) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  e[12] = caseFlags;
  Set16(e.data() + 20, uint16_t(cluster >> 16));
  Set16(e.data() + 26, uint16_t(cluster));
  Set32(e.data() + 28, size);
  return e;
}

// The long-name entries of `name` (highest ordinal first) followed by the short entry.
std::vector<uint8_t> Group(const WideString& name, const std::vector<uint8_t>& shortEntry) {
  // The byte offsets of the 13 UTF-16 units in a long-name entry: five from 1, six from 14 and two
  // from 28. The checksum byte (13) and cluster field (26) are left 0.
  static const uint8_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Each long-name entry holds 13 units, rounded up: 20 units need 2 entries, 26 need exactly 2,
  // and 32 need 3.
  const size_t count = (name.size() + 12) / 13;
  std::vector<uint8_t> g;
  for (size_t seq = count; seq >= 1; --seq) {
    std::vector<uint8_t> e(32, 0);
    // The first entry written carries the highest ordinal with 0x40 added. A 20-unit name gives
    // 0x42 and then 0x01.
    e[0] = uint8_t(seq | (seq == count ? 0x40 : 0));
    e[11] = 0x0F;
    for (size_t i = 0; i < 13; ++i) {
      size_t at = (seq - 1) * 13 + i;
      // One NUL follows the name and 0xFFFF pads the rest. A name that fills its entries exactly,
      // like 26 units, gets no NUL.
      uint16_t unit = at < name.size() ? uint16_t(name[at]) : at == name.size() ? 0 : 0xFFFF;
      Set16(e.data() + kOffsets[i], unit);
    }
    g.insert(g.end(), e.begin(), e.end());
  }
  g.insert(g.end(), shortEntry.begin(), shortEntry.end());
  return g;
}

// Decodes a group, failing the test unless the returned count equals the NUL-terminated length in
// the buffer.
WideString NameOf(const std::vector<uint8_t>& group) {
  WideChar name[kFatNameCapacity];
  uint32_t n = FatEntryName(group.data(), name, kFatNameCapacity);
  EXPECT_EQ(WideLength(name), n);
  return WideString(name, n);
}

TEST(FatEntryNames, ShortAndLongForms) {
  // Case flag 0x08 lowers the base name and 0x10 the extension, so 0x18 lowers both. A name with
  // no extension gets no dot.
  struct Case { const char* what; std::vector<uint8_t> group; WideString name; } cases[] = {
      {"case flags lower both parts", ShortEntry("README  TXT", 0x20, 0x18), WIDE("readme.txt")},
      {"lower base only", ShortEntry("README  TXT", 0x20, 0x08), WIDE("readme.TXT")},
      {"no extension, no dot", ShortEntry("MAKEFILE   ", 0x20), WIDE("MAKEFILE")},
      {"folder", ShortEntry("SUB        ", 0x10), WIDE("SUB")},
      {"one long entry", Group(WIDE("Long name.txt"), ShortEntry("LONGNA~1TXT", 0x20)), WIDE("Long name.txt")},
      {"20 characters", Group(WIDE("twenty characters!!!"), ShortEntry("TWENTY~1   ", 0x20)), WIDE("twenty characters!!!")},
      {"exactly 26 units, no NUL", Group(WIDE("abcdefghijklmnopqrstuvwxyz"), ShortEntry("ABCDEF~1   ", 0x20)),
       WIDE("abcdefghijklmnopqrstuvwxyz")},
      {"non-ASCII", Group(WIDE("\x00e9t\x00e9 \x4e2d.doc"), ShortEntry("ET~1    DOC", 0x20)), WIDE("\x00e9t\x00e9 \x4e2d.doc")},
      // Blanks inside a part are the name's own, those at its end pad it.
      {"OS/2's extended attributes", ShortEntry("EA DATA  SF", 0x22), WIDE("EA DATA. SF")},
      {"OS/2's Workplace Shell root", ShortEntry("WP ROOT  SF", 0x22), WIDE("WP ROOT. SF")},
      {"a blank in the base name", ShortEntry("A B     TXT", 0x20), WIDE("A B.TXT")},
      {"a folder with a blank", ShortEntry("MY DIR     ", 0x10), WIDE("MY DIR")},
      {"a blank inside the extension", ShortEntry("AB      T X", 0x20), WIDE("AB.T X")},
      {"padded name and extension", ShortEntry("AB      T  ", 0x20), WIDE("AB.T")},
      {"eight characters with blanks", ShortEntry("A B C D XYZ", 0x20), WIDE("A B C D.XYZ")},
      {"case flags over blanks", ShortEntry("LOW ER  T X", 0x20, 0x18), WIDE("low er.t x")},
      {"a NUL still ends a part", ShortEntry("AB\0CD   TXT", 0x20), WIDE("AB.TXT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NameOf(c.group), c.name);
    // 64 spare bytes are passed, so the length must come from the entries, not the buffer.
    EXPECT_EQ(FatEntryLength(c.group.data(), c.group.size() + 64), c.group.size());
  }
}

// 8.3 names read as the system reads them: through its OEM code page. The cases of the code page the
// program runs under are checked (the test runs under locales whose OEM code pages are 437, 850 and 932).
TEST(FatShortNameCodePages, NamesReadThroughTheOemCodePage) {
  // Each expected name is what the raw short-name bytes give under that case's OEM code page.
  struct Case { UINT codePage; const char* what; std::vector<uint8_t> entry; WideString name; } cases[] = {
      {437, "box drawing and Greek", ShortEntry("\x9B\xD0\xE5     TXT", 0x20), WIDE("\x00a2\x2568\x03c3.TXT")},
      {437, "0x05 stands for a leading 0xE5", ShortEntry("\x05" "A      \x90  ", 0x20), WIDE("\x03c3" "A.\x00c9")},
      {437, "case bits lower only A to Z", ShortEntry("\x90T\x90     TXT", 0x20, 0x18), WIDE("\x00c9t\x00c9.txt")},
      {850, "Latin letters", ShortEntry("\x9B\xD0\xE5     TXT", 0x20), WIDE("\x00f8\x00f0\x00d5.TXT")},
      {850, "0x05 stands for a leading 0xE5", ShortEntry("\x05" "A      \x90  ", 0x20), WIDE("\x00d5" "A.\x00c9")},
      {932, "two double-byte characters", ShortEntry("\x93\xFA\x96\x7B    TXT", 0x20), WIDE("\x65e5\x672c.TXT")},
      {932, "a second byte in A to Z is not lowered", ShortEntry("\x83" "ABC    TXT", 0x20, 0x18), WIDE("\x30a2" "bc.txt")},
      {932, "0x05 stands for a leading lead byte 0xE5", ShortEntry("\x05" "A         ", 0x20), WIDE("\x8602")},
      {932, "double-byte extension", ShortEntry("A       \x93\xFA ", 0x20), WIDE("A.\x65e5")},
  };
  // GetOEMCP returns the OEM code page the process runs under.
  const UINT oem = GetOEMCP();
  // Run under a chosen locale, the test is told which code page that locale must give.
  if (const char* want = std::getenv("ZERK_OEM_CODE_PAGE")) {
    ASSERT_EQ(oem, UINT(std::atoi(want)));
  }
  int checked = 0;
  for (const auto& c : cases) {
    // Cases for other code pages are skipped. Requiring at least one checked case makes a run
    // under an unlisted code page fail rather than pass empty.
    if (c.codePage != oem) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NameOf(c.entry), c.name);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no case for OEM code page " << oem;
}

TEST(FatEntryNames, TwentyCharactersTakeTwoLongEntries) {
  // Cluster 0x12345 is stored as high word 0x0001 and low word 0x2345, and FatEntryFirstCluster
  // must join them back.
  auto g = Group(WIDE("twenty characters!!!"), ShortEntry("TWENTY~1   ", 0x20, 0, 0x12345, 99));
  ASSERT_EQ(g.size(), 96u);
  EXPECT_EQ(g[0], 0x42);
  EXPECT_EQ(g[32], 0x01);
  EXPECT_EQ(FatLfnEntryCount(g.data()), 2u);
  // The short entry is found past the two long-name entries, 64 bytes in.
  EXPECT_EQ(FatShortEntryOf(g.data()), g.data() + 64);
  EXPECT_EQ(FatEntryFirstCluster(g.data()), 0x12345u);
  EXPECT_EQ(FatEntrySize(g.data()), 99u);
  EXPECT_EQ(FatEntryAttributes(g.data()), 0x20);
}

TEST(FatEntryNames, BrokenSequenceHasNoName) {
  // 32 units need 3 long-name entries, plus the short entry, 128 bytes in all.
  auto g = Group(WIDE("a name that needs three entries!"), ShortEntry("ANAME~1    ", 0x20));
  ASSERT_EQ(g.size(), 128u);
  auto missingOne = g;
  missingOne.erase(missingOne.begin() + 64, missingOne.begin() + 96);  // ordinal 1
  missingOne[0] = 0x42;  // the group now claims two long entries: 0x42, 0x02
  EXPECT_EQ(NameOf(missingOne), WIDE(""));
  auto noLast = g;
  noLast[0] = 0x03;  // the highest entry lost its 0x40 mark
  EXPECT_EQ(NameOf(noLast), WIDE(""));
  // A capacity of 8 cannot hold the 32-unit name, so no name is returned.
  WideChar small[8];
  EXPECT_EQ(FatEntryName(g.data(), small, 8), 0u);
}

// The label bit makes the label, whatever bits beside it (the archive bit, as some systems write it),
// but with the folder bit (a damaged folder, which checkers walk as one) and in a long-name entry.
TEST(FatEntryStates, LabelEntriesByTheirBit) {
  struct Case { const char* what; uint8_t attributes; bool label; } cases[] = {
      {"label", 0x08, true},
      {"label with the archive bit", 0x28, true},
      {"label with read-only and hidden bits", 0x0B, true},
      {"long-name entry", 0x0F, false},
      {"label and folder bits", 0x18, false},
      {"file", 0x20, false},
      {"folder", 0x10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each attribute set is tried on a live entry, on a deleted copy (first byte 0xE5), and as the
    // second entry of a root.
    auto e = ShortEntry("NO NAME    ", c.attributes);
    EXPECT_EQ(IsFatLabelEntry(e.data()), c.label);
    EXPECT_EQ(IsFatEntryInUse(e.data()), !c.label);
    auto deleted = ShortEntry("\xE5" "O NAME    ", c.attributes);
    EXPECT_FALSE(IsFatLabelEntry(deleted.data()));
    std::vector<uint8_t> root = ShortEntry("FIRST   TXT", 0x20);
    root.insert(root.end(), e.begin(), e.end());
    // A label is found at offset 32, behind the first file entry.
    EXPECT_EQ(FindFatVolumeLabelEntry(root.data(), uint32_t(root.size())), c.label ? 32 : -1);
  }
}

TEST(FatEntryStates, FreeDeletedLabelAndEnd) {
  auto deleted = ShortEntry("\xE5" "ONE    TXT", 0x20);
  // A first byte of 0 marks the end of the folder.
  auto end = ShortEntry("\0          ", 0);
  auto label = ShortEntry("MY VOLUME  ", 0x08);
  auto lfn = Group(WIDE("x"), ShortEntry("X          ", 0x20));
  EXPECT_TRUE(IsFatEntryFree(deleted.data()));
  EXPECT_FALSE(IsFatEntryInUse(deleted.data()));
  EXPECT_EQ(FatEntryLength(deleted.data(), 32), 32u);
  EXPECT_TRUE(IsFatEntryEnd(end.data()));
  EXPECT_FALSE(IsFatEntryEnd(deleted.data()));
  EXPECT_FALSE(IsFatEntryInUse(label.data()));
  EXPECT_TRUE(IsFatEntryInUse(lfn.data()));
  // The one-letter name's group is one long-name entry plus its short entry, 64 bytes, so 63 bytes
  // cannot hold it.
  EXPECT_EQ(FatEntryLength(lfn.data(), 63), 0u);  // group runs past the data
  EXPECT_EQ(FatEntryLength(lfn.data(), 31), 0u);
}

// Joins entries and groups into one folder buffer.
std::vector<uint8_t> Folder(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> f;
  for (const auto& p : parts) f.insert(f.end(), p.begin(), p.end());
  return f;
}

TEST(FatFolders, DotEntriesPointAtOwnAndParentCluster) {
  auto f = Folder({ShortEntry(".          ", 0x10, 0, 77), ShortEntry("..         ", 0x10, 0, 66),
                   Group(WIDE("file.txt"), ShortEntry("FILE    TXT", 0x20, 0, 5)), ShortEntry("\0          ", 0),
                   ShortEntry("..         ", 0x10, 0, 9)});  // after the end: not touched
  // The own cluster (40) goes to "." and the parent (0x10002, which needs the high word) to "..".
  // The result 128 is the offset of the end entry: ".", "..", then file.txt's 64-byte group.
  EXPECT_EQ(FixFatDotEntries(f.data(), uint32_t(f.size()), 0x10002, 40), 128u);
  EXPECT_EQ(FatEntryFirstCluster(f.data()), 40u);
  EXPECT_EQ(FatEntryFirstCluster(f.data() + 32), 0x10002u);
  EXPECT_EQ(FatEntryFirstCluster(f.data() + 64), 5u);
  // The ".." entry behind the end entry keeps its old cluster 9.
  EXPECT_EQ(FatEntryFirstCluster(f.data() + 160), 9u);
}

TEST(FatFolders, VolumeLabelIsFoundPastFreeEntriesAndGroups) {
  auto f = Folder({ShortEntry("\xE5" "OLD    TXT", 0x20), Group(WIDE("a long name here"), ShortEntry("ALONGN~1   ", 0x20)),
                   ShortEntry("LABEL      ", 0x08)});
  // The deleted entry is 32 bytes and the 16-unit name's group is 2 long-name entries plus the
  // short entry, 96 bytes, so the label sits at 128.
  EXPECT_EQ(FindFatVolumeLabelEntry(f.data(), uint32_t(f.size())), 32 + 96);
  auto none = Folder({ShortEntry("A       TXT", 0x20), ShortEntry("\0          ", 0), ShortEntry("LABEL      ", 0x08)});
  // A label behind the end entry is not found.
  EXPECT_EQ(FindFatVolumeLabelEntry(none.data(), uint32_t(none.size())), -1);
}

}  // namespace

// Short names as dosfstools' checker judges them: damage there is not carried to a target.
TEST(FatEntryDamage, ShortNamesCheckersAccept) {
  // Each name is written as an archive-bit short entry and judged by IsFatShortNameValid. 0x05 is
  // accepted only as the first byte.
  struct Case { const char* what; const char* name11; bool valid; } cases[] = {
      {"plain", "README  TXT", true},
      {"no extension", "MAKEFILE   ", true},
      {"bytes above 127 (code pages)", "\xC4" "BC     TXT", true},
      {"0x05 standing for 0xE5", "\x05" "BC     TXT", true},
      {"a control character", "AB\x01     TXT", false},
      {"a reserved character", "AB*     TXT", false},
      {"a backslash", "TOP.T\\  TXT", false},
      {"a dot inside the name", "A.B     TXT", false},
      {"a leading blank", " ABC    TXT", false},
      {"a name of blanks only", "           ", false},
      {"only an extension", "        TXT", false},
      {"DEL", "AB\x7F     TXT", false},
      {"0x05 past the first byte", "A\x05      TXT", false},
      // Without -S, fsck.fat takes blanks inside either part, as the format allows them.
      {"a blank inside the base name", "BIG   0    ", true},
      {"a blank inside the extension", "ABC     T X", true},
      {"OS/2's EA DATA. SF", "EA DATA  SF", true},
      {"OS/2's WP ROOT. SF", "WP ROOT  SF", true},
      {"an extension opening with a blank", "AB       XY", true},
      {"a folder MY DIR", "MY DIR     ", true},
      {"blanks padding name and extension", "AB      T  ", true},
      {"0x05 first and a blank", "\x05" "B C    TXT", true},
      {"bytes above 127 and a blank", "\x8E" "B \x99    TXT", true},
      {"+ , ; = [ ] (long-name characters, legal to checkers)", "A+B,C;D=[]X", true},
      {"lower-case bytes", "abc     txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.valid, IsFatShortNameValid(ShortEntry(c.name11, 0x20).data())) << c.what;
  // 0x73 is the short-name checksum expected for "README  TXT".
  EXPECT_EQ(0x73, FatShortNameChecksum(ShortEntry("README  TXT", 0x20).data()));
}

// A long name belongs to its short entry only as a whole sequence carrying the short name's
// checksum, with no cluster and a zero type; anything else leaves the short entry on its own.
TEST(FatEntryDamage, LongNamesMustBelongToTheirShortEntry) {
  const std::vector<uint8_t> shortEntry = ShortEntry("ALONGF~1TXT", 0x20);
  // The 20-unit name makes two long-name entries. Group leaves their checksum bytes 0, so the
  // short name's checksum is written into byte 13 of both.
  std::vector<uint8_t> sound = Group(WIDE("A long file name.txt"), shortEntry);
  const uint8_t sum = FatShortNameChecksum(shortEntry.data());
  sound[13] = sound[32 + 13] = sum;
  ASSERT_TRUE(IsFatLongNameSound(sound.data(), 2));
  // Each case changes one byte of the sound group. Offset 12 is the type, 32 + 27 is the high byte
  // of the second entry's cluster field, and 64 + 3 changes the short name so that the stored
  // checksum no longer matches.
  struct Case { const char* what; size_t at; uint8_t value; } cases[] = {
      {"another checksum", 32 + 13, uint8_t(sum ^ 1)},
      {"the last-entry mark lost", 0, 0x02},
      {"the mark on the second entry", 32, 0x41},
      {"a sequence number off", 32, 0x03},
      {"a nonzero type", 12, 0x04},
      {"a cluster in a long-name entry", 32 + 27, 0x40},
      {"the short name changed", 64 + 3, 'X'},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> g = sound;
    g[c.at] = c.value;
    EXPECT_FALSE(IsFatLongNameSound(g.data(), 2)) << c.what;
  }
  // A short entry with no long-name entries in front of it is sound.
  EXPECT_TRUE(IsFatLongNameSound(shortEntry.data(), 0));
}
