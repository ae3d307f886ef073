#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "clone/core/crc32.h"
#include "clone/core/partitionread.h"
#include "clone/disk/diskclone.h"
#include "cloneplan.h"
#include "lib/base/lebytes.h"
#include "testsupport.h"

namespace {

// Fills a partition with a recognisable pattern and a boot sector of the given OEM name (none: not
// formatted).
void FillPartition(ImageDisk& disk, uint64_t start, uint64_t sectors, const char* oem)
{
  for (uint64_t s = start; s < start + sectors; s++)
    memset(disk.Sector(s), int((s * 13) % 255) + 1, disk.bytesPerSector);
  if (oem != nullptr) {
    memcpy(disk.Sector(start) + 3, oem, 8);
    PutBootSignature(disk.Sector(start));
  } else {
    disk.Sector(start)[510] = 0;
  }
}

// A clone process that notes what stood when its Prepare hook ran: the lines logged, the strategies
// made and the target's writes.
class PreparingProcess : public clCustomDiskCloneProcess {
public:
  void Prepare() override
  {
    prepared++;
    linesAtPrepare = context ? context->lines : std::vector<std::string>();
    strategiesAtPrepare = strategies.size();
    targetWritesAtPrepare = target ? target->writes.size() : 0;
  }
  RecordingContext* context = nullptr;
  ImageDisk* target = nullptr;
  int prepared = 0;
  std::vector<std::string> linesAtPrepare;
  size_t strategiesAtPrepare = 0;
  size_t targetWritesAtPrepare = 0;
};

// Source: MBR, loader code in sectors 1..62, three primary partitions.
struct MbrClone {
  ScopedContext ctx;
  PreparingProcess process;
  ImageDisk* source;
  ImageDisk* target;

  MbrClone(const char* secondOem = "MYFS    ", uint64_t targetSectors = 8192)
  {
    source = new ImageDisk(8192, 512);
    target = new ImageDisk(targetSectors, 512);
    source->context = &ctx.context;
    target->context = &ctx.context;
    uint8_t* mbr = source->Sector(0);
    memset(mbr, 0xB0, 446);
    PutEntry(mbr, 0, 0x80, 0x83, 2048, 1000);
    PutEntry(mbr, 1, 0, 0x07, 3048, 1000);
    PutEntry(mbr, 2, 0, 0x0C, 4048, 1000);
    Set32(mbr + kMbrSignatureOffset, 0x5EED5EED);
    PutBootSignature(mbr);
    for (int s = 1; s < 63; s++)
      memset(source->Sector(s), 0xC0 + s, 512);
    FillPartition(*source, 2048, 1000, "MYFS    ");
    FillPartition(*source, 3048, 1000, secondOem);
    FillPartition(*source, 4048, 1000, "MYFS    ");
    source->writable = false;
    ReadPartitionTable(source);
    source->diskSignature = ReadDiskSignature(source);
    memset(target->Sector(0), 0xEE, 512 * 64);
    process.sourceDisk.reset(source);
    process.targetDisk.reset(target);
    process.context = &ctx.context;
    process.target = target;
    CreateCloneRootStep();
    process.step = GetCloneRootStep();
  }
  ~MbrClone() { process.step = nullptr; }
  bool Build(const std::vector<PartitionPlace>& layout = {})
  {
    std::string reason;
    return BuildClonePlan(&process, layout, {}, &reason);
  }
  bool Same(uint64_t targetSector, uint64_t sourceSector, uint64_t count)
  {
    return memcmp(target->Sector(targetSector), source->Sector(sourceSector), size_t(count) * 512) == 0;
  }
};

TEST(DiskClone, MbrCloneCopiesPartitionsLoaderAndTable)
{
  MbrClone c;
  ASSERT_TRUE(c.Build({{false, 2048, 1000}, {true}, {false, 6000, 1500}}));
  ASSERT_TRUE(Clone(&c.process));
  EXPECT_TRUE(c.Same(2048, 2048, 1000));
  EXPECT_TRUE(c.Same(3048, 3048, 1000));
  EXPECT_TRUE(c.Same(6000, 4048, 1000));
  // The loader area up to the first partition, capped at 63 sectors, then the table over it.
  EXPECT_TRUE(c.Same(1, 1, 62));
  EXPECT_EQ(memcmp(c.target->Sector(0), c.source->Sector(0), 440), 0);
  EXPECT_EQ(c.target->Sector(63)[0], 0xEE);
  EXPECT_EQ(c.target->lastSignature, 0x5EED5EEDu);
  ImageDisk& t = *c.target;
  t.readable = true;
  ReadPartitionTable(&t);
  ASSERT_EQ(t.tableStyle, TableStyleMbr);
  EXPECT_EQ(t.mbrTable[2].startSector, 6000u);
  EXPECT_EQ(t.mbrTable[2].sectorCount, 1500u);
  // The CHS fields tell where each partition is now (the third moved), byte for byte as sfdisk
  // writes them for the same places; a writer that stores the entries as given (this disk) keeps them.
  const uint8_t chs[3][6] = {{0x20, 0x21, 0x00, 0x30, 0x18, 0x00},
                             {0x30, 0x19, 0x00, 0x40, 0x10, 0x00},
                             {0x5f, 0x10, 0x00, 0x77, 0x03, 0x00}};
  for (int i = 0; i < 3; i++) {
    const uint8_t* e = t.Sector(0) + kMbrEntriesOffset + 16 * i;
    EXPECT_EQ(memcmp(e + 1, chs[i], 3), 0) << "first CHS of entry " << i;
    EXPECT_EQ(memcmp(e + 5, chs[i] + 3, 3), 0) << "last CHS of entry " << i;
  }
  EXPECT_EQ(ReadDiskSignature(&t), 0x5EED5EEDu);
  EXPECT_EQ(GetCloneErrorCount(), 0);
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Start"));
  EXPECT_TRUE(c.ctx->HasLine("I: DriveClone TotalBytes = [512000]"));
  EXPECT_TRUE(c.ctx->HasLine("I: DiskClone TotalBytes = [1536000]"));
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Stop"));
  EXPECT_EQ(GetCloneRootStep()->GetPercent(), 100.0f);
  EXPECT_EQ(c.target->endWrites, 1);
  // The snapshots are taken before anything is written to the target.
  EXPECT_EQ(c.process.prepared, 1);
  EXPECT_EQ(c.process.targetWritesAtPrepare, 0u);
}

TEST(DiskClone, LoaderNotCopiedWhenFirstPartitionStartsAtSectorOne)
{
  MbrClone c;
  PutEntry(c.source->Sector(0), 0, 0x80, 0x83, 1, 1000);
  ReadPartitionTable(c.source);
  ASSERT_TRUE(c.Build({{false, 2048, 1000}}));
  ASSERT_TRUE(Clone(&c.process));
  EXPECT_EQ(c.target->Sector(2)[0], 0xEE);
}

TEST(DiskClone, UnformattedPartitionIsLaidOutButNotCopied)
{
  MbrClone c(nullptr);
  memset(c.target->Sector(3048), 0x99, 512);
  ASSERT_TRUE(c.Build());
  ASSERT_TRUE(Clone(&c.process));
  EXPECT_EQ(c.target->Sector(3048)[0], 0x99); // not even sector 0 cleared
  EXPECT_TRUE(c.Same(4048, 4048, 1000));
  EXPECT_TRUE(c.ctx->HasLine("I: DiskClone TotalBytes = [1024000]"));
  EXPECT_EQ(c.target->lastTable[1].startSector, 3048u);
}

TEST(DiskClone, CancelDuringSecondPartition)
{
  MbrClone c;
  ASSERT_TRUE(c.Build());
  int writes = 0;
  c.ctx->onAccess = [&] {
    // Writes: sector 0 clears of three partitions, then partition 1 and into partition 2.
    if (c.target->writes.size() == 5 && ++writes == 1)
      AbortClone();
  };
  EXPECT_FALSE(Clone(&c.process));
  EXPECT_TRUE(c.ctx->HasLineStarting("E: Clone Aborted, Error(1223)"));
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Stop"));
  EXPECT_EQ(c.target->tableWrites, 0);
  EXPECT_EQ(c.target->Sector(2)[0], 0xEE); // no loader written
  EXPECT_FALSE(c.Same(4048 + 1, 4048 + 1, 1)); // third partition untouched
  EXPECT_EQ(c.target->endWrites, 1);
}

// A target that records which step it follows.
class FollowingDisk : public ImageDisk {
public:
  using ImageDisk::ImageDisk;
  void FollowStep(clStep* step) override
  {
    followed = step;
    follows++;
  }
  clStep* followed = nullptr;
  int follows = 0;
};

// An exception out of a partition's copy (here a disk's write) reaches the caller, which ends the
// clone with its error line; on the way the target is finished as after a cancel and no longer
// follows the clone's step, which goes with the clone.
TEST(DiskClone, ExceptionInAPartitionLetsTheTargetGo)
{
  MbrClone c;
  auto* target = new FollowingDisk(8192, 512);
  memset(target->Sector(0), 0xEE, 512 * 64);
  target->context = &c.ctx.context;
  c.process.targetDisk.reset(target);
  c.target = target;
  ASSERT_TRUE(c.Build());
  bool thrown = false;
  c.ctx->onAccess = [&] {
    // Writes: sector 0 clears of three partitions, then partition 1 and into partition 2.
    if (target->writes.size() == 5 && !thrown) {
      thrown = true;
      throw std::runtime_error("injected fault");
    }
  };
  EXPECT_THROW(Clone(&c.process), std::runtime_error);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(target->follows, 2);
  EXPECT_EQ(target->followed, nullptr) << "the target still follows the clone's step";
  EXPECT_EQ(target->endWrites, 1);
  EXPECT_EQ(target->tableWrites, 0);
  EXPECT_EQ(c.target->Sector(2)[0], 0xEE);  // no loader written
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Stop"));
}

TEST(DiskClone, FailedTableWriteFailsTheClone)
{
  MbrClone c;
  c.target->tableWriteError = 87;
  ASSERT_TRUE(c.Build());
  EXPECT_FALSE(Clone(&c.process));
  EXPECT_TRUE(c.ctx->HasLineStarting("E: Write MBR partition table fail, Error(87)"));
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Stop"));
}

// The table's removal is the clone's first write, after "Clone Start", the snapshots (Prepare) and
// the strategies: when it fails nothing else is written and the target is not finished.
TEST(DiskClone, DeletePartitionsFailureStopsAtOnce)
{
  MbrClone c;
  c.target->deleteError = 5;
  ASSERT_TRUE(c.Build());
  EXPECT_FALSE(Clone(&c.process));
  EXPECT_TRUE(c.ctx->HasLineStarting("E: Delete Partition, Error(5)"));
  EXPECT_TRUE(c.ctx->HasLine("I: Clone Start"));
  EXPECT_EQ(c.process.prepared, 1);
  EXPECT_FALSE(c.ctx->HasLine("I: Clone Stop"));
  EXPECT_TRUE(c.target->writes.empty());
  EXPECT_EQ(c.target->endWrites, 0);
}

// A clone that is refused because a partition gets no strategy (or there are no partition
// processes) is refused before its first write: the target keeps every byte, its table included.
// The snapshots are still taken first (Prepare, after "Clone Start"), since making the strategies
// reads the source's boot sectors.
TEST(DiskClone, RefusedCloneLeavesTheTargetAsItWas)
{
  const struct Case {
    const char* what;
    void (*damage)(MbrClone& c);
    bool afterPlan; // the damage is done to the planned process, not to the source
    const char* line;
  } cases[] = {
      // The pattern's bytes per sector (0x6464) give no geometry.
      {"an NTFS boot sector with no geometry",
       [](MbrClone& c) { memcpy(c.source->Sector(3048) + 3, "NTFS    ", 8); }, false,
       "E: Create DriveCloneObject [1] fail"},
      {"a FAT16 boot sector with no geometry, after two strategies were made",
       [](MbrClone& c) { memcpy(c.source->Sector(4048) + 54, "FAT16   ", 8); }, false,
       "E: Create DriveCloneObject [2] fail"},
      {"no partition processes", [](MbrClone& c) { c.process.partitionCount++; }, true,
       "E: CreateCopyObjects DriveProcess is NULL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MbrClone c;
    // A target with a table of its own, and bytes of its own everywhere else.
    ImageDisk& t = *c.target;
    for (uint64_t s = 0; s < t.sectorCount; s++)
      memset(t.Sector(s), int(s % 199) + 7, 512);
    PutEntry(t.Sector(0), 0, 0x80, 0x07, 2048, 4096);
    PutEntry(t.Sector(0), 1, 0, 0x0C, 6144, 2048);
    PutBootSignature(t.Sector(0));
    const std::vector<uint8_t> before(t.Sector(0), t.Sector(0) + t.sectorCount * 512);
    if (!k.afterPlan)
      k.damage(c);
    ASSERT_TRUE(c.Build());
    if (k.afterPlan)
      k.damage(c);
    std::vector<std::string> linesAtPrepare = c.ctx->lines;
    linesAtPrepare.push_back("I: Clone Start");

    EXPECT_FALSE(Clone(&c.process));
    EXPECT_TRUE(c.ctx->HasLine(k.line)) << k.line;
    EXPECT_TRUE(t.writes.empty()) << t.writes.size() << " writes, the first at sector " << t.writes[0].first;
    EXPECT_EQ(memcmp(t.Sector(0), before.data(), before.size()), 0) << "the target changed";
    EXPECT_EQ(t.tableWrites, 0);
    EXPECT_EQ(t.endWrites, 0);
    EXPECT_FALSE(c.ctx->HasLine("I: Clone Stop"));
    // The snapshots were taken after "Clone Start" and before any strategy was made.
    EXPECT_EQ(c.process.prepared, 1);
    EXPECT_EQ(c.process.linesAtPrepare, linesAtPrepare);
    EXPECT_EQ(c.process.strategiesAtPrepare, 0u);
  }
}

TEST(DiskClone, KeepSignatureOffPassesZero)
{
  MbrClone c;
  c.process.keepDiskSignature = false;
  c.target->diskSignature = 0x7A7A7A7A;
  ASSERT_TRUE(c.Build());
  ASSERT_TRUE(Clone(&c.process));
  EXPECT_EQ(c.target->lastSignature, 0u);
  EXPECT_EQ(Get32(c.target->Sector(0) + 440), 0x7A7A7A7Au);
}

// A raw copy goes on past a sector it cannot read: zeros there, a counted line naming it, the rest of
// the partition and the next one copied.
TEST(DiskClone, ReadErrorIsCountedAndNextPartitionStillCopied)
{
  MbrClone c;
  c.source->badSectors.insert(3048 + 500);
  ASSERT_TRUE(c.Build());
  EXPECT_TRUE(Clone(&c.process)); // partition failures are counted, not returned
  EXPECT_EQ(GetCloneErrorCount(), 1);
  EXPECT_TRUE(c.ctx->HasLineStarting("E: CopySectors read fail, LBA=[3548], Count=[1], written as zeros, Error(23)"));
  EXPECT_TRUE(c.Same(3048, 3048, 500));
  EXPECT_EQ(c.target->ReadAll(3548, 1), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(c.Same(3549, 3549, 499));
  EXPECT_TRUE(c.Same(4048, 4048, 1000));
  EXPECT_EQ(c.target->tableWrites, 1);
}

// A superfloppy copied raw: its boot sector (the disk's sector 0) is written last, once the rest
// has arrived, so a copy that a cancel stops part-way leaves no boot sector over the half-copied
// volume (sector 0 stays as the clone cleared it). A sector that cannot be read stops nothing: it is
// zeros, named, and the boot sector still comes last.
TEST(DiskClone, SuperfloppyKeepsItsBootSector)
{
  enum Stop { kNone, kCancel, kReadFailure };
  const struct {
    const char* what;
    Stop stop;
  } cases[] = {{"whole", kNone}, {"cancelled part-way", kCancel}, {"a sector that cannot be read part-way", kReadFailure}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedContext ctx;
    clCustomDiskCloneProcess process;
    auto* source = new ImageDisk(4096, 512);
    auto* target = new ImageDisk(4096, 512);
    // exFAT is copied raw, so the whole superfloppy arrives byte for byte.
    FillPartition(*source, 0, 4096, "EXFAT   ");
    source->writable = false;
    ReadPartitionTable(source);
    source->diskSignature = ReadDiskSignature(source);
    ASSERT_EQ(source->tableEntryCount, 1u);
    ASSERT_NE(source->diskSignature, 0u);
    target->diskSignature = 0x12345678;
    memset(target->Sector(0), 0xEE, 512);
    target->context = &ctx.context;
    if (c.stop == kCancel) {
      // Writes: the clone's clear of sector 0, then the first chunk of the copy.
      ctx->onAccess = [&] {
        if (target->writes.size() == 2 && !IsCloneAborted())
          AbortClone();
      };
    } else if (c.stop == kReadFailure) {
      source->badSectors.insert(3000);
    }
    process.sourceDisk.reset(source);
    process.targetDisk.reset(target);
    std::string reason;
    ASSERT_TRUE(BuildClonePlan(&process, {}, {}, &reason));
    const bool ok = Clone(&process);
    EXPECT_EQ(target->tableWrites, 0);
    if (c.stop != kCancel) {
      EXPECT_TRUE(ok);
      if (c.stop == kReadFailure) {
        EXPECT_EQ(GetCloneErrorCount(), 1);
        EXPECT_TRUE(ctx->HasLineStarting("E: CopySectors read fail, LBA=[3000], Count=[1], written as zeros"));
        memset(source->Sector(3000), 0, 512); // what the target must hold there
      } else {
        EXPECT_EQ(GetCloneErrorCount(), 0);
      }
      EXPECT_EQ(memcmp(target->Sector(0), source->Sector(0), 512 * 4096), 0);
      ASSERT_FALSE(target->writes.empty());
      EXPECT_EQ(target->writes.back(), (std::pair<uint64_t, uint32_t>{0, 1})) << "sector 0 was not the last write";
      continue;
    }
    EXPECT_EQ(GetCloneErrorCount(), 1);
    const std::vector<uint8_t> zeros(512, 0);
    EXPECT_EQ(memcmp(target->Sector(0), zeros.data(), 512), 0) << "a boot sector over a half-copied volume";
  }
}

// A GPT with one partition at 2048..4095 as the partition table tests build it; `array` receives its
// entry array.
void PutGptSource(ImageDisk* source, std::vector<uint8_t>* arrayCopy)
{
  uint8_t* mbr = source->Sector(0);
  PutEntry(mbr, 0, 0, 0xEE, 1, 0xFFFFFFFF);
  PutBootSignature(mbr);
  uint8_t* array = source->Sector(2);
  array[0] = 0xA2;
  Set64(array + 32, 2048);
  Set64(array + 40, 4095);
  uint8_t* h = source->Sector(1);
  memcpy(h, "EFI PART", 8);
  Set32(h + 8, 0x00010000);
  Set32(h + gpt::kHeaderSize, 92);
  Set64(h + gpt::kMyLba, 1);
  Set64(h + gpt::kAlternateLba, 8191);
  Set64(h + gpt::kFirstUsableLba, 34);
  Set64(h + gpt::kLastUsableLba, 8158);
  Set64(h + gpt::kEntryLba, 2);
  Set32(h + gpt::kEntryCount, 128);
  Set32(h + gpt::kEntrySize, 128);
  memset(h + gpt::kDiskGuid, 0x5A, 16);
  Set32(h + gpt::kEntryArrayCrc, GptCrc32(array, 16384));
  StampGptHeaderCrc(h);
  memcpy(source->Sector(8191), h, 512);
  Set64(source->Sector(8191) + gpt::kMyLba, 8191);
  Set64(source->Sector(8191) + gpt::kAlternateLba, 1);
  Set64(source->Sector(8191) + gpt::kEntryLba, 8159);
  StampGptHeaderCrc(source->Sector(8191));
  memcpy(source->Sector(8159), array, 16384);
  arrayCopy->assign(array, array + 16384);
}

TEST(DiskClone, GptOntoLargerTarget)
{
  ScopedContext ctx;
  clCustomDiskCloneProcess process;
  auto* source = new ImageDisk(8192, 512);
  auto* target = new ImageDisk(20000, 512);
  std::vector<uint8_t> arrayBytes;
  PutGptSource(source, &arrayBytes);
  const uint8_t* array = arrayBytes.data();
  FillPartition(*source, 2048, 2048, "EXFAT   ");
  source->writable = false;
  ReadPartitionTable(source);
  ASSERT_EQ(source->tableStyle, TableStyleGpt);
  process.sourceDisk.reset(source);
  process.targetDisk.reset(target);
  std::string reason;
  ASSERT_TRUE(BuildClonePlan(&process, {}, {}, &reason));
  ASSERT_TRUE(Clone(&process));
  EXPECT_EQ(memcmp(target->Sector(2048), source->Sector(2048), 512 * 2048), 0);
  target->readable = true;
  ReadPartitionTable(target);
  ASSERT_EQ(target->tableStyle, TableStyleGpt);
  const uint8_t* p = target->gptTable.Primary();
  EXPECT_EQ(Get64(p + gpt::kAlternateLba), 19999u);
  EXPECT_EQ(Get64(p + gpt::kLastUsableLba), 19966u);
  const uint8_t* b = target->gptTable.Backup();
  EXPECT_TRUE(IsGptHeader(b));
  EXPECT_EQ(Get64(b + gpt::kMyLba), 19999u);
  EXPECT_EQ(Get64(b + gpt::kEntryLba), 19967u);
  EXPECT_EQ(memcmp(target->Sector(19967), array, 16384), 0);
  EXPECT_EQ(memcmp(b + gpt::kDiskGuid, p + gpt::kDiskGuid, 16), 0);
  // Sector 0: the source's boot code with the protective entry only.
  EXPECT_EQ(target->tableWrites, 0);
  MbrPartitionEntry entries[4];
  ReadMbrEntries(target->Sector(0), entries);
  EXPECT_TRUE(IsProtectiveMbr(entries));
  EXPECT_EQ(memcmp(target->Sector(0), source->Sector(0), 440), 0);
  EXPECT_EQ(target->Sector(0)[511], 0xAA);
  EXPECT_EQ(GetCloneErrorCount(), 0);
}


// The backup header is the primary's mirror whatever the source's backup sector holds (it is read
// but never checked): a wiped or stale one neither fails the table write after the whole copy nor
// leaves the target a backup header that tools refuse.
TEST(DiskClone, GptBackupHeaderMirrorsThePrimaryWhateverTheSourceHeld)
{
  const struct Case {
    const char* what;
    void (*damage)(uint8_t* backup);
  } cases[] = {
      {"zeroed", [](uint8_t* b) { memset(b, 0, 512); }},
      {"signature wiped", [](uint8_t* b) { memset(b, 0, 8); }},
      {"stale entry count and size", [](uint8_t* b) { Set32(b + gpt::kEntryCount, 4); Set32(b + gpt::kEntrySize, 256); }},
      {"stale alternate LBA and revision", [](uint8_t* b) { Set64(b + gpt::kAlternateLba, 77); Set32(b + 8, 0x00020000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedContext ctx;
    clCustomDiskCloneProcess process;
    auto* source = new ImageDisk(8192, 512);
    auto* target = new ImageDisk(20000, 512);
    std::vector<uint8_t> array;
    PutGptSource(source, &array);
    c.damage(source->Sector(8191));
    FillPartition(*source, 2048, 2048, "EXFAT   ");
    source->writable = false;
    ReadPartitionTable(source);
    ASSERT_EQ(source->tableStyle, TableStyleGpt);
    process.sourceDisk.reset(source);
    process.targetDisk.reset(target);
    std::string reason;
    ASSERT_TRUE(BuildClonePlan(&process, {}, {}, &reason));
    EXPECT_TRUE(Clone(&process));
    EXPECT_EQ(GetCloneErrorCount(), 0);
    const uint8_t* p = target->Sector(1);
    const uint8_t* b = target->Sector(19999);
    EXPECT_TRUE(IsGptHeader(p));
    if (!IsGptHeader(b)) {
      ADD_FAILURE() << "no sound backup header";
      continue;
    }
    EXPECT_EQ(Get64(b + gpt::kMyLba), 19999u);
    EXPECT_EQ(Get64(b + gpt::kAlternateLba), 1u);
    EXPECT_EQ(Get64(b + gpt::kEntryLba), 19967u);
    // Every other field as the primary's: revision, header size, usable LBAs, disk GUID, entry count
    // and size, array CRC.
    const struct {
      size_t at, bytes;
    } fields[] = {{8, 4}, {gpt::kHeaderSize, 4}, {gpt::kFirstUsableLba, 8}, {gpt::kLastUsableLba, 8},
                  {gpt::kDiskGuid, 16}, {gpt::kEntryCount, 4}, {gpt::kEntrySize, 4}, {gpt::kEntryArrayCrc, 4}};
    for (const auto& f : fields)
      EXPECT_EQ(memcmp(b + f.at, p + f.at, f.bytes), 0) << "field at " << f.at;
    EXPECT_EQ(memcmp(target->Sector(19967), array.data(), 16384), 0);
  }
}

} // namespace
