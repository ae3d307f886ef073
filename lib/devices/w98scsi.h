// The SCSI transport of the Windows 9x branch: ASPI requests through "wnaspi32.dll", addressed by
// the host adapter, target and LUN of the disk's 9x driver record. Commands are sent from the GUI
// thread only, so the one request block and its data buffer have no guard.
#pragma once

#include "lib/devices/device.h"
#include "lib/storage/scsi.h"

class clW98Scsi : public clScsi {
public:
  bool ExecuteIn(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint32_t* length) override;
  bool ExecuteInShared(const uint8_t* cdb, uint8_t cdbLength, void* buffer, uint16_t* length) override;
  bool ExecuteOut(const uint8_t* cdb, uint8_t cdbLength, const void* data, uint32_t* length) override;
};

// Loads the ASPI layer once; false when it is missing or reports neither success nor "no adapters".
bool LoadAspi();
// Closes the completion event and frees the ASPI layer; the 9x disk refresh calls it.
void UnloadAspi();
// Null without a disk-driver record, off USB, or for the products that get no transport.
clScsi* CreateW98Scsi(clDisk* disk);
