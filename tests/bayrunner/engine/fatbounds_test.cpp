// FAT walks and allocations stay inside the clusters the boot sector declares, however large the FAT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fatlayout.h"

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
