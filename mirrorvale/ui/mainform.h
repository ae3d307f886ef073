// The main program's top level: the one form TFormMirrorvale, its page list with the clone page, the
// start-up sequence that runs on the form's first activation, the 100 ms poll timer, and the
// handlers of Exit, close, Start and Cancel.
#pragma once

#include <initializer_list>
#include <string>

#include "framework/forms.h"
#include "lib/base/custompage.h"
#include "skin/pagelistform.h"

class TFormMirrorvale;

class clPageClone : public clCustomPage {
public:
  ~clPageClone() override = default;
  bool Create() override { return true; }
};

class clMainPageList : public clCustomPageList {
public:
  clMainPageList();  // InitMainPageList
  ~clMainPageList() override;
  bool Create() override;
  void ApplyLanguage() override;
  bool SetActivePage(clCustomPage* page) override { return clCustomPageList::SetActivePage(page); }
  // Never reports a message as handled.
  bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  TFormMirrorvale* MainForm = nullptr;
};

class TFormMirrorvale : public TPageListForm<clMainPageList> {
public:
  explicit TFormMirrorvale(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TFormMirrorvale"; }
  void Dispatch(fw::TMessage& m) override;
};

// The application title that a second instance looks for (one trailing blank).
extern const wchar_t kAppTitle[];
// Restores a running instance and returns true when there is one.
bool ActivateRunningInstance();

// Start-up steps by the percentage shown before them. A step listed here fails as if its work had
// failed (tests of the failure boxes).
void SetStartupFault(int percent);
// Every box the start-up shows goes here instead of on the screen when set (tests).
extern void (*StartupBoxRecorder)(const wchar_t* text);

// A language text with its "%s" slots filled in order from `values`; any other "%" stays as it is
// (a table's text is never used as a printf format).
std::wstring FillTextSlots(const std::wstring& text, std::initializer_list<std::wstring> values);

// After the message loop: the forms and the page list go while every module's state still exists
// (left to the application object's own destruction, they would outlive some of it at exit).
void DestroyApplicationForms();

// The page list of the main form (null before the form is made).
clMainPageList* MainPageList();

bool CanCloseMainWindow();
void OnExitClick();
void OnStartClick();
void OnCancelClick();
