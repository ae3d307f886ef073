/*
 * Reads an installation's language from the first bytes of the settings file in a folder and finds
 * the folder of the running executable. It also maps a text id and a language to a fixed string
 * table and to a GDI character set. A language outside 0–2 falls back to English in the table and
 * to DEFAULT_CHARSET.
 */
#include "setup/payloadtext.h"

#include <windows.h>

#include "lib/os/handles.h"
#include "setup/installnames.h"

int InstalledLanguage(const std::wstring& folder)
{
  const std::wstring path = folder + L"\\" + setupnames::kSettingFile;
  char first[4] = {};
  DWORD got = 0;
  {
    zerk::PlainFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
      return 0;
    ReadFile(file.Get(), first, sizeof(first), &got, nullptr);
  }
  // Accepts only one digit from 0 to 2 followed by a line break or the end of the file. "1\r\n"
  // gives 1, while "12", "3" or an empty file give 0.
  if (got >= 1 && first[0] >= '0' && first[0] <= '2' && (got == 1 || first[1] == '\r' || first[1] == '\n'))
    return first[0] - '0';
  return 0;
}

std::wstring ProgramFolder()
{
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L'\\');
  // A name with no backslash gives the current folder "." instead.
  return slash == std::wstring::npos ? std::wstring(L".") : folder.substr(0, slash);
}

const wchar_t* PayloadString(PayloadText text, int language)
{
  static const wchar_t* const table[][3] = {
      {L"Wipestead 1.0.0.9\r\n\r\nThis program stands in for the Wipestead disk-erase program that Setup "
       L"installs. It erases nothing.",
       L"Wipestead 1.0.0.9\r\n\r\n這個程式代替安裝程式所安裝的 Wipestead 磁碟抹除程式。它不會抹除任何資料。",
       L"Wipestead 1.0.0.9\r\n\r\n这个程序代替安装程序所安装的 Wipestead 磁盘擦除程序。它不会擦除任何数据。"},
      {L"Remove Wipestead and its shortcuts from this computer?", L"要從這部電腦移除 Wipestead 及其捷徑嗎?",
       L"要从这台电脑移除 Wipestead 及其快捷方式吗?"},
      {L"Wipestead has been removed.", L"Wipestead 已移除。", L"Wipestead 已移除。"},
      {L"Some files of Wipestead could not be removed.", L"部分 Wipestead 檔案無法移除。",
       L"部分 Wipestead 文件无法移除。"},
  };
  if (language < 0 || language > 2)
    language = 0;
  // The enum's value picks the row, so the rows must stay in enum order.
  return table[int(text)][language];
}

int PayloadCharset(int language)
{
  switch (language) {
  case 1:
    return CHINESEBIG5_CHARSET;
  case 2:
    return GB2312_CHARSET;
  default:
    return DEFAULT_CHARSET;
  }
}
