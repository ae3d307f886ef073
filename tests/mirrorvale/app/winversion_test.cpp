// The Windows check under Wine's per-program version setting.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The probe name follows the pointer width of this test, so a 64-bit test runs the x64 probe.
std::string ProbeName() { return std::string("winversion-") + (sizeof(void*) == 8 ? "x64" : "x86") + ".exe"; }

// Runs the probe with Wine told to be `version` for it; its exit code.
DWORD RunAs(const char* version) {
  // Wine reads a per-program "Version" value under AppDefaults keyed by the executable's file
  // name. Setting it here changes only what the probe sees.
  std::string key = "Software\\Wine\\AppDefaults\\" + ProbeName();
  HKEY h;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr))
    return 0xFFFF;
  RegSetValueExA(h, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), static_cast<DWORD>(strlen(version) + 1));
  RegCloseKey(h);
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string probe = exe;
  // The probe is looked for in the folder of this test executable.
  probe = probe.substr(0, probe.find_last_of('\\') + 1) + ProbeName();
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string command = "\"" + probe + "\"";
  // CreateProcessA may write into its command-line buffer, so a writable copy is passed.
  if (!CreateProcessA(probe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return 0xFFFE;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0xFFFD;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// Each code is the probe's bit mask. "win2k" gives 2: its version numbers pass, but its kind is
// refused.
TEST(WindowsVersionSetting, AcceptedAndRefusedSystems) {
  const struct {
    const char* version;
    DWORD code;  // 1 supported, 2 accepted version
  } cases[] = {
      {"win2k", 2},  // Windows 2000 is refused by its name
      {sizeof(void*) == 8 ? "winxp64" : "winxp", 3},
      {"win7", 3},
      {"win81", 3},
      {"win10", 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RunAs(c.version), c.code) << c.version;
  // Deleting the key afterwards keeps the last Version setting from lingering for later runs of
  // the probe.
  RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\Wine\\AppDefaults\\" + ProbeName()).c_str());
}

}  // namespace
