// Formatters of an empty FAT12, FAT16 or FAT32 boot sector for a partition at
// a byte offset of its disk. Nothing in the programs formats a volume; these
// stay for completeness of the boot-sector code.
#pragma once

#include <cstdint>

// Fill `sector` (bytesPerSector bytes, at least 512) with the boot sector; false when no layout of
// that width fits the size.
bool FormatFat12BootSector(uint8_t* sector, uint32_t bytesPerSector, uint64_t startByte, uint64_t sizeBytes);
bool FormatFat16BootSector(uint8_t* sector, uint32_t bytesPerSector, uint64_t startByte, uint64_t sizeBytes);
bool FormatFat32BootSector(uint8_t* sector, uint32_t bytesPerSector, uint64_t startByte, uint64_t sizeBytes);
