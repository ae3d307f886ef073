/*
 * Implements the bit operations of cluster bitmaps and a first-fit allocator over them. Range
 * operations split a bit range into one mask per byte through ForEachRangeByte, so a range that
 * crosses byte boundaries touches each byte once. Run counting steps over whole 0xFF or 0x00 bytes
 * when it can. AllocateBitmapRange alternates between skipping a set run and measuring the clear
 * run that follows it, and AllocateBitmapRun repeats it with halved counts.
 */
#include "clone/core/bitmap.h"

namespace {

// Visits the bytes of a bit range with the mask of the bits that fall in each; stops when f says so.
template <typename F>
bool ForEachRangeByte(uint64_t first, uint64_t count, F f)
{
  while (count > 0) {
    const uint64_t byte = first / 8;
    const unsigned bit = unsigned(first % 8);
    // bits is how many of the remaining bits fall in this byte. For example, first = 13 and count
    // = 10 give bit 5 and bits 3, so mask 0xE0 on byte 1; the next pass covers byte 2 with bits 7
    // and mask 0x7F.
    const unsigned bits = count < 8 - bit ? unsigned(count) : 8 - bit;
    const uint8_t mask = uint8_t(((1u << bits) - 1) << bit);
    if (!f(byte, mask))
      return false;
    first += bits;
    count -= bits;
  }
  return true;
}

// Counts bits equal to `set` from first on, skipping whole bytes where it can.
uint64_t CountRun(const uint8_t* bitmap, uint64_t first, uint64_t limit, bool set)
{
  const uint8_t full = set ? 0xFF : 0x00;
  uint64_t n = 0;
  while (n < limit) {
    const uint64_t pos = first + n;
    // A whole byte is skipped only when it is aligned, when at least 8 bits remain below limit,
    // and when every bit in it matches, so n never exceeds limit.
    if (pos % 8 == 0 && limit - n >= 8 && bitmap[pos / 8] == full) {
      n += 8;
      continue;
    }
    if (BitmapTestBit(bitmap, pos) != set)
      break;
    n++;
  }
  return n;
}

} // namespace

bool BitmapTestBit(const uint8_t* bitmap, uint64_t position)
{
  return (bitmap[position / 8] >> (position % 8)) & 1;
}

void BitmapSetBit(uint8_t* bitmap, uint64_t position)
{
  bitmap[position / 8] |= uint8_t(1u << (position % 8));
}

void BitmapClearBit(uint8_t* bitmap, uint64_t position)
{
  bitmap[position / 8] &= uint8_t(~(1u << (position % 8)));
}

void BitmapSetRange(uint8_t* bitmap, uint64_t first, uint64_t count)
{
  ForEachRangeByte(first, count, [&](uint64_t byte, uint8_t mask) {
    bitmap[byte] |= mask;
    return true;
  });
}

void BitmapClearRange(uint8_t* bitmap, uint64_t first, uint64_t count)
{
  ForEachRangeByte(first, count, [&](uint64_t byte, uint8_t mask) {
    bitmap[byte] &= uint8_t(~mask);
    return true;
  });
}

bool IsBitRangeClear(const uint8_t* bitmap, uint64_t first, uint64_t count)
{
  return ForEachRangeByte(first, count, [&](uint64_t byte, uint8_t mask) { return (bitmap[byte] & mask) == 0; });
}

bool IsBitRangeSet(const uint8_t* bitmap, uint64_t first, uint64_t count)
{
  return ForEachRangeByte(first, count, [&](uint64_t byte, uint8_t mask) { return (bitmap[byte] & mask) == mask; });
}

uint64_t CountSetRun(const uint8_t* bitmap, uint64_t first, uint64_t limit)
{
  return CountRun(bitmap, first, limit, true);
}

uint64_t CountClearRun(const uint8_t* bitmap, uint64_t first, uint64_t limit)
{
  return CountRun(bitmap, first, limit, false);
}

uint64_t AllocateBitmapRange(uint8_t* bitmap, uint64_t bitCount, uint64_t count)
{
  uint64_t position = 0;
  while (position <= bitCount) {
    const uint64_t candidate = position + CountSetRun(bitmap, position, bitCount - position);
    // candidate is the first clear bit after the set run. If fewer than count bits remain from it,
    // no later start can fit either. A count of 0 succeeds at candidate and marks nothing.
    if (bitCount - candidate < count)
      return kNoBitmapRange;
    if (IsBitRangeClear(bitmap, candidate, count)) {
      BitmapSetRange(bitmap, candidate, count);
      return candidate;
    }
    // The range met a set bit, so the clear run starting at candidate is shorter than count; the
    // search resumes at the end of that run.
    position = candidate + CountClearRun(bitmap, candidate, bitCount - candidate);
  }
  return kNoBitmapRange;
}

bool AllocateBitmapRun(uint8_t* bitmap, uint64_t bitCount, BitmapRun* run, uint64_t wanted)
{
  // Halving stops once a count of 1 has failed: wanted = 6 tries 6, then 3, then 1.
  for (uint64_t count = wanted;; count /= 2) {
    const uint64_t start = AllocateBitmapRange(bitmap, bitCount, count);
    if (start != kNoBitmapRange) {
      if (run != nullptr) {
        run->count = count;
        run->start = start;
      }
      return true;
    }
    if (count <= 1)
      return false;
  }
}
