/*
 * Tests the bitmap helpers: setting, clearing and testing single bits, setting and clearing ranges
 * with partial masks at both byte ends, range checks and run counts, and first-fit allocation of
 * ranges and runs. Bit i lives in byte i / 8 at mask 1 << (i % 8), so bit 9 is 0x02 in byte 1.
 * BitsFrom turns a text pattern into a bitmap for these inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "clone/core/bitmap.h"

namespace {

std::vector<uint8_t> BitsFrom(const char* pattern)
{
  // "1" set, "0" clear, position 0 first.
  std::vector<uint8_t> bitmap((strlen(pattern) + 7) / 8 + 1, 0);
  for (size_t i = 0; pattern[i] != 0; i++)
    if (pattern[i] == '1')
      BitmapSetBit(bitmap.data(), i);
  return bitmap;
}

TEST(Bitmap, SingleBits)
{
  std::vector<uint8_t> b(2, 0);
  BitmapSetBit(b.data(), 0);
  BitmapSetBit(b.data(), 9);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0x02);
  EXPECT_TRUE(BitmapTestBit(b.data(), 9));
  EXPECT_FALSE(BitmapTestBit(b.data(), 8));
  BitmapClearBit(b.data(), 9);
  EXPECT_EQ(b[1], 0x00);
}

TEST(Bitmap, RangesUseMasksAtBothEnds)
{
  struct Case {
    uint64_t first, count;
    std::vector<uint8_t> set;
  } cases[] = {
      {5, 10, {0xE0, 0x7F, 0x00}},
      {0, 8, {0xFF, 0x00, 0x00}},
      {3, 2, {0x18, 0x00, 0x00}},
      {7, 10, {0x80, 0xFF, 0x01}},
      {4, 0, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(3, 0);
    BitmapSetRange(b.data(), c.first, c.count);
    EXPECT_EQ(b, c.set) << c.first << "+" << c.count;
    EXPECT_TRUE(IsBitRangeSet(b.data(), c.first, c.count));
    // 24 - first is the number of bits left in the 3-byte buffer, and every bit after the range is
    // clear, so the run stops at exactly count; the empty 4+0 case gives 0.
    EXPECT_EQ(CountSetRun(b.data(), c.first, 24 - c.first), c.count);
    std::vector<uint8_t> inverse(3, 0xFF);
    BitmapClearRange(inverse.data(), c.first, c.count);
    for (size_t i = 0; i < 3; i++)
      EXPECT_EQ(inverse[i], uint8_t(~c.set[i]));
    EXPECT_TRUE(IsBitRangeClear(inverse.data(), c.first, c.count));
    EXPECT_EQ(CountClearRun(inverse.data(), c.first, 24 - c.first), c.count);
  }
}

TEST(Bitmap, RangeTestsAndRunCounts)
{
  std::vector<uint8_t> b = BitsFrom("0011111111111111110100");
  EXPECT_TRUE(IsBitRangeSet(b.data(), 2, 16));
  EXPECT_FALSE(IsBitRangeSet(b.data(), 2, 17));
  EXPECT_TRUE(IsBitRangeClear(b.data(), 0, 2));
  EXPECT_FALSE(IsBitRangeClear(b.data(), 0, 3));
  EXPECT_EQ(CountSetRun(b.data(), 2, 100), 16u);
  EXPECT_EQ(CountSetRun(b.data(), 2, 5), 5u);
  EXPECT_EQ(CountClearRun(b.data(), 0, 100), 2u);
  EXPECT_EQ(CountClearRun(b.data(), 20, 2), 2u);
}

TEST(Bitmap, AllocateRangeIsFirstFit)
{
  std::vector<uint8_t> b = BitsFrom("1100011100000011");
  // The gaps are bits 2 to 4 (3 bits) and 8 to 13 (6 bits), so 4 bits first fit at 8. After that,
  // 3 bits fit at 2, the 2 bits left at 12 to 13 refuse 3 but take 2, and a full map refuses even
  // 1.
  EXPECT_EQ(AllocateBitmapRange(b.data(), 16, 4), 8u);
  EXPECT_TRUE(IsBitRangeSet(b.data(), 8, 4));
  EXPECT_EQ(AllocateBitmapRange(b.data(), 16, 3), 2u);
  EXPECT_EQ(AllocateBitmapRange(b.data(), 16, 3), kNoBitmapRange);
  EXPECT_EQ(AllocateBitmapRange(b.data(), 16, 2), 12u);
  EXPECT_EQ(CountSetRun(b.data(), 0, 16), 16u);
  EXPECT_EQ(AllocateBitmapRange(b.data(), 16, 1), kNoBitmapRange);
}

TEST(Bitmap, AllocateRunHalvesTheWish)
{
  // Largest gap 10 bits: 16 does not fit, 8 does.
  std::vector<uint8_t> b = BitsFrom("1000111110000000000111111");
  BitmapRun run{};
  ASSERT_TRUE(AllocateBitmapRun(b.data(), 25, &run, 16));
  EXPECT_EQ(run.count, 8u);
  // The gaps are bits 1 to 3 and bits 9 to 18, so a wish of 16 is halved to 8, which fits at 9.
  EXPECT_EQ(run.start, 9u);
  // The wish 5 is halved to 2, dropping the fraction; the first gap of 3 bits takes it.
  ASSERT_TRUE(AllocateBitmapRun(b.data(), 25, &run, 5));
  EXPECT_EQ(run.count, 2u);
  EXPECT_EQ(run.start, 1u);
  std::vector<uint8_t> full = BitsFrom("1111111111");
  // With no clear bit, every halved wish fails, so the call returns false.
  EXPECT_FALSE(AllocateBitmapRun(full.data(), 10, &run, 4));
}

} // namespace
