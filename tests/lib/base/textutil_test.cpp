#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "lib/base/textutil.h"

namespace {

TEST(ScratchBuffer, GrowsInStepsOf256AndZeroesOnlyWhatIsAsked)
{
  EXPECT_EQ(nullptr, GetScratchBuffer(0));
  char* small = GetScratchBuffer(100);
  ASSERT_NE(nullptr, small);
  memset(small, 'x', 100);

  char* big = GetScratchBuffer(2048);
  ASSERT_NE(nullptr, big);
  for (int i = 0; i < 2048; i++)
    ASSERT_EQ(0, big[i]) << i;
  memset(big, 'y', 2304);  // 2048 asks for the next multiple of 256 above it

  EXPECT_EQ(big, GetScratchBuffer(100));
  EXPECT_EQ(0, big[0]);
  EXPECT_EQ(0, big[99]);
  EXPECT_EQ('y', big[100]);
  EXPECT_EQ('y', big[2303]);
  EXPECT_EQ(big, GetScratchBuffer(2304)) << "2304 bytes fit without a grow";
  EXPECT_EQ(0, big[2303]);

  wchar_t* wide = GetWideScratchBuffer(64);
  ASSERT_NE(nullptr, wide);
  EXPECT_NE(static_cast<void*>(big), static_cast<void*>(wide));
}

TEST(ScratchBuffer, EachThreadHasItsOwn)
{
  const char* size = FormatSizeA(1536);
  wchar_t* wide = GetWideScratchBuffer(64);
  wcscpy(wide, L"interface");
  const void* otherByte = nullptr;
  const void* otherWide = nullptr;
  std::thread worker([&] {
    // The worker grows both buffers; that must not free or overwrite the interface thread's.
    otherByte = GetScratchBuffer(1 << 20);
    FormatSizeA(0);
    otherWide = FormatToScratchW(L"%i", 7);
    GetWideScratchBuffer(1 << 20);
  });
  worker.join();
  EXPECT_NE(static_cast<const void*>(size), otherByte);
  EXPECT_NE(static_cast<const void*>(wide), otherWide);
  EXPECT_STREQ("1.50K", size);
  EXPECT_STREQ(L"interface", wide);
}

TEST(Format, SizeTexts)
{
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
    const wchar_t* text;
  } cases[] = {
      {0, L"0"},
      {999, L"999"},
      {1000, L"1,000"},
      {1001, L"1,001"},
      {1234567, L"1,234,567"},
      {1000000, L"1,000,000"},
      {0xFFFFFFFFFFFFFFFFull, L"18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[27];
    wmemset(buffer, L'#', 27);
    EXPECT_EQ(static_cast<int>(wcslen(c.text)), FormatThousandsW(buffer, c.value)) << c.value;
    EXPECT_STREQ(c.text, buffer);
  }
}

TEST(Format, WideFormatterTruncatesAndTerminates)
{
  EXPECT_STREQ(L"Disk 3", FormatToScratchW(L"Disk %i", 3));
  EXPECT_STREQ(L"C: (Data)", FormatToScratchW2(L"%s (%s)", L"C:", L"Data"));

  std::wstring longFormat(1500, L'x');
  const wchar_t* result = FormatToScratchW(longFormat.c_str(), 0);
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(1023u, wcslen(result));
}

TEST(Numbers, ParseDivideSwap)
{
  EXPECT_EQ(123u, ParseDecimal64A("123abc"));
  EXPECT_EQ(0u, ParseDecimal64A(nullptr));
  EXPECT_EQ(0u, ParseDecimal64A("-5"));
  EXPECT_EQ(18446744073709551615ull, ParseDecimal64A("18446744073709551615"));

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
    wchar_t c, upper, width;
  } cases[] = {
      {L'a', L'A', L'a'},
      {L'z', L'Z', L'z'},
      {L'A', L'A', L'A'},
      {945, 913, 945},       // Greek small alpha
      {962, 930, 962},       // final sigma folds like the rest of the range
      {969, 937, 969},       // omega
      {0xE9, 0xE9, 0xE9},    // accented Latin letters are not folded
      {0x430, 0x430, 0x430}, // nor Cyrillic
      {0xFF41, 0xFF21, L'a'},
      {0xFF5A, 0xFF3A, L'z'},
      {0xFF21, 0xFF21, L'A'},
      {0xFF10, 0xFF10, L'0'},
      {0xFF19, 0xFF19, L'9'},
      {0xFF20, 0xFF20, 0xFF20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.upper, FoldUpperW(c.c)) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(c.width, FoldWidthW(c.c)) << std::hex << static_cast<int>(c.c);
  }
}

TEST(Folding, SameAndEndsWith)
{
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } same[] = {
      {L"Ab", L"aB", true},
      {L"\x03B1", L"\x0391", true},   // Greek alpha, small and capital
      {L"\x00E9", L"\x00C9", false},  // e acute, small and capital
      {L"\x0430", L"\x0410", false},  // Cyrillic a
      {L"\xFF5A", L"\xFF3A", true},   // full-width z and Z
      {L"\xFF41", L"A", false},       // full-width a is not the ASCII letter here
      {L"abc", L"ab", false},
      {nullptr, L"", true},
      {nullptr, nullptr, true},
      {nullptr, L"a", false},
  };
  for (const auto& c : same) {
    EXPECT_EQ(c.same, SameTextW(c.a, c.b)) << (c.a ? c.a : L"(null)") << " " << (c.b ? c.b : L"(null)");
    EXPECT_EQ(c.same, SameTextW(c.b, c.a));
  }

  const struct {
    const wchar_t* text;
    const wchar_t* suffix;
    bool ends;
  } ends[] = {
      {L"C:\\Dir\\File.TXT", L".txt", true},
      {L"a", L"ab", false},
      {L"abc", L"", true},
      {L"abc", nullptr, true},
      {nullptr, L"a", false},
      {L"\x03B1\x03B2", L"\x0392", true},
  };
  for (const auto& c : ends)
    EXPECT_EQ(c.ends, EndsWithTextW(c.text, c.suffix)) << (c.text ? c.text : L"(null)");
}

int Sign(int v)
{
  return (v > 0) - (v < 0);
}

TEST(Folding, CompareOrdersCaseEqualAndWidthByFirstDifference)
{
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  } cases[] = {
      {L"abc", L"ABC", 0},
      {L"a", L"b", -1},
      {L"ab", L"abc", -1},
      {L"\xFF41", L"A", 1},          // full-width a after ASCII A: width decides, not 0
      {L"\xFF41", L"\xFF21", 0},     // full-width a and A differ only in case
      {L"\xFF3A", L"Z", 1},
      {L"\xFF11", L"1", 1},          // full-width digit
      {L"a\xFF11" L"b", L"a1c", -1}, // a letter difference beats an earlier width difference
      {L"\xFF21" L"b", L"AB", 1},
      {L"A\xFF22", L"\xFF21" L"B", -1},
      {L"\x03B1", L"\x0391", 0},
      {nullptr, L"", 0},
      {nullptr, L"a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sign, Sign(CompareFoldedW(c.a, c.b))) << (c.a ? c.a : L"(null)") << " " << c.b;
    EXPECT_EQ(-c.sign, Sign(CompareFoldedW(c.b, c.a)));
  }
}

TEST(Text, Duplicates)
{
  EXPECT_EQ(nullptr, DuplicateTextW(L""));
  EXPECT_EQ(nullptr, DuplicateTextW(nullptr));
  EXPECT_EQ(nullptr, DuplicateTextA(""));
  const wchar_t source[] = L"Disk";
  wchar_t* copy = DuplicateTextW(source);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(source, copy);
  EXPECT_STREQ(source, copy);
  free(copy);
  char* copyA = DuplicateTextA("Disk");
  EXPECT_STREQ("Disk", copyA);
  free(copyA);
}

TEST(Text, Escapes)
{
  const struct {
    const wchar_t* text;
    bool has;
    const wchar_t* expanded;
  } cases[] = {
      {L"plain", false, L"plain"},
      {L"a\\nb", true, L"a\nb"},
      {L"x\\ry", true, L"x\ry"},
      {L"a\\tb", true, L"a\\tb"},  // only n and r are escapes
      {L"50%", true, L"50%"},
      {L"100%% done", false, L"100%% done"},
      {L"a\\\\b", false, L"a\\\\b"},
      {L"\\", true, L"\\"},
      {L"%%%", true, L"%%%"},
      {L"", false, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.has, HasEscapes(c.text)) << c.text;
    wchar_t target[32];
    wmemset(target, L'#', 32);
    EXPECT_EQ(wcslen(c.expanded), ExpandEscapes(c.text, target)) << c.text;
    EXPECT_STREQ(c.expanded, target);
  }
  EXPECT_FALSE(HasEscapes(nullptr));
}

}  // namespace
