#pragma once
// I/O-control answers. Each code has one handler in a table; more answers (SCSI and ATA pass-through,
// hub controls) are added by registering more handlers in RegisterIoctls.
#include "emu/emulator.h"

namespace emu {

struct IoctlCall {
  OpenDevice device;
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

// Little-endian helpers for answers built byte by byte.
inline void Put16(BYTE* p, uint16_t v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
inline void Put32(BYTE* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i)); }
inline void Put64(BYTE* p, uint64_t v) { for (int i = 0; i < 8; ++i) p[i] = BYTE(v >> (8 * i)); }
inline uint16_t Get16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const BYTE* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint64_t Get64(const BYTE* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// The disk under a handle: a disk handle's own, or a volume's first extent's.
Disk* DiskOf(const OpenDevice& device);

}  // namespace emu
