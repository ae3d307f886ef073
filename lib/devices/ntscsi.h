// SCSI pass-through on NT: the transport over an open device handle.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/devices/device.h"
#include "lib/storage/passthrough.h"
#include "lib/storage/scsi.h"

class clNtScsi : public clScsi {
public:
  ~clNtScsi() override;
  bool ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) override;
  bool ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) override;
  bool ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) override;

  uint8_t PortNumber = 0;
  HANDLE Handle = INVALID_HANDLE_VALUE;
  // The pass-through request layout: this process's own (1 in a 64-bit process), which is what the
  // port driver accepts from it; on a handle from the device-open driver, the profile's choice.
  uint8_t Wide64Layout = sizeof(void*) == 8 ? 1 : 0;

protected:
  // One IOCTL_SCSI_PASS_THROUGH on Handle, the same buffer for request and reply.
  virtual bool PassThrough(uint8_t* buffer, DWORD size, DWORD* returned);

private:
  bool Execute(const uint8_t* cdb, uint8_t cdbLength, bool dataIn, const void* out, void* in, uint32_t* length);
};

// With full rights: the device opened for reading and writing, this process's pass-through layout.
// Without them: null, except under a profile that goes through the device-open driver, whose handle
// takes the profile's layout. Null also without a name or when the open fails.
clScsi* CreateNtScsi(clDevice* device);
clScsi* CreateNtScsiForName(const char* name);  // "PhysicalDrive2", "E:"
// The layout the system itself uses: 64-bit on x64 and ia64 Windows.
PassThroughLayout SystemPassThroughLayout();
clScsi* OpenScsiTransport(clDevice* device);
