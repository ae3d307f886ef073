// Vendor commands of USB-to-ATA bridge chips beside their ATA command path: chip identification,
// register files and memory of ASMedia, JMicron, Prolific, PLX, Sunplus, Symwave and SkyOTB bridges.
// Every command counts a reply or a data phase of another length than asked as failure.
#pragma once

#include <cstdint>

#include "lib/storage/scsi.h"

// ASMedia: 0x2105 when a 38-byte INQUIRY carries 05 21 at bytes 36-37, else 0.
uint16_t ReadAsmChipId(clScsi* transport);
// One register byte, or two (the lower address in the low byte).
bool AsmReadRegister(clScsi* transport, uint16_t address, uint8_t* value);
bool AsmReadRegister16(clScsi* transport, uint16_t address, uint16_t* value);
bool AsmWriteRegister(clScsi* transport, uint16_t address, uint8_t value);
// Register 0xC884's upper 12 bits with `bits` ORed in, written to 0xC882 (low) and 0xC883 (high).
bool AsmSetRegisterBits(clScsi* transport, uint16_t bits);

// JMicron: `length` bytes to the registers from `address`, or from its 24-bit memory.
bool JmWriteRegister(clScsi* transport, uint16_t address, const void* data, uint16_t length);
bool JmReadMemory(clScsi* transport, uint32_t address, void* buffer, uint16_t length);

// Prolific: 0x2571 or 0x2771 from the 16-byte identification reply, else 0.
uint16_t ReadPl2571ChipId(clScsi* transport);
// The first (little-endian) word of the 4-byte status reply.
bool Pl2571ReadStatus(clScsi* transport, uint16_t* status);
bool Pl2571Command16(clScsi* transport, uint16_t value);

// PLX: 0x2506, 0x2507 or 0x3507 from the 192-byte identification reply, else 0.
uint16_t ReadPlx507ChipId(clScsi* transport);

// Sunplus: whether the bridge answers query `value` with a first byte that is not zero.
bool SunplusQuery(clScsi* transport, uint8_t value);

// Symwave: byte 8 of the 12-byte version reply, which must begin with "SYMW".
bool ReadSymwaveVersion(clScsi* transport, uint8_t* version);

// SkyOTB: 0x1516 when a 42-byte INQUIRY carries "SkyOTB" at bytes 36-41, else 0.
uint16_t ReadSkyChipId(clScsi* transport);
// What unlocks the bridge's word access: an 8-character signature and a 4-byte argument that every
// word command repeats.
struct SkyKey {
  char Signature[8];
  uint32_t Argument;
};
// Unlocks (`unlock` true) or locks the word access again.
bool SkyUnlock(clScsi* transport, const SkyKey& key, bool unlock);
// One 4-byte word (big-endian) at a 32-bit address.
bool SkyReadWord(clScsi* transport, uint32_t address, uint32_t argument, uint32_t* value);
bool SkyWriteWord(clScsi* transport, uint32_t address, uint32_t argument, uint32_t value);
const uint32_t kSkyRegister7Address = 0xFC004C;
// Unlock, 7 into the word at kSkyRegister7Address, lock; true only when all three succeed.
bool SkySetRegister7(clScsi* transport, const SkyKey& key);
// The same, reading the word first: `*bit0Clear` tells whether its bit 0 was clear.
bool SkyTestRegister(clScsi* transport, const SkyKey& key, bool* bit0Clear);
