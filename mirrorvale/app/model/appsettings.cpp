/*
 * Reads and writes the program's settings as 8-bit ini texts through the Windows profile API,
 * builds the data-folder paths from the common application-data folder or a test root, and checks
 * the running Windows. Every setting accessor goes through SettingsIniPath, so a root set with
 * SetDataFolderRootForTest moves every read and write at once. Writes skip unchanged values and
 * grant the users group access after each real write, and IsSupportedWindows also records whether
 * Windows PE runs.
 */
#include "mirrorvale/app/model/appsettings.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>

#include "lib/os/accessutil.h"
#include "lib/os/fileutil.h"
#include "lib/os/osinfo.h"

// Set only by IsSupportedWindows; false until that has run.
bool WinPEMode = false;

namespace {

const char kProgramName[] = "Mirrorvale2";
const char kSection[] = "HWD2";
std::string g_rootForTest;

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string ReadIniText(const std::string& file, const char* section, const char* key, const char* def) {
  // The file is checked first, so a missing file never reaches the profile API; a value longer
  // than the 1023 characters of the buffer comes back cut short.
  if (!key || !*key || !FileExists(file))
    return def ? def : "";
  char value[1024];
  GetPrivateProfileStringA(section, key, def ? def : "", value, sizeof value, file.c_str());
  return value;
}

bool ReadIniBool(const std::string& file, const char* section, const char* key, bool def) {
  // The default goes in as text, so a missing key reads back as "TRUE" or "FALSE" and takes the
  // same comparison as a stored value.
  std::string text = ReadIniText(file, section, key, def ? "TRUE" : "FALSE");
  for (char& c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text == "TRUE";
}

bool WriteIniText(const std::string& file, const char* section, const char* key, const char* value) {
  if (!key || !*key || !value)
    return false;
  // An unchanged value leaves the file alone: no write, no new time stamp.
  if (FileExists(file)) {
    char current[1024];
    GetPrivateProfileStringA(section, key, "", current, sizeof current, file.c_str());
    // The comparison is case-sensitive, so "true" stored where "TRUE" is written is rewritten; a
    // missing key reads as empty, so writing an empty value for it is skipped as unchanged.
    if (strcmp(current, value) == 0)
      return true;
  }
  if (!WritePrivateProfileStringA(section, key, value, file.c_str()))
    return false;
  // Flushes Windows' ini cache so the next reader sees the file.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
  // Runs after each real write, never after a skipped one.
  GrantUsersFullAccess(file.c_str());
  return true;
}

bool WriteIniBool(const std::string& file, const char* section, const char* key, bool value) {
  return WriteIniText(file, section, key, value ? "TRUE" : "FALSE");
}

void SetDataFolderRootForTest(const std::string& root) { g_rootForTest = root; }

std::string CommonDataFolder() {
  if (!g_rootForTest.empty())
    return g_rootForTest;
  const char* common = GetSpecialFolderA(CSIDL_COMMON_APPDATA);
  return common ? common : "";
}

std::string VendorDataFolder() { return CommonDataFolder() + "\\ZERK"; }

std::string ProgramDataFolder(const char* name) { return VendorDataFolder() + "\\" + name; }

std::string SettingsIniPath() { return ProgramDataFolder(kProgramName) + "\\" + kProgramName + ".ini"; }

void CreateDataFolders() {
  // The program folder and any missing parent are made first, then the vendor and program levels
  // each get the users group's access.
  EnsureFolderA(ProgramDataFolder(kProgramName).c_str());
  GrantUsersFullAccess((VendorDataFolder() + "\\").c_str());
  GrantUsersFullAccess((ProgramDataFolder(kProgramName) + "\\").c_str());
}

std::string ReadLanguageSetting() { return ReadIniText(SettingsIniPath(), "Display", "Lang", ""); }
bool SaveLanguageSetting(const char* code) {
  if (!code || !*code)
    return false;
  return WriteIniText(SettingsIniPath(), "Display", "Lang", code);
}
std::string ReadSourceModelSetting() { return ReadIniText(SettingsIniPath(), kSection, "Source", ""); }
bool SaveSourceModelSetting(const std::string& driverKey) {
  return WriteIniText(SettingsIniPath(), kSection, "Source", driverKey.c_str());
}
bool ReadCopyMachineSetting() { return ReadIniBool(SettingsIniPath(), kSection, "CopyMechine", false); }
bool SaveCopyMachineSetting(bool on) { return WriteIniBool(SettingsIniPath(), kSection, "CopyMechine", on); }
// Fast mode is on unless the ini says otherwise, while copy-machine mode is off by default.
bool ReadFastModeSetting() { return ReadIniBool(SettingsIniPath(), kSection, "Fast", true); }
bool SaveFastModeSetting(bool on) { return WriteIniBool(SettingsIniPath(), kSection, "Fast", on); }

bool IsSupportedWindowsKind(int osType, int architecture) {
  if (architecture != kArchX86 && architecture != kArchX64)
    return false;
  return osType >= kOsWinXp && osType <= kOsWin10;
}

bool IsAcceptedVersionNumbers(unsigned long major, unsigned long minor) {
  // For example 6.3 passes the first test and 10.0 the second, while 10.1 and 11.0 fail both.
  return major < 10 || (major == 10 && minor == 0);
}

bool IsSupportedWindows() {
  WinPEMode = IsWinPE();
  return IsSupportedWindowsKind(GetOsType(), GetOsArchitecture());
}

bool IsAcceptedWindowsVersion() {
  // The numbers start at zero, so when GetNtVersionNumbers fills nothing the check sees 0.0.
  DWORD major = 0, minor = 0, build = 0;
  GetNtVersionNumbers(&major, &minor, &build);
  return IsAcceptedVersionNumbers(major, minor);
}
