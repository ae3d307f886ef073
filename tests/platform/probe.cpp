/*
 * Runs the osprobe program as a child process under a chosen Windows version and extra environment
 * variables, and returns its "name=value" output lines as a map. Each run copies the probe into
 * the temp directory under a unique name, then writes a per-executable AppDefaults "Version" value
 * for that name. It starts the copy with stdout and stderr on a pipe and reads until the pipe
 * closes. Afterwards it removes the key and the copy. A failed copy, pipe or process start adds a
 * gtest failure and returns an empty map.
 */
#include "probe.h"

#include "lib/handles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

std::wstring ProbePath() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, n);
  // This keeps the test executable's directory up to its last backslash. Without a backslash,
  // find_last_of gives npos, npos + 1 is 0, and only the bare name is returned.
  return self.substr(0, self.find_last_of(L'\\') + 1) + L"osprobe.exe";
}

// Every run gets its own copy of the probe, so that tests running side by side never see each
// other's AppDefaults key.
std::string ProbeCopyName() {
  // InterlockedIncrement gives each thread its own number, and the process id separates concurrent
  // test processes.
  static LONG counter = 0;
  return "osprobe-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(InterlockedIncrement(&counter)) + ".exe";
}

void SetProbeVersion(const std::string& exe, const std::string& version) {
  std::string key_path = "Software\\Wine\\AppDefaults\\" + exe;
  if (version.empty()) {
    // An empty version removes the key, so the copy runs with the default version.
    RegDeleteKeyA(HKEY_CURRENT_USER, key_path.c_str());
    return;
  }
  zerk::RegKey key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                           nullptr, key.Receive(), nullptr));
  // The size counts the terminating NUL, which a REG_SZ value includes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key.Get(), "Version", 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(version.c_str()),
                                          static_cast<DWORD>(version.size() + 1)));
}

// The parent's environment with the extra lines in front of it.
std::vector<wchar_t> ChildEnvironment(const std::string& extra) {
  std::vector<wchar_t> block;
  std::istringstream lines(extra);
  std::string line;
  while (std::getline(lines, line)) {
    // Each char is widened on its own, so the extra lines must be ASCII. Every line becomes one
    // NUL-terminated entry.
    block.insert(block.end(), line.begin(), line.end());
    block.push_back(0);
  }
  wchar_t* parent = GetEnvironmentStringsW();
  for (const wchar_t* p = parent; *p; p += wcslen(p) + 1)
    block.insert(block.end(), p, p + wcslen(p) + 1);
  FreeEnvironmentStringsW(parent);
  // The final NUL closes the block, which is a run of NUL-terminated strings.
  block.push_back(0);
  return block;
}

}  // namespace

std::map<std::string, std::string> RunProbe(const std::string& version,
                                            const std::string& environment) {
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
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  zerk::KernelHandle read_end, write_end;
  if (!CreatePipe(read_end.Receive(), write_end.Receive(), &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe " << GetLastError();
    return result;
  }
  // Only the write end may be inherited. If the child also held the read end, it would not matter,
  // but the parent's reads need the child to own just the write end.
  SetHandleInformation(read_end.Get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.Get();
  startup.hStdError = write_end.Get();
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::wstring command = L"\"" + copy + L"\"";
  std::vector<wchar_t> env = ChildEnvironment(environment);
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      env.data(), nullptr, &startup, &process)) {
    ADD_FAILURE() << "CreateProcess " << GetLastError();
    return result;
  }
  zerk::KernelHandle process_handle(process.hProcess), thread_handle(process.hThread);
  // Once the parent's copy of the write end is closed, ReadFile returns false or 0 bytes when the
  // child exits, which ends the loop below.
  write_end.Close();
  std::string output;
  char buffer[4096];
  DWORD got;
  while (ReadFile(read_end.Get(), buffer, sizeof(buffer), &got, nullptr) && got)
    output.append(buffer, got);
  WaitForSingleObject(process_handle.Get(), 30000);
  SetProbeVersion(exe, "");
  DeleteFileW(copy.c_str());
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The child's stdout is in text mode, so its lines may end in CRLF.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t eq = line.find('=');
    // Lines without '=' are skipped. A probe line such as "expected type=2" is stored under the
    // key "expected type".
    if (eq != std::string::npos)
      result[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return result;
}
