// The installer's texts: three tables read by line position, and the licence texts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// 0 English, 1 Traditional Chinese, 2 Simplified Chinese, from a locale id.
int SetupLanguageForLocale(LCID locale);

// The lines of the language's table (RCDATA 11003, 11001, 11002), each without its five-digit
// number and tab; empty when the resource is missing.
std::vector<std::wstring> LoadSetupTexts(int language);
// Line `line` of the table, or an empty text past its end.
std::wstring SetupText(const std::vector<std::wstring>& table, size_t line);

// The licence agreement of the language (RCDATA 12003, 12001, 12002) without its byte-order mark.
std::wstring LoadLicenceText(int language);
