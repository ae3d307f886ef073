// The language of an installation, as Setting.bin in the program's own folder records it, and the
// few texts the two installed programs show.
#pragma once

#include <string>

// 0 English, 1 Traditional Chinese, 2 Simplified Chinese; English when the file is missing or
// holds anything else.
int InstalledLanguage(const std::wstring& folder);

// The folder of the running program, without a trailing backslash.
std::wstring ProgramFolder();

enum class PayloadText { kWipesteadAbout, kUninstallAsk, kUninstallDone, kUninstallIncomplete };
const wchar_t* PayloadString(PayloadText text, int language);
// The character set that shows the language's glyphs.
int PayloadCharset(int language);
