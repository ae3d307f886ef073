/*
 * Checks the setup's language tables: which of three language indices a locale picks, that each
 * line position holds the same meaning in every table, and the licence texts. As the expected
 * strings show, index 0 is English, 1 traditional Chinese and 2 simplified Chinese.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>

#include "setup/setuptexts.h"

namespace {

// Each locale maps to one index; several here map to 2, two to 1, and the rest, 0 included, to 0.
TEST(SetupTexts, LanguageFromTheLocale)
{
  const struct {
    LCID locale;
    int language;
  } cases[] = {{4, 2}, {2052, 2}, {3076, 2}, {5124, 2}, {1028, 1}, {31748, 1}, {1041, 0}, {1033, 0}, {0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(SetupLanguageForLocale(c.locale), c.language) << c.locale;
}

TEST(SetupTexts, LinesAreFoundByPositionInEveryTable)
{
  const struct {
    size_t line;
    const wchar_t* text[3];
  } cases[] = {
      {0, {L"English", L"繁體中文", L"简体中文"}},
      {3, {L"OK", L"確定", L"确定"}},
      {4, {L"Cancel", L"取消", L"取消"}},
      {6, {L"Select your language", L"選擇語言", L"选择语言"}},
      {10, {L"Quit", L"離開", L"离开"}},
      {11, {L"< Back", L"< 上一步", L"< 上一步"}},
      {12, {L"Next >", L"下一步 >", L"下一步 >"}},
      {13, {L"Done", L"完成", L"完成"}},
      {14, {L"Installing . . . .", L"正在安裝 . . .", L"正在安装 . . ."}},
      {15, {L"Installation is completed !", L"安裝完成 !", L"安装完成 !"}},
      {16, {L"Install Fail !", L"安裝失敗 !", L"安装失败 !"}},
      {19, {L"Options", L"選項", L"选项"}},
      {21, {L"Welcome to use Setup Wizard", L"歡迎使用安裝精靈", L"欢迎使用安装向导"}},
      {22,
       {L"Yes, I have read and accepted the Licensing Agreement", L"是的, 我已閱讀並接受使用條款",
        L"是的, 我已阅读并接受使用条款"}},
      {25, {L"Setup will install to", L"安裝程式將會安裝到", L"安装程序将会安装到"}},
      {26, {L"Create desktop shortcut", L"在桌面建立捷徑", L"在桌面建立快捷方式"}},
  };
  for (int language = 0; language < 3; ++language) {
    const std::vector<std::wstring> table = LoadSetupTexts(language);
    // The English table is one line shorter than the two Chinese ones; every position checked lies
    // inside all three.
    EXPECT_EQ(table.size(), language == 0 ? 33u : 34u) << language;
    for (const auto& c : cases)
      EXPECT_EQ(SetupText(table, c.line), c.text[language]) << "language " << language << " line " << c.line;
  }
  // A position past the table's end gives an empty string rather than failing.
  EXPECT_EQ(SetupText(LoadSetupTexts(0), 99), L"");
}

TEST(SetupTexts, LicenceTextsAreTheProjectsOwnWithoutTheMark)
{
  const wchar_t* starts[3] = {L"LICENSING AGREEMENT FOR WIPESTEAD", L"Wipestead 使用條款", L"Wipestead 使用条款"};
  for (int language = 0; language < 3; ++language) {
    const std::wstring text = LoadLicenceText(language);
    // compare returns 0 only when the text begins with the expected title.
    EXPECT_EQ(text.compare(0, wcslen(starts[language]), starts[language]), 0) << language;
    EXPECT_NE(text.find(L"Zerk"), std::wstring::npos) << language;
  }
}

// An item's number stays with its text: in Chinese, where lines wrap between any two characters,
// the space after "4." is a no-break one (the rich edit breaks only at spaces); English keeps its own.
TEST(SetupTexts, LicenceItemNumbersStayWithTheirText)
{
  for (int language = 0; language < 3; ++language) {
    const std::wstring text = LoadLicenceText(language);
    int items = 0;
    for (size_t at = 0; at < text.size();) {
      // find gives npos for a last line without a newline; min turns that into the text's end, so
      // that line is still checked.
      const size_t end = std::min(text.find(L'\n', at), text.size());
      const std::wstring line = text.substr(at, end - at);
      // An item is a line starting with one digit and a dot, so only items 1 to 9 match; each
      // language must have exactly five.
      if (line.size() > 2 && iswdigit(line[0]) && line[1] == L'.') {
        ++items;
        EXPECT_EQ(line[2], language == 0 ? L' ' : L'\u00A0') << language << " item " << items;
      }
      at = end + 1;
    }
    EXPECT_EQ(items, 5) << language;
  }
}

} // namespace
