// The data folder under the common application data and the settings file with the language.
#include "bayrunner/ui/bayui.h"

#include "framework/streams.h"
#include "lib/os/accessutil.h"
#include "lib/os/fileutil.h"
#include "lib/os/langtable.h"
#include "lib/os/osinfo.h"

namespace {

// Returns the common application data folder on NT-family Windows and the per-user one otherwise;
// a null lookup gives an empty string, so the data and settings paths built on it then start with
// a bare backslash.
std::string SpecialFolder() {
  const char* f = GetSpecialFolderA(IsWindowsNt() ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA);
  return f ? f : "";
}

}  // namespace

std::string GetDataFolder() { return SpecialFolder() + "\\ZERK\\ZerkBayrunner6"; }

std::string GetSettingsFilePath() { return GetDataFolder() + "\\ZerkBayrunner6_S6.ini"; }

// Does nothing when the special folder is unknown. Otherwise it creates the data folder and, on
// NT-family systems only, grants users full access, first to the parent folder and then to the
// data folder itself.
void PrepareDataFolder() {
  const std::string special = SpecialFolder();
  if (special.empty()) return;
  EnsureFolderA(GetDataFolder().c_str());
  if (!IsWindowsNt()) return;
  GrantUsersFullAccess((special + "\\ZERK\\").c_str());
  GrantUsersFullAccess((special + "\\ZERK\\ZerkBayrunner6\\").c_str());
}

std::string ReadLanguageSetting() {
  const std::string path = GetSettingsFilePath();
  // A missing settings file gives an empty code, which OnCreate takes as keeping the default
  // language.
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return "";
  char value[16] = {};
  // The buffer holds at most 15 characters plus the terminator, and the default is empty.
  GetPrivateProfileStringA("Display", "Lang", "", value, sizeof value, path.c_str());
  return value;
}

bool SaveLanguageSetting() {
  const char* code = GetCurrentLangCode();
  if (!GetCurrentLangTable() || !code) return false;
  // When the stored code already matches, nothing is written and the file's access is left as it
  // is.
  if (ReadLanguageSetting() == code) return true;
  const std::string path = GetSettingsFilePath();
  try {
    fw::TIniFile ini(fw::Widen(path.c_str()));
    ini.WriteString(L"Display", L"Lang", fw::Widen(code));
  } catch (const fw::Exception&) {
    return false;
  }
  // Access is granted only after the write, once the file is known to exist.
  GrantUsersFullAccess(path.c_str());
  return true;
}
