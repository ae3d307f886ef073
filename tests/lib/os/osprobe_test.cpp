#include "probe.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  const char* wine_version;
  const char* type;
  const char* name_x64;  // as a 64-bit program sees it
  const char* name_x86;  // as a 32-bit program on the 64-bit prefix sees it
};

// Wine reports the 9x platform even to a 64-bit program, so win98 is Windows 98 for both.
const VersionCase kVersionCases[] = {
    {"win10", "12", "Windows 10 (x64)", "Windows 10 (x64)"},
    {"win81", "11", "Windows 8.1 (x64)", "Windows 8.1 (x64)"},
    {"winxp64", "5", "Windows XP (x64)", "Windows XP (x64)"},
    {"win98", "1", "Windows 98", "Windows 98"},
};

TEST(OsProbe, WineVersionsAreClassified) {
  for (const VersionCase& c : kVersionCases) {
    SCOPED_TRACE(c.wine_version);
    auto facts = RunProbe(c.wine_version);
    EXPECT_EQ(c.type, facts["type"]);
    EXPECT_EQ(sizeof(void*) == 8 ? c.name_x64 : c.name_x86, facts["name"]);
  }
}

}  // namespace
