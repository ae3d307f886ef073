/*
 * Answers the device-open driver's one request. The input is read as UTF-16 text that ends in its
 * only zero unit and must begin with the DosDevices prefix followed by an all-uppercase name. That
 * name is resolved as `\\.\NAME` under the lock, and the result replaces the state of the calling
 * handle, which must itself be an open of this driver. Any other code gets ERROR_INVALID_FUNCTION.
 * IsOpenDriverName compares the text after `\\.\` with SameText.
 */
#include "emu/opendriver.h"

namespace emu {

namespace {
constexpr DWORD kOpenRequest = 0x222040;
const char kPrefix[] = "\\DosDevices\\";
}  // namespace

bool IsOpenDriverName(const std::string& rest) { return SameText(rest, "ZOREDEDI"); }

DWORD OpenDriverIoctl(IoctlCall& call) {
  if (call.code != kOpenRequest) {
    Trace("open-driver code=0x%lX refused", call.code);
    return ERROR_INVALID_FUNCTION;
  }
  // The text must fill the input exactly: UTF-16 units, the last one the only 0.
  std::wstring text;
  // A valid input has at least one character plus the terminator, an even size, and no output
  // buffer. For example, the prefix plus "E" is 13 units plus 0, which is 28 bytes.
  bool exact = call.inSize >= 4 && call.inSize % 2 == 0 && !call.out && !call.outSize;
  for (DWORD i = 0; exact && i < call.inSize; i += 2) {
    wchar_t unit = wchar_t(Get16(call.in + i));
    if (i + 2 == call.inSize) exact = unit == 0;
    else if (unit == 0) exact = false;
    else text += unit;
  }
  std::string narrow = Narrow(text);
  DWORD error = 0;
  OpenDevice target;
  // `sizeof kPrefix - 1` is the 12 prefix characters without their terminating zero.
  if (!exact || narrow.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    std::string name = narrow.substr(sizeof kPrefix - 1);
    Locked lock;
    // A name that is not already uppercase, such as "e", fails with ERROR_FILE_NOT_FOUND rather
    // than being converted.
    if (name != Upper(name) || !ResolveDevicePath("\\\\.\\" + name, target)) {
      error = ERROR_FILE_NOT_FOUND;
    } else {
      auto it = Machine().handles.find(call.handle);
      // Only a handle opened on this driver may be turned into a device handle.
      if (it == Machine().handles.end() || !it->second.openDriver) {
        error = ERROR_INVALID_HANDLE;
      } else {
        target.write = true;
        target.viaOpenDriver = true;
        // Replacing the entry makes later calls on this same handle act on the target device, with
        // writing allowed whatever rights the plain open would give.
        it->second = target;
      }
    }
  }
  Trace("open-driver %s -> %lu", exact ? narrow.c_str() : "(malformed)", error);
  return error;
}

}  // namespace emu
