#pragma once
#include "emu/emulator.h"

namespace emu {

// A SCSI command beyond the standard set: SAT, the bench bridge's vendor set, the dock's bay
// query. Returns the bytes moved into data (at most room), or -1 for a check condition.
int BridgeAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);
// A data-out command of SAT or the bench bridge's set: the bytes taken, -1 for a check condition,
// -2 when the CDB is not a data-out command of either (a command without data goes to BridgeAnswer).
int BridgeAnswerOut(Disk& disk, const BYTE* cdb, const BYTE* data, uint32_t length);

// The bridge's commands beside its ATA path (emu/bridgevendor.cpp): identification, registers and
// memory. -2 when the CDB is none of the bench bridge's.
int BridgeVendorAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);
int BridgeVendorAnswerOut(Disk& disk, const BYTE* cdb, const BYTE* data, uint32_t length);

}  // namespace emu
