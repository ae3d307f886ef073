// The request that tells the maker's RAM-cache driver to leave the disks alone during a clone.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr DWORD kRamCacheSkipCode = 0x222054;
constexpr uint32_t kRamCacheSkipRequestBytes = 13;

// The 13 packed little-endian request bytes: length, 401, device number, on.
void BuildRamCacheSkipRequest(uint8_t out[kRamCacheSkipRequestBytes], int deviceNumber, bool on);

HANDLE OpenRamCacheDevice(const char* name);  // "\\.\NAME"; INVALID_HANDLE_VALUE when absent
DWORD SendRamCacheSkip(HANDLE device, int deviceNumber, bool on);
// Every disk of the registry's disk list, in list order; a missing driver is not reported.
void SetRamCacheSkipOnAll(const char* name);
void SetRamCacheSkipOffAll(const char* name);
void RamCacheSkipOn();
void RamCacheSkipOff();
