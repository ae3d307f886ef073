// The MiniNT key marks Windows PE; the answer is not cached, so adding the key shows at once.
// The key is seen by every program in the prefix, so this is a program of its own that ctest runs
// alone (RUN_SERIAL), not among the discovered cases of test_platform.
#include "lib/os/osinfo.h"

#include <gtest/gtest.h>

TEST(OsWinPe, FollowsTheMiniNtKey) {
  const char* key_path = "SYSTEM\\CurrentControlSet\\Control\\MiniNT";
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_path);
  EXPECT_FALSE(IsWinPE());
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, 0, KEY_WRITE,
                                           nullptr, &key, nullptr));
  RegCloseKey(key);
  EXPECT_TRUE(IsWinPE());
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_path));
  EXPECT_FALSE(IsWinPE());
}
