#pragma once
#include "emu/emulator.h"

namespace emu {

// A SCSI command beyond the standard set: SAT, the bench bridge's vendor set, the dock's bay
// query. Returns the bytes moved into data (at most room), or -1 for a check condition.
int BridgeAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);

}  // namespace emu
