#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocationfail.h"
#include "clone/core/clonestep.h"
#include "clone/core/driveclone.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/sectorbuffer.h"
#include "clone/core/targetitem.h"
#include "testsupport.h"

namespace {

constexpr uint64_t kSectors = 65536; // 32 MiB of 512-byte sectors

// What a disk write throws, as a fault in a disk's code would.
enum class Fault { kNone, kBadAlloc, kRuntimeError, kInt };

[[noreturn]] void Throw(Fault fault)
{
  switch (fault) {
  case Fault::kBadAlloc:
    throw std::bad_alloc();
  case Fault::kRuntimeError:
    throw std::runtime_error("injected fault");
  default:
    throw 7;
  }
}

// A memory disk whose writes fail from a sector on (with 23), optionally slowed down so that the clone
// outruns it, and whose chosen write may throw. Counts the bytes it has taken.
class TestTarget : public ImageDisk {
public:
  TestTarget() : ImageDisk(kSectors, 512) {}
  uint32_t WriteBytes(const void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override
  {
    if (gate != nullptr) {
      entered++;
      WaitForSingleObject(gate, INFINITE);
    }
    if (throwAt != 0 && ++calls == throwAt) {
      thrownOffset = offset;
      thrownLength = length;
      thrownThread = GetCurrentThreadId();
      Throw(fault);
    }
    if (slow)
      Sleep(20);
    if (offset + length > failFrom * 512 || Refuses(offset / 512, (offset + length + 511) / 512)) {
      if (refusedLength == 0)
        refusedOffset = offset, refusedLength = length;
      *error = ERROR_CRC;
      return 0;
    }
    const uint32_t n = ImageDisk::WriteBytes(buffer, offset, length, error);
    taken += n;
    return n;
  }
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override
  {
    if (readFails) {
      *error = ERROR_CRC;
      return 0;
    }
    return ImageDisk::ReadBytes(buffer, offset, length, error);
  }
  // The table lies in sector 0: a disk that refuses it refuses the table's removal and write.
  uint32_t DeletePartitions() override { return Refuses(0, 1) ? uint32_t(ERROR_CRC) : ImageDisk::DeletePartitions(); }
  uint32_t WritePartitionTable(const MbrPartitionEntry* entries, uint32_t count, uint32_t signature) override
  {
    return Refuses(0, 1) ? uint32_t(ERROR_CRC) : ImageDisk::WritePartitionTable(entries, count, signature);
  }
  bool Refuses(uint64_t first, uint64_t end) const
  {
    const auto it = refused.lower_bound(first);
    return it != refused.end() && *it < end;
  }
  uint64_t failFrom = UINT64_MAX / 1024;
  std::set<uint64_t> refused; // writes touching these sectors fail with 23
  // The first write refused (bytes).
  uint64_t refusedOffset = 0;
  uint32_t refusedLength = 0;
  bool slow = false;
  bool readFails = false;
  std::atomic<uint64_t> taken{0};
  HANDLE gate = nullptr; // writes wait until it is set
  std::atomic<int> entered{0};
  // This write (1: the first) throws the fault; where it was and on which thread.
  int throwAt = 0;
  Fault fault = Fault::kNone;
  int calls = 0;
  uint64_t thrownOffset = 0;
  uint32_t thrownLength = 0;
  DWORD thrownThread = 0;
};

// A manual-reset event, closed at the end.
struct Gate {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Gate() { CloseHandle(h); }
};

bool WaitFor(const std::function<bool()>& done)
{
  for (int i = 0; i < 1000; i++) {
    if (done())
      return true;
    Sleep(10);
  }
  return done();
}

struct Twin {
  ScopedContext ctx;
  TestTarget* disks[2] = {nullptr, nullptr}; // owned by the parallel disk
  clParallelTargetDisk disk;

  // count disks from slot 0 on, or (only 0 or 1) one disk in that slot.
  explicit Twin(int count = 2, int only = -1)
  {
    std::unique_ptr<TestTarget> made[2];
    for (int i = 0; i < 2; i++) {
      if (only >= 0 ? i != only : i >= count)
        continue;
      made[i].reset(new TestTarget);
      disks[i] = made[i].get();
    }
    EXPECT_TRUE(disk.Start(std::move(made[0]), std::move(made[1])));
    disk.readable = true;
    disk.writable = true;
  }
};

std::vector<uint8_t> Pattern(uint32_t sectors, int seed)
{
  std::vector<uint8_t> bytes(size_t(sectors) * 512);
  for (size_t i = 0; i < bytes.size(); i++)
    bytes[i] = uint8_t(i * 7 + size_t(seed) * 13 + i / 512);
  return bytes;
}

// The disk's writes, each run of them that makes up the next piece exactly joined into it; the
// rest as they are.
std::vector<std::pair<uint64_t, uint32_t>> JoinedWrites(const std::vector<std::pair<uint64_t, uint32_t>>& writes,
                                                        const std::vector<std::pair<uint64_t, uint32_t>>& pieces)
{
  std::vector<std::pair<uint64_t, uint32_t>> joined;
  size_t w = 0;
  for (const auto& piece : pieces) {
    const size_t first = w;
    uint64_t at = piece.first;
    const uint64_t end = piece.first + piece.second;
    while (at < end && w < writes.size() && writes[w].first == at && at + writes[w].second <= end)
      at += writes[w++].second;
    if (at != end || w == first) {
      w = first;
      break;
    }
    joined.push_back(piece);
  }
  joined.insert(joined.end(), writes.begin() + long(w), writes.end());
  return joined;
}

// Each case is a sequence of writes (first sector, sectors); both disks must end as a memory model of the
// same writes, applied in order, and the gathered writes must reach the disks as the listed pieces.
TEST(ParallelTargets, BothDisksGetEveryWriteInOrder)
{
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    std::vector<std::pair<uint64_t, uint32_t>> pieces;
  };
  const std::vector<Case> cases = {
      {"small writes that follow each other become one", {{100, 8}, {108, 8}, {116, 1}, {117, 30}}, {{100, 47}}},
      {"a gap starts a new piece", {{100, 8}, {200, 8}, {208, 8}}, {{100, 8}, {200, 16}}},
      {"a rewrite lands after the first write", {{100, 16}, {104, 4}}, {{100, 16}, {104, 4}}},
      {"a long run is cut into blocks", {{0, 20000}}, {{0, 8192}, {8192, 8192}, {16384, 3616}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Twin t;
    std::vector<uint8_t> model(size_t(kSectors) * 512, 0);
    int seed = 0;
    for (const auto& w : c.writes) {
      const std::vector<uint8_t> data = Pattern(w.second, ++seed);
      ASSERT_EQ(t.disk.WriteSectors(data.data(), w.first, w.second), 0u);
      memcpy(&model[size_t(w.first) * 512], data.data(), data.size());
    }
    ASSERT_EQ(t.disk.Flush(), 0u);
    for (TestTarget* d : t.disks) {
      // Each gathered piece reaches the disk in order, in one write or in several that follow each
      // other (sized to the disk's pace), none reaching into the next piece.
      EXPECT_EQ(JoinedWrites(d->writes, c.pieces), c.pieces);
      EXPECT_EQ(memcmp(d->Sector(0), model.data(), model.size()), 0);
    }
    EXPECT_TRUE(t.ctx->lines.empty());
  }
}

// No item: the current path says nothing (another test may have left one).
void NoItem()
{
  if (CloneSectorBuffer.currentPath != nullptr)
    CloneSectorBuffer.currentPath[0] = 0;
}

// A write failure on the one disk is logged once on its own line with its slot and the sectors of the
// disk write that failed (not the whole piece it belongs to), surfaces on the next call, and from
// then on writes are refused with its code.
TEST(ParallelTargets, WriteErrorOnTheOnlyDisk)
{
  NoItem();
  for (int failing = 0; failing < 2; failing++) {
    SCOPED_TRACE(failing);
    Twin t(1, failing);
    t.disks[failing]->failFrom = 1000;
    const std::vector<uint8_t> data = Pattern(512, 1);
    uint32_t error = 0;
    uint64_t sector = 0;
    for (; sector < 4096 && error == 0; sector += 512)
      error = t.disk.WriteSectors(data.data(), sector, 512);
    if (error == 0)
      error = t.disk.Flush();
    EXPECT_EQ(error, uint32_t(ERROR_CRC));
    EXPECT_EQ(t.disk.WriteSectors(data.data(), sector, 512), uint32_t(ERROR_CRC));
    EXPECT_EQ(t.disk.Flush(), uint32_t(ERROR_CRC));
    const TestTarget* bad = t.disks[failing];
    ASSERT_NE(bad->refusedLength, 0u);
    EXPECT_GT(bad->refusedOffset, 0u) << "the piece's first disk write went well";
    const std::string line = "E: Target Disk [" + std::to_string(failing) + "] Write fail, LBA=[" +
                             std::to_string(bad->refusedOffset / 512) + "], Count=[" +
                             std::to_string(bad->refusedLength / 512) + "], Error(23)";
    int lines = 0;
    for (const std::string& l : t.ctx->lines)
      lines += l.compare(0, 14, "E: Target Disk") == 0;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(t.ctx->HasLineStarting(line)) << (t.ctx->lines.empty() ? "" : t.ctx->lines[0]);
    EXPECT_EQ(GetCloneErrorCount(), 1);
    EXPECT_TRUE(t.disk.Incomplete(failing));
    // What came before the disk write that failed is on the disk.
    EXPECT_EQ(memcmp(t.disks[failing]->Sector(0), data.data(), std::min<size_t>(bad->refusedOffset, data.size())), 0);
  }
}

// Reads see the writes queued before them; they come from the first disk that answers.
TEST(ParallelTargets, ReadsFollowWritesAndFallBack)
{
  Twin t;
  const std::vector<uint8_t> data = Pattern(64, 3);
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 300, 64), 0u);
  std::vector<uint8_t> back(data.size());
  ASSERT_EQ(t.disk.ReadSectors(back.data(), 300, 64), 0u);
  EXPECT_EQ(back, data);
  t.disks[0]->readFails = true;
  back.assign(back.size(), 0);
  ASSERT_EQ(t.disk.ReadSectors(back.data(), 300, 64), 0u);
  EXPECT_EQ(back, data);
  t.disks[1]->readFails = true;
  EXPECT_EQ(t.disk.ReadSectors(back.data(), 300, 64), uint32_t(ERROR_CRC));
}

// A clone's writes through the target as the engine makes them: the table removed, each partition's
// boot sector cleared, each partition's copy (its boot sector first, then item after item, written one
// after another so that the disks take many items in one write, with a cleared range among them), the
// table and the end. Each case refuses sectors on one disk or both: a disk that refuses a write of a
// partition drops out of it alone, named with the sectors and the item it refused, its copy of the
// partition named as not finished and its boot sector cleared; the other disk goes on and ends with
// every byte the clone wrote, and the next partition goes to both again.
TEST(ParallelTargets, OneFailingDiskLeavesTheOtherWhole)
{
  constexpr uint64_t kBoot0 = 2048, kSectors0 = 12000, kBoot1 = 20480, kSectors1 = 3000;
  constexpr uint64_t kCleared = kBoot0 + 6000, kClearedSectors = 200;
  constexpr uint8_t kOldTable = 0x6B;
  struct Case {
    const char* name;
    std::vector<uint64_t> refused[2];
    bool cancel; // the clone is cancelled once partition 0 is written up to kCleared (all of it landed)
  };
  const Case cases[] = {
      {"in the first block", {{}, {kBoot0 + 100}}, false},
      {"mid-partition, on the first disk", {{kBoot0 + 9000}, {}}, false},
      {"at the last write", {{}, {kBoot0 + kSectors0 - 1}}, false},
      {"in a clear", {{}, {kCleared + 50}}, false},
      {"at sector 0 (the table)", {{}, {0}}, false},
      {"both disks", {{kBoot0 + 5000}, {kBoot0 + 7000}}, false},
      {"failure then cancel", {{}, {kBoot0 + 100}}, true},
  };
  ASSERT_TRUE(AllocPathBuffers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Twin t;
    clStep root;
    root.AddToWrite(64u << 20);
    t.disk.FollowStep(&root);
    for (int slot = 0; slot < 2; slot++) {
      t.disks[slot]->refused.insert(c.refused[slot].begin(), c.refused[slot].end());
      t.disk.NameDisk(slot, "disk" + std::to_string(slot) + ".img");
      memset(t.disks[slot]->Sector(0), kOldTable, 512); // a table the target held
    }
    const bool sectorZero = c.refused[1].size() == 1 && c.refused[1][0] == 0;
    // What the clone writes, and where each item lies.
    std::vector<uint8_t> model(size_t(kSectors) * 512, 0);
    struct Placed {
      std::wstring item;
      uint64_t first, count;
    };
    std::vector<Placed> placed;
    int seed = 0;
    const uint32_t sizes[] = {8, 1, 64, 16, 300, 3};
    auto put = [&](const std::wstring& item, uint64_t first, uint32_t count) {
      wcscpy(CloneSectorBuffer.currentPath, item.c_str());
      const std::vector<uint8_t> data = Pattern(count, ++seed);
      placed.push_back({item, first, count});
      if (!c.cancel || !root.IsAborted())
        memcpy(&model[size_t(first) * 512], data.data(), data.size());
      return t.disk.WriteSectors(data.data(), first, count);
    };
    auto copy = [&](int index, uint64_t boot, uint64_t count, std::vector<uint32_t>* errors) {
      t.disk.BeginPartition(index, boot);
      errors->push_back(put(L"\\p" + std::to_wstring(index) + L"\\boot", boot, 1));
      for (uint64_t at = boot + 1, k = 0; at < boot + count; k++) {
        if (index == 0 && at == kCleared) {
          wcscpy(CloneSectorBuffer.currentPath, L"\\p0\\zeros");
          errors->push_back(t.disk.ClearSectors(at, uint32_t(kClearedSectors)));
          placed.push_back({L"\\p0\\zeros", at, kClearedSectors});
          at += kClearedSectors;
          if (c.cancel) {
            ASSERT_EQ(t.disk.Flush(), 0u);
            root.Abort();
          }
          continue;
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(sizes[k % 6], boot + count - at));
        const uint64_t end = index == 0 && at < kCleared ? std::min(at + n, kCleared) : at + n;
        errors->push_back(put(L"\\p" + std::to_wstring(index) + L"\\f" + std::to_wstring(k), at, uint32_t(end - at)));
        at = end;
      }
    };

    // The engine's order: the table removed, the boot sectors cleared, the copies, the table, the end.
    NoItem();
    EXPECT_EQ(t.disk.DeletePartitions(), 0u);
    for (const auto& p : {std::make_pair(0, kBoot0), std::make_pair(1, kBoot1)}) {
      t.disk.BeginPartition(p.first, p.second);
      EXPECT_EQ(t.disk.ClearSectors(p.second, 1), 0u);
    }
    t.disk.BeginPartition(-1, 0);
    std::vector<uint32_t> errors0, errors1;
    copy(0, kBoot0, kSectors0, &errors0);
    // Reads come from a disk that took everything: the last write reads back as written.
    const Placed last = placed.back();
    std::vector<uint8_t> back(size_t(last.count) * 512);
    const uint32_t readError = t.disk.ReadSectors(back.data(), last.first, uint32_t(last.count));
    const uint32_t ended0 = t.disk.EndPartition();
    if (!c.cancel) {
      copy(1, kBoot1, kSectors1, &errors1);
      EXPECT_EQ(t.disk.EndPartition(), 0u);
    }
    NoItem();
    MbrPartitionEntry entry{};
    entry.type = 7;
    entry.startSector = uint32_t(kBoot0);
    entry.sectorCount = uint32_t(kSectors0);
    const uint32_t table = c.cancel ? 0 : t.disk.WritePartitionTable(&entry, 1, 0x12345678);
    EXPECT_EQ(t.disk.EndWrite(!c.cancel), 0u);
    t.disk.FollowStep(nullptr);

    const bool both = !c.refused[0].empty() && !c.refused[1].empty();
    // The calls failed only where no disk was left: in partition 0 of both disks failing.
    for (uint32_t e : errors1)
      EXPECT_EQ(e, 0u);
    EXPECT_EQ(table, 0u);
    if (both) {
      EXPECT_EQ(ended0, uint32_t(ERROR_CRC));
      EXPECT_EQ(readError, uint32_t(ERROR_CRC));
    } else {
      for (uint32_t e : errors0)
        EXPECT_EQ(e, 0u);
      EXPECT_EQ(ended0, 0u);
      EXPECT_EQ(readError, 0u);
      if (!c.cancel) {
        EXPECT_EQ(memcmp(back.data(), &model[size_t(last.first) * 512], back.size()), 0) << "read from the failed disk";
      }
    }

    for (int slot = 0; slot < 2; slot++) {
      SCOPED_TRACE(slot);
      TestTarget* d = t.disks[slot];
      const std::string name = "disk" + std::to_string(slot) + ".img";
      const std::string prefix = "E: Target Disk [" + std::to_string(slot) + "] ";
      auto has = [&](const std::string& line) {
        EXPECT_TRUE(t.ctx->HasLineStarting(line)) << line;
      };
      const bool sound = c.refused[slot].empty();
      EXPECT_EQ(t.disk.Incomplete(slot), !sound);
      if (sound) {
        // Every byte of both partitions as the clone wrote it (up to the cancel), and the table.
        for (const auto& r : {std::make_pair(kBoot0, kSectors0), std::make_pair(kBoot1, kSectors1)})
          EXPECT_EQ(memcmp(d->Sector(r.first), &model[size_t(r.first) * 512], size_t(r.second) * 512), 0);
        EXPECT_EQ(d->tableWrites, c.cancel ? 0 : 1);
        for (const std::string& l : t.ctx->lines)
          EXPECT_NE(l.compare(0, prefix.size(), prefix), 0) << l;
        continue;
      }
      EXPECT_EQ(d->endWrites, 1);
      if (sectorZero && slot == 1) {
        // Dropped for the whole clone: named, never written, its old table kept.
        has(prefix + "Delete Partition fail, Disk=[" + name + "], Error(23)");
        has(prefix + "Partition [0] not finished, LBA=[2048], Disk=[" + name + "]");
        has(prefix + "Partition [1] not finished, LBA=[20480], Disk=[" + name + "]");
        EXPECT_EQ(d->taken.load(), 0u);
        EXPECT_EQ(d->tableWrites, 0);
        EXPECT_EQ(d->Sector(0)[100], kOldTable);
        continue;
      }
      // Named with the item that held the refused sector, and the sectors of that item's part of the
      // disk write that failed.
      const uint64_t bad = c.refused[slot][0];
      const Placed* owner = nullptr;
      for (const Placed& p : placed)
        if (bad >= p.first && bad < p.first + p.count)
          owner = &p;
      ASSERT_NE(owner, nullptr);
      const bool cleared = owner->item == L"\\p0\\zeros";
      const std::string what = cleared ? "Clear fail" : "Write fail";
      std::string line;
      for (const std::string& l : t.ctx->lines)
        if (l.compare(0, prefix.size() + what.size(), prefix + what) == 0)
          line = l;
      unsigned long long lba = 0, count = 0;
      ASSERT_EQ(sscanf(line.c_str() + prefix.size() + what.size(), ", LBA=[%llu], Count=[%llu]", &lba, &count), 2)
          << line;
      EXPECT_LE(lba, bad);
      EXPECT_GT(lba + count, bad);
      EXPECT_GE(lba, owner->first) << "the line names more than the item's sectors";
      EXPECT_LE(lba + count, owner->first + owner->count);
      EXPECT_NE(line.find(", Disk=[" + name + "]" + (cleared ? "." : "") + ", Error(23)"), std::string::npos) << line;
      has("E: [" + RecordingContext::Utf8(owner->item.c_str()) + "] - Target Disk [" + std::to_string(slot) + "] " +
          what + ", Error(23)");
      int named = 0;
      for (const std::string& l : t.ctx->lines)
        named += l.compare(0, 4, "E: [") == 0;
      EXPECT_EQ(named, both ? 2 : 1) << "another item named";
      has(prefix + "Partition [0] not finished, LBA=[2048], Disk=[" + name + "]");
      if (c.cancel) {
        // Nothing is written after a cancel, not even the boot sector's clear.
        EXPECT_EQ(d->tableWrites, 0);
        continue;
      }
      // Partition 0's boot sector cleared; partition 1 whole; the table.
      EXPECT_TRUE(std::all_of(d->Sector(kBoot0), d->Sector(kBoot0 + 1), [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(memcmp(d->Sector(kBoot1), &model[size_t(kBoot1) * 512], size_t(kSectors1) * 512), 0);
      EXPECT_EQ(d->tableWrites, 1);
    }
    if (c.cancel) {
      // Nothing after the cancel reached the sound disk either.
      EXPECT_TRUE(std::all_of(t.disks[0]->Sector(kCleared + kClearedSectors), t.disks[0]->Sector(kBoot0 + kSectors0),
                              [](uint8_t b) { return b == 0; }));
    }
  }
  NoItem();
}

// A disk whose partition boot sector refuses writes keeps there what it held before, maybe an old
// volume that looks whole: it drops out of the rest of the clone, so that no table it gets shows that
// volume (its later partitions named as not finished); the other disk's clone is whole. A sector that
// reads zeros shows nothing: that disk goes on with the next partition and gets the table.
TEST(ParallelTargets, BootSectorThatKeepsAnOldVolumeDropsTheDisk)
{
  constexpr uint64_t kBoot0 = 2048, kBoot1 = 20480;
  constexpr uint8_t kOldVolume = 0xEB;
  struct Case {
    const char* name;
    uint8_t old; // what the disk held in the boot sector
    bool data;   // a data sector of the partition refused too
  };
  for (const Case& c : {Case{"an old volume", kOldVolume, false}, Case{"an old volume, data refused", kOldVolume, true},
                        Case{"zeros", 0, false}}) {
    SCOPED_TRACE(c.name);
    const bool old = c.old != 0;
    Twin t;
    t.disk.NameDisk(1, "disk1.img");
    t.disks[1]->refused.insert(kBoot0);
    if (c.data)
      t.disks[1]->refused.insert(kBoot0 + 40);
    memset(t.disks[1]->Sector(kBoot0), c.old, 512);
    NoItem();
    EXPECT_EQ(t.disk.DeletePartitions(), 0u);
    for (const auto& p : {std::make_pair(0, kBoot0), std::make_pair(1, kBoot1)}) {
      t.disk.BeginPartition(p.first, p.second);
      EXPECT_EQ(t.disk.ClearSectors(p.second, 1), 0u);
    }
    t.disk.BeginPartition(-1, 0);
    const std::vector<uint8_t> first = Pattern(64, 1), second = Pattern(64, 2), boot = Pattern(1, 3);
    t.disk.BeginPartition(0, kBoot0);
    EXPECT_EQ(t.disk.WriteSectors(first.data(), kBoot0 + 1, 64), 0u);
    EXPECT_EQ(t.disk.WriteSectors(boot.data(), kBoot0, 1), 0u);
    EXPECT_EQ(t.disk.EndPartition(), 0u);
    t.disk.BeginPartition(1, kBoot1);
    EXPECT_EQ(t.disk.WriteSectors(second.data(), kBoot1, 64), 0u);
    EXPECT_EQ(t.disk.EndPartition(), 0u);
    MbrPartitionEntry entry{};
    entry.type = 7;
    entry.startSector = uint32_t(kBoot0);
    entry.sectorCount = 64;
    EXPECT_EQ(t.disk.WritePartitionTable(&entry, 1, 0x12345678), 0u);
    EXPECT_EQ(t.disk.EndWrite(true), 0u);

    const TestTarget* sound = t.disks[0];
    EXPECT_EQ(memcmp(t.disks[0]->Sector(kBoot0 + 1), first.data(), first.size()), 0);
    EXPECT_EQ(memcmp(t.disks[0]->Sector(kBoot1), second.data(), second.size()), 0);
    EXPECT_EQ(sound->tableWrites, 1);
    EXPECT_FALSE(t.disk.Incomplete(0));
    EXPECT_TRUE(t.disk.Incomplete(1));
    // The failing disk: its old boot sector is still there, but no table is written to show it.
    EXPECT_EQ(t.disks[1]->Sector(kBoot0)[0], c.old);
    EXPECT_EQ(t.disks[1]->tableWrites, old ? 0 : 1);
    EXPECT_EQ(memcmp(t.disks[1]->Sector(kBoot1), second.data(), second.size()) == 0, !old) << "the next partition";
    EXPECT_EQ(t.ctx->HasLineStarting("E: Target Disk [1] Boot sector not cleared, LBA=[2048], Disk=[disk1.img], Error(23)"),
              old);
    EXPECT_EQ(t.ctx->HasLineStarting("E: Target Disk [1] Partition [1] not finished, LBA=[20480], Disk=[disk1.img]"), old);
    EXPECT_TRUE(t.ctx->HasLineStarting("E: Target Disk [1] Partition [0] not finished, LBA=[2048], Disk=[disk1.img]"));
  }
}

// A disk slower than the clone holds the clone back: never more than the blocks' bytes are taken in and
// not yet written, which is what bounds the memory on x86 as on x64.
TEST(ParallelTargets, SlowDiskBoundsTheBytesHeld)
{
  static_assert(uint64_t(kParallelTargetBlocks) * kParallelTargetBlockBytes <= 24u << 20, "block memory bound");
  Twin t(1);
  t.disks[0]->slow = true;
  const std::vector<uint8_t> data = Pattern(128, 4);
  uint64_t accepted = 0;
  // Three times the blocks' bytes, so that a queue without bound would show.
  for (int pass = 0; pass < 3; pass++)
    for (uint64_t sector = 0; sector < kSectors; sector += 128) {
      ASSERT_EQ(t.disk.WriteSectors(data.data(), sector, 128), 0u);
      accepted += data.size();
      ASSERT_LE(accepted - t.disks[0]->taken.load(), uint64_t(kParallelTargetBlocks) * kParallelTargetBlockBytes);
    }
  ASSERT_EQ(t.disk.Flush(), 0u);
  EXPECT_EQ(t.disks[0]->taken.load(), accepted);
  EXPECT_LE(t.disk.PeakHeldBytes(), uint64_t(kParallelTargetBlocks) * kParallelTargetBlockBytes);
}

// Table writes and the end of writing wait for the data and go to both disks.
TEST(ParallelTargets, TableAndEndReachBothDisks)
{
  Twin t;
  const std::vector<uint8_t> data = Pattern(8, 5);
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048, 8), 0u);
  MbrPartitionEntry entry{};
  entry.type = 7;
  entry.startSector = 2048;
  entry.sectorCount = 4096;
  EXPECT_EQ(t.disk.WritePartitionTable(&entry, 1, 0x12345678), 0u);
  EXPECT_EQ(t.disk.EndWrite(true), 0u);
  for (TestTarget* d : t.disks) {
    EXPECT_EQ(d->tableWrites, 1);
    EXPECT_EQ(d->endWrites, 1);
    EXPECT_EQ(memcmp(d->Sector(2048), data.data(), data.size()), 0);
  }
  EXPECT_EQ(t.disk.diskSignature, 0x12345678u);
}

} // namespace

namespace {

// A sector copy of count sectors from a patterned source disk onto a parallel target of two disks (or
// of the one in slot only).
struct SectorCopy {
  Twin t;
  ImageDisk source{kSectors, 512};
  clCustomDriveCloneProcess process;
  CountingDriveObject* to = new CountingDriveObject; // owned by the process

  explicit SectorCopy(uint64_t count, int only = -1) : t(2, only)
  {
    for (uint64_t s = 0; s < kSectors; s++)
      memset(source.Sector(s), int(s % 251) + 1, 512);
    source.writable = false;
    source.context = &t.ctx.context;
    auto* from = new clDiskDriveObject;
    from->disk = &source;
    from->readable = true;
    from->geometry.totalSectors = count;
    to->disk = &t.disk;
    to->readable = true;
    to->writable = true;
    to->geometry.totalSectors = count;
    process.sourceDrive.reset(from);
    process.targetDrive.reset(to);
    process.step.reset(new clStep);
    process.step->AddToRead(count * 512);
    process.step->AddToWrite(count * 512);
  }
};

// Writes through the room of the block being gathered: a committed room reaches both disks where a
// write would have put it, a room left writes nothing, a room that another call came between cannot be
// committed, and sector 0 (which a subclass may write apart) has no room.
TEST(ParallelTargets, RoomsAreWrittenOnlyWhenCommitted)
{
  Twin t;
  EXPECT_EQ(t.disk.WriteRoom(0, 8), nullptr);
  EXPECT_EQ(t.disk.WriteRoom(16, kParallelTargetBlockBytes / 512 + 1), nullptr); // larger than a block
  const std::vector<uint8_t> a = Pattern(8, 1), b = Pattern(8, 2), c = Pattern(8, 3);
  // Committed, after a write that it follows on the disk.
  ASSERT_EQ(t.disk.WriteSectors(a.data(), 8, 8), 0u);
  uint8_t* room = t.disk.WriteRoom(16, 8);
  ASSERT_NE(room, nullptr);
  memcpy(room, b.data(), b.size());
  EXPECT_EQ(t.disk.CommitWriteRoom(16, 8), 0u);
  // Left: a later write takes the same memory.
  room = t.disk.WriteRoom(100, 8);
  ASSERT_NE(room, nullptr);
  memset(room, 0xEE, 8 * 512);
  // Another write between room and commit: the commit fails, the write stands.
  room = t.disk.WriteRoom(200, 8);
  ASSERT_NE(room, nullptr);
  memset(room, 0xDD, 8 * 512);
  ASSERT_EQ(t.disk.WriteSectors(c.data(), 300, 8), 0u);
  EXPECT_EQ(t.disk.CommitWriteRoom(200, 8), uint32_t(ERROR_INVALID_FUNCTION));
  // A room that the block cannot hold any more starts the next block.
  const uint32_t big = kParallelTargetBlockBytes / 512 - 8;
  room = t.disk.WriteRoom(1000, big);
  ASSERT_NE(room, nullptr);
  memset(room, 0x5A, size_t(big) * 512);
  EXPECT_EQ(t.disk.CommitWriteRoom(1000, big), 0u);
  ASSERT_EQ(t.disk.Flush(), 0u);
  for (TestTarget* d : t.disks) {
    EXPECT_EQ(memcmp(d->Sector(8), a.data(), a.size()), 0);
    EXPECT_EQ(memcmp(d->Sector(16), b.data(), b.size()), 0);
    EXPECT_EQ(memcmp(d->Sector(300), c.data(), c.size()), 0);
    EXPECT_EQ(d->Sector(100)[0], 0);
    EXPECT_EQ(d->Sector(200)[0], 0);
    EXPECT_EQ(d->Sector(1000)[0], 0x5A);
    EXPECT_EQ(d->Sector(1000 + big - 1)[511], 0x5A);
    EXPECT_EQ(d->taken.load(), (24u + big) * 512);
  }
}

// A short copy (read by the copy itself) reads into the target's blocks: the data arrives on both disks,
// and a read error, a cancel between a read and its write, or a failed write leave the chunks after them
// unwritten, with the same lines and counts as a copy through the copy's buffer.
TEST(ParallelTargets, ShortCopyThroughRooms)
{
  constexpr uint32_t kChunk = kCopyChunkBytes / 512;
  constexpr uint64_t kCount = 3 * kChunk + 100;
  struct Case {
    const char* name;
    uint64_t badSector;  // source read error (0: none)
    int cancelAtRead;    // cancel after this read (0: none)
    int failingWrite;    // this write fails (0: none)
    uint32_t error;
    uint64_t written;    // sectors on the targets
    const char* line;
  } cases[] = {
      {"whole", 0, 0, 0, 0, kCount, nullptr},
      {"read error", 2 * kChunk + 5, 0, 0, ERROR_CRC, 2 * kChunk, "E: CopySectors read fail, Error(23)"},
      {"cancel", 0, 2, 0, ERROR_CANCELLED, kChunk, "I: CopySectors Cancelled"},
      {"write error", 0, 0, 2, ERROR_CRC, kChunk, "E: CopySectors write fail, Error(23)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectorCopy copy(kCount);
    Twin& t = copy.t;
    ImageDisk& source = copy.source;
    clCustomDriveCloneProcess& process = copy.process;
    CountingDriveObject* to = copy.to;
    if (c.badSector != 0)
      source.badSectors.insert(c.badSector);
    int reads = 0;
    t.ctx->onAccess = [&] {
      if (c.cancelAtRead != 0 && ++reads == c.cancelAtRead)
        AbortClone();
    };
    to->failingWrite = c.failingWrite;
    EXPECT_EQ(process.CopySectors(0, 10, kCount), c.error);
    ASSERT_EQ(t.disk.Flush(), 0u);
    EXPECT_EQ(process.step->bytesWritten, (c.failingWrite != 0 ? c.written + kChunk : c.written) * 512);
    if (c.line != nullptr) {
      EXPECT_TRUE(t.ctx->HasLineStarting(c.line)) << c.line;
    }
    for (TestTarget* d : t.disks) {
      EXPECT_EQ(d->taken.load(), c.written * 512);
      EXPECT_EQ(memcmp(d->Sector(10), source.Sector(0), size_t(c.written) * 512), 0);
      EXPECT_EQ(d->Sector(10 + c.written)[0], 0);
    }
    EXPECT_EQ(to->writtenEnd, c.error == 0 ? 10 + kCount : 10 + c.written + (c.failingWrite != 0 ? kChunk : 0));
  }
}

// A sector copy onto a parallel target: everything arrives, and a cancel during the read of the third
// chunk (the second handed over) leaves exactly the two chunks before it on both disks.
TEST(ParallelTargets, SectorCopyAndCancel)
{
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    SectorCopy copy(16384);
    Twin& t = copy.t;
    ImageDisk& source = copy.source;
    clCustomDriveCloneProcess& process = copy.process;
    CountingDriveObject* to = copy.to;
    int reads = 0;
    t.ctx->onAccess = [&] {
      if (cancel && ++reads == 3) {
        EXPECT_TRUE(to->WaitForWrites(2));
        AbortClone();
      }
    };
    const uint32_t error = process.CopySectors(0, 0, 16384);
    ASSERT_EQ(t.disk.Flush(), 0u);
    const uint64_t copied = cancel ? 2 * 2048 : 16384;
    EXPECT_EQ(error, cancel ? uint32_t(ERROR_CANCELLED) : 0u);
    EXPECT_EQ(process.step->bytesWritten, copied * 512);
    for (TestTarget* d : t.disks) {
      EXPECT_EQ(d->taken.load(), copied * 512);
      EXPECT_EQ(memcmp(d->Sector(0), source.Sector(0), size_t(copied) * 512), 0);
    }
  }
}


// A disk write that throws on a writer thread (a failed allocation, any other exception) is that
// disk's failed write: its line names the write that threw, and nothing waits for ever; the program
// goes on. With two disks the other takes the whole copy; with one, the copy fails with the code on its
// error line and later calls return it.
TEST(ParallelTargets, ExceptionOnAWriterIsAFailedWrite)
{
  NoItem();
  const struct Case {
    const char* what;
    int slot;
    int write;
    Fault fault;
    uint32_t error;
  } cases[] = {
      {"no memory in the first write of disk 0", 0, 1, Fault::kBadAlloc, ERROR_NO_SYSTEM_RESOURCES},
      {"a runtime_error in the third write of disk 1", 1, 3, Fault::kRuntimeError, ERROR_INTERNAL_ERROR},
      {"an int thrown in the second write of disk 0", 0, 2, Fault::kInt, ERROR_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    for (const bool alone : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (alone ? ", alone" : ", beside another"));
      // More than the blocks hold: the copy has to wait for the disks, so it meets the failure.
      SectorCopy copy(kSectors, alone ? c.slot : -1);
      Twin& t = copy.t;
      TestTarget* bad = t.disks[c.slot];
      bad->throwAt = c.write;
      bad->fault = c.fault;
      uint32_t copied = 0, flushed = 0, later = 0;
      DWORD copyThread = 0;
      ASSERT_TRUE(ReturnsWithin(60000, [&] {
        copyThread = GetCurrentThreadId();
        copied = copy.process.CopySectors(0, 0, kSectors);
        flushed = t.disk.Flush();
        later = t.disk.WriteSectors(Pattern(8, 11).data(), 100, 8);
      }));
      const uint32_t expected = alone ? c.error : 0;
      EXPECT_EQ(copied, expected);
      EXPECT_EQ(flushed, expected);
      EXPECT_EQ(later, expected);
      ASSERT_NE(bad->thrownThread, 0u) << "nothing was thrown";
      EXPECT_NE(bad->thrownThread, copyThread) << "thrown on the copy's thread, not a writer's";
      const std::string line = "E: Target Disk [" + std::to_string(c.slot) + "] Write fail, LBA=[" +
                               std::to_string(bad->thrownOffset / 512) + "], Count=[" +
                               std::to_string(bad->thrownLength / 512) + "], Error(" + std::to_string(c.error) + ")";
      EXPECT_TRUE(t.ctx->HasLineStarting(line)) << line;
      EXPECT_EQ(t.ctx->HasLineStarting("E: CopySectors write fail, Error(" + std::to_string(c.error) + ")"), alone);
      EXPECT_EQ(GetCloneErrorCount(), alone ? 2 : 1);
      // What came before the write that threw is on that disk; the other disk has the whole copy.
      EXPECT_EQ(bad->taken.load(), bad->thrownOffset);
      EXPECT_EQ(memcmp(bad->Sector(0), copy.source.Sector(0), size_t(bad->thrownOffset)), 0);
      if (!alone) {
        // (The later write went to sectors 100 to 107.)
        TestTarget* good = t.disks[1 - c.slot];
        EXPECT_EQ(t.disk.Flush(), 0u);
        EXPECT_EQ(memcmp(good->Sector(0), copy.source.Sector(0), 100 * 512), 0) << "the other disk lacks the copy";
        EXPECT_EQ(memcmp(good->Sector(108), copy.source.Sector(108), size_t(kSectors - 108) * 512), 0)
            << "the other disk lacks the copy";
      }
    }
  }
}

// Followed by a clone's root step, the disk holds the step's percentage to what its disks have
// taken: nothing of what it holds counts until the disks have it, whatever else the clone wrote.
TEST(ParallelTargets, PercentWaitsForTheDisks)
{
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    Twin t(count);
    Gate gate;
    for (int i = 0; i < count; i++)
      t.disks[i]->gate = gate.h;
    clStep root;
    root.AddToRead(8u << 20);
    root.AddToWrite(8u << 20);
    t.disk.FollowStep(&root);
    const std::vector<uint8_t> data = Pattern(2048, 6); // 1 MiB
    // Zeros the step does not count (a table area cleared): they hold the bar back too.
    ASSERT_EQ(t.disk.ClearSectors(16384, 2048), 0u);
    for (uint64_t mib = 0; mib < 5; mib++) {
      ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048 * mib, 2048), 0u);
      root.AddRead(data.size());
      root.AddWritten(data.size());
      EXPECT_FLOAT_EQ(root.GetPercent(), 0) << mib;
    }
    SetEvent(gate.h);
    ASSERT_EQ(t.disk.Flush(), 0u);
    EXPECT_FLOAT_EQ(root.GetPercent(), 62.5f);
    for (int i = 0; i < count; i++)
      EXPECT_EQ(t.disks[i]->taken.load(), 6u << 20);
    t.disk.FollowStep(nullptr);
    EXPECT_EQ(root.doneOnTargets.load(), clStep::kNoTargetLimit);
  }
}

// With nothing held, what the clone reads counts at once; the next write holds the bar where it
// stands then, never below.
TEST(ParallelTargets, PercentNeverFallsWhenWritesResume)
{
  Twin t(2);
  Gate gate;
  clStep root;
  root.AddToRead(8u << 20);
  root.AddToWrite(8u << 20);
  t.disk.FollowStep(&root);
  const std::vector<uint8_t> data = Pattern(2048, 9); // 1 MiB
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 0, 2048), 0u);
  root.AddRead(data.size());
  root.AddWritten(data.size());
  ASSERT_EQ(t.disk.Flush(), 0u);
  EXPECT_FLOAT_EQ(root.GetPercent(), 12.5f);
  root.AddRead(data.size());
  EXPECT_FLOAT_EQ(root.GetPercent(), 18.75f);
  for (TestTarget* d : t.disks)
    d->gate = gate.h;
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048, 2048), 0u);
  root.AddWritten(data.size());
  EXPECT_FLOAT_EQ(root.GetPercent(), 18.75f);
  SetEvent(gate.h);
  ASSERT_EQ(t.disk.Flush(), 0u);
  EXPECT_FLOAT_EQ(root.GetPercent(), 25);
  // Zeros the step does not count, held: the bar stands.
  Gate second;
  for (TestTarget* d : t.disks)
    d->gate = second.h;
  ASSERT_EQ(t.disk.ClearSectors(16384, 8192), 0u);
  EXPECT_FLOAT_EQ(root.GetPercent(), 25);
  SetEvent(second.h);
  ASSERT_EQ(t.disk.Flush(), 0u);
  EXPECT_FLOAT_EQ(root.GetPercent(), 25);
  t.disk.FollowStep(nullptr);
}

// A cancel drops what the disk holds: the write a disk is in finishes, nothing after it is written,
// later writes are taken and forgotten, and the end of writing does not wait for the queue.
TEST(ParallelTargets, CancelDropsWhatIsHeld)
{
  Twin t(2);
  Gate gate;
  for (TestTarget* d : t.disks)
    d->gate = gate.h;
  clStep root;
  root.AddToWrite(64u << 20);
  t.disk.FollowStep(&root);
  const std::vector<uint8_t> data = Pattern(2048, 7);
  for (uint64_t mib = 0; mib < 20; mib++) {
    ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048 * mib, 2048), 0u);
    root.AddWritten(data.size());
  }
  ASSERT_TRUE(WaitFor([&] { return t.disks[0]->entered > 0 && t.disks[1]->entered > 0; }));
  root.Abort();
  SetEvent(gate.h);
  ASSERT_EQ(t.disk.Flush(), 0u);
  // The first write of the first block (3 MiB counted when it was handed over) is on the disks.
  const float atCancel = 3.0f * kParallelTargetFirstWrite / kParallelTargetBlockBytes * 100 / 64;
  EXPECT_FLOAT_EQ(root.GetPercent(), atCancel);
  for (TestTarget* d : t.disks) {
    EXPECT_EQ(d->entered.load(), 1);
    EXPECT_EQ(d->taken.load(), uint64_t(kParallelTargetFirstWrite));
  }
  EXPECT_EQ(t.disk.WriteSectors(data.data(), 2048 * 30, 2048), 0u);
  root.AddWritten(data.size());
  EXPECT_EQ(t.disk.EndWrite(false), 0u);
  t.disk.FollowStep(nullptr);
  for (TestTarget* d : t.disks) {
    EXPECT_EQ(d->taken.load(), uint64_t(kParallelTargetFirstWrite));
    EXPECT_EQ(d->endWrites, 1);
  }
  // What was dropped stays out of the percentage: it stands where the disks stopped.
  EXPECT_FLOAT_EQ(root.GetPercent(), atCancel);
  EXPECT_TRUE(t.ctx->lines.empty());
}

// The item shown is that of the block the disks are writing, not the one being read ahead of them.
TEST(ParallelTargets, ItemOfTheBlockOnTheDisks)
{
  ASSERT_TRUE(AllocPathBuffers());
  Twin t(1);
  Gate gate;
  t.disks[0]->gate = gate.h;
  clStep root;
  root.AddToWrite(64u << 20);
  t.disk.FollowStep(&root);
  const std::vector<uint8_t> data = Pattern(kParallelTargetBlockBytes / 512, 8);
  wcscpy(CloneSectorBuffer.currentPath, L"C:\\first.bin");
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048, kParallelTargetBlockBytes / 512), 0u);
  wcscpy(CloneSectorBuffer.currentPath, L"C:\\second.bin");
  ASSERT_EQ(t.disk.WriteSectors(data.data(), 2048 + kParallelTargetBlockBytes / 512, 8), 0u);
  ASSERT_TRUE(WaitFor([&] { return t.disks[0]->entered > 0; }));
  EXPECT_EQ(ShownClonePath(), L"C:\\first.bin");
  SetEvent(gate.h);
  ASSERT_EQ(t.disk.Flush(), 0u);
  EXPECT_EQ(ShownClonePath(), L"C:\\second.bin");
  wcscpy(CloneSectorBuffer.currentPath, L"C:\\third.bin");
  EXPECT_EQ(ShownClonePath(), L"C:\\second.bin");
  t.disk.FollowStep(nullptr);
  EXPECT_EQ(ShownClonePath(), L"C:\\third.bin");
}

// The item path that a block carries for the progress panel is a copy: when there is no memory for
// it, on the writer threads or on the clone's, the writes go on and the panel shows the item being
// read; nothing ends the program.
TEST(ParallelTargets, NoMemoryForTheItemPathStopsNoWrite)
{
  ASSERT_TRUE(AllocPathBuffers());
  const struct {
    const char* what;
    bool cloneThreadToo;
  } cases[] = {{"writer threads", false}, {"every thread", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Twin t(2);
    clStep root;
    root.AddToWrite(64u << 20);
    t.disk.FollowStep(&root);
    // A long path, so that its copies are the only allocations this large.
    const std::wstring path = L"C:\\" + std::wstring(20000, L'x');
    wcscpy(CloneSectorBuffer.currentPath, path.c_str());
    const std::vector<uint8_t> data = Pattern(kParallelTargetBlockBytes / 512, 10);
    const long failedBefore = FailLargeAllocations::Failed();
    uint32_t written = 1, flushed = 1;
    {
      FailLargeAllocations fail(30000, c.cloneThreadToo ? 0 : GetCurrentThreadId());
      written = t.disk.WriteSectors(data.data(), 4096, kParallelTargetBlockBytes / 512);
      if (written == 0)
        written = t.disk.WriteSectors(data.data(), 4096 + kParallelTargetBlockBytes / 512, 8);
      flushed = t.disk.Flush();
    }
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(flushed, 0u);
    EXPECT_GT(FailLargeAllocations::Failed(), failedBefore) << "no copy of the path was refused";
    for (TestTarget* d : t.disks)
      EXPECT_EQ(memcmp(d->Sector(4096), data.data(), data.size()), 0);
    EXPECT_EQ(ShownClonePath(), path);
    t.disk.FollowStep(nullptr);
  }
  CloneSectorBuffer.currentPath[0] = 0;
}

// Disk writes are sized to last about a quarter of a second at the pace the last one took.
TEST(ParallelTargets, WriteSizeFollowsThePace)
{
  struct Case {
    uint32_t bytes, ms, next;
  } cases[] = {
      {256u << 10, 1000, 64u << 10},  // 256 KiB a second: 64 KiB
      {256u << 10, 0, 512u << 10},    // too fast to time: twice as much
      {1u << 20, 250, 1u << 20},
      {1u << 20, 100, 2560u << 10},   // 2.5 MiB, in whole 64 KiB
      {4u << 20, 10, kParallelTargetBlockBytes},
      {64u << 10, 60000, 64u << 10},  // never below 64 KiB
      {100000, 250, 64u << 10},       // rounded down to 64 KiB
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextParallelWriteBytes(c.bytes, c.ms), c.next) << c.bytes << " in " << c.ms << " ms";
}

} // namespace
