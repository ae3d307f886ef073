#include "setup/setuptexts.h"

#include <cwctype>

namespace {

const int kTableIds[3] = {11003, 11001, 11002};
const int kLicenceIds[3] = {12003, 12001, 12002};

// The resource as UTF-16 text without the byte-order mark.
std::wstring ResourceText(int id)
{
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = info ? LoadResource(nullptr, info) : nullptr;
  const wchar_t* data = loaded ? static_cast<const wchar_t*>(LockResource(loaded)) : nullptr;
  if (data == nullptr)
    return std::wstring();
  size_t count = SizeofResource(nullptr, info) / sizeof(wchar_t);
  if (count > 0 && data[0] == 0xFEFF) {
    ++data;
    --count;
  }
  return std::wstring(data, count);
}

int Clamp(int language)
{
  return language >= 0 && language <= 2 ? language : 0;
}

} // namespace

int SetupLanguageForLocale(LCID locale)
{
  switch (locale) {
  case 4:
  case 2052:
  case 3076:
  case 5124:
    return 2;
  case 1028:
  case 31748:
    return 1;
  default:
    return 0;
  }
}

std::vector<std::wstring> LoadSetupTexts(int language)
{
  const std::wstring text = ResourceText(kTableIds[Clamp(language)]);
  std::vector<std::wstring> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L"\r\n", start);
    if (end == std::wstring::npos)
      end = text.size();
    // The number and the tab are never read: the lines are found by position.
    const std::wstring line = text.substr(start, end - start);
    lines.push_back(line.size() > 6 ? line.substr(6) : std::wstring());
    start = end + 2;
  }
  return lines;
}

std::wstring SetupText(const std::vector<std::wstring>& table, size_t line)
{
  return line < table.size() ? table[line] : std::wstring();
}

std::wstring LoadLicenceText(int language)
{
  std::wstring text = ResourceText(kLicenceIds[Clamp(language)]);
  if (Clamp(language) == 0)
    return text;
  // Chinese lines wrap between any two characters, but the rich edit breaks only at spaces: the
  // space after an item's number ("4. ") would leave the number alone on its line. A no-break space
  // looks the same and keeps the number with its text.
  for (size_t at = 0; at < text.size();) {
    size_t digits = at;
    while (digits < text.size() && iswdigit(text[digits]))
      ++digits;
    if (digits > at && digits + 1 < text.size() && text[digits] == L'.' && text[digits + 1] == L' ')
      text[digits + 1] = L'\u00A0';
    const size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos)
      break;
    at = end + 1;
  }
  return text;
}
