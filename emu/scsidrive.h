#pragma once
// The drive's own commands beyond INQUIRY and READ CAPACITY: MODE SENSE(6)/(10), READ BUFFER and
// WRITE BUFFER on every disk; GET CONFIGURATION, READ TOC/PMA/ATIP, READ TRACK INFORMATION and
// READ BUFFER CAPACITY on CD-ROM drives.
#include "emu/emulator.h"

namespace emu {

// A data-in (or no-data) command: the bytes moved into data (at most room), -1 for a check
// condition, -2 when the CDB is none of these commands.
int DriveAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);
// A data-out command: the bytes taken, -1 for a check condition, -2 when it is none of these.
int DriveAnswerOut(Disk& disk, const BYTE* cdb, const BYTE* data, uint32_t length);
// READ(10)/(16) and WRITE(10)/(16) on the disk's image (emu/scsiblocks.cpp), answered the same way.
int BlockAnswer(Disk& disk, const BYTE* cdb, BYTE* data, uint32_t room);
int BlockAnswerOut(Disk& disk, const BYTE* cdb, const BYTE* data, uint32_t length);

}  // namespace emu
