// FAT walks and allocations stay inside the clusters the boot sector declares, however large the FAT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fatlayout.h"
#include "bayrunner/engine/fileitem.h"
#include "clone/boot/bootsector.h"
#include "lib/base/lebytes.h"
#include "tests/bayrunner/engine/allocationhook.h"

namespace {

// Unit tests never reach a host disk: a bench that does not exist turns every device path away.
struct NoDevices {
  NoDevices() { SetEnvironmentVariableW(L"DEVICE_BENCH", L"T:\\no-such-bench.txt"); }
} g_noDevices;

TEST(FatBounds, EntriesPastTheLastClusterAreNeverHandedOut) {
  for (FatWidth width : {FatWidth12, FatWidth16, FatWidth32}) {
    FatVolumeState st;
    st.width = width;
    st.fatBytes = 4096;
    st.fat = static_cast<uint8_t*>(calloc(1, st.fatBytes));
    st.clusterCount = 10;  // the FAT could hold far more
    FatTable t = st.Table();
    InitFatStart(t);
    EXPECT_EQ(t.Entries(), 12u) << int(width);
    EXPECT_EQ(AllocateChain(t, st.clusterCount + 2, 11), 0u) << int(width);
    const uint32_t first = AllocateChain(t, st.clusterCount + 2, 10);
    EXPECT_EQ(first, 2u);
    // Nothing past entry 11 was touched.
    FatTable whole = t;
    whole.size = st.fatBytes;
    for (uint32_t n = 12; n < 64; ++n) EXPECT_EQ(GetFatEntry(whole, n), 0u) << int(width) << " entry " << n;
    // A damaged chain that points past the last cluster ends the walk instead of running on.
    SetFatEntry(whole, 11, 40);
    SetFatEntry(whole, 40, 41);
    FreeChain(t, first);
    EXPECT_EQ(GetFatEntry(whole, 40), 41u);
  }
}

// The FSInfo sector is rewritten only where its number names a sector of the reserved area other
// than the boot sector and its backup, and only when that sector carries the FSInfo signatures.
TEST(FsInfo, NumberAndSignaturesChecked) {
  struct Case {
    uint16_t number, reserved, backup;
    uint32_t want;
  } cases[] = {
      {1, 32, 6, 1}, {0, 32, 6, 0}, {6, 32, 6, 0}, {31, 32, 6, 31}, {32, 32, 6, 0}, {0xFFFF, 32, 6, 0},
      {1, 1, 0xFFFF, 0}, {2, 8, 0xFFFF, 2},
  };
  for (const Case& c : cases) {
    uint8_t boot[512] = {};
    Set16(boot + 48, c.number);
    Set16(boot + 14, c.reserved);
    Set16(boot + 50, c.backup);
    EXPECT_EQ(FsInfoSectorNumber(boot, sizeof boot), c.want) << c.number << " of " << c.reserved;
  }
  uint8_t sector[512] = {};
  EXPECT_FALSE(IsFsInfoSector(sector, 512));
  InitFat32FsInfo(sector);
  sector[510] = 0x55, sector[511] = 0xAA;
  EXPECT_TRUE(IsFsInfoSector(sector, 512));
  for (int at : {0, 3, 484, 487, 510, 511}) {
    uint8_t broken[512];
    memcpy(broken, sector, 512);
    broken[at] ^= 0xFF;
    EXPECT_FALSE(IsFsInfoSector(broken, 512)) << at;
  }
}

TEST(PowerOff, NotAfterACancelOrAnError) {
  static int calls = 0;
  SetPowerOffHook([] { return ++calls > 0; });
  ResetCopyStatus();
  EXPECT_FALSE(PowerOffAfterCopy(false));
  EXPECT_TRUE(PowerOffAfterCopy(true));
  RequestCopyCancel();
  EXPECT_FALSE(PowerOffAfterCopy(true));
  ResetCopyStatus();
  SetCopyError(112);
  EXPECT_FALSE(PowerOffAllowed(true));
  EXPECT_FALSE(PowerOffAfterCopy(true));
  EXPECT_EQ(calls, 1);
  SetPowerOffHook(nullptr);
  ResetCopyStatus();
}

// A FAT16 volume of 512-byte clusters in memory, with an OLD.BIN of three clusters from cluster 2
// in folder DIR, and a source of the given size to overwrite it with.
struct Overwrite {
  explicit Overwrite(uint32_t newBytes, int32_t entryOffset = 0) {
    st = new FatVolumeState;
    st->width = FatWidth16;
    st->clusterBytes = 512;
    st->dataOffset = 0x10000;
    st->fatBytes = 512;
    st->fat = static_cast<uint8_t*>(calloc(1, st->fatBytes));
    st->clusterCount = 100;
    table = st->Table();
    InitFatStart(table);
    first = AllocateChain(table, st->clusterCount + 2, 3);
    drive.state = st;
    folder = NewFileItem(L"DIR", 3);
    FatDirData* dir = new FatDirData;
    dir->length = 32;
    dir->data = static_cast<uint8_t*>(calloc(1, dir->length));
    folder->layout = dir;
    target = NewFileItem(L"OLD.BIN", 7);
    target->parent = folder;
    target->exists = 1;
    target->size = 3 * 512;
    target->firstCluster = first;
    target->entryOffset = entryOffset;
    source = NewFileItem(L"NEW.BIN", 7);
    source->size = newBytes;
    record.sourceItem = source;
    record.targetItem = target;
  }
  ~Overwrite() {
    FreeFileItem(source);
    FreeFileItem(target);
    FreeFileItem(folder);
    delete st;
  }
  std::vector<uint8_t> Fat() const { return std::vector<uint8_t>(st->fat, st->fat + st->fatBytes); }
  int Copy() {
    routineCalls = 0;
    return CopyIntoFat(nullptr, &drive, &record, [](CopyDrive*, CopyDrive*, CopyRecord*) { return ++routineCalls, 0; });
  }
  // The FAT is as it was, and the old file keeps its three clusters, its extents and its size.
  void ExpectOldFile(const std::vector<uint8_t>& before) {
    EXPECT_EQ(routineCalls, 0);
    EXPECT_TRUE(Fat() == before);
    EXPECT_FALSE(st->fatChanged);
    EXPECT_TRUE(GetFatEntry(table, 2) == 3 && GetFatEntry(table, 3) == 4 && GetFatEntry(table, 4) >= 0xFFF8);
    const ExtentList* x = ItemExtents(target);
    EXPECT_TRUE(x && x->totalBytes == 3u * 512);
    EXPECT_EQ(target->firstCluster, first);
    EXPECT_EQ(target->size, 3u * 512);
  }

  static int routineCalls;
  FatVolumeState* st;
  FatTable table;
  uint32_t first;
  CopyDrive drive;
  FileItem* folder;
  FileItem* target;
  FileItem* source;
  CopyRecord record;
};
int Overwrite::routineCalls;

// An existing file's chain cut, grown or freed for an overwrite goes back when its directory entry
// cannot be rewritten: the FAT is as before and the old file keeps its clusters.
TEST(FatOverwrite, FailedEntryLeavesFatAndOldChainAsTheyWere) {
  struct Case {
    uint32_t newBytes;   // the source's size: 0 frees the chain, 512 cuts it, 4000 grows it
    int32_t entryOffset; // -1: no entry known; 64: past the end of its folder's data
  } cases[] = {{0, -1}, {512, -1}, {4000, -1}, {0, 64}, {512, 64}, {4000, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.newBytes << " at " << c.entryOffset);
    Overwrite o(c.newBytes, c.entryOffset);
    ASSERT_EQ(o.first, 2u);
    ASSERT_NE(AllocateChain(o.table, o.st->clusterCount + 2, 2), 0u);  // a neighbour after it
    const std::vector<uint8_t> before = o.Fat();
    ReadFatFile(&o.drive, o.target);
    EXPECT_NE(o.Copy(), 0);
    o.ExpectOldFile(before);
  }
}

// When memory runs out anywhere in an overwrite that changes the cluster count, the file fails with
// 1450 and the FAT and the old file are as they were; each allocation in turn is made to fail.
TEST(FatOverwrite, AllocationFailureIsAnErrorAndLeavesTheOldFile) {
  for (uint32_t newBytes : {512u, 4000u, 20000u}) {
    SCOPED_TRACE(newBytes);
    int failures = 0;
    for (long after = 0;; ++after) {
      Overwrite o(newBytes);
      ASSERT_EQ(o.first, 2u);
      // Used clusters between free ones: growing takes pieces of several lengths, not one run.
      for (uint32_t c = 5; c < o.st->clusterCount + 2; c += 3) SetFatEntry(o.table, c, 0xFFFF);
      const std::vector<uint8_t> before = o.Fat();
      ASSERT_EQ(ReadFatFile(&o.drive, o.target), 0);
      FailAllocationsAfter(after);
      const int e = o.Copy();
      FailAllocationsAfter(-1);
      if (e == 0) {
        EXPECT_EQ(o.routineCalls, 1);
        EXPECT_EQ(ItemExtents(o.target)->totalBytes, (newBytes + 511) / 512 * 512);
        break;
      }
      ++failures;
      EXPECT_EQ(e, ERROR_NO_SYSTEM_RESOURCES) << "allocation " << after;
      o.ExpectOldFile(before);
      ASSERT_LT(after, 50);
    }
    EXPECT_GT(failures, 0) << "no allocation was made to fail";
  }
}

// A chain longer than any free run is put together from runs of a few lengths: the allocator's memory
// follows those lengths, not the runs' length or the FAT's size.
TEST(FatAllocation, MemoryDoesNotGrowWithTheRuns) {
  const uint32_t entries = 2000002;
  std::vector<uint8_t> bytes(uint64_t(entries) * 4);
  FatTable t;
  t.width = FatWidth32;
  t.bytes = bytes.data();
  t.size = bytes.size();
  InitFatStart(t);
  for (uint32_t c = 2 + 999999; c < entries; c += 1000000) SetFatEntry(t, c, 0x0FFFFFFF);
  LargestAllocation();
  const uint32_t first = AllocateChain(t, entries, 1500000);
  EXPECT_LT(LargestAllocation(), 65536u);
  ASSERT_EQ(first, 2u);
  ClusterRunList* runs = ChainRunList(t, entries - 1, first);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->totalClusters, 1500000u);
  FreeRunList(runs);
}

}  // namespace
