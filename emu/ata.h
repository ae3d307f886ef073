#pragma once
// The ATA drive behind an emulated disk: IDENTIFY from the bench's model, serial and firmware,
// SMART (status from the bench), READ SECTORS EXT from the image. Everything else aborts.
#include "emu/emulator.h"

namespace emu {

// Task file in: features, count, LBA low, mid, high, device, command. Runs the command on the
// disk's drive; data-in commands fill up to `room` bytes. Returns the bytes moved, or -1 when the
// drive aborts. The result registers are kept in disk.ataRegisters.
int RunAta(Disk& disk, const BYTE taskFile[7], BYTE* data, uint32_t room);
// READ SECTORS (write: WRITE SECTORS) of the task file's 28-bit LBA and count (0: 256) in LBA
// mode, moving count x the disk's sector size of `room`. Returns the bytes moved, or -1 when the drive aborts.
int RunAtaSectors28(Disk& disk, const BYTE taskFile[7], BYTE* data, uint32_t room, bool write);
// READ SECTORS EXT of `count` sectors at `lba` (48-bit command).
int RunAtaRead48(Disk& disk, uint64_t lba, uint32_t count, BYTE* data, uint32_t room);

}  // namespace emu
