// The firmware's SMBIOS tables as Windows hands them out: an 8-byte header (calling method,
// major, minor, DMI revision, u32 table length) and then the structure table. Each structure:
// type, formatted length, u16 handle, the rest of the formatted area, then NUL-terminated
// strings ended by one more NUL. Type 127 ends the table.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSmbiosHeaderSize = 8;

// The raw data (header included) in a new buffer (free), or null: Windows 9x has none, NT 4 to
// XP keep it in the registry, later systems hand it out through the firmware-table call. The
// data is only taken when its size is the header's length field + 8.
uint8_t* LoadSmbiosTable(uint32_t* size);

// The walkers take the structure table (the raw data after its header) and its length, and
// never read past that length.
// Offset of the first structure of that type, -1 when none.
long FindSmbiosStructure(const uint8_t* table, size_t length, uint8_t type);
// The n-th string (1-based) of the structure at offset; null for 0 or when it is not there.
const char* GetSmbiosString(const uint8_t* table, size_t length, size_t offset, unsigned n);
// The offset after the string area that starts at offset (the next structure), or the length.
size_t SmbiosNextStructure(const uint8_t* table, size_t length, size_t offset);
// Structures up to and including type 127.
unsigned CountSmbiosStructures(const uint8_t* table, size_t length);
// Same types and formatted lengths, and (but for types 11 and 127) the same strings.
bool SmbiosTablesEqual(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length);
