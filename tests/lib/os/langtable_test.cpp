#include "lib/os/langtable.h"
#include "lib/os/resutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LookupCase {
  int32_t id;
  const wchar_t* raw;    // Find, null when absent
  const wchar_t* shown;  // GetText, null when absent or empty
};

struct ParseCase {
  const char* what;
  std::wstring text;
  bool odd_byte;  // one more byte than the characters
  std::vector<LookupCase> lookups;
};

const std::vector<ParseCase> kParseCases = {
    {"one blank separator", L"20044 Clone completed.\r\n", false,
     {{20044, L"Clone completed.", L"Clone completed."}}},
    {"two blanks keep the second", L"20044  Done\r\n", false, {{20044, L" Done", L" Done"}}},
    {"line without separator", L"20044\r\n20045\tNext\r\n", false,
     {{20044, nullptr, nullptr}, {20045, L"Next", L"Next"}}},
    {"line starting with a separator", L"\t20044 x\r\n 20045 y\r\n", false,
     {{20044, nullptr, nullptr}, {20045, nullptr, nullptr}}},
    {"duplicate id: the first wins", L"20002\tYes\r\n20002\tJa\r\n", false,
     {{20002, L"Yes", L"Yes"}}},
    {"lone CR, lone LF and 0x1A end lines", L"1\ta\r2\tb\n3\tc\x1A" L"4\td", false,
     {{1, L"a", L"a"}, {2, L"b", L"b"}, {3, L"c", L"c"}, {4, L"d", L"d"}}},
    {"last line without line end", L"20001\tEnglish", false, {{20001, L"English", L"English"}}},
    {"trailing odd byte ignored", L"20001\tEnglish", true, {{20001, L"English", L"English"}}},
    {"empty lines vanish", L"\r\n\r\n20001\tA\r\n\r\n", false, {{20001, L"A", L"A"}}},
    {"escapes expanded once", L"20042\tAll data \\nstart ?\r\n20045\ta\\r\\n\"%s\".\r\n", false,
     {{20042, L"All data \\nstart ?", L"All data \nstart ?"},
      {20045, L"a\\r\\n\"%s\".", L"a\r\n\"%s\"."}}},
    {"empty text", L"20044\t\r\n", false, {{20044, L"", nullptr}}},
    {"id 0 is never found", L"0\tzero\r\nx\ty\r\n", false, {{0, nullptr, nullptr}}},
    {"empty table", L"", false, {{20001, nullptr, nullptr}}},
};

TEST(LangTable, ParsesLinesAndLooksUpTexts) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.what);
    // A copy of exactly the given size, so a read past it shows up under a checker.
    std::vector<char> bytes(c.text.size() * sizeof(wchar_t) + (c.odd_byte ? 1 : 0), 'x');
    memcpy(bytes.data(), c.text.data(), c.text.size() * sizeof(wchar_t));
    clMsgObject table;
    ASSERT_TRUE(table.Load(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size()));
    for (const LookupCase& l : c.lookups) {
      SCOPED_TRACE(l.id);
      const wchar_t* raw = table.Find(l.id);
      const wchar_t* shown = table.GetText(l.id);
      if (l.raw)
        EXPECT_STREQ(l.raw, raw);
      else
        EXPECT_EQ(nullptr, raw);
      if (l.shown)
        EXPECT_STREQ(l.shown, shown);
      else
        EXPECT_EQ(nullptr, shown);
    }
  }
}

TEST(LangTable, NothingBeforeLoading) {
  EXPECT_EQ(nullptr, GetLangText(20001));
  EXPECT_EQ(nullptr, GetCurrentLangCode());
  EXPECT_FALSE(SelectLangByCode("ENG"));
  EXPECT_EQ(1, GetCurrentLangCharset());
}

// The test program carries ENG, CHT, a CHS table without byte-order mark and JPN.
TEST(LangTable, LoadsTheProgramsTablesInOrderAndSkipsUnmarkedOnes) {
  ASSERT_TRUE(CreateLangTables());
  std::string codes;
  for (clZerkObject* m = GetLangTables()->First(); m; m = m->Next())
    codes += static_cast<clMsgObject*>(m)->LanguageCode() + std::string(" ");
  EXPECT_EQ("ENG CHT JPN ", codes);
  EXPECT_STREQ("ENG", GetDefaultLangTable()->LanguageCode());
  EXPECT_FALSE(SelectLangByCode("CHS"));
  EXPECT_FALSE(SelectLangByCode("cht"));
  EXPECT_TRUE(SelectLangByCode("CHT"));
  EXPECT_STREQ("CHT", GetCurrentLangCode());
  EXPECT_EQ(136, GetCurrentLangCharset());
  EXPECT_STREQ(L"Arial", GetCurrentLangFontName());
  EXPECT_STREQ(L"MS UI Gothic", GetLangFontName("JPN"));
  EXPECT_STREQ(L"Arial", GetLangFontName(nullptr));
}

TEST(LangTable, FallsBackToEnglish) {
  ASSERT_TRUE(CreateLangTables());
  ASSERT_TRUE(SelectLangByCode("CHT"));
  const struct {
    int32_t id;
    const wchar_t* text;
  } cases[] = {
      {20001, L"正體中文"},
      {20050, L"準備好了。"},
      {20044, L"Only in English"},  // empty in CHT
      {20042, L"All data will be overwritten, \nDo you want to start?"},  // missing in CHT
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(c.text, GetLangText(c.id));
  }
  EXPECT_EQ(nullptr, GetLangText(29999));
  EXPECT_EQ(nullptr, GetLangText(0));
}

TEST(LangTable, NativeNamesComeFromTheSystem) {
  const wchar_t* german = GetLangNativeName("DEU");
  ASSERT_NE(nullptr, german);
  EXPECT_STREQ(L"Deutsch", german);
}

TEST(LangTable, UnmarkedOrTinyResourcesAreNotLoaded) {
  ASSERT_TRUE(CreateLangTables());
  EXPECT_EQ(nullptr, LoadLangTable(21002, "CHS"));
  EXPECT_EQ(nullptr, LoadLangTable(0, "ENG"));
  EXPECT_EQ(nullptr, LoadLangTable(21030, "SVE"));
}

}  // namespace
