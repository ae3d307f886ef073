// SCSI pass-through on NT. One buffer serves every transport of the process; a command that finds it
// in use fails at once, and the lock is held until the answer is copied out, so two threads never mix
// their bytes.
#include "lib/devices/ntscsi.h"
#include "lib/devices/w98scsi.h"

#include <ntddscsi.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/base/programprofile.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/passthrough.h"
#include "lib/storage/storageioctl.h"

namespace {

const uint32_t kHeaderRoom = kScsiPassThroughMaxHeader;  // whatever the layout

struct SharedBuffer {
  CRITICAL_SECTION lock;
  uint8_t* bytes = nullptr;
  uint32_t capacity = 0;
  SharedBuffer() { InitializeCriticalSection(&lock); }
};

SharedBuffer& Shared() {
  static SharedBuffer buffer;
  return buffer;
}

}  // namespace

clNtScsi::~clNtScsi() {
  if (Handle != INVALID_HANDLE_VALUE)
    OsCloseHandle(Handle);
}

bool clNtScsi::Execute(const uint8_t* cdb, uint8_t cdbLength, bool dataIn, const void* out, void* in, uint32_t* length) {
  if (Handle == INVALID_HANDLE_VALUE || !cdb || cdbLength > 16)
    return false;
  SharedBuffer& b = Shared();
  if (!TryEnterCriticalSection(&b.lock))
    return false;
  bool ok = false;
  uint32_t asked = length ? *length : 0;
  if (b.capacity < asked || !b.bytes) {
    free(b.bytes);
    b.capacity = asked < 1024 ? 1024 : asked;
    b.bytes = static_cast<uint8_t*>(calloc(1, kHeaderRoom + b.capacity));
    if (!b.bytes)
      b.capacity = 0;
  }
  if (b.bytes) {
    const PassThroughLayout layout = Wide64Layout ? PassThroughLayout::Bits64 : PassThroughLayout::Bits32;
    const uint32_t header = ScsiPassThroughDataOffset(layout);
    uint8_t* p = b.bytes;
    FillScsiPassThrough(p, layout, PathId, TargetId, Lun, cdb, cdbLength, dataIn, asked);
    if (!dataIn && asked && out)
      memcpy(p + header, out, asked);
    DWORD returned = 0;
    if (PassThrough(p, header + asked, &returned) && ScsiPassThroughStatus(p) == 0) {
      uint32_t moved = ScsiPassThroughTransferred(p);
      if (moved > asked)
        moved = asked;
      if (length)
        *length = moved;
      if (in)
        memcpy(in, p + header, moved);
      ok = true;
    }
  }
  LeaveCriticalSection(&b.lock);
  return ok;
}

bool clNtScsi::PassThrough(uint8_t* buffer, DWORD size, DWORD* returned) {
  return OsDeviceIoControl(Handle, IOCTL_SCSI_PASS_THROUGH, buffer, size, buffer, size, returned, nullptr) != 0;
}

// The pass-through buffer is the shared one, so the in-place and the shared forms are one path: the
// reply is copied to the caller's buffer before the lock is let go.
bool clNtScsi::ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) {
  return Execute(cdb, cdbLength, true, nullptr, buffer, length);
}

bool clNtScsi::ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) {
  uint32_t n = length ? *length : 0;
  if (!Execute(cdb, cdbLength, true, nullptr, buffer, &n))
    return false;
  if (length)
    *length = static_cast<uint16_t>(n);
  return true;
}

bool clNtScsi::ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) {
  return Execute(cdb, cdbLength, false, data, nullptr, length);
}

clScsi* CreateNtScsiForName(const char* name) {
  if (!name)
    return nullptr;
  zerk::FileHandle h;
  PassThroughLayout layout = ProcessPassThroughLayout();
  if (IsAdminMode()) {
    h.Attach(OpenDevicePath(name, false));
  } else if (DeviceOpensGoThroughDriver()) {
    h.Attach(OpenThroughDeviceOpenDriver(name));
    if (CurrentProgramProfile().driverLayout == DriverPassThroughLayout::SystemNative)
      layout = SystemPassThroughLayout();
  }
  if (!h)
    return nullptr;
  auto* t = new (std::nothrow) clNtScsi;
  if (!t)
    return nullptr;
  t->Handle = h.Detach();
  t->Wide64Layout = layout == PassThroughLayout::Bits64 ? 1 : 0;
  SCSI_ADDRESS a = {};
  if (GetScsiAddress(t->Handle, &a)) {
    t->PortNumber = a.PortNumber;
    t->PathId = a.PathId;
    t->TargetId = a.TargetId;
    t->Lun = a.Lun;
  }
  return t;
}

clScsi* CreateNtScsi(clDevice* device) { return device ? CreateNtScsiForName(device->GetDevicePath()) : nullptr; }

PassThroughLayout SystemPassThroughLayout() {
  const int a = GetOsArchitecture();
  return a == kArchX64 || a == kArchIa64 ? PassThroughLayout::Bits64 : PassThroughLayout::Bits32;
}

// The Windows 9x transports (ASPI) are not made here: no disk program starts on Windows 9x.
clScsi* OpenScsiTransport(clDevice* device) {
  if (!device)
    return nullptr;
  if (!IsWindowsNt())
    return device->Kind == kDeviceListDisks ? CreateW98Scsi(static_cast<clDisk*>(device)) : nullptr;
  if (device->Kind == kDeviceListDisks || device->Kind == kDeviceListOptical)
    return CreateNtScsi(device);
  return nullptr;
}

