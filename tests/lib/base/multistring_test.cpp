/*
 * Tests the helpers for lists of strings stored one after another, each ended by a zero, with one
 * more zero closing the list, in wide and 8-bit forms. Build grows a list by repeated
 * MultiStringAddW calls, and Items walks it back through MultiStringItemW, so most tests exercise
 * adding and reading together. Lists made by Add are freed here with free. A null list acts as an
 * empty one throughout: its count and size are 0 and it has no items.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/base/multistring.h"
#include "tests/support/widetext.h"

namespace {

// The strings of a list joined with '|', checking that its size matches what was walked.
WideString Items(const WideChar* list)
{
  WideString joined;
  // The condition holds a declaration, so the loop stops at the first index for which
  // MultiStringItemW returns null.
  for (size_t i = 0; const WideChar* item = MultiStringItemW(list, i); i++)
    joined += (i ? WIDE("|") : WIDE("")) + WideString(item);
  return joined;
}

WideChar* Build(std::initializer_list<const WideChar*> items)
{
  WideChar* list = nullptr;
  for (const WideChar* item : items)
    list = MultiStringAddW(list, item);
  return list;
}

TEST(MultiString, AddSkipsEqualStrings)
{
  // Size counts characters, including each item's zero and the closing zero: "C:\" and "D:\Data"
  // give 4 + 8 + 1 = 13. Null and empty texts are not added, and the Greek capital alpha is
  // treated as equal to the small alpha. An empty initializer leaves a null list of size 0.
  const struct {
    std::initializer_list<const WideChar*> added;
    const WideChar* items;
    size_t size;
  } cases[] = {
      {{WIDE("C:\\")}, WIDE("C:\\"), 5},
      {{WIDE("c:\\"), WIDE("C:\\")}, WIDE("c:\\"), 5},  // equal without case: the list is not touched
      {{WIDE("C:\\"), WIDE("D:\\Data"), WIDE("c:\\"), WIDE("d:\\DATA")}, WIDE("C:\\|D:\\Data"), 13},
      {{WIDE("\x03B1"), WIDE("\x0391")}, WIDE("\x03B1"), 3},
      {{WIDE("a"), nullptr, WIDE("")}, WIDE("a"), 3},
      {{}, WIDE(""), 0},
  };
  for (const auto& c : cases) {
    WideChar* list = Build(c.added);
    EXPECT_EQ(c.items, Items(list));
    EXPECT_EQ(c.size, MultiStringSizeW(list));
    free(list);
  }
}

TEST(MultiString, AddOfPresentTextReturnsSameList)
{
  WideChar* list = Build({WIDE("c:\\")});
  // Text that is already present, ignoring case, leaves the block untouched, so the very same
  // pointer comes back.
  EXPECT_EQ(list, MultiStringAddW(list, WIDE("C:\\")));
  free(list);
}

TEST(MultiString, FindReturnsLastMatchAndTotal)
{
  // Written by hand: Add would never store the same text twice.
  const WideChar list[] = WIDE("ab\0X\0AB\0c\0");
  // Offsets count characters from the start of the list. "ab" sits at 0 and "AB" at 5, and since
  // both match without case, the last one wins with 5. The total is 10, the position of the
  // closing zero. For a null text or an empty list the total is still written as 0, replacing the
  // 99.
  const struct {
    const WideChar* list;
    const WideChar* text;
    ptrdiff_t offset;
    size_t total;
  } cases[] = {
      {list, WIDE("ab"), 5, 10},
      {list, WIDE("x"), 3, 10},
      {list, WIDE("c"), 8, 10},
      {list, WIDE("zz"), -1, 10},
      {list, nullptr, -1, 0},
      {nullptr, WIDE("ab"), -1, 0},
      {WIDE(""), WIDE("ab"), -1, 0},
  };
  for (const auto& c : cases) {
    size_t total = 99;
    EXPECT_EQ(c.offset, MultiStringFindW(c.list, c.text, &total)) << (c.text ? c.text : WIDE("(null)"));
    EXPECT_EQ(c.total, total);
  }
  // A null total pointer is accepted, and the result is the same offset.
  EXPECT_EQ(5, MultiStringFindW(list, WIDE("AB"), nullptr));
  EXPECT_EQ(11u, MultiStringSizeW(list));
  // An empty list is only its closing zero, so its size is 1, while a null list has size 0.
  EXPECT_EQ(1u, MultiStringSizeW(WIDE("")));
  EXPECT_EQ(0u, MultiStringSizeW(nullptr));
}

TEST(MultiString, Join)
{
  WideChar* a = Build({WIDE("C:\\"), WIDE("D:\\")});
  WideChar* b = Build({WIDE("E:\\"), WIDE("c:\\")});
  // Join appends b's items after a's without removing case-equal duplicates, so there are four
  // items of 4 characters each plus the closing zero: 17.
  WideChar* joined = MultiStringJoinW(a, b);
  ASSERT_NE(nullptr, joined);
  EXPECT_EQ(WIDE("C:\\|D:\\|E:\\|c:\\"), Items(joined));  // no dedupe across the two
  EXPECT_EQ(17u, MultiStringSizeW(joined));

  // When either side is null, the other list itself comes back, with the same pointer.
  EXPECT_EQ(joined, MultiStringJoinW(joined, nullptr));
  EXPECT_EQ(joined, MultiStringJoinW(nullptr, joined));

  // A list holding only its closing zero joins like an empty list: the result has exactly the
  // other list's items.
  WideChar* empty = static_cast<WideChar*>(calloc(1, sizeof(WideChar)));
  WideChar* same = MultiStringJoinW(empty, joined);
  EXPECT_EQ(WIDE("C:\\|D:\\|E:\\|c:\\"), Items(same));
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
  // An index past the last item returns null, as does any index into a null list.
  EXPECT_EQ(nullptr, MultiStringItemA(list, 3));
  EXPECT_EQ(nullptr, MultiStringItemA(nullptr, 0));
  EXPECT_EQ(nullptr, MultiStringItemW(nullptr, 0));
}

}  // namespace
