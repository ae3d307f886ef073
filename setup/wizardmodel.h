// What the installer wizard shows and does, page by page, without its window: the form draws
// from this state and hands it the user's clicks.
#pragma once

#include <string>
#include <vector>

enum class SetupPage { kLanguage = 0, kLicence = -1, kOptions = -2, kInstalling = 1, kCompleted = 2 };

// What a click asks the form to do besides redrawing.
enum class WizardAction { kNone, kShowPage, kStartInstall, kClose };

class clSetupWizardModel {
public:
  static constexpr int kButtons = 3;
  static constexpr int kHidden = -1;

  explicit clSetupWizardModel(int language);

  SetupPage Page() const { return page_; }
  int Language() const { return language_; }
  bool DesktopShortcut() const { return desktopShortcut_; }
  bool LicenceAccepted() const { return licenceAccepted_; }
  bool InstallResult() const { return installResult_; }
  const std::vector<std::wstring>& Texts() const { return texts_; }
  std::wstring Text(size_t line) const;

  // Line of the current table that button i shows on this page, or kHidden.
  int ButtonLine(int button) const;
  // The check box's tick on this page, and the lines of the page label and the link label.
  bool CheckBoxTicked() const;
  int PageLabelLine() const;
  int LinkLabelLine() const;
  // The header line of the installing and completed pages (the language and other pages keep the
  // header drawn at start).
  int HeaderLine() const;

  WizardAction ClickButton(int button);
  // The check box by itself, and the link label beside it.
  WizardAction ClickCheckBox(bool ticked);
  WizardAction ClickLink();
  // The combo box chose another language: its table is loaded and the language page shown again.
  WizardAction ChooseLanguage(int language);
  // The install step ran (from kStartInstall): its result is kept and the completed page follows.
  void InstallFinished(bool ok);

  // Right edge of the progress fill for a percentage: 72 + trunc(p x 3.6).
  static int ProgressRight(int percent);

private:
  SetupPage page_ = SetupPage::kLanguage;
  int language_ = 0;
  bool desktopShortcut_ = true;
  bool licenceAccepted_ = false;
  bool installResult_ = false;
  std::vector<std::wstring> texts_;
};
