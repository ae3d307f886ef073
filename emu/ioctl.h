#pragma once
// I/O-control answers. Each code has one handler in a table; more answers (SCSI and ATA pass-through,
// hub controls) are added by registering more handlers in RegisterIoctls.
#include "emu/emulator.h"
#include "lib/base/lebytes.h"

namespace emu {

struct IoctlCall {
  OpenDevice device;
  HANDLE handle = nullptr;
  DWORD code = 0;
  const BYTE* in = nullptr;
  DWORD inSize = 0;
  BYTE* out = nullptr;
  DWORD outSize = 0;
  DWORD returned = 0;  // bytes written to out
};

// Returns 0 or a Win32 error; fills call.returned.
typedef DWORD (*IoctlHandler)(IoctlCall& call);

void RegisterIoctl(DWORD code, IoctlHandler handler);
void RegisterStorageIoctls();  // ioctl_storage.cpp
void RegisterLayoutIoctls();   // ioctl_layout.cpp
void RegisterScsiIoctls();     // ioctl_scsi.cpp
void RegisterAtaIoctls();      // ioctl_ata.cpp

// The disk under a handle: a disk handle's own, or a volume's first extent's.
Disk* DiskOf(const OpenDevice& device);

}  // namespace emu
