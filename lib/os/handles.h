// Small owners of kernel objects: each closes its object once, in its destructor, so that no
// early return leaks a handle. Non-copyable, movable, with Close, Attach and Detach.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "lib/os/osentries.h"

namespace zerk {

// Traits give the invalid value and the close call of one handle kind.
template <typename Traits>
class UniqueObject {
 public:
  using Type = typename Traits::Type;

  UniqueObject() = default;
  explicit UniqueObject(Type value) : value_(value) {}
  ~UniqueObject() { Close(); }
  UniqueObject(const UniqueObject&) = delete;
  UniqueObject& operator=(const UniqueObject&) = delete;
  UniqueObject(UniqueObject&& other) noexcept : value_(other.Detach()) {}
  UniqueObject& operator=(UniqueObject&& other) noexcept {
    if (this != &other)
      Attach(other.Detach());
    return *this;
  }

  bool IsValid() const { return value_ != Traits::Invalid(); }
  explicit operator bool() const { return IsValid(); }
  Type Get() const { return value_; }
  // For calls that return the object through an out parameter.
  Type* Receive() {
    Close();
    return &value_;
  }
  void Attach(Type value) {
    Close();
    value_ = value;
  }
  Type Detach() {
    Type value = value_;
    value_ = Traits::Invalid();
    return value;
  }
  void Close() {
    if (IsValid())
      Traits::Free(value_);
    value_ = Traits::Invalid();
  }

 private:
  Type value_ = Traits::Invalid();
};

struct FileHandleTraits {  // CreateFile: INVALID_HANDLE_VALUE on failure
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  // Through the device seam: a device handle may belong to the device emulator.
  static void Free(Type h) { OsCloseHandle(h); }
};
struct PlainFileTraits {  // files, pipes and snapshots made without the device seam: INVALID_HANDLE_VALUE
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  // Straight to the system: closing one must not load the device emulator.
  static void Free(Type h) { ::CloseHandle(h); }
};
struct KernelHandleTraits {  // events, processes, tokens: null on failure
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Free(Type h) { ::FindClose(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { ::RegCloseKey(h); }
};
struct LibraryTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { ::FreeLibrary(h); }
};
struct DeviceInfoSetTraits {  // SetupDiGetClassDevs: INVALID_HANDLE_VALUE on failure
  using Type = HDEVINFO;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  // Through the device seam, like the call that made it.
  static void Free(Type h) { OsSetupDiDestroyDeviceInfoList(h); }
};
struct LocalMemTraits {  // buffers that the system allocates with LocalAlloc for us
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static void Free(Type h) { ::LocalFree(h); }
};

using FileHandle = UniqueObject<FileHandleTraits>;
using PlainFile = UniqueObject<PlainFileTraits>;
using KernelHandle = UniqueObject<KernelHandleTraits>;
using FindHandle = UniqueObject<FindHandleTraits>;
using RegKey = UniqueObject<RegKeyTraits>;
using Library = UniqueObject<LibraryTraits>;
using DeviceInfoSet = UniqueObject<DeviceInfoSetTraits>;
using LocalMem = UniqueObject<LocalMemTraits>;

}  // namespace zerk
