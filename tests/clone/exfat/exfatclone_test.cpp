// The exFAT strategy's choice and its refusals, on a hand-made boot sector in a memory disk; the entry
// changes that the copy makes keep every set's checksum true.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "clone/core/driveclone.h"
#include "clone/disk/driveclonefactory.h"
#include "clone/core/sectorbuffer.h"
#include "clone/exfat/exfatdriveclone.h"
#include "clone/fat/fatfolderclone.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

// A 16 MiB exFAT boot sector: 4 KiB clusters, FAT at 128, heap at 256.
void PutExFatBoot(uint8_t* s, uint32_t rootCluster)
{
  // Lays out the boot sector by the exFAT specification's offsets: volume length at 72, FAT offset
  // and length at 80 and 84, heap offset and cluster count at 88 and 92, root cluster at 96,
  // revision at 104, then the sector and cluster shifts and the FAT count.
  std::memset(s, 0, 512);
  s[0] = 0xEB;
  s[1] = 0x76;
  s[2] = 0x90;
  std::memcpy(s + 3, "EXFAT   ", 8);
  Set64(s + 72, 32768);
  Set32(s + 80, 128);
  Set32(s + 84, 32);
  Set32(s + 88, 256);
  // 32768 sectors less the 256 before the heap, in 8-sector clusters: 4064 clusters.
  Set32(s + 92, (32768 - 256) / 8);
  Set32(s + 96, rootCluster);
  Set16(s + 104, 0x100);
  // Shift 9 gives 512-byte sectors and shift 3 gives 8 sectors per cluster, so 4 KiB clusters.
  s[108] = 9;
  s[109] = 3;
  s[110] = 1;
  s[510] = 0x55;
  s[511] = 0xAA;
}

struct Bench {
  // The target has twice the source's sectors; only the source drive is marked exFAT, and neither
  // has read its boot data yet.
  explicit Bench(uint32_t rootCluster) : source(32768, 512), target(65536, 512)
  {
    PutExFatBoot(source.Sector(0), rootCluster);
    process.sourceDrive = Drive(&source, 32768, false);
    process.targetDrive = Drive(&target, 65536, true);
    process.sourceDrive->fileSystemKind = FsExFat;
  }
  // Wraps a memory disk as a drive with only its size and access set; the tests fill in any other
  // geometry themselves.
  static std::unique_ptr<clDiskDriveObject> Drive(clCustomDiskObject* disk, uint64_t sectors, bool write)
  {
    auto d = std::make_unique<clDiskDriveObject>();
    d->disk = disk;
    d->geometry.totalSectors = sectors;
    d->readable = true;
    d->writable = write;
    return d;
  }
  ImageDisk source, target;
  clCustomDriveCloneProcess process;
};

TEST(ExFatClone, TheSwitchChoosesTheStrategy)
{
  ScopedContext context;
  struct Case {
    bool enabled;
    bool folders;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    Bench bench(5);
    // The switch is global, so it is cleared straight after the strategy is made to keep it from
    // reaching later cases and tests.
    ExFatCloneEnabled = c.enabled;
    std::unique_ptr<clCustomDriveClone> strategy(CreateDriveClone(&bench.process));
    ExFatCloneEnabled = false;
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(dynamic_cast<clxFatDriveFoldersClone*>(strategy.get()) != nullptr, c.folders);
    EXPECT_EQ(dynamic_cast<clUnknownDriveClone*>(strategy.get()) != nullptr, !c.folders);
  }
}

// Each case breaks one rule of the layout: the root must lie in the heap's clusters 2..4065; the
// FAT at 12 falls inside the 24 boot-region sectors; a heap at 140 overlaps the FAT's sectors
// 128..159; and shift 17 makes 512 << 17, that is 64 MiB clusters.
TEST(ExFatClone, BootSectorsThatCannotBeTrustedAreRefused)
{
  struct Case {
    const char* what;
    uint32_t root;
    void (*damage)(uint8_t*);
  } cases[] = {
      {"root cluster 0", 0, nullptr},
      {"root cluster 1", 1, nullptr},
      {"root cluster past the heap", 99999, nullptr},
      {"FAT inside the boot regions", 5, [](uint8_t* s) { Set32(s + 80, 12); }},
      {"heap inside the FAT", 5, [](uint8_t* s) { Set32(s + 88, 140); }},
      {"cluster larger than 32 MiB", 5, [](uint8_t* s) { s[109] = 17; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedContext context;
    Bench bench(c.root);
    if (c.damage)
      c.damage(bench.source.Sector(0));
    // The boot data must read without error, so the refusal comes from the strategy's own checks.
    ASSERT_EQ(CloneProcessReadBootData(&bench.process), 0u);
    std::unique_ptr<clCustomDriveClone> strategy(CreateExFatDriveClone(&bench.process));
    EXPECT_EQ(strategy, nullptr);
    EXPECT_TRUE(context->HasLine("E: XFAT boot sector damaged"));
    EXPECT_TRUE(context->metadataProblem);
  }
  ScopedContext context;
  Bench bench(5);
  ASSERT_EQ(CloneProcessReadBootData(&bench.process), 0u);
  std::unique_ptr<clCustomDriveClone> strategy(CreateExFatDriveClone(&bench.process));
  ASSERT_NE(strategy, nullptr);
  // Heap clusters are numbered from 2, so 4064 clusters end at cluster 4065.
  EXPECT_EQ(bench.process.sourceDrive->highestCluster, (32768u - 256) / 8 + 1);
  EXPECT_EQ(bench.process.targetDrive->geometry.firstFatSector, 128u);
}

TEST(ExFatClone, SectorsUnlikeTheDisksAreCopiedRaw)
{
  // 512-byte exFAT sectors on a disk of 4096-byte sectors (mkfs.exfat -b 4096 aligns, it does not
  // change the sector size).
  ScopedContext context;
  ImageDisk source(4096, 4096), target(8192, 4096);
  std::vector<uint8_t> boot(4096, 0);
  PutExFatBoot(boot.data(), 5);
  std::memcpy(source.Sector(0), boot.data(), boot.size());
  clCustomDriveCloneProcess process;
  process.sourceDrive = Bench::Drive(&source, 4096, false);
  process.targetDrive = Bench::Drive(&target, 8192, true);
  process.sourceDrive->geometry.bytesPerSector = 4096;
  process.targetDrive->geometry.bytesPerSector = 4096;
  process.sourceDrive->fileSystemKind = FsExFat;
  // The boot sector claims 512-byte sectors (shift 9) while the drive's geometry says 4096; the
  // mismatch must drop the strategy to the raw copy with a warning and leave the geometry alone.
  ExFatCloneEnabled = true;
  std::unique_ptr<clCustomDriveClone> strategy(CreateDriveClone(&process));
  ExFatCloneEnabled = false;
  ASSERT_NE(strategy, nullptr);
  EXPECT_NE(dynamic_cast<clUnknownDriveClone*>(strategy.get()), nullptr);
  EXPECT_TRUE(context->HasLine("W: XFAT sector size [512] is not the disk's [4096], copied sector by sector"));
  EXPECT_EQ(process.sourceDrive->geometry.bytesPerSector, 4096u);
  EXPECT_EQ(GetCloneErrorCount(), 0);
}

TEST(ExFatClone, EntryChangesKeepTheSetChecksum)
{
  ScopedContext context;
  Bench bench(5);
  ASSERT_EQ(CloneProcessReadBootData(&bench.process), 0u);
  std::unique_ptr<clCustomDriveClone> made(CreateExFatDriveClone(&bench.process));
  auto* strategy = dynamic_cast<clxFatDriveFoldersClone*>(made.get());
  ASSERT_NE(strategy, nullptr);

  // A file entry with two secondaries, a stream entry marked as having no FAT chain (flag 0x02), a
  // name length of 4, first cluster 40 and both sizes 9000, and one name entry, all under a
  // stamped set checksum.
  std::vector<uint8_t> set(3 * 32, 0);
  set[0] = 0x85;
  set[1] = 2;
  set[32] = 0xC0;
  set[33] = 0x03; // no FAT chain
  set[35] = 4;
  Set64(set.data() + 40, 9000);
  Set32(set.data() + 52, 40);
  Set64(set.data() + 56, 9000);
  set[64] = 0xC1;
  Set16(set.data() + 66, 'f');
  Set16(set.data() + 68, 'i');
  Set16(set.data() + 70, 'l');
  Set16(set.data() + 72, 'e');
  StampExFatSetChecksum(set.data());

  // Moving the file to cluster 77 must also clear the no-chain flag and restamp the checksum, or
  // the set would read as damaged.
  strategy->SetEntryFirstCluster(set.data(), 77);
  EXPECT_EQ(Get32(set.data() + 52), 77u);
  EXPECT_EQ(set[33] & 0x02, 0) << "the target gives every stream a FAT chain";
  EXPECT_EQ(ExFatSetDamage(set.data(), 96), nullptr);

  // Emptying the file zeroes its data length at offset 56 and again restamps the checksum.
  strategy->ClearEntryData(set.data());
  EXPECT_EQ(Get64(set.data() + 56), 0u);
  EXPECT_EQ(ExFatSetDamage(set.data(), 96), nullptr);

  // The size starts at 1 so the test sees that the call writes 0.
  uint64_t size = 1;
  EXPECT_EQ(strategy->EntryClusterList(set.data(), &size), nullptr) << "an emptied file has no clusters";
  EXPECT_EQ(size, 0u);
}

// A file set of the given name, its checksum stamped.
std::vector<uint8_t> FileSet(const std::u16string& name)
{
  // Each name entry holds 15 UTF-16 characters, so the count rounds up: "keep.txt" has 8 and needs
  // one, giving a 96-byte set with two secondaries.
  const uint32_t nameEntries = uint32_t((name.size() + 14) / 15);
  std::vector<uint8_t> set((2 + nameEntries) * 32, 0);
  set[0] = 0x85;
  set[1] = uint8_t(1 + nameEntries);
  // Attributes 0x20 (archive), and a stream flagged only as allocation possible.
  Set16(set.data() + 4, 0x20);
  set[32] = 0xC0;
  set[33] = 0x01;
  set[35] = uint8_t(name.size());
  for (uint32_t i = 0; i < nameEntries; i++)
    set[64 + 32 * i] = 0xC1;
  for (size_t i = 0; i < name.size(); i++)
    Set16(set.data() + 64 + 32 * (i / 15) + 2 + 2 * (i % 15), name[i]);
  StampExFatSetChecksum(set.data());
  return set;
}

// Each damaged set goes alone, with a line that names it and the damage; the sets around it are copied.
TEST(ExFatClone, DamagedSetsAreLeftOutAndNamed)
{
  ScopedContext context;
  Bench bench(5);
  ASSERT_EQ(CloneProcessReadBootData(&bench.process), 0u);
  std::unique_ptr<clCustomDriveClone> made(CreateExFatDriveClone(&bench.process));
  auto* strategy = dynamic_cast<clxFatDriveFoldersClone*>(made.get());
  ASSERT_NE(strategy, nullptr);

  std::vector<uint8_t> keep = FileSet(u"keep.txt"), last = FileSet(u"last.txt");
  std::vector<uint8_t> typo = FileSet(u"typo.bin"), orphan = FileSet(u"orphan.txt");
  std::vector<uint8_t> twice = FileSet(u"KEEP.TXT"), badSum = FileSet(u"badsum.txt");
  std::vector<uint8_t> lone = FileSet(u"lone.txt");
  // Each set is damaged after its checksum is stamped.
  typo[0] = 0x84; // the file entry's type, one bit off
  badSum[4] ^= 0x01; // read-only, past the checksum
  // The folder holds, in order: a lone name entry, keep, the bad-type set, a second "keep.txt" in
  // other case, a stream and name with no file entry, the bad-checksum set and last, then a zero
  // entry that ends the folder.
  std::vector<uint8_t> folder(lone.begin() + 64, lone.begin() + 96); // a name entry alone
  for (const std::vector<uint8_t>* part : {&keep, &typo, &twice})
    folder.insert(folder.end(), part->begin(), part->end());
  folder.insert(folder.end(), orphan.begin() + 32, orphan.end()); // its file entry gone
  for (const std::vector<uint8_t>* part : {&badSum, &last})
    folder.insert(folder.end(), part->begin(), part->end());
  folder.resize(folder.size() + 32, 0);

  // The lines below name each set as a child of this root path, for example "[\\typo.bin]"; the
  // lone name entry, having no name of its own, is named by the root alone.
  const int pathEnd = StartSourcePath(0);
  ASSERT_EQ(pathEnd, 1);
  std::vector<uint8_t> target(folder.size(), 0);
  uint32_t written = 0;
  ASSERT_TRUE(CopyFolderEntries(strategy, uint32_t(pathEnd), folder.data(), uint32_t(folder.size()), target.data(),
                                uint32_t(target.size()), &written));
  // Only keep and last survive, packed one after the other from the target's start.
  std::vector<uint8_t> expected = keep;
  expected.insert(expected.end(), last.begin(), last.end());
  ASSERT_EQ(written, expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), target.begin()));
  for (const char* line : {"E: [\\typo.bin] - FDT copy - entry damaged, left out (unknown entry type)",
                           "E: [\\KEEP.TXT] - FDT copy - name used twice, left out",
                           "E: [\\orphan.txt] - FDT copy - entry damaged, left out (no file entry)",
                           "E: [\\] - FDT copy - entry damaged, left out (no file entry)",
                           "E: [\\badsum.txt] - FDT copy - entry damaged, left out (set checksum)"})
    EXPECT_TRUE(context->HasLine(line)) << line;
  // One counted error for each of the five lines above.
  EXPECT_EQ(GetCloneErrorCount(), 5) << ::testing::PrintToString(context->lines);
  EXPECT_TRUE(context->metadataProblem);
}

// The metadata walk over a full folder whose last slot is a file entry without secondaries reads no
// further than the folder: the folder ends a page, and the page after it may not be read.
TEST(ExFatClone, MetadataWalkStaysInsideAFullFolder)
{
  ScopedContext context;
  Bench bench(5);
  ASSERT_EQ(CloneProcessReadBootData(&bench.process), 0u);
  std::unique_ptr<clCustomDriveClone> made(CreateExFatDriveClone(&bench.process));
  auto* strategy = dynamic_cast<clxFatDriveFoldersClone*>(made.get());
  ASSERT_NE(strategy, nullptr);

  // Two pages, the second made inaccessible, with the 4096-byte folder ending exactly at the
  // boundary: any read past the folder faults.
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
  const uint32_t bytes = 4096;
  ASSERT_LE(bytes, page);
  uint8_t* folder = block + page - bytes;
  std::vector<uint8_t> set = FileSet(u"file.txt");
  uint32_t at = 0;
  // 96-byte sets fill while they end by byte 4064: 42 of them reach 4032, the one slot left at
  // 4032 gets a deleted file entry, and the last slot at 4064 holds a file entry whose secondary
  // count is 0.
  for (; at + set.size() <= bytes - 32; at += uint32_t(set.size()))
    std::memcpy(folder + at, set.data(), set.size());
  for (; at < bytes - 32; at += 32)
    folder[at] = 0x05; // a deleted file entry: no end yet
  folder[bytes - 32] = 0x85; // a file entry, no secondaries, in the last slot
  // The walk starts from the root cluster that the bench gave the boot sector.
  strategy->folderStack.assign(1, 5);
  ReadFolderTree(strategy, folder, bytes);
  EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

} // namespace
