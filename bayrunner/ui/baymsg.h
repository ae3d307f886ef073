// The wait form (busy picture and a number) and the skinned message box of Bayrunner; before the
// box exists the system's message box stands in. Texts by id from the language tables.
#pragma once

#include <string>

#include "framework/forms.h"

const wchar_t* GetText(int id);
std::wstring TextOf(int id);  // empty when missing
// The current language's character set and font name ("" keeps the form's).
BYTE LangCharset();
std::wstring LangFontName();

bool CreateWaitForm();
void ShowWaitForm();
void SetWaitNumber(int n);
void EndWaitBusy();

bool CreateMessageBox();
bool AskQuestion(const wchar_t* text);
void ShowErrorMessage(const wchar_t* text);
void ShowInfoMessage(const wchar_t* text);
void ShowWarningMessage(const wchar_t* text);
void ShowSystemError(int code);
void DestroyMessageForms();
