// The trace file: one line per command, appended and flushed at once so a test (or another process
// on the same bench) reads what was sent so far.
#include "emu/emulator.h"

#include <cstdarg>
#include <cstdio>

namespace emu {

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
  HANDLE f = CreateFileW(state.tracePath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, line, n, &written, nullptr);
  CloseHandle(f);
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
