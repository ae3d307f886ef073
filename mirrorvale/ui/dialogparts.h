// What the dialogs take from the main window: its form and font, the modal mask, the panels they
// refresh and relabel. The skinned parts they are built from are the main window's factories.
#pragma once

#include <string>

#include "framework/forms.h"
#include "mirrorvale/ui/mainuifun.h"

namespace mvdlg {

// The program installs the main window's side (dialoghooks.cpp); without one the dialogs centre
// on the main form and relabel only themselves.
class clDialogHost {
 public:
  virtual ~clDialogHost() = default;
  virtual void ShowDialogMask(bool) {}
  // The main window and its panels in the current language.
  virtual void ApplyLanguage() {}
  virtual void RefreshConfigPanel() {}
  virtual void ShowSourceDisk() {}
  // The pump of long runs on the GUI thread (the Filter window's counts).
  virtual void ProcessMessages() { fw::Application->ProcessMessages(); }
};

void SetDialogHost(clDialogHost* host);  // null restores the silent default
clDialogHost& DialogHost();

// The main form's font name ("Arial" without a main form).
std::wstring MainFontName();
// The current language's character set and the main form's font name.
void ApplyLanguageFont(fw::TFont& font);
void ApplyLanguageFont(TclCustomButton* button);

}  // namespace mvdlg
