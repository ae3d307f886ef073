// The dialogs' small rules: the state a check click asks for, the running-count caption, the
// language combo over the program's own tables, and a language text's "%s" slots filled.
#include <gtest/gtest.h>

#include "lib/os/langtable.h"
#include "mirrorvale/ui/combolanguage.h"
#include "mirrorvale/ui/foldertreeview.h"
#include "mirrorvale/ui/mainform.h"

namespace {

// A table's text is filled, never used as a printf format: a stray "%" stays as it stands.
TEST(DialogRules, TextSlotsAreFilledInOrder) {
  const struct {
    const wchar_t* text;
    const wchar_t* shown;
  } cases[] = {
      {L"%s does not support %s !", L"Mirrorvale2  does not support Windows 98 !"},
      {L"%s unterst\u00fctzt %s nicht!", L"Mirrorvale2  unterst\u00fctzt Windows 98 nicht!"},
      {L"%s is 100% %d sure of %n %s", L"Mirrorvale2  is 100% %d sure of %n Windows 98"},
      {L"only %s", L"only Mirrorvale2 "},
      {L"%s %s %s", L"Mirrorvale2  Windows 98 %s"},
      {L"none", L"none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FillTextSlots(c.text, {L"Mirrorvale2 ", L"Windows 98"}), c.shown) << fw::Narrow(c.text);
}

TEST(DialogRules, CheckClickTakesTheItemsOwnState) {
  const struct {
    uint8_t item, wanted;
  } cases[] = {
      {mvfilter::kFolderExcluded, mvfilter::kFolderIncluded},
      {mvfilter::kFolderIncluded, mvfilter::kFolderExcluded},
      // Mixed excludes, never includes: the control's own third state is never trusted.
      {mvfilter::kFolderMixed, mvfilter::kFolderExcluded},
  };
  for (const auto& c : cases) EXPECT_EQ(mvdlg::ClickedCheckState(c.item), c.wanted) << int(c.item);
}

TEST(DialogRules, CaptionWithRunningCount) {
  const struct {
    const wchar_t* caption;
    uint64_t n;
    const wchar_t* shown;
  } cases[] = {
      {L"Big", 0, L"Big"},
      {L"Big", 1, L"Big (1 Bytes)"},
      {L"Big", 999, L"Big (999 Bytes)"},
      {L"Big", 1000, L"Big (1,000 Bytes)"},
      {L"Big", 1234567, L"Big (1,234,567 Bytes)"},
      {L"C:", 18446744073709551615ull, L"C: (18,446,744,073,709,551,615 Bytes)"},
      {nullptr, 12, L" (12 Bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mvdlg::CaptionWithSize(c.caption, c.n), c.shown) << c.n;
}

TEST(DialogRules, LanguageComboListsTheTablesInOrder) {
  EXPECT_FALSE(mvdlg::FillLanguageCombo(nullptr, 20001));
  ASSERT_TRUE(CreateLangTables());
  ASSERT_TRUE(SelectLangByCode("JPN"));
  fw::TComboBox combo(nullptr);
  ASSERT_TRUE(mvdlg::FillLanguageCombo(&combo, 20001));
  const wchar_t* names[] = {L"English", L"正體中文", L"简体中文", L"日本語", L"Deutsch"};
  const char* codes[] = {"ENG", "CHT", "CHS", "JPN", "DEU"};
  ASSERT_EQ(combo.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(combo.Item(i).text, names[i]);
    EXPECT_STREQ(static_cast<clMsgObject*>(combo.Item(i).object)->LanguageCode(), codes[i]);
  }
  // The current language is selected; the character set is Traditional Chinese's, the first
  // listed that is not the default.
  EXPECT_EQ(combo.ItemIndex(), 3);
  EXPECT_EQ(combo.Font.Charset(), CHINESEBIG5_CHARSET);
  // A choice becomes the current table, also when it was current already.
  combo.SetItemIndex(1);
  ASSERT_TRUE(mvdlg::ApplySelectedLanguage(&combo));
  EXPECT_STREQ(GetCurrentLangCode(), "CHT");
  ASSERT_TRUE(mvdlg::ApplySelectedLanguage(&combo));
  EXPECT_STREQ(GetCurrentLangCode(), "CHT");
  combo.SetItemIndex(0);
  ASSERT_TRUE(mvdlg::SelectCurrentLanguageItem(&combo));
  EXPECT_EQ(combo.ItemIndex(), 1);
  combo.SetItemIndex(-1);
  EXPECT_FALSE(mvdlg::ApplySelectedLanguage(&combo));
}

}  // namespace
