// SCSI pass-through on NT: the transport over an open device handle.
#pragma once

#include <windows.h>

#include <cstdint>

#include "lib/devices/device.h"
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
  // port driver accepts from it.
  uint8_t Wide64Layout = sizeof(void*) == 8 ? 1 : 0;

protected:
  // One IOCTL_SCSI_PASS_THROUGH on Handle, the same buffer for request and reply.
  virtual bool PassThrough(uint8_t* buffer, DWORD size, DWORD* returned);

private:
  bool Execute(const uint8_t* cdb, uint8_t cdbLength, bool dataIn, const void* out, void* in, uint32_t* length);
};

// Null without elevation, without a device path, or when the device does not open for writing.
clScsi* CreateNtScsi(clDevice* device);
clScsi* OpenScsiTransport(clDevice* device);
