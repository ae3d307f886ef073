// The IP helper's header wants winsock2 before windows.h.
#include "lib/os/sysinfo.h"

#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/os/smbios.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// BIOS, system (serial number string index 0), baseboard, OEM strings, end of table.
std::vector<uint8_t> FixtureTable(const char* oem = "oem", const char* board_serial = "B-42") {
  // Builds a raw structure table the way the SMBIOS parser expects it: each structure is its
  // formatted bytes, then its strings, and it ends with an empty string.
  std::vector<uint8_t> t;
  // Appends one structure: the formatted bytes, each string with its NUL, then one more NUL. A
  // structure without strings gets two NULs. {"oem"} adds 'o','e','m',0,0, and {} adds 0,0.
  auto add = [&t](std::initializer_list<uint8_t> formatted, std::vector<std::string> strings) {
    t.insert(t.end(), formatted);
    for (const std::string& s : strings)
      t.insert(t.end(), s.c_str(), s.c_str() + s.size() + 1);
    if (strings.empty())
      t.push_back(0);
    t.push_back(0);
  };
  add({0, 0x12, 0x00, 0x00, 1, 2, 0, 0xF0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {"Vendor", "1.0", "01/01/2020"});
  add({1, 0x1B, 0x01, 0x00, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"Maker", "Model X", "v2"});
  add({2, 0x08, 0x02, 0x00, 1, 2, 3, 4}, {"Board Co", "MB-1", "r1", board_serial});
  // Only this OEM strings structure takes the oem argument, so test TablesCompareButForOemStrings
  // can vary it alone.
  add({11, 0x05, 0x03, 0x00, 1}, {oem});
  add({127, 0x04, 0x04, 0x00}, {});
  return t;
}

TEST(Smbios, FindsStructuresAndStrings) {
  std::vector<uint8_t> t = FixtureTable();
  const uint8_t* p = t.data();
  // FindSmbiosStructure gives the offset of the first structure of the type, or -1 when there is
  // none.
  long system = FindSmbiosStructure(p, t.size(), 1);
  long board = FindSmbiosStructure(p, t.size(), 2);
  ASSERT_GE(system, 0);
  ASSERT_GE(board, 0);
  EXPECT_EQ(-1, FindSmbiosStructure(p, t.size(), 3));
  EXPECT_GE(FindSmbiosStructure(p, t.size(), 127), 0);
  // The type 127 structure is counted too: four data structures plus the end marker make 5.
  EXPECT_EQ(5u, CountSmbiosStructures(p, t.size()));

  // In the fixture, bytes 4 to 7 of the system structure hold the string numbers 1, 2, 3 and 0.
  const uint8_t* s = p + system;
  EXPECT_STREQ("Maker", GetSmbiosString(p, t.size(), system, s[4]));
  EXPECT_STREQ("Model X", GetSmbiosString(p, t.size(), system, s[5]));
  EXPECT_STREQ("v2", GetSmbiosString(p, t.size(), system, s[6]));
  EXPECT_EQ(nullptr, GetSmbiosString(p, t.size(), system, s[7]));  // serial index 0
  EXPECT_EQ(nullptr, GetSmbiosString(p, t.size(), system, 4));    // only three strings
  // Byte 7 of the board structure is 4, the fourth string, which is board_serial.
  EXPECT_STREQ("B-42", GetSmbiosString(p, t.size(), board, p[board + 7]));
}

TEST(Smbios, DamagedTablesAreNeverReadPast) {
  std::vector<uint8_t> t = FixtureTable();
  long board = FindSmbiosStructure(t.data(), t.size(), 2);
  // Cut inside the board's serial number: its text has no NUL within the table.
  size_t cut = board + 8 + strlen("Board Co") + 1 + strlen("MB-1") + 1 + strlen("r1") + 1 + 2;
  std::vector<uint8_t> cut_table(t.begin(), t.begin() + cut);
  // Strings that end before the cut are still found.
  EXPECT_STREQ("MB-1", GetSmbiosString(cut_table.data(), cut, board, 2));
  EXPECT_EQ(nullptr, GetSmbiosString(cut_table.data(), cut, board, 4));
  // The end structure lies past the cut, so the walk cannot reach it.
  EXPECT_EQ(-1, FindSmbiosStructure(cut_table.data(), cut, 127));
  // With no closing double NUL inside the table, the next-structure offset is the table size.
  EXPECT_EQ(cut, SmbiosNextStructure(cut_table.data(), cut, board + 8));

  // A formatted length below 4 stops the walk.
  std::vector<uint8_t> bad = t;
  // Byte 1 of the first structure is its formatted length.
  bad[1] = 3;
  EXPECT_EQ(-1, FindSmbiosStructure(bad.data(), bad.size(), 1));
  // The walk stops at the first structure, so nothing is counted.
  EXPECT_EQ(0u, CountSmbiosStructures(bad.data(), bad.size()));
  // A formatted length beyond the table leaves no strings.
  std::vector<uint8_t> tail = {1, 0xFF, 0, 0, 1, 0, 0};
  EXPECT_EQ(nullptr, GetSmbiosString(tail.data(), tail.size(), 0, 1));
  EXPECT_EQ(nullptr, GetSmbiosString(tail.data(), 4, 0, 1));  // fewer than 5 bytes
}

TEST(Smbios, TablesCompareButForOemStrings) {
  std::vector<uint8_t> a = FixtureTable(), same = FixtureTable(), other_oem = FixtureTable("xyz");
  std::vector<uint8_t> other_serial = FixtureTable("oem", "B-43");
  // Ends just before the OEM structure, so this table has neither the type 11 structure nor the
  // end marker.
  std::vector<uint8_t> shorter(a.begin(), a.begin() + FindSmbiosStructure(a.data(), a.size(), 11));
  EXPECT_TRUE(SmbiosTablesEqual(a.data(), a.size(), same.data(), same.size()));
  EXPECT_TRUE(SmbiosTablesEqual(a.data(), a.size(), other_oem.data(), other_oem.size()));
  EXPECT_FALSE(SmbiosTablesEqual(a.data(), a.size(), other_serial.data(), other_serial.size()));
  EXPECT_FALSE(SmbiosTablesEqual(a.data(), a.size(), shorter.data(), shorter.size()));
}

// Wine makes a table of its own from what the host tells it.
TEST(Smbios, TheSystemsTable) {
  uint32_t size = 0;
  uint8_t* raw = LoadSmbiosTable(&size);
  ASSERT_NE(nullptr, raw);
  ASSERT_GT(size, kSmbiosHeaderSize);
  // The header's bytes 4 to 7 hold the table length, low byte first. The whole buffer is that
  // length plus the header.
  uint32_t length = raw[4] | (raw[5] << 8) | (raw[6] << 16) | (raw[7] << 24);
  EXPECT_EQ(size, length + kSmbiosHeaderSize);
  const uint8_t* table = raw + kSmbiosHeaderSize;
  EXPECT_GE(FindSmbiosStructure(table, length, 1), 0);
  EXPECT_GE(CountSmbiosStructures(table, length), 2u);
  EXPECT_TRUE(SmbiosTablesEqual(table, length, table, length));
  // The loaded table is released with free.
  free(raw);
}

// A firmware-table call that answers with a header whose length does not fit its size.
std::vector<uint8_t> g_fake_firmware;
// Copies only when the caller's buffer can hold everything. It still returns the full size, so a
// call with no buffer learns how much to allocate.
UINT WINAPI FakeFirmwareTable(DWORD provider, DWORD id, void* buffer, DWORD size) {
  if (buffer && size >= g_fake_firmware.size())
    memcpy(buffer, g_fake_firmware.data(), g_fake_firmware.size());
  return static_cast<UINT>(g_fake_firmware.size());
}

TEST(Smbios, LengthFieldMustMatchTheSize) {
  GetOsType();
  // Saved before patching and put back after the loop. The loop has no ASSERT, so the restore
  // always runs.
  OsEntryTable saved = OsEntries();
  OsEntries().GetSystemFirmwareTable = FakeFirmwareTable;
  std::vector<uint8_t> table = FixtureTable();
  for (int skew : {0, 1, -1}) {
    SCOPED_TRACE(skew);
    uint32_t length = static_cast<uint32_t>(table.size() + skew);
    // An 8-byte header whose length field carries the fixture size plus skew, in its two low
    // bytes. The fixture is well under 65536 bytes.
    g_fake_firmware = {0, 2, 7, 0, uint8_t(length), uint8_t(length >> 8), 0, 0};
    g_fake_firmware.insert(g_fake_firmware.end(), table.begin(), table.end());
    // Preset to a non-zero value, so that a failed load has to write 0 back.
    uint32_t size = 99;
    uint8_t* raw = LoadSmbiosTable(&size);
    EXPECT_EQ(skew == 0, raw != nullptr);
    EXPECT_EQ(skew == 0 ? g_fake_firmware.size() : 0u, size);
    free(raw);
  }
  OsEntries() = saved;
}

TEST(SystemFacts, MacAddressText) {
  // Mixed-case bytes, to check that the text comes out uppercase with colons. Six pairs and five
  // colons are 17 characters plus a NUL, which fits text[18].
  const BYTE mac[6] = {0x00, 0x1A, 0x2b, 0xFF, 0x09, 0xa0};
  char text[18];
  ASSERT_TRUE(FormatMacAddress(text, mac));
  EXPECT_STREQ("00:1A:2B:FF:09:A0", text);
  EXPECT_FALSE(FormatMacAddress(text, nullptr));
}

TEST(SystemFacts, NetworkUserAndProcessor) {
  // A preset value, so the test can see that the call wrote its own result.
  DWORD error = 12345;
  IP_ADAPTER_INFO* adapters = LoadAdaptersInfo(&error);
  if (adapters) {
    EXPECT_EQ(0u, error);
    free(adapters);
  } else {
    EXPECT_NE(0u, error);
    // The test requires that the buffer-size error is never what the caller gets back.
    EXPECT_NE(DWORD(ERROR_BUFFER_OVERFLOW), error);
  }
  IP_INTERFACE_INFO* interfaces = LoadInterfaceInfo(&error);
  free(interfaces);

  wchar_t* group = GetWorkgroupName(&error);
  ASSERT_NE(nullptr, group) << error;
  EXPECT_GT(wcslen(group), 0u);
  free(group);

  char* sid = GetUserSidString(&error);
  ASSERT_NE(nullptr, sid) << error;
  EXPECT_EQ(0, strncmp(sid, "S-1-5-", 6)) << sid;
  LocalFree(sid);

  // CPUID vendor text is exactly 12 characters, so 13 bytes hold it with its NUL.
  char vendor[13] = {};
  CpuidVendor(vendor);
  EXPECT_EQ(12u, strlen(vendor));
  EXPECT_GE(CpuidMaxLeaf(), 1u);
  char brand[49] = {};
  // The brand string needs extended leaves up to 0x80000004. CpuidBrand has to report success
  // exactly when the CPU has them.
  EXPECT_EQ(CpuidMaxExtendedLeaf() >= 0x80000004u, CpuidBrand(brand));
}

}  // namespace
