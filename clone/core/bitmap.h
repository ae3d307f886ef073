#pragma once
// Cluster bitmaps (the NTFS volume bitmap, the exFAT allocation bitmap): cluster n is bit n % 8 of byte
// n / 8, bit 0 the least significant; a set bit means in use. Callers keep positions inside the bitmap.

#include <cstdint>

bool BitmapTestBit(const uint8_t* bitmap, uint64_t position);
void BitmapSetBit(uint8_t* bitmap, uint64_t position);
void BitmapClearBit(uint8_t* bitmap, uint64_t position);
void BitmapSetRange(uint8_t* bitmap, uint64_t first, uint64_t count);
void BitmapClearRange(uint8_t* bitmap, uint64_t first, uint64_t count);
bool IsBitRangeClear(const uint8_t* bitmap, uint64_t first, uint64_t count);
bool IsBitRangeSet(const uint8_t* bitmap, uint64_t first, uint64_t count);
// Consecutive set (clear) bits from first on, at most limit.
uint64_t CountSetRun(const uint8_t* bitmap, uint64_t first, uint64_t limit);
uint64_t CountClearRun(const uint8_t* bitmap, uint64_t first, uint64_t limit);

constexpr uint64_t kNoBitmapRange = ~uint64_t(0);

// First fit of count clear bits among bitCount; marks them and returns the first, or kNoBitmapRange.
uint64_t AllocateBitmapRange(uint8_t* bitmap, uint64_t bitCount, uint64_t count);

struct BitmapRun {
  uint64_t count;
  uint64_t start;
};

// Takes wanted bits, or the largest power-of-two share of it (wanted, wanted/2, ...) that fits.
bool AllocateBitmapRun(uint8_t* bitmap, uint64_t bitCount, BitmapRun* run, uint64_t wanted);
