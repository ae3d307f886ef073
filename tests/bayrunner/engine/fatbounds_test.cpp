// FAT walks and allocations stay inside the clusters the boot sector declares, however large the FAT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fatlayout.h"
#include "clone/boot/bootsector.h"
#include "lib/base/lebytes.h"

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
    EXPECT_EQ(FsInfoSectorNumber(boot), c.want) << c.number << " of " << c.reserved;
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

}  // namespace
