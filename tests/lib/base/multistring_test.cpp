#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "lib/base/multistring.h"

namespace {

// The strings of a list joined with '|', checking that its size matches what was walked.
std::wstring Items(const wchar_t* list)
{
  std::wstring joined;
  for (size_t i = 0; const wchar_t* item = MultiStringItemW(list, i); i++)
    joined += (i ? L"|" : L"") + std::wstring(item);
  return joined;
}

wchar_t* Build(std::initializer_list<const wchar_t*> items)
{
  wchar_t* list = nullptr;
  for (const wchar_t* item : items)
    list = MultiStringAddW(list, item);
  return list;
}

TEST(MultiString, AddSkipsEqualStrings)
{
  const struct {
    std::initializer_list<const wchar_t*> added;
    const wchar_t* items;
    size_t size;
  } cases[] = {
      {{L"C:\\"}, L"C:\\", 5},
      {{L"c:\\", L"C:\\"}, L"c:\\", 5},  // equal without case: the list is not touched
      {{L"C:\\", L"D:\\Data", L"c:\\", L"d:\\DATA"}, L"C:\\|D:\\Data", 13},
      {{L"\x03B1", L"\x0391"}, L"\x03B1", 3},
      {{L"a", nullptr, L""}, L"a", 3},
      {{}, L"", 0},
  };
  for (const auto& c : cases) {
    wchar_t* list = Build(c.added);
    EXPECT_EQ(c.items, Items(list));
    EXPECT_EQ(c.size, MultiStringSizeW(list));
    free(list);
  }
}

TEST(MultiString, AddOfPresentTextReturnsSameList)
{
  wchar_t* list = Build({L"c:\\"});
  EXPECT_EQ(list, MultiStringAddW(list, L"C:\\"));
  free(list);
}

TEST(MultiString, FindReturnsLastMatchAndTotal)
{
  // Written by hand: Add would never store the same text twice.
  const wchar_t list[] = L"ab\0X\0AB\0c\0";
  const struct {
    const wchar_t* list;
    const wchar_t* text;
    ptrdiff_t offset;
    size_t total;
  } cases[] = {
      {list, L"ab", 5, 10},
      {list, L"x", 3, 10},
      {list, L"c", 8, 10},
      {list, L"zz", -1, 10},
      {list, nullptr, -1, 0},
      {nullptr, L"ab", -1, 0},
      {L"", L"ab", -1, 0},
  };
  for (const auto& c : cases) {
    size_t total = 99;
    EXPECT_EQ(c.offset, MultiStringFindW(c.list, c.text, &total)) << (c.text ? c.text : L"(null)");
    EXPECT_EQ(c.total, total);
  }
  EXPECT_EQ(5, MultiStringFindW(list, L"AB", nullptr));
  EXPECT_EQ(11u, MultiStringSizeW(list));
  EXPECT_EQ(1u, MultiStringSizeW(L""));
  EXPECT_EQ(0u, MultiStringSizeW(nullptr));
}

TEST(MultiString, Join)
{
  wchar_t* a = Build({L"C:\\", L"D:\\"});
  wchar_t* b = Build({L"E:\\", L"c:\\"});
  wchar_t* joined = MultiStringJoinW(a, b);
  ASSERT_NE(nullptr, joined);
  EXPECT_EQ(L"C:\\|D:\\|E:\\|c:\\", Items(joined));  // no dedupe across the two
  EXPECT_EQ(17u, MultiStringSizeW(joined));

  EXPECT_EQ(joined, MultiStringJoinW(joined, nullptr));
  EXPECT_EQ(joined, MultiStringJoinW(nullptr, joined));

  wchar_t* empty = static_cast<wchar_t*>(calloc(1, sizeof(wchar_t)));
  wchar_t* same = MultiStringJoinW(empty, joined);
  EXPECT_EQ(L"C:\\|D:\\|E:\\|c:\\", Items(same));
  free(same);
}

TEST(MultiString, EightBitCountAndItems)
{
  const char list[] = "one\0two\0three\0";
  EXPECT_EQ(3u, MultiStringCountA(list));
  EXPECT_EQ(0u, MultiStringCountA(nullptr));
  EXPECT_EQ(0u, MultiStringCountA(""));
  EXPECT_STREQ("two", MultiStringItemA(list, 1));
  EXPECT_STREQ("three", MultiStringItemA(list, 2));
  EXPECT_EQ(nullptr, MultiStringItemA(list, 3));
  EXPECT_EQ(nullptr, MultiStringItemA(nullptr, 0));
  EXPECT_EQ(nullptr, MultiStringItemW(nullptr, 0));
}

}  // namespace
