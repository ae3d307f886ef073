// Decoding of the 512-byte IDENTIFY DEVICE data (256 little-endian words).
#pragma once

#include <cstdint>

// Word `index` of the data.
uint16_t IdentifyWord(const uint8_t* identify, int index);

// ATA strings: high byte then low byte of each word, then a NUL; `out` holds 2 * count + 1.
// Trailing blanks stay.
void IdentifyText(const uint8_t* identify, char* out, int firstWord, int count);
void IdentifyModel(const uint8_t* identify, char out[41]);
void IdentifySerial(const uint8_t* identify, char out[21]);
void IdentifyFirmware(const uint8_t* identify, char out[9]);

// Text bytes in range and, when the integrity word is signed (0xA5), a zero checksum.
bool IsIdentifyPlausible(const uint8_t* identify);
// Highest supported major version (bits 14..2 of word 80), 0 when none is reported.
int GetAtaMajorVersion(uint16_t word80);
// 1 for a drive reporting a nominal rotation rate of 1 (non-rotating), else 0.
int IsIdentifySsd(const uint8_t* identify);

const char* AtaMajorVersionName(int major);
const char* AtaMinorVersionName(uint16_t word81);
bool IsIdentifyWord93Zero(const uint8_t* identify);
bool IsSecuritySupported(const uint8_t* identify);
bool IsTrimSupported(const uint8_t* identify);
bool IsSmartEnabled(const uint8_t* identify);
bool IsHpaEnabled(const uint8_t* identify);
bool IsHpaSecurityExtension(const uint8_t* identify);
bool IsLba48Enabled(const uint8_t* identify);
uint32_t GetLogicalSectorSize(const uint8_t* identify);
uint64_t GetLba48SectorCount(const uint8_t* identify);
uint32_t GetLba28SectorCount(const uint8_t* identify);
uint64_t GetIdentifySectorCount(const uint8_t* identify);
uint8_t GetUdmaMaxSupported(const uint8_t* identify);
uint8_t GetUdmaSelected(const uint8_t* identify);
