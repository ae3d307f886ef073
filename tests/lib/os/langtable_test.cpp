/*
 * Tests the program-wide language tables: the state before loading, which tables the test
 * program's resources yield and in what order, selection by exact code, and a text lookup's
 * fallback to the English table. The tables are global state. NothingBeforeLoading holds only
 * while it runs before any CreateLangTables call in the process, and each later test calls
 * CreateLangTables again itself.
 */
#include "lib/os/langtable.h"
#include "lib/os/resutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  // The list is made of clZerkObject nodes, so each one is cast to clMsgObject to read its code.
  for (clZerkObject* m = GetLangTables()->First(); m; m = m->Next())
    codes += static_cast<clMsgObject*>(m)->LanguageCode() + std::string(" ");
  EXPECT_EQ("ENG CHT JPN ", codes);
  EXPECT_STREQ("ENG", GetDefaultLangTable()->LanguageCode());
  EXPECT_FALSE(SelectLangByCode("CHS"));
  // Selection needs the exact code: a lower-case code fails, and so does a code whose table was
  // not loaded.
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
  // An empty or missing text in the selected table falls back to the default table's text. An id
  // found in neither table, or id 0, gives null.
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
  // Each of these direct loads is expected to return null.
  EXPECT_EQ(nullptr, LoadLangTable(21002, "CHS"));
  EXPECT_EQ(nullptr, LoadLangTable(0, "ENG"));
  EXPECT_EQ(nullptr, LoadLangTable(21030, "SVE"));
}

}  // namespace
