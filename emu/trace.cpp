// The trace file: one line per command, appended and flushed at once so a test (or another process
// on the same bench) reads what was sent so far.
#include "emu/emulator.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace emu {

namespace {

// Several processes on one bench (a program and the snapshot server it starts) write the same
// trace. Wine appends by writing at the size it last saw, so two writers can overwrite each
// other's line: a mutex named after the trace path keeps the appends apart.
HANDLE TraceMutex(const std::wstring& path) {
  static std::wstring mutexPath;
  static HANDLE mutex = nullptr;
  if (mutex && mutexPath == path) return mutex;
  if (mutex) CloseHandle(mutex);
  uint32_t hash = 2166136261u;
  for (wchar_t c : path) hash = (hash ^ static_cast<uint32_t>(towlower(c))) * 16777619u;
  wchar_t name[64];
  swprintf(name, 64, L"Local\\zerk-emu-trace-%08x", hash);
  mutex = CreateMutexW(nullptr, FALSE, name);
  mutexPath = path;
  return mutex;
}

}  // namespace

void Trace(const char* format, ...) {
  State& state = Machine();
  if (state.tracePath.empty()) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > static_cast<int>(sizeof line) - 3) n = sizeof line - 3;
  line[n++] = '\r';
  line[n++] = '\n';
  Locked lock;
  HANDLE mutex = TraceMutex(state.tracePath);
  if (mutex) WaitForSingleObject(mutex, INFINITE);  // an abandoned mutex is ours as well
  HANDLE f = CreateFileW(state.tracePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteFile(f, line, n, &written, nullptr);
    CloseHandle(f);
  }
  if (mutex) ReleaseMutex(mutex);
}

void WriteModel(const Disk& disk) {
  State& state = Machine();
  if (state.modelPath.empty() || (disk.seekMs == 0 && disk.transferRate == 0)) return;
  char line[256];
  const int n = snprintf(line, sizeof line, "disk %s transfers=%llu seeks=%llu seconds=%.3f\r\n", disk.name.c_str(),
                         static_cast<unsigned long long>(disk.modelTransfers),
                         static_cast<unsigned long long>(disk.modelSeeks), disk.modelSeconds);
  if (n <= 0 || n >= static_cast<int>(sizeof line)) return;
  HANDLE mutex = TraceMutex(state.modelPath);
  if (mutex) WaitForSingleObject(mutex, INFINITE);
  HANDLE f = CreateFileW(state.modelPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteFile(f, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(f);
  }
  if (mutex) ReleaseMutex(mutex);
}

std::string DeviceName(const OpenDevice& device) {
  if (device.disk) return "disk " + device.disk->name;
  if (device.volume) return "volume " + device.volume->name;
  if (device.usb) return "usb " + device.usb->name + (device.usbRootHub ? " root-hub" : "");
  if (device.diskDriver) return "disk-driver";
  if (device.ramCache) return "ram-cache";
  if (device.openDriver) return "open-driver";
  return "?";
}

}  // namespace emu
