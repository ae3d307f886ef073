/*
 * Runs the osprobe program under a chosen Wine version and returns its name=value lines as a map.
 * RunProbe copies the probe into the temp folder under a unique name and sets Version for that
 * name under Wine's AppDefaults key. It then starts the copy with --out naming a file, waits up to
 * two minutes, and reads and deletes the file. Last it removes the key and the copy, then parses
 * the lines. Failures are reported through gtest and leave an empty or partial map.
 */
#include "probe.h"

#include "lib/os/handles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  // Keeps the trailing backslash of the test program's folder, so osprobe.exe is looked for beside
  // it.
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"osprobe.exe";
}

// Every run gets its own copy of the probe, so that tests running side by side never see each
// other's AppDefaults key.
std::string ProbeCopyName() {
  // The interlocked counter keeps names apart even when several threads of one process call this.
  static LONG counter = 0;
  return "osprobe-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&counter)) + ".exe";
}

void SetProbeVersion(const std::string& exe, const std::string& version) {
  std::string key_path = "Software\\Wine\\AppDefaults\\" + exe;
  // An empty version means removing the key of that copy.
  if (version.empty()) {
    RegDeleteKeyA(HKEY_CURRENT_USER, key_path.c_str());
    return;
  }
  zerk::RegKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                           nullptr, key.Receive(), nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), "Version", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(version.c_str()),
                                          static_cast<DWORD>(version.size() + 1)));
}

}  // namespace

std::map<std::string, std::string> RunProbe(const std::string& version) {
  std::map<std::string, std::string> result;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::string exe = ProbeCopyName();
  std::wstring copy = temp + std::wstring(exe.begin(), exe.end());
  if (!CopyFileW(ProbePath().c_str(), copy.c_str(), FALSE)) {
    ADD_FAILURE() << "CopyFile " << GetLastError();
    return result;
  }
  SetProbeVersion(exe, version);
  // The probe writes its lines into a file named on its command line: no handle of ours is
  // inherited, so nothing that the child's start-up wakes can hold us up.
  std::wstring output_path = copy + L".out";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + copy + L"\" --out=" + output_path;
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ADD_FAILURE() << "CreateProcess " << GetLastError();
    return result;
  }
  zerk::KernelHandle process_handle(process.hProcess), thread_handle(process.hThread);
  // 120000 ms is the two-minute limit; a probe still running then is killed, and whatever it wrote
  // is still read.
  if (WaitForSingleObject(process_handle.Get(), 120000) != WAIT_OBJECT_0) {
    TerminateProcess(process_handle.Get(), 1);
    ADD_FAILURE() << "the probe did not end under " << version;
  }
  std::string output;
  {
    zerk::FileHandle in(CreateFileW(output_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    char buffer[4096];
    DWORD got;
    while (in && ReadFile(in.Get(), buffer, sizeof(buffer), &got, nullptr) && got)
      output.append(buffer, got);
  }
  DeleteFileW(output_path.c_str());
  SetProbeVersion(exe, "");
  DeleteFileW(copy.c_str());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Strips a CR in case a line carries a CR LF ending.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos)
      result[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return result;
}
