// The Settings dialog: the interface language, from the loaded tables, and the engine's fast
// mode. A language takes effect at once everywhere; both settings are saved when it closes.
#pragma once

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "framework/winctrls.h"
#include "mirrorvale/ui/appcontrols.h"
#include "mirrorvale/ui/dialogparts.h"

namespace mvdlg {

class TSettingsForm : public fw::TForm {
 public:
  using fw::TForm::TForm;
  const wchar_t* ClassName() const override { return L"TSettingsForm"; }
};

class clSettingsDialog {
 public:
  bool CreateSettingsDialog();
  void ApplySettingsDialogLanguage();
  // Called when the program is quiet (PressSettings, dialogs.h).
  void ShowSettingsDialog();
  fw::TForm* Form() const { return form_; }
  fw::TComboBox* Combo() const { return combo_; }

 private:
  void OnLanguageComboChange();

  TSettingsForm* form_ = nullptr;
  TclBmpCaptionButton* close_ = nullptr;
  fw::TLabel* caption_ = nullptr;
  fw::TComboBox* combo_ = nullptr;
  TclCheckBox* fast_ = nullptr;
  fw::TLabel* fastLabel_ = nullptr;
  bool languageChanged_ = false;
};

clSettingsDialog& SettingsDialog();

}  // namespace mvdlg
