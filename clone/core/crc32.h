#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of IEEE 802.3 as UEFI uses it for GPT headers and entry arrays (reflected 0x04C11DB7,
// initial value all ones, result complemented).
uint32_t GptCrc32(const void* bytes, size_t length);
