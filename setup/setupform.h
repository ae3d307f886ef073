// The installer's wizard window: a borderless 500 x 400 form built in code on its first
// activation and driven by clSetupWizardModel; it hosts the install step.
#pragma once

#include <memory>
#include <string>

#include "framework/forms.h"
#include "framework/stdctrls.h"
#include "framework/winctrls.h"
#include "setup/installstep.h"
#include "setup/wizardmodel.h"

// Implements clInstallHost, so the install step can report its progress percentage and its
// messages back to this window.
class TSetupForm : public fw::TForm, public clInstallHost {
public:
  explicit TSetupForm(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TSetupForm"; }

  // clInstallHost
  void ReportProgress(int percent) override;
  void ShowMessage(const std::wstring& text) override;

private:
  // The drawn state of one button face, passed to DrawButton.
  enum ButtonState { kNormal, kHovered, kPressed };

  void FormActivate();
  void BuildWindow();
  void ShowPage();
  void ShowLanguagePage();
  void ShowLicencePage();
  void ShowOptionsPage();
  void ShowInstallingPage();
  void ShowCompletedPage();
  void DrawHeader(int line);
  void DrawSteps(int step);
  void DrawButton(int button, ButtonState state);
  void LayoutButtons();
  void LayoutPageLabel();
  void FillTextList();
  void RunInstall();
  void Act(WizardAction action);
  // All drawing through Canvas() goes onto the background image; Redraw marks that image's picture
  // as changed so it is shown again.
  void Redraw() { background_->Picture.Changed(); }
  fw::TCanvas& Canvas() { return background_->Canvas(); }
  BYTE Charset() const;
  fw::TImage* NewImage(const wchar_t* name, int left, int top, int width, int height);

  // Static handlers: the form arrives as self, and the control that raised the event as sender.
  static void OnButtonEnter(void* self, fw::TObject* sender);
  static void OnButtonLeave(void* self, fw::TObject* sender);
  static void OnButtonDown(void* self, fw::TObject* sender, fw::TMouseButton, fw::TShiftState, int, int);
  static void OnButtonClick(void* self, fw::TObject* sender);
  static void TntCheckBox_ClauseClick(void* self, fw::TObject* sender);

  // Set on the first activation, so the window is built only once.
  bool activated_ = false;
  // Owns the page, the language, the texts and the user's choices; the form draws from it and
  // passes each click to it.
  std::unique_ptr<clSetupWizardModel> model_;
  std::wstring installFolder_;
  // Both start at -1, before any mouse press has been recorded.
  int dragX_ = -1, dragY_ = -1;

  fw::TListBox* textList_ = nullptr;
  fw::TComboBox* combo_ = nullptr;
  fw::TLabel* pageLabel_ = nullptr;
  fw::TLabel* linkLabel_ = nullptr;
  fw::TCheckBox* checkBox_ = nullptr;
  fw::TRichEdit* richEdit_ = nullptr;
  fw::TImage* background_ = nullptr;
  fw::TImage* logo_ = nullptr;
  fw::TImage* pictureA_ = nullptr;
  fw::TImage* pictureB_ = nullptr;
  fw::TImage* steps_[3] = {};
  fw::TImage* connectors_[2] = {};
  // Indexed by button number 0 to 2, the same numbering as clSetupWizardModel::kButtons and the
  // columns of its ButtonLine table.
  fw::TImage* buttonFaces_[3] = {};
  fw::TLabel* buttonLabels_[3] = {};
};
