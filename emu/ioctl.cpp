// DeviceIoControl: the handler table and the trace line of every call.
#include "emu/calls.h"
#include "emu/ioctl.h"
#include "emu/usb.h"
#include "emu/opendriver.h"
#include "emu/ramcache.h"
#include "emu/w98driver.h"

namespace emu {

namespace {
// The table is a function-local static, so it exists before the first RegisterIoctl call whatever
// order the program's statics are built in; the Register*Ioctls calls fill it once the bench has
// loaded.
std::map<DWORD, IoctlHandler>& Handlers() {
  static std::map<DWORD, IoctlHandler> handlers;
  return handlers;
}
}  // namespace

// Registering a code a second time replaces its earlier handler.
void RegisterIoctl(DWORD code, IoctlHandler handler) { Handlers()[code] = handler; }

Disk* DiskOf(const OpenDevice& device) {
  if (device.disk) return device.disk;
  // A volume without extents has no disk, and the dispatcher answers ERROR_DEVICE_NOT_CONNECTED
  // for it.
  if (device.volume && !device.volume->extents.empty()) return device.volume->extents[0].disk;
  return nullptr;
}

BOOL WINAPI EmuDeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                               LPDWORD returned, LPOVERLAPPED overlapped) {
  IoctlCall call;
  // Handles the emulator did not open go to the real DeviceIoControl untouched.
  if (!FindOpenDevice(h, call.device)) return ::DeviceIoControl(h, code, in, inSize, out, outSize, returned, overlapped);
  call.handle = h;
  call.code = code;
  call.in = static_cast<const BYTE*>(in);
  // A null buffer counts as size 0, so handlers need only check sizes.
  call.inSize = in ? inSize : 0;
  call.out = static_cast<BYTE*>(out);
  call.outSize = out ? outSize : 0;
  DWORD error;
  Disk* disk = DiskOf(call.device);
  auto it = Handlers().find(code);
  // USB, 9x-driver, RAM-cache and open-driver handles bypass both the table and the presence
  // checks; only disk and volume handles reach a registered handler.
  if (call.device.usb) error = UsbIoctl(call);
  else if (call.device.diskDriver) error = DiskDriverIoctl(call);
  else if (call.device.ramCache) error = RamCacheIoctl(call);
  else if (call.device.openDriver) error = OpenDriverIoctl(call);
  else if (it == Handlers().end()) error = ERROR_INVALID_FUNCTION;
  else if (!disk || !disk->present || (call.device.volume && !call.device.volume->Present())) error = ERROR_DEVICE_NOT_CONNECTED;
  else error = it->second(call);
  // ERROR_MORE_DATA keeps the partial count the handler filled in.
  if (error && error != ERROR_MORE_DATA) call.returned = 0;
  Trace("ioctl %s code=0x%lX in=%lu out=%lu -> %lu returned=%lu", DeviceName(call.device).c_str(), code, inSize,
        outSize, error, call.returned);
  if (returned) *returned = call.returned;
  if (overlapped) overlapped->InternalHigh = call.returned;
  SetLastError(error);
  return error == 0;
}

}  // namespace emu
