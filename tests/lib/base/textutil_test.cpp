/*
 * Tests text helpers, many of which return text held in per-thread scratch buffers: a later call
 * on the same thread may reuse that memory, but calls on another thread use that thread's own
 * buffers. The remaining tests check the exact formats for sizes, versions and thousands
 * separators, decimal parsing and round-up division, and the case and full-width folding behind
 * the comparison functions, using tables of inputs with expected results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "lib/base/textutil.h"
#include "tests/support/widetext.h"

namespace {

TEST(ScratchBuffer, GrowsInStepsOf256AndZeroesOnlyWhatIsAsked)
{
  // A request for zero bytes returns null.
  EXPECT_EQ(nullptr, GetScratchBuffer(0));
  char* small = GetScratchBuffer(100);
  ASSERT_NE(nullptr, small);
  memset(small, 'x', 100);

  // Growing from 100 to 2048 bytes returns memory zeroed over the whole requested size.
  char* big = GetScratchBuffer(2048);
  ASSERT_NE(nullptr, big);
  for (int i = 0; i < 2048; i++)
    ASSERT_EQ(0, big[i]) << i;
  memset(big, 'y', 2304);  // 2048 asks for the next multiple of 256 above it

  // A smaller request reuses the grown block without shrinking it. Only the 100 requested bytes
  // are zeroed, so the 'y' bytes from 100 up to 2303 survive.
  EXPECT_EQ(big, GetScratchBuffer(100));
  EXPECT_EQ(0, big[0]);
  EXPECT_EQ(0, big[99]);
  EXPECT_EQ('y', big[100]);
  EXPECT_EQ('y', big[2303]);
  EXPECT_EQ(big, GetScratchBuffer(2304)) << "2304 bytes fit without a grow";
  // This request covers the full 2304 bytes, so the last byte is zeroed too.
  EXPECT_EQ(0, big[2303]);

  WideChar* wide = GetWideScratchBuffer(64);
  ASSERT_NE(nullptr, wide);
  // The wide buffer is separate from the byte buffer, so both can be used at once.
  EXPECT_NE(static_cast<void*>(big), static_cast<void*>(wide));
}

TEST(ScratchBuffer, EachThreadHasItsOwn)
{
  // The size text and the wide word live in this thread's buffers. The worker then grows its own
  // buffers to 1 MiB and formats into them. Differing pointers and unchanged contents show that
  // the two threads share nothing.
  const char* size = FormatSizeA(1536);
  WideChar* wide = GetWideScratchBuffer(64);
  const WideString word(WIDE("interface"));
  std::copy(word.c_str(), word.c_str() + word.size() + 1, wide);
  const void* otherByte = nullptr;
  const void* otherWide = nullptr;
  std::thread worker([&] {
    // The worker grows both buffers; that must not free or overwrite the interface thread's.
    otherByte = GetScratchBuffer(1 << 20);
    FormatSizeA(0);
    otherWide = FormatToScratchW(WIDE("%i"), 7);
    GetWideScratchBuffer(1 << 20);
  });
  worker.join();
  EXPECT_NE(static_cast<const void*>(size), otherByte);
  EXPECT_NE(static_cast<const void*>(wide), otherWide);
  EXPECT_STREQ("1.50K", size);
  EXPECT_WIDE_EQ(WIDE("interface"), wide);
}

TEST(Format, SizeTexts)
{
  // Below 1024 the count is printed as a plain integer. From 1024 on it is printed with two
  // decimals in the largest unit that fits. 1048575 / 1024 = 1023.999 stays in K and rounds to
  // 1024.00, and 1000204886016 / 2^30 = 931.51 G. The maximum, 2^64 - 1, divided by 2^40 shows
  // that T is the largest unit.
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {1023, "1023"},
      {1024, "1.00K"},
      {1536, "1.50K"},
      {1048575, "1024.00K"},
      {1048576, "1.00M"},
      {1000204886016ull, "931.51G"},
      {1099511627776ull, "1.00T"},
      {0xFFFFFFFFFFFFFFFFull, "16777216.00T"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(c.text, FormatSizeA(c.bytes)) << c.bytes;
}

TEST(Format, VersionTexts)
{
  // The number is split into decimal pairs from the right: 10203 gives 1.02.03, and 123456 gives
  // 12.34.56, with every part below the major padded to two digits.
  const struct {
    uint32_t n;
    const char* text;
  } cases[] = {{10203, "1.02.03"}, {30800, "3.08.00"}, {0, "0.00.00"}, {123456, "12.34.56"}};
  for (const auto& c : cases)
    EXPECT_STREQ(c.text, FormatVersionA(c.n)) << c.n;
}

TEST(Format, ThousandsTexts)
{
  const struct {
    uint64_t value;
    const WideChar* text;
  } cases[] = {
      {0, WIDE("0")},
      {999, WIDE("999")},
      {1000, WIDE("1,000")},
      {1001, WIDE("1,001")},
      {1234567, WIDE("1,234,567")},
      {1000000, WIDE("1,000,000")},
      {0xFFFFFFFFFFFFFFFFull, WIDE("18,446,744,073,709,551,615")},
  };
  for (const auto& c : cases) {
    // 27 characters hold the longest result, 20 digits plus 6 commas plus the terminator. Filling
    // with '#' exposes any character that is not written. The return value is the length without
    // the terminator.
    WideChar buffer[27];
    std::fill_n(buffer, 27, WIDE('#'));
    EXPECT_EQ(static_cast<int>(WideLength(c.text)), FormatThousandsW(buffer, c.value)) << c.value;
    EXPECT_WIDE_EQ(c.text, buffer);
  }
}

TEST(Format, WideFormatterTruncatesAndTerminates)
{
  EXPECT_WIDE_EQ(WIDE("Disk 3"), FormatToScratchW(WIDE("Disk %i"), 3));
  EXPECT_WIDE_EQ(WIDE("C: (Data)"), FormatToScratchW2(WIDE("%s (%s)"), WIDE("C:"), WIDE("Data")));

  // A format of 1500 characters is cut to 1023 characters and still ends with a terminator.
  WideString longFormat(1500, WIDE('x'));
  const WideChar* result = FormatToScratchW(longFormat.c_str(), 0);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1023u, WideLength(result));
}

TEST(Numbers, ParseDivideSwap)
{
  // Parsing stops at the first non-digit. A leading minus, or a null pointer, gives 0, and the
  // largest 64-bit value is parsed exactly.
  EXPECT_EQ(123u, ParseDecimal64A("123abc"));
  EXPECT_EQ(0u, ParseDecimal64A(nullptr));
  EXPECT_EQ(0u, ParseDecimal64A("-5"));
  EXPECT_EQ(18446744073709551615ull, ParseDecimal64A("18446744073709551615"));

  // Each row is {value, divisor, expected}. 9 / 8 rounds up to 2, and the maximum divided by 1
  // does not overflow.
  const uint64_t divide[][3] = {{0, 8, 0}, {1, 8, 1}, {8, 8, 1}, {9, 8, 2}, {~0ull, 1, ~0ull}};
  for (const auto& d : divide)
    EXPECT_EQ(d[2], DivideRoundUp64(d[0], d[1])) << d[0] << "/" << d[1];

  EXPECT_EQ(0x3412, Swap16(0x1234));
  EXPECT_EQ(0x78563412u, Swap32(0x12345678u));
  EXPECT_STREQ("true", BoolTextA(true));
  EXPECT_STREQ("false", BoolTextA(false));
}

TEST(Folding, Characters)
{
  const struct {
    // FoldUpperW folds ASCII letters, the Greek small letters 945 to 969 (final sigma included)
    // and full-width Latin letters, but not accented Latin or Cyrillic. FoldWidthW maps full-width
    // Latin letters and digits to their ASCII forms, keeping case, and leaves 0xFF20 unchanged.
    WideChar c, upper, width;
  } cases[] = {
      {WIDE('a'), WIDE('A'), WIDE('a')},
      {WIDE('z'), WIDE('Z'), WIDE('z')},
      {WIDE('A'), WIDE('A'), WIDE('A')},
      {945, 913, 945},       // Greek small alpha
      {962, 930, 962},       // final sigma folds like the rest of the range
      {969, 937, 969},       // omega
      {0xE9, 0xE9, 0xE9},    // accented Latin letters are not folded
      {0x430, 0x430, 0x430}, // nor Cyrillic
      {0xFF41, 0xFF21, WIDE('a')},
      {0xFF5A, 0xFF3A, WIDE('z')},
      {0xFF21, 0xFF21, WIDE('A')},
      {0xFF10, 0xFF10, WIDE('0')},
      {0xFF19, 0xFF19, WIDE('9')},
      {0xFF20, 0xFF20, 0xFF20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.upper, FoldUpperW(c.c)) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(c.width, FoldWidthW(c.c)) << std::hex << static_cast<int>(c.c);
  }
}

TEST(Folding, SameAndEndsWith)
{
  // SameTextW folds case but not width, so full-width a differs from ASCII A. Null equals empty.
  // Each pair is also checked in reverse order.
  const struct {
    const WideChar* a;
    const WideChar* b;
    bool same;
  } same[] = {
      {WIDE("Ab"), WIDE("aB"), true},
      {WIDE("\x03B1"), WIDE("\x0391"), true},   // Greek alpha, small and capital
      {WIDE("\x00E9"), WIDE("\x00C9"), false},  // e acute, small and capital
      {WIDE("\x0430"), WIDE("\x0410"), false},  // Cyrillic a
      {WIDE("\xFF5A"), WIDE("\xFF3A"), true},   // full-width z and Z
      {WIDE("\xFF41"), WIDE("A"), false},       // full-width a is not the ASCII letter here
      {WIDE("abc"), WIDE("ab"), false},
      {nullptr, WIDE(""), true},
      {nullptr, nullptr, true},
      {nullptr, WIDE("a"), false},
  };
  for (const auto& c : same) {
    EXPECT_EQ(c.same, SameTextW(c.a, c.b)) << (c.a ? c.a : WIDE("(null)")) << " " << (c.b ? c.b : WIDE("(null)"));
    EXPECT_EQ(c.same, SameTextW(c.b, c.a));
  }

  // The suffix match ignores case, Greek included. An empty or null suffix ends any text, and a
  // null text ends with nothing.
  const struct {
    const WideChar* text;
    const WideChar* suffix;
    bool ends;
  } ends[] = {
      {WIDE("C:\\Dir\\File.TXT"), WIDE(".txt"), true},
      {WIDE("a"), WIDE("ab"), false},
      {WIDE("abc"), WIDE(""), true},
      {WIDE("abc"), nullptr, true},
      {nullptr, WIDE("a"), false},
      {WIDE("\x03B1\x03B2"), WIDE("\x0392"), true},
  };
  for (const auto& c : ends)
    EXPECT_EQ(c.ends, EndsWithTextW(c.text, c.suffix)) << (c.text ? c.text : WIDE("(null)"));
}

int Sign(int v)
{
  // Maps any compare result to -1, 0 or 1, since the tests check only the sign.
  return (v > 0) - (v < 0);
}

TEST(Folding, CompareOrdersCaseEqualAndWidthByFirstDifference)
{
  // A difference after case folding decides first, and only if there is none does the first width
  // difference decide. "a<full-width 1>b" against "a1c" is -1 because b < c, even though the width
  // differs earlier. "<full-width A>b" against "AB" folds equal, so the full-width first character
  // makes it 1.
  const struct {
    const WideChar* a;
    const WideChar* b;
    int sign;
  } cases[] = {
      {WIDE("abc"), WIDE("ABC"), 0},
      {WIDE("a"), WIDE("b"), -1},
      {WIDE("ab"), WIDE("abc"), -1},
      {WIDE("\xFF41"), WIDE("A"), 1},          // full-width a after ASCII A: width decides, not 0
      {WIDE("\xFF41"), WIDE("\xFF21"), 0},     // full-width a and A differ only in case
      {WIDE("\xFF3A"), WIDE("Z"), 1},
      {WIDE("\xFF11"), WIDE("1"), 1},          // full-width digit
      {WIDE("a\xFF11") WIDE("b"), WIDE("a1c"), -1}, // a letter difference beats an earlier width difference
      {WIDE("\xFF21") WIDE("b"), WIDE("AB"), 1},
      {WIDE("A\xFF22"), WIDE("\xFF21") WIDE("B"), -1},
      {WIDE("\x03B1"), WIDE("\x0391"), 0},
      {nullptr, WIDE(""), 0},
      {nullptr, WIDE("a"), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sign, Sign(CompareFoldedW(c.a, c.b))) << (c.a ? c.a : WIDE("(null)")) << " " << c.b;
    EXPECT_EQ(-c.sign, Sign(CompareFoldedW(c.b, c.a)));
  }
}

TEST(Text, Duplicates)
{
  // Empty or null text yields null instead of an empty copy.
  EXPECT_EQ(nullptr, DuplicateTextW(WIDE("")));
  EXPECT_EQ(nullptr, DuplicateTextW(nullptr));
  EXPECT_EQ(nullptr, DuplicateTextA(""));
  const WideChar source[] = WIDE("Disk");
  WideChar* copy = DuplicateTextW(source);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(source, copy);
  EXPECT_WIDE_EQ(source, copy);
  free(copy);
  char* copyA = DuplicateTextA("Disk");
  EXPECT_STREQ("Disk", copyA);
  free(copyA);
}

TEST(Text, Escapes)
{
  // Expansion rewrites only backslash-n and backslash-r. HasEscapes, per this table, also reports
  // a lone '%' or a lone backslash, but not the pairs "%%" or a doubled backslash. The target is
  // filled with '#' and the return value must equal the expanded length.
  const struct {
    const WideChar* text;
    bool has;
    const WideChar* expanded;
  } cases[] = {
      {WIDE("plain"), false, WIDE("plain")},
      {WIDE("a\\nb"), true, WIDE("a\nb")},
      {WIDE("x\\ry"), true, WIDE("x\ry")},
      {WIDE("a\\tb"), true, WIDE("a\\tb")},  // only n and r are escapes
      {WIDE("50%"), true, WIDE("50%")},
      {WIDE("100%% done"), false, WIDE("100%% done")},
      {WIDE("a\\\\b"), false, WIDE("a\\\\b")},
      {WIDE("\\"), true, WIDE("\\")},
      {WIDE("%%%"), true, WIDE("%%%")},
      {WIDE(""), false, WIDE("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.has, HasEscapes(c.text)) << c.text;
    WideChar target[32];
    std::fill_n(target, 32, WIDE('#'));
    EXPECT_EQ(WideLength(c.expanded), ExpandEscapes(c.text, target)) << c.text;
    EXPECT_WIDE_EQ(c.expanded, target);
  }
  // A null text has no escapes.
  EXPECT_FALSE(HasEscapes(nullptr));
}

}  // namespace
