/*
 * Tests the table of system entry points. The loaders must fill it from the system libraries. A
 * replacement installed beforehand must survive a later loader run, and the Os* wrappers call
 * whatever the table holds, returning fixed failure values for null entries. OsEntries() hands out
 * one shared table, so the second test saves it whole and restores it at the end.
 */
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <gtest/gtest.h>

namespace {

// Counts calls into either fake, so the test can prove that the wrappers reached them.
int g_fake_calls = 0;

UINT WINAPI FakeFirmwareTable(DWORD provider, DWORD id, void* buffer, DWORD size) {
  ++g_fake_calls;
  return 1234;
}

DWORD WINAPI FakeGetFileAttributesA(LPCSTR path) {
  ++g_fake_calls;
  return FILE_ATTRIBUTE_SYSTEM;
}

TEST(OsEntries, LoadersResolveTheSystemFunctions) {
  DetectOsVersion();
  const OsEntryTable& t = OsEntries();
  EXPECT_NE(nullptr, t.CreateFileW);
  EXPECT_NE(nullptr, t.GetLocaleInfoW);
  EXPECT_NE(nullptr, t.GetNativeSystemInfo);
  EXPECT_NE(nullptr, t.SHGetFolderPathW);
  EXPECT_NE(nullptr, t.SHGetFileInfoA);
  EXPECT_TRUE(OsLoadAdvapiEntries());
  EXPECT_NE(nullptr, t.SetSecurityDescriptorControl);
  EXPECT_NE(nullptr, t.ConvertSidToStringSidA);
  EXPECT_TRUE(OsLoadIphlpEntries());
  EXPECT_NE(nullptr, t.GetAdaptersInfo);
  EXPECT_NE(nullptr, t.GetInterfaceInfo);
}

// A replacement (the device emulator's) stays in place when a loader runs afterwards, and the
// wrappers call it; an emptied entry falls back to the fixed failure value or the static call.
TEST(OsEntries, ReplacementWinsAndWrappersFallBack) {
  DetectOsVersion();
  OsEntryTable saved = OsEntries();

  OsEntryTable fake;
  fake.GetSystemFirmwareTable = FakeFirmwareTable;
  fake.GetFileAttributesA = FakeGetFileAttributesA;
  OsReplaceEntries(fake);
  // The loader runs after the replacement: the fakes must stay in place while entries the
  // replacement left empty, such as CreateFileA, still get filled.
  OsLoadKernelEntries(true);
  g_fake_calls = 0;
  EXPECT_EQ(1234u, OsGetSystemFirmwareTable(0x52534D42, 0, nullptr, 0));
  EXPECT_EQ(DWORD(FILE_ATTRIBUTE_SYSTEM), OsGetFileAttributesA("C:\\nothing-here"));
  EXPECT_EQ(2, g_fake_calls);
  EXPECT_NE(nullptr, OsEntries().CreateFileA);  // untouched by the replacement

  OsEntries().GetSystemFirmwareTable = nullptr;
  OsEntries().GetFileAttributesA = nullptr;
  OsEntries().SHGetFolderPathA = nullptr;
  OsEntries().SHGetFolderPathW = nullptr;
  OsEntries().SHCreateDirectoryExA = nullptr;
  OsEntries().SHGetSpecialFolderLocation = nullptr;
  OsEntries().GetNativeSystemInfo = nullptr;
  // Each emptied entry has its own failure value: 0, INVALID_FILE_ATTRIBUTES, 1, E_FAIL, -1 or
  // false.
  EXPECT_EQ(0u, OsGetSystemFirmwareTable(0x52534D42, 0, nullptr, 0));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, OsGetFileAttributesA("C:\\nothing-here"));
  char path[MAX_PATH];
  wchar_t wpath[MAX_PATH];
  EXPECT_EQ(1, OsSHGetFolderPathA(nullptr, CSIDL_WINDOWS, nullptr, 0, path));
  EXPECT_EQ(E_FAIL, OsSHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, wpath));
  EXPECT_EQ(E_FAIL, OsSHCreateDirectoryExA(nullptr, "C:\\x", nullptr));
  LPITEMIDLIST list = nullptr;
  EXPECT_EQ(-1, OsSHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &list));
  SYSTEM_INFO info;
  EXPECT_FALSE(OsGetNativeSystemInfo(&info));

  // Restores the whole table, so later tests see the real entries again.
  OsEntries() = saved;
}

}  // namespace
