#pragma once
// Bench files and small disk images written by a test into T:\ under names of its own.
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace benchfiles {

// A folder in the run's temporary drive for this test (created empty of our files).
std::string TestFolder();

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
std::string ReadText(const std::string& path);

// An image of `sectors` sectors, every byte of sector n set to n & 0xFF (so reads are checkable).
std::vector<uint8_t> PatternImage(uint32_t sectors, uint32_t sectorSize);

// Writes one MBR-style entry (16 bytes) into a table at `table`.
void PutEntry(uint8_t* table, int slot, uint8_t type, uint32_t start, uint32_t count, bool boot = false);
void PutSignature(uint8_t* sector);

// Points DEVICE_BENCH at a bench file with this text (written into the test folder).
std::string UseBench(const std::string& text);

// FNV-1a of a file's bytes, to show an image was not changed.
uint64_t FileHash(const std::string& path);

}  // namespace benchfiles
