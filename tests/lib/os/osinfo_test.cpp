/*
 * Tests the version classification and naming tables with fixed version facts, then checks the
 * live detection, folder and locale queries against each other on the running system. As the
 * constants in each row show, OsVersionFacts takes the platform, the major, minor and build
 * numbers, the product type and the processor architecture, in that order. ClassifyOsVersion turns
 * these into a type, an architecture and a server flag, and OsNameForA/W turn those three back
 * into a display name. The locale tests convert between locale ids, three-letter codes and
 * charsets.
 */
#include "lib/os/osinfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ClassifyCase {
  const char* what;
  OsVersionFacts facts;
  int type;
  int architecture;
  bool server;
};

// Short aliases keep each table row on one line.
constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS;
constexpr DWORD kNt = VER_PLATFORM_WIN32_NT;
constexpr BYTE kWork = VER_NT_WORKSTATION;
constexpr BYTE kDc = VER_NT_DOMAIN_CONTROLLER;
constexpr BYTE kSrv = VER_NT_SERVER;
constexpr WORD kI386 = PROCESSOR_ARCHITECTURE_INTEL;
constexpr WORD kAmd64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr WORD kIa64 = PROCESSOR_ARCHITECTURE_IA64;

// Win32s and a 9x major of 5 are unknown. NT 3.51 counts as NT but is neither server nor x64.
// Version 5.2 is XP only for a workstation. Domain controllers are not flagged as server. Versions
// past the known ones map to the newest of their family (6.4 to 8.1, major 7 to 10). Server 2012
// keeps kOsWin8 with the server flag, and an architecture outside the three constants gives
// kArchUnknown.
const ClassifyCase kClassifyCases[] = {
    {"Win32s", {0, 3, 10, 0, 0, kI386}, kOsUnknown, kArchUnknown, false},
    {"9x with major 5", {k9x, 5, 0, 0, 0, kI386}, kOsUnknown, kArchUnknown, false},
    {"Windows 95", {k9x, 4, 0, 950, 0, kI386}, kOsWin95, kArchX86, false},
    {"Windows 98", {k9x, 4, 10, 2222, 0, kI386}, kOsWin98, kArchX86, false},
    {"Windows ME", {k9x, 4, 90, 3000, 0, kI386}, kOsWinMe, kArchX86, false},
    {"NT 3.51 server", {kNt, 3, 51, 1057, kSrv, kAmd64}, kOsWinNt, kArchX86, false},
    {"NT 4", {kNt, 4, 0, 1381, kWork, kI386}, kOsWinNt, kArchX86, false},
    {"NT 4 server", {kNt, 4, 0, 1381, kSrv, kI386}, kOsWinNt, kArchX86, true},
    {"Windows 2000", {kNt, 5, 0, 2195, kWork, kI386}, kOsWin2000, kArchX86, false},
    {"Windows 2000 server", {kNt, 5, 0, 2195, kSrv, kI386}, kOsWin2000, kArchX86, true},
    {"XP", {kNt, 5, 1, 2600, kWork, kI386}, kOsWinXp, kArchX86, false},
    {"XP x64", {kNt, 5, 2, 3790, kWork, kAmd64}, kOsWinXp, kArchX64, false},
    {"Server 2003", {kNt, 5, 2, 3790, kSrv, kI386}, kOsServer2003, kArchX86, true},
    {"Server 2003 ia64", {kNt, 5, 2, 3790, kSrv, kIa64}, kOsServer2003, kArchIa64, true},
    {"5.3 domain controller", {kNt, 5, 3, 4000, kDc, kI386}, kOsWinXp, kArchX86, false},
    {"Vista", {kNt, 6, 0, 6002, kWork, kI386}, kOsVista, kArchX86, false},
    {"Server 2008", {kNt, 6, 0, 6002, kSrv, kAmd64}, kOsServer2008, kArchX64, true},
    {"Vista domain controller", {kNt, 6, 0, 6002, kDc, kAmd64}, kOsVista, kArchX64, false},
    {"Windows 7", {kNt, 6, 1, 7601, kWork, kAmd64}, kOsWin7, kArchX64, false},
    {"Server 2008 R2", {kNt, 6, 1, 7601, kSrv, kAmd64}, kOsServer2008, kArchX64, true},
    {"Windows 8", {kNt, 6, 2, 9200, kWork, kI386}, kOsWin8, kArchX86, false},
    {"Server 2012", {kNt, 6, 2, 9200, kSrv, kAmd64}, kOsWin8, kArchX64, true},
    {"Windows 8.1", {kNt, 6, 3, 9600, kWork, kAmd64}, kOsWin81, kArchX64, false},
    {"6.4", {kNt, 6, 4, 9841, kWork, kAmd64}, kOsWin81, kArchX64, false},
    {"Windows 10", {kNt, 10, 0, 19045, kWork, kAmd64}, kOsWin10, kArchX64, false},
    {"major 7", {kNt, 7, 0, 1, kWork, kI386}, kOsWin10, kArchX86, false},
    {"Windows 10 on ARM", {kNt, 10, 0, 19045, kWork, 12}, kOsWin10, kArchUnknown, false},
};

TEST(OsClassify, EveryRowOfTheTypeTable) {
  for (const ClassifyCase& c : kClassifyCases) {
    SCOPED_TRACE(c.what);
    OsClass got = ClassifyOsVersion(c.facts);
    EXPECT_EQ(c.type, got.type);
    EXPECT_EQ(c.architecture, got.architecture);
    EXPECT_EQ(c.server, got.server);
  }
}

struct NameCase {
  int type;
  int architecture;
  bool server;
  const char* name;
};

// The 9x types ignore the architecture, so Windows 95 with x64 is still plain. From XP on, the
// architecture is appended, with an unknown one shown as 32-bits. For NT and 2000 the server flag
// appends Server. kOsUnknown and an out-of-range type such as 13 give the generic name.
const NameCase kNameCases[] = {
    {kOsWin95, kArchX64, false, "Windows 95"},
    {kOsWin98, kArchX86, false, "Windows 98"},
    {kOsWinMe, kArchX86, false, "Windows ME"},
    {kOsWinNt, kArchX86, false, "Windows NT"},
    {kOsWinNt, kArchX86, true, "Windows NT Server"},
    {kOsWin2000, kArchX86, false, "Windows 2000"},
    {kOsWin2000, kArchX86, true, "Windows 2000 Server"},
    {kOsWinXp, kArchX64, false, "Windows XP (x64)"},
    {kOsWinXp, kArchIa64, false, "Windows XP (ia64)"},
    {kOsWinXp, kArchX86, false, "Windows XP (32-bits)"},
    {kOsServer2003, kArchUnknown, true, "Windows Server 2003 (32-bits)"},
    {kOsVista, kArchX64, false, "Windows Vista (x64)"},
    {kOsServer2008, kArchIa64, true, "Windows Server 2008 (ia64)"},
    {kOsWin7, kArchX86, false, "Windows 7 (32-bits)"},
    {kOsWin8, kArchX64, false, "Windows 8 (x64)"},
    {kOsWin81, kArchX64, false, "Windows 8.1 (x64)"},
    {kOsWin10, kArchX64, false, "Windows 10 (x64)"},
    {kOsWin10, kArchX86, false, "Windows 10 (32-bits)"},
    {kOsUnknown, kArchUnknown, false, "This Windows version"},
    {13, kArchX64, false, "This Windows version"},
};

TEST(OsNames, BothWidthsFollowTheTable) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(c.name, OsNameForA(c.type, c.architecture, c.server));
    // Widened per character, which holds because every name is ASCII.
    std::wstring wide(c.name, c.name + strlen(c.name));
    EXPECT_STREQ(wide.c_str(), OsNameForW(c.type, c.architecture, c.server));
  }
}

TEST(OsRelease, Windows10ReleaseIds) {
  // The four listed builds map to their release ids; a build missing from the table, such as
  // 19045, gives 0.
  EXPECT_EQ(1507, Win10ReleaseIdForBuild(10240));
  EXPECT_EQ(1511, Win10ReleaseIdForBuild(10586));
  EXPECT_EQ(1607, Win10ReleaseIdForBuild(14393));
  EXPECT_EQ(1703, Win10ReleaseIdForBuild(15063));
  EXPECT_EQ(0, Win10ReleaseIdForBuild(19045));
}

TEST(OsDetect, FactsAgreeWithEachOther) {
  int type = GetOsType();
  EXPECT_NE(kOsUnknown, type);
  // The numeric order of the types is used as a version order: every type at or above kOsWinNt is
  // NT, and every type at or above kOsVista is Vista or later.
  EXPECT_EQ(type >= kOsWinNt, IsWindowsNt());
  EXPECT_EQ(type >= kOsVista, IsVistaOrLater());
  EXPECT_STREQ(OsNameForA(type, GetOsArchitecture(), IsServer()), GetOsNameA());
  DWORD major, minor, build;
  GetNtVersionNumbers(&major, &minor, &build);
  EXPECT_NE(0u, major);
  EXPECT_LE(build, 0xFFFFu);
  char letter = GetSystemDriveLetter();
  EXPECT_TRUE(letter >= 'A' && letter <= 'Z') << letter;
}

TEST(OsFolders, SpecialFoldersAndShellNames) {
  const char* windows = GetWindowsFolderA();
  ASSERT_NE(nullptr, windows);
  // The Windows folder is expected at the root of the system drive: its letter, then a colon and a
  // backslash.
  EXPECT_EQ(GetSystemDriveLetter(), windows[0]);
  EXPECT_EQ(std::string(":\\"), std::string(windows + 1, 2));
  std::string windows_a = windows;
  const wchar_t* windows_w = GetWindowsFolderW();
  ASSERT_NE(nullptr, windows_w);
  EXPECT_EQ(std::wstring(windows_a.begin(), windows_a.end()), windows_w);
  const wchar_t* app_data = GetSpecialFolderW(CSIDL_COMMON_APPDATA);
  ASSERT_NE(nullptr, app_data);
  EXPECT_NE(0u, wcslen(app_data));
  ASSERT_NE(nullptr, GetDesktopFolderA());
  ASSERT_NE(nullptr, GetCommonDesktopFolderA());
  SHFILEINFOW info;
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_TRUE(GetShellDisplayNameW(self, &info));
  EXPECT_NE(0, info.szDisplayName[0]);
  EXPECT_FALSE(GetShellDisplayNameW(nullptr, &info));
  EXPECT_EQ(nullptr, GetPathFromIdListA(nullptr));
  LPITEMIDLIST list = nullptr;
  // The shell's id list for the Windows folder is converted both ways and compared
  // case-insensitively with the plain folder path. The list is freed with CoTaskMemFree, while the
  // two results are heap strings freed with free.
  ASSERT_EQ(S_OK, SHGetSpecialFolderLocation(nullptr, CSIDL_WINDOWS, &list));
  char* path = GetPathFromIdListA(list);
  wchar_t* wide = ShellPathOfIdListW(list);
  CoTaskMemFree(list);
  ASSERT_NE(nullptr, path);
  EXPECT_STRCASEEQ(windows_a.c_str(), path);
  free(path);
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(0, _wcsicmp(std::wstring(windows_a.begin(), windows_a.end()).c_str(), wide));
  free(wide);
  EXPECT_EQ(nullptr, ShellPathOfIdListW(nullptr));
}

struct AbbreviationCase {
  const char* abbreviation;
  const char* code;
};

// Abbreviations match regardless of case, and several regional ones collapse into one code.
// Anything unknown, empty or shorter than three letters gives ENG.
const AbbreviationCase kAbbreviationCases[] = {
    {"DEU", "DEU"}, {"DES", "DEU"}, {"dea", "DEU"}, {"ZHH", "CHT"}, {"ZHM", "CHT"},
    {"ZHI", "CHS"}, {"CHT", "CHT"}, {"chs", "CHS"}, {"ENU", "ENG"}, {"ENG", "ENG"},
    {"ARE", "ARA"}, {"FRB", "FRA"}, {"ESM", "ESN"}, {"HRB", "HRV"}, {"ITS", "ITA"},
    {"NLB", "NLD"}, {"PTB", "PTG"}, {"SRL", "SRB"}, {"SVF", "SVE"}, {"JPN", "JPN"},
    {"", "ENG"},    {"XYZ", "ENG"}, {"D", "ENG"},
};

TEST(OsLocale, AbbreviationsToCodes) {
  for (const AbbreviationCase& c : kAbbreviationCases) {
    SCOPED_TRACE(c.abbreviation);
    EXPECT_STREQ(c.code, AbbreviationToLanguageCode(c.abbreviation));
  }
}

TEST(OsLocale, LocaleIdsToCodesThroughTheSystem) {
  EXPECT_STREQ("ENG", LcidToLanguageCode(1033));
  EXPECT_STREQ("DEU", LcidToLanguageCode(1031));
  EXPECT_STREQ("DEU", LcidToLanguageCode(2055));  // Swiss German
  EXPECT_STREQ("CHT", LcidToLanguageCode(1028));
  EXPECT_STREQ("CHT", LcidToLanguageCode(3076));  // Hong Kong
  EXPECT_STREQ("CHS", LcidToLanguageCode(2052));
  EXPECT_STREQ("CHS", LcidToLanguageCode(4100));  // Singapore
  EXPECT_STREQ("JPN", LcidToLanguageCode(1041));
}

TEST(OsLocale, CodesToLocaleIdsAndCharsets) {
  EXPECT_EQ(1033, LanguageCodeToLcid("ENG"));
  EXPECT_EQ(1028, LanguageCodeToLcid("cht"));
  EXPECT_EQ(3098, LanguageCodeToLcid("SRB"));
  EXPECT_EQ(1066, LanguageCodeToLcid("VIT"));
  // Unknown, empty and null codes all give 2057, not 1033. Languages without a charset entry, such
  // as DEU, get 1.
  EXPECT_EQ(2057, LanguageCodeToLcid("XYZ"));
  EXPECT_EQ(2057, LanguageCodeToLcid(""));
  EXPECT_EQ(2057, LanguageCodeToLcid(nullptr));
  EXPECT_EQ(136, LanguageCharset("CHT"));
  EXPECT_EQ(134, LanguageCharset("CHS"));
  EXPECT_EQ(128, LanguageCharset("JPN"));
  EXPECT_EQ(238, LanguageCharset("SRB"));
  EXPECT_EQ(186, LcidToCharset(1062));
  EXPECT_EQ(1, LanguageCharset("DEU"));
  EXPECT_EQ(1, LanguageCharset("XYZ"));
}

TEST(OsLocale, SystemLanguageCodeIsStable) {
  std::string first = GetSystemLanguageCode();
  EXPECT_EQ(3u, first.size());
  // The stored system code must not change after an unrelated conversion.
  LcidToLanguageCode(1041);
  EXPECT_EQ(first, GetSystemLanguageCode());
  EXPECT_STREQ(LcidToLanguageCode(GetSystemLcid()), GetSystemLanguageCode());
}

}  // namespace
