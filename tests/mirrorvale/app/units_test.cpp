// The models' pure rules: size and letter texts, the dock's replies, the Windows check, the RAM-cache
// request, ini reading and writing, and captions.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "benchfiles.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/ramcacheskip.h"
#include "mirrorvale/app/model/vendorfun.h"

namespace {

// The table pins the rounding and units: 1536 bytes is 1.5 KiB and rounds up to "2K", 1048575
// stays in K and rounds to "1024K", and 2^50 still reads "1024T", so no unit comes after T. Zero
// is the only count written "Byte"; every other count below 1024 is written "Bytes".
TEST(AppTexts, FormatSizeText) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 Byte"},         {1, "1 Bytes"},          {1023, "1023 Bytes"},       {1024, "1K"},
      {3072, "3K"},          {1536, "2K"},            {1048575, "1024K"},         {1048576, "1M"},
      {500107862016ull, "466G"}, {2199023255552ull, "2T"}, {1ull << 50, "1024T"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

// Bit 0 is A: and bit 25 is Z:. Set bits are joined with ", " from low to high, and bit 26 or
// higher adds nothing.
TEST(AppTexts, DriveLettersText) {
  const struct {
    uint32_t mask;
    const char* text;
  } cases[] = {
      {0, ""}, {1u << 2, "C:"}, {(1u << 2) | (1u << 4), "C:, E:"}, {1u | (1u << 25), "A:, Z:"},
      {1u << 26, ""},  // past Z: is no letter
  };
  for (const auto& c : cases)
    EXPECT_EQ(DriveLettersText(c.mask), c.text) << c.mask;
}

// A zero size leaves the caption bare, and a size below 1 KiB appends the exact byte count. Larger
// sizes are scaled to a unit with two decimals, so 100 << 20 gives "100.00M".
TEST(AppTexts, HiddenPartitionCaption) {
  EXPECT_EQ(HiddenPartitionCaption(L"Hidden Partition", 0), L"Hidden Partition");
  EXPECT_EQ(HiddenPartitionCaption(L"Hidden Partition", 512), L"Hidden Partition (512 bytes)");
  EXPECT_EQ(HiddenPartitionCaption(L"Hidden Partition", 100ull << 20), L"Hidden Partition (100.00M)");
  EXPECT_EQ(HiddenPartitionCaption(L"Hidden Partition", 3ull << 40), L"Hidden Partition (3.00T)");
}

// Only replies of exactly four bytes decode: the three-byte and five-byte "JM" replies fail even
// though their first four bytes match a good one. Bay and status start at 0xEE, so a successful
// decode is seen to have written the bay. The status is not compared.
TEST(DockReplies, BayReplyTable) {
  const struct {
    std::string reply;
    bool ok;
    int bay;
  } cases[] = {
      {std::string("\x4A\x4D\x00\x01", 4), true, 1},   // "JM", status, index 1: bay 2
      {std::string("\x4A\x4D\x00\x00", 4), true, 0},
      {std::string("\x00\x00\x00\x00", 4), true, 0},   // status, index 0: bay 1
      {std::string("\x00\x01\x55\x55", 4), true, 1},
      {std::string("\x4A\x00\x00\x01", 4), false, -1}, // "J" without "M" is no answer
      {std::string("\x4A\x4D\x00", 3), false, -1},
      {std::string("\x4A\x4D\x00\x01\x00", 5), false, -1},
  };
  for (const auto& c : cases) {
    uint8_t bay = 0xEE, status = 0xEE;
    bool ok = DecodeDockBayReply(reinterpret_cast<const uint8_t*>(c.reply.data()), c.reply.size(), &bay, &status);
    EXPECT_EQ(ok, c.ok) << c.reply.size();
    if (ok) {
      EXPECT_EQ(bay, c.bay);
    }
  }
}

// The one zeroed buffer is reused, and each case overwrites the four code bytes at offset 36. A
// length of 40 just covers bytes 36..39, so "HRD4" is read. A length of 39 cuts the code short and
// yields kDockNone even for a known code, as does an unknown code at full length.
TEST(DockReplies, DockCodeOfInquiry) {
  uint8_t inquiry[64] = {};
  const struct {
    const char* code;
    size_t length;
    DockCode expected;
  } cases[] = {{"HRD2", 64, kDockTwoBay}, {"HRD4", 40, kDockFourBay}, {"HRWD", 64, kDockHrwd},
               {"j329", 64, kDockNone},   {"HRD2", 39, kDockNone}};
  for (const auto& c : cases) {
    memcpy(inquiry + 36, c.code, 4);
    EXPECT_EQ(DockCodeOfInquiry(inquiry, c.length), c.expected) << c.code << " " << c.length;
  }
}

// XP and later are accepted on x86 and x64. IA64 and an unknown architecture are refused even on a
// later system. The version table accepts 5.1 through 10.0 and refuses 10.1 and 11.0, while 0.0 is
// accepted.
TEST(SupportedWindows, KindAndVersionTables) {
  const struct {
    int type, architecture;
    bool ok;
  } kinds[] = {
      {kOsWin98, kArchX86, false}, {kOsWinNt, kArchX86, false}, {kOsWin2000, kArchX86, false},
      {kOsWinXp, kArchX86, true},  {kOsWinXp, kArchX64, true},  {kOsServer2003, kArchX64, true},
      {kOsWin7, kArchX64, true},   {kOsWin10, kArchX64, true},  {kOsWin10, kArchIa64, false},
      {kOsWin7, kArchUnknown, false}, {kOsUnknown, kArchX86, false},
  };
  for (const auto& k : kinds)
    EXPECT_EQ(IsSupportedWindowsKind(k.type, k.architecture), k.ok) << k.type << " " << k.architecture;
  const struct {
    unsigned long major, minor;
    bool ok;
  } versions[] = {{5, 1, true}, {6, 3, true}, {10, 0, true}, {10, 1, false}, {11, 0, false}, {0, 0, true}};
  for (const auto& v : versions)
    EXPECT_EQ(IsAcceptedVersionNumbers(v.major, v.minor), v.ok) << v.major << "." << v.minor;
}

// The check uses the first thirteen bytes. The second build shows a 32-bit little-endian value at
// bytes 8..11: 0x01020304 puts 4 at byte 8 and 1 at byte 11. The boolean sits at byte 12 as 1 or
// 0.
TEST(RamCache, RequestBytes) {
  uint8_t request[kRamCacheSkipRequestBytes];
  BuildRamCacheSkipRequest(request, 3, true);
  const uint8_t on[] = {0x0d, 0, 0, 0, 0x91, 0x01, 0, 0, 3, 0, 0, 0, 1};
  EXPECT_EQ(memcmp(request, on, sizeof on), 0);
  BuildRamCacheSkipRequest(request, 0x01020304, false);
  EXPECT_EQ(request[8], 4);
  EXPECT_EQ(request[11], 1);
  EXPECT_EQ(request[12], 0);
}

// The last error is seeded with a known value before the open under a name no driver provides.
// Sending on INVALID_HANDLE_VALUE reports ERROR_FILE_NOT_FOUND, and RamCacheSkipOn has to return
// without effect or fault.
TEST(RamCache, MissingDriverIsSilent) {
  SetLastError(0xDEADBEEF);
  HANDLE h = OpenRamCacheDevice("ZERKLUMAVEX");
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SendRamCacheSkip(INVALID_HANDLE_VALUE, 1, true), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  RamCacheSkipOn();  // no driver, no disk list: nothing happens
}

// Each test gets the data root redirected under the test folder and the folders created. The
// settings file is deleted, so every test starts with no ini. TearDown resets the root to the
// empty text.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = benchfiles::TestFolder() + "data";
    SetDataFolderRootForTest(folder);
    CreateDataFolders();
    DeleteFileA(SettingsIniPath().c_str());
  }
  void TearDown() override { SetDataFolderRootForTest(""); }
  // Replaces the whole settings file with exactly these bytes, so each call discards whatever
  // earlier saves or writes left.
  void WriteIni(const char* text) {
    std::string t = text;
    ASSERT_TRUE(benchfiles::WriteFileBytes(SettingsIniPath(), std::vector<uint8_t>(t.begin(), t.end())));
  }
  std::string folder;
};

// The loop runs the default checks twice. The first round has no file at all; the second has a
// file holding only a [Display] section. Both must give normal mode, fast mode on and no saved
// source.
TEST_F(IniTest, PathsAndDefaults) {
  EXPECT_EQ(SettingsIniPath(), folder + "\\ZERK\\Mirrorvale2\\Mirrorvale2.ini");
  DWORD attributes = GetFileAttributesA((folder + "\\ZERK\\Mirrorvale2").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // No file at all, then a file without the section: normal mode, fast mode on, no saved source.
  EXPECT_EQ(ReadLanguageSetting(), "");
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(ReadCopyMachineSetting());
    EXPECT_TRUE(ReadFastModeSetting());
    EXPECT_EQ(ReadSourceModelSetting(), "");
    WriteIni("[Display]\r\nLang=deu\r\n");
  }
  EXPECT_EQ(ReadLanguageSetting(), "deu");
}

// Only "true" in any letter case counts as true; "yes", "1" and the empty value all read false.
// Because each case rewrites the whole file, no value carries over to the next. The key is spelled
// "CopyMechine" here because that is the text the reader looks for.
TEST_F(IniTest, BoolTexts) {
  const struct {
    const char* stored;
    bool fast;
  } cases[] = {{"TRUE", true}, {"true", true}, {"True", true}, {"yes", false}, {"1", false}, {"FALSE", false},
               {"", false}};
  for (const auto& c : cases) {
    WriteIni((std::string("[HWD2]\r\nFast=") + c.stored + "\r\nCopyMechine=" + c.stored + "\r\n").c_str());
    EXPECT_EQ(ReadFastModeSetting(), c.fast) << c.stored;
    EXPECT_EQ(ReadCopyMachineSetting(), c.fast) << c.stored;
  }
}

// The handle is opened with FILE_WRITE_ATTRIBUTES only, so SetFileTime can stamp a fixed
// last-write time without changing the contents. Repeating the same saves must then leave that
// time and the bytes as they were. Only a differing value rewrites the file.
TEST_F(IniTest, UnchangedValueLeavesFileUntouched) {
  ASSERT_TRUE(SaveSourceModelSetting("{4d36e967-e325-11ce-bfc1-08002be10318}\\0003"));
  ASSERT_TRUE(SaveCopyMachineSetting(true));
  EXPECT_EQ(ReadSourceModelSetting(), "{4d36e967-e325-11ce-bfc1-08002be10318}\\0003");
  EXPECT_TRUE(ReadCopyMachineSetting());
  // Stamp an old time; saving the same values again must not write.
  std::string path = SettingsIniPath();
  HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FILETIME old = {0x12345678, 0x01C00000};
  ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &old));
  CloseHandle(f);
  std::string before = benchfiles::ReadText(path);
  EXPECT_TRUE(SaveSourceModelSetting("{4d36e967-e325-11ce-bfc1-08002be10318}\\0003"));
  EXPECT_TRUE(SaveCopyMachineSetting(true));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, old.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, old.dwHighDateTime);
  EXPECT_EQ(benchfiles::ReadText(path), before);
  // A changed value is written.
  EXPECT_TRUE(SaveCopyMachineSetting(false));
  EXPECT_FALSE(ReadCopyMachineSetting());
  EXPECT_NE(benchfiles::ReadText(path), before);
}

}  // namespace
