// Ini files and resource streams.
#include "framework/streams.h"

#include <gtest/gtest.h>

namespace {

// Path of a fixed file in the temp folder, deleted first so each test starts with no file.
std::wstring TempIni() {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  std::wstring path = std::wstring(dir) + L"fw_ini_test.ini";
  DeleteFileW(path.c_str());
  return path;
}

TEST(IniFile, RoundTripOfStringsIntegersAndDeletes) {
  std::wstring path = TempIni();
  {
    fw::TIniFile ini(path);
    EXPECT_EQ(ini.ReadString(L"Display", L"Lang", L"none"), L"none");
    EXPECT_FALSE(ini.ValueExists(L"Display", L"Lang"));
    ini.WriteString(L"Display", L"Lang", L"CHT");
    // The value mixes a backslash, ampersands and CJK text, all of which must come back unchanged.
    ini.WriteString(L"HWD2", L"Source", L"USBSTOR\\Disk&Ven_正體&Prod_1");
    ini.WriteString(L"HWD2", L"Empty", L"");
    ini.WriteInteger(L"HWD2", L"Count", -42);
  }
  fw::TIniFile ini(path);
  EXPECT_EQ(ini.ReadString(L"Display", L"Lang", L""), L"CHT");
  EXPECT_EQ(ini.ReadString(L"HWD2", L"Source", L""), L"USBSTOR\\Disk&Ven_正體&Prod_1");
  // An empty value still counts as existing and reads back as empty rather than as the default.
  EXPECT_TRUE(ini.ValueExists(L"HWD2", L"Empty"));
  EXPECT_EQ(ini.ReadString(L"HWD2", L"Empty", L"x"), L"");
  EXPECT_EQ(ini.ReadInteger(L"HWD2", L"Count", 0), -42);
  EXPECT_EQ(ini.ReadInteger(L"Display", L"Lang", 7), 7);  // not a number
  ini.DeleteKey(L"Display", L"Lang");
  EXPECT_FALSE(ini.ValueExists(L"Display", L"Lang"));
  DeleteFileW(path.c_str());
}

TEST(IniFile, AFailedWriteThrows) {
  // The folder does not exist, so the write cannot succeed.
  fw::TIniFile ini(L"T:\\no such folder\\deeper\\x.ini");
  EXPECT_THROW(ini.WriteString(L"A", L"B", L"C"), fw::EIniFileException);
}

TEST(ResourceStream, ReadsAResourceAndThrowsForAMissingOne) {
  HINSTANCE self = GetModuleHandleW(nullptr);
  fw::TResourceStream s(self, 21410, L"BINRES");
  ASSERT_GT(s.Size(), 8u);
  unsigned char sig[8];
  EXPECT_EQ(s.Read(sig, 8), 8u);
  EXPECT_EQ(memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(s.Position(), 8u);
  // After seeking past the end, Read returns 0 bytes rather than failing.
  s.Seek(s.Size() + 10);
  EXPECT_EQ(s.Read(sig, 8), 0u);
  EXPECT_THROW(fw::TResourceStream(self, 9999, L"BINRES"), fw::EResNotFound);
}

}  // namespace
