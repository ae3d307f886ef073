/*
 * Tests for the partition-table layer: the GPT CRC, checks on MBR sectors and entries, CHS
 * encoding, and ReadPartitionTable on MBR, GPT and superfloppy images. BuildExtendedDisk, PutGpt
 * and PutBootCode write raw sectors into an in-memory ImageDisk. Each test then reads the disk
 * back and checks tableStyle, tableEntryCount and the decoded entries. ScopedContext collects log
 * lines and table-sector notifications, so tests can assert on messages and on the order of
 * sectors reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clone/core/crc32.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/partitionread.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

TEST(Crc32, KnownVectors)
{
  struct Case {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\0'), 0x190A55ADu},
  };
  // Each vector is checked on its own, so one mismatch does not hide the rest, and the input bytes
  // are streamed so a failure names its case.
  for (const Case& c : cases)
    EXPECT_EQ(GptCrc32(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
}

// As the cases show, a used entry needs a nonzero type, start and count, an all-zero entry counts
// as empty, and any boot flag other than 0x00 or 0x80 rejects the sector.
TEST(MbrSector, ValidityOfEntries)
{
  struct Case {
    uint8_t boot, type;
    uint32_t start, count;
    bool valid;
  } cases[] = {
      {0x80, 7, 2048, 100, true},
      {0x80, 0, 2048, 100, false},
      {0x80, 7, 0, 100, false},
      {0x00, 7, 2048, 100, true},
      {0x00, 7, 2048, 0, false},
      {0x00, 0, 0, 0, true},
      {0x00, 0, 5, 0, false},
      {0x01, 7, 2048, 100, false}, // any other boot flag spoils the whole sector
  };
  for (const Case& c : cases) {
    // A fresh zeroed sector for each case, so only slot 2 differs from an empty table.
    uint8_t sector[512] = {};
    PutBootSignature(sector);
    PutEntry(sector, 2, c.boot, c.type, c.start, c.count);
    EXPECT_EQ(IsValidMbrSector(sector), c.valid) << int(c.boot) << " " << int(c.type);
  }
  // Without the boot signature, even a table of empty entries is rejected.
  uint8_t unsigned_[512] = {};
  EXPECT_FALSE(IsValidMbrSector(unsigned_));
}

TEST(MbrSector, ProtectiveAndExtended)
{
  MbrPartitionEntry e[4] = {};
  e[0].type = 0xEE;
  e[0].startSector = 1;
  e[0].sectorCount = 0xFFFFFFFF;
  EXPECT_TRUE(IsProtectiveMbr(e));
  // The UEFI size, the disk's size less one, needs the disk's size to be told apart.
  e[0].sectorCount = 131071;
  EXPECT_FALSE(IsProtectiveMbr(e));
  // 131072 less one is 131071, which matches the entry; against 262144 the same count neither
  // covers the disk nor equals its size less one.
  EXPECT_TRUE(IsProtectiveMbr(e, 131072));
  EXPECT_FALSE(IsProtectiveMbr(e, 262144));
  e[0].sectorCount = 0xFFFFFFFF;
  // A disk of 2^33 sectors cannot fit a 32-bit count, so 0xFFFFFFFF stands for the whole disk.
  EXPECT_TRUE(IsProtectiveMbr(e, 0x200000000ull)); // larger than the field can say
  e[0].sectorCount = 0xFFFFFFFF;
  // A second non-empty entry next to the 0xEE one disqualifies the protective MBR.
  e[3].type = 7;
  EXPECT_FALSE(IsProtectiveMbr(e));
  EXPECT_EQ(FirstExtendedIndex(e), -1);
  e[2].type = 15;
  e[1].type = 5;
  // Both index 1 (type 5) and index 2 (type 15) are extended, and the lowest index is returned.
  EXPECT_EQ(FirstExtendedIndex(e), 1);
  MbrPartitionEntry link{};
  link.type = 5;
  link.sectorCount = 10;
  EXPECT_FALSE(IsMbrDataPartition(link));
  link.type = 7;
  EXPECT_TRUE(IsMbrDataPartition(link));
  link.sectorCount = 0;
  EXPECT_FALSE(IsMbrDataPartition(link));
}

// An MBR with two primaries and an extended partition at 10000 holding three logical partitions;
// EBR links count from the first EBR, data entries from their own EBR.
void BuildExtendedDisk(ImageDisk& disk)
{
  uint8_t* mbr = disk.Sector(0);
  PutEntry(mbr, 0, 0x80, 7, 2048, 4000);
  PutEntry(mbr, 1, 0, 6, 6048, 3000);
  PutEntry(mbr, 2, 0, 15, 10000, 9000);
  Set32(mbr + kMbrSignatureOffset, 0xCAFEF00D);
  PutBootSignature(mbr);
  const uint32_t ebrs[3] = {10000, 13000, 16000};
  for (int i = 0; i < 3; i++) {
    uint8_t* ebr = disk.Sector(ebrs[i]);
    // Data entries start relative to their own EBR, so the first logical partition sits at 10000 +
    // 63 = 10063.
    PutEntry(ebr, 0, 0, 0x0C, 63, 2000);
    // The last EBR gets no link entry, which is where the chain ends.
    if (i < 2)
      PutEntry(ebr, 1, 0, 5, ebrs[i + 1] - 10000, 3000);
    PutBootSignature(ebr);
  }
}

// The CHS fields of an entry for its place, byte for byte as sfdisk writes them for the same
// entries (255 heads, 63 sectors a track; from cylinder 1024 on FE FF FF).
TEST(MbrSector, ChsOfAnEntryForItsPlace)
{
  // Tracing the first case with 63 x 255 = 16065 sectors a cylinder: 2048 is cylinder 0, head
  // 2048/63 = 32 (0x20), sector 32+1 = 33 (0x21). The last sector, 18431, is cylinder 1, remainder
  // 2366, head 37 (0x25), sector 36 (0x24).
  const struct Case {
    uint32_t start, count;
    uint8_t first[3], last[3];
  } cases[] = {
      {2048, 16384, {0x20, 0x21, 0x00}, {0x25, 0x24, 0x01}},
      {1000000, 5000, {0x3f, 0x02, 0x3e}, {0x8e, 0x18, 0x3e}},
      {16450497, 63, {0xfe, 0xc1, 0xff}, {0xfe, 0xff, 0xff}},  // the last track of cylinder 1023
      {20000000, 100000, {0xfe, 0xff, 0xff}, {0xfe, 0xff, 0xff}},
      {0, 0, {0, 0, 0}, {0, 0, 0}},  // an empty entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    MbrPartitionEntry e{};
    // Pre-filling with 0x77 proves that all three bytes get written, including the zeros for an
    // empty entry.
    memset(e.chsFirst, 0x77, 3);
    memset(e.chsLast, 0x77, 3);
    e.startSector = c.start;
    e.sectorCount = c.count;
    SetMbrEntryChs(&e);
    EXPECT_EQ(memcmp(e.chsFirst, c.first, 3), 0);
    EXPECT_EQ(memcmp(e.chsLast, c.last, 3), 0);
  }
}

TEST(PartitionRead, MbrWithThreeLogicalPartitions)
{
  ImageDisk disk(20000, 512);
  BuildExtendedDisk(disk);
  ReadPartitionTable(&disk);
  ASSERT_EQ(disk.tableStyle, TableStyleMbr);
  // Each sector read adds four 16-byte entries: the MBR plus three EBRs give 16 entries and 256
  // bytes. Indices 4..7, 8..11 and 12..15 hold the slots of each EBR in turn.
  ASSERT_EQ(disk.tableEntryCount, 16u);
  EXPECT_EQ(disk.TableBytes(), 256u);
  const struct {
    size_t index;
    uint8_t type;
    uint32_t start;
  } expected[] = {{0, 7, 2048}, {1, 6, 6048}, {2, 15, 10000}, {4, 0x0C, 10063}, {5, 5, 13000},
                  {8, 0x0C, 13063}, {9, 5, 16000}, {12, 0x0C, 16063}, {13, 0, 0}};
  for (const auto& e : expected) {
    EXPECT_EQ(disk.mbrTable[e.index].type, e.type) << e.index;
    EXPECT_EQ(disk.mbrTable[e.index].startSector, e.start) << e.index;
  }
  EXPECT_EQ(ReadDiskSignature(&disk), 0xCAFEF00Du);
}

TEST(PartitionRead, EbrLoopEndsTheChain)
{
  ImageDisk disk(20000, 512);
  BuildExtendedDisk(disk);
  // The third EBR links back to the second.
  PutEntry(disk.Sector(16000), 1, 0, 5, 3000, 3000);
  ReadPartitionTable(&disk);
  ASSERT_EQ(disk.tableStyle, TableStyleMbr);
  EXPECT_EQ(disk.tableEntryCount, 16u);
  // The second links to itself.
  PutEntry(disk.Sector(13000), 1, 0, 5, 3000, 3000);
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableEntryCount, 12u);
}

TEST(PartitionRead, InvalidEbrEndsTheChainAtTheLastGoodSector)
{
  ImageDisk disk(20000, 512);
  BuildExtendedDisk(disk);
  // A boot flag of 0x01 in slot 3 makes the second EBR invalid, so only the MBR and the first EBR
  // count: 8 entries.
  PutEntry(disk.Sector(13000), 3, 0x01, 7, 5, 5);
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableEntryCount, 8u);
}

void PutGpt(ImageDisk& disk, uint32_t protectiveCount)
{
  const uint64_t s = disk.sectorCount;
  uint8_t* mbr = disk.Sector(0);
  PutEntry(mbr, 0, 0, 0xEE, 1, protectiveCount);
  PutBootSignature(mbr);
  uint8_t* array = disk.Sector(2);
  // Entry 0 spans LBA 2048..4095, at the first-LBA and last-LBA offsets 32 and 40.
  Set64(array + 32, 2048);
  Set64(array + 40, 4095);
  array[0] = 0xA2; // a type GUID byte so the entry is not all zeros
  uint8_t* h = disk.Sector(1);
  memcpy(h, "EFI PART", 8);
  Set32(h + 8, 0x00010000);
  Set32(h + gpt::kHeaderSize, 92);
  Set64(h + gpt::kMyLba, 1);
  Set64(h + gpt::kAlternateLba, s - 1);
  Set64(h + gpt::kFirstUsableLba, 34);
  // On an 8192-sector disk, 128 entries of 128 bytes fill 32 sectors, at LBA 2..33 and again at
  // s-33..s-2, below the backup header at s-1.
  Set64(h + gpt::kLastUsableLba, s - 34);
  Set64(h + gpt::kEntryLba, 2);
  Set32(h + gpt::kEntryCount, 128);
  Set32(h + gpt::kEntrySize, 128);
  // The array CRC is stored before the header CRC is stamped, because the header CRC covers this
  // field.
  Set32(h + gpt::kEntryArrayCrc, GptCrc32(array, 128 * 128));
  StampGptHeaderCrc(h);
  uint8_t* b = disk.Sector(s - 1);
  // The backup header copies the primary and swaps its own, alternate and entry LBAs, so its CRC
  // must be stamped again.
  memcpy(b, h, 512);
  Set64(b + gpt::kMyLba, s - 1);
  Set64(b + gpt::kAlternateLba, 1);
  Set64(b + gpt::kEntryLba, s - 33);
  StampGptHeaderCrc(b);
  memcpy(disk.Sector(s - 33), array, 128 * 128);
}

// A GPT that fails any check falls back to reading the protective MBR as a plain MBR: four
// entries, the first of type 0xEE.
TEST(PartitionRead, StrictGpt)
{
  struct Case {
    const char* name;
    uint32_t protectiveCount;
    std::function<void(ImageDisk&)> damage;
    int style;
  } cases[] = {
      {"protective MBR", 0xFFFFFFFF, [](ImageDisk&) {}, TableStyleGpt},
      // The size UEFI defines (sgdisk and parted write it): a GPT disk all the same.
      {"protective MBR sized disk less one", 8191, [](ImageDisk&) {}, TableStyleGpt},
      {"0xEE entry short of the disk", 8000, [](ImageDisk&) {}, TableStyleMbr},
      {"array CRC", 0xFFFFFFFF, [](ImageDisk& d) { d.Sector(2)[100] ^= 1; }, TableStyleMbr},
      {"header CRC", 0xFFFFFFFF, [](ImageDisk& d) { d.Sector(1)[60] ^= 1; }, TableStyleMbr},
      {"entry LBA", 0xFFFFFFFF,
       [](ImageDisk& d) {
         // The header CRC is re-stamped after each edit, so only the field check itself can reject
         // the header.
         Set64(d.Sector(1) + gpt::kEntryLba, 3);
         StampGptHeaderCrc(d.Sector(1));
       },
       TableStyleMbr},
      {"last usable", 0xFFFFFFFF,
       [](ImageDisk& d) {
         // Last usable moves from s-34 to s-40, which no longer matches the layout the reader
         // expects.
         Set64(d.Sector(1) + gpt::kLastUsableLba, d.sectorCount - 40);
         StampGptHeaderCrc(d.Sector(1));
       },
       TableStyleMbr},
      {"backup beyond the disk", 0xFFFFFFFF,
       [](ImageDisk& d) {
         Set64(d.Sector(1) + gpt::kAlternateLba, d.sectorCount + 1);
         StampGptHeaderCrc(d.Sector(1));
       },
       TableStyleMbr},
  };
  for (const Case& c : cases) {
    ImageDisk disk(8192, 512);
    PutGpt(disk, c.protectiveCount);
    c.damage(disk);
    ReadPartitionTable(&disk);
    EXPECT_EQ(disk.tableStyle, c.style) << c.name;
    if (disk.tableStyle == TableStyleGpt) {
      // 1024 bytes plus the 16384-byte entry array.
      EXPECT_EQ(disk.TableBytes(), 1024u + 128 * 128);
      EXPECT_EQ(Get64(disk.gptTable.Backup() + gpt::kMyLba), 8191u);
      EXPECT_TRUE(IsGptEntryUsed(disk.gptTable.Entry(0)));
      EXPECT_FALSE(IsGptEntryUsed(disk.gptTable.Entry(1)));
    } else {
      EXPECT_EQ(disk.tableEntryCount, 4u) << c.name;
      EXPECT_EQ(disk.mbrTable[0].type, 0xEE);
    }
  }
}

// Boot code where a table would be: the sector is not a valid MBR.
void PutBootCode(uint8_t* sector)
{
  // Nonzero bytes across the four entry slots make the sector fail as an MBR.
  for (int i = 446; i < 510; i++)
    sector[i] = uint8_t(i * 7);
}

TEST(PartitionRead, SuperfloppyPseudoEntry)
{
  ImageDisk disk(4096, 512);
  PutBootCode(disk.Sector(0));
  memcpy(disk.Sector(0) + 3, "NTFS    ", 8);
  PutBootSignature(disk.Sector(0));
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableStyle, TableStyleNone);
  // A recognised file system with no valid table yields one pseudo entry covering the whole disk
  // from sector 0, so 16 bytes.
  ASSERT_EQ(disk.tableEntryCount, 1u);
  EXPECT_EQ(disk.TableBytes(), 16u);
  EXPECT_EQ(disk.mbrTable[0].type, FsNtfs);
  EXPECT_EQ(disk.mbrTable[0].startSector, 0u);
  EXPECT_EQ(disk.mbrTable[0].sectorCount, 4096u);
  EXPECT_TRUE(disk.PartitionAtSectorZero());

  // A sector that is neither a table nor a known file system: no table.
  memcpy(disk.Sector(0) + 3, "MYFS    ", 8);
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableEntryCount, 0u);
  EXPECT_EQ(disk.TableBytes(), 0u);
}

TEST(PartitionRead, SuperfloppyWithZeroedTableArea)
{
  // mkfs tools leave bytes 446..509 zero: the sector passes as an MBR with four empty entries.
  ImageDisk disk(4096, 512);
  // With the table area left zero, the sector is also a valid MBR, yet the file-system match still
  // takes precedence.
  memcpy(disk.Sector(0) + 54, "FAT16   ", 8);
  PutBootSignature(disk.Sector(0));
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableStyle, TableStyleNone);
  ASSERT_EQ(disk.tableEntryCount, 1u);
  EXPECT_EQ(disk.mbrTable[0].type, FsFat16);

  // The same empty table without a file system stays an empty MBR.
  memset(disk.Sector(0) + 54, 0, 8);
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableStyle, TableStyleMbr);
  EXPECT_EQ(disk.tableEntryCount, 4u);
}

TEST(PartitionRead, SuperfloppyTooLargeForItsEntryIsRefused)
{
  ScopedContext ctx;
  ImageDisk disk(4096, 512);
  PutBootCode(disk.Sector(0));
  memcpy(disk.Sector(0) + 3, "EXFAT   ", 8);
  PutBootSignature(disk.Sector(0));
  // 2^32 sectors is one more than a 32-bit entry count can hold, while the image still has only
  // 4096 real sectors.
  disk.sectorCount = 0x100000000ull; // reads stay within the first sectors
  ReadPartitionTable(&disk);
  EXPECT_EQ(disk.tableEntryCount, 0u);
  EXPECT_TRUE(ctx->HasLine("W: Superfloppy of 4294967296 sectors is too large for a partition entry"));
}

TEST(PartitionRead, ReadDiskSignatureLogsReadFailure)
{
  ScopedContext ctx;
  ImageDisk disk(64, 512);
  // With sector 0 unreadable, the signature comes back as 0 and the failure is logged.
  disk.badSectors.insert(0);
  EXPECT_EQ(ReadDiskSignature(&disk), 0u);
  EXPECT_TRUE(ctx->HasLineStarting("E: ReadDiskSignature read fail, Error(23)"));
}

TEST(PartitionRead, NotifyFeedsEveryTableSector)
{
  ScopedContext ctx;
  ImageDisk mbrDisk(20000, 512);
  BuildExtendedDisk(mbrDisk);
  NotifyPartitionTables(&mbrDisk);
  // Notifications are (first sector, count) pairs, in the order the EBR chain is followed.
  const std::vector<std::pair<uint64_t, uint32_t>> chain = {{0, 1}, {10000, 1}, {13000, 1}, {16000, 1}};
  EXPECT_EQ(ctx->notified, chain);

  ctx->notified.clear();
  ImageDisk gptDisk(8192, 512);
  PutGpt(gptDisk, 0xFFFFFFFF);
  NotifyPartitionTables(&gptDisk);
  // MBR, primary header and backup header first, then the two 32-sector arrays at 2 and 8192-33 =
  // 8159.
  const std::vector<std::pair<uint64_t, uint32_t>> gptSectors = {{0, 1}, {1, 1}, {8191, 1}, {2, 32}, {8159, 32}};
  EXPECT_EQ(ctx->notified, gptSectors);
}

} // namespace
