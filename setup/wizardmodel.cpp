/*
 * Keeps the wizard's page, language, text table and the two check-box choices, and tells the form
 * what each page shows by mapping the page to lines of the table, with kHidden for anything the
 * page does not show. Clicks arrive through ClickButton, ClickCheckBox, ClickLink and
 * ChooseLanguage; each may change the page or a choice, and returns a WizardAction naming what the
 * form must do besides redrawing. The language page leads to the options page, the licence page
 * and the install. The options and licence pages lead back to it. InstallFinished ends the path
 * that kStartInstall began.
 */
#include "setup/wizardmodel.h"

#include "setup/setuptexts.h"

namespace {

// Lines of the text tables.
enum : int {
  // Zero-based positions in the loaded table, which keeps its lines in file order.
  kLineOk = 3,
  kLineCancel = 4,
  kLineSelectLanguage = 6,
  kLineQuit = 10,
  kLineBack = 11,
  kLineNext = 12,
  kLineDone = 13,
  kLineInstalling = 14,
  kLineCompleted = 15,
  kLineInstallFail = 16,
  kLineOptions = 19,
  kLineAcceptLicence = 22,
  kLineInstallTo = 25,
  kLineDesktopShortcut = 26,
};

} // namespace

clSetupWizardModel::clSetupWizardModel(int language) : language_(language), texts_(LoadSetupTexts(language)) {}

std::wstring clSetupWizardModel::Text(size_t line) const
{
  return SetupText(texts_, line);
}

int clSetupWizardModel::ButtonLine(int button) const
{
  // Rows are ordered by page value plus 2: kOptions -2 goes to row 0, kLicence -1 to row 1,
  // kLanguage 0 to row 2, kInstalling 1 to row 3 and kCompleted 2 to row 4.
  static const int lines[5][kButtons] = {
      /* options    */ {kLineBack, kHidden, kHidden},
      /* licence    */ {kHidden, kHidden, kLineOk},
      /* language   */ {kLineOptions, kLineNext, kLineQuit},
      /* installing */ {kHidden, kHidden, kLineCancel},
      /* completed  */ {kHidden, kHidden, kLineDone},
  };
  if (button < 0 || button >= kButtons)
    return kHidden;
  // For example, button 1 on the language page reads row 0 + 2 = 2, column 1, which is kLineNext.
  return lines[int(page_) + 2][button];
}

bool clSetupWizardModel::CheckBoxTicked() const
{
  // One check box serves two pages: the desktop-shortcut choice on the options page, and the
  // licence acceptance everywhere else.
  return page_ == SetupPage::kOptions ? desktopShortcut_ : licenceAccepted_;
}

int clSetupWizardModel::PageLabelLine() const
{
  switch (page_) {
  case SetupPage::kLanguage:
    return kLineSelectLanguage;
  case SetupPage::kOptions:
    return kLineInstallTo;
  default:
    return kHidden;
  }
}

int clSetupWizardModel::LinkLabelLine() const
{
  switch (page_) {
  case SetupPage::kLanguage:
    return kLineAcceptLicence;
  case SetupPage::kOptions:
    return kLineDesktopShortcut;
  default:
    return kHidden;
  }
}

int clSetupWizardModel::HeaderLine() const
{
  switch (page_) {
  case SetupPage::kInstalling:
    return kLineInstalling;
  case SetupPage::kCompleted:
    // A failed step has shown its message; the page says so in its header as well.
    return installResult_ ? kLineCompleted : kLineInstallFail;
  default:
    return kHidden;
  }
}

WizardAction clSetupWizardModel::ClickButton(int button)
{
  // A hidden button does nothing, so the switch below only sees buttons that show text on this
  // page.
  if (ButtonLine(button) == kHidden)
    return WizardAction::kNone;
  switch (page_) {
  case SetupPage::kLanguage:
    if (button == 0) {
      page_ = SetupPage::kOptions;
      return WizardAction::kShowPage;
    }
    if (button == 1) {
      // Next > installs, once the licence has been accepted.
      if (!licenceAccepted_)
        return WizardAction::kNone;
      // The page changes before the form runs the install, so the installing page is what gets
      // drawn while the install runs.
      page_ = SetupPage::kInstalling;
      return WizardAction::kStartInstall;
    }
    // Button 2 on the language page is Quit.
    return WizardAction::kClose;
  case SetupPage::kOptions:
    page_ = SetupPage::kLanguage;
    return WizardAction::kShowPage;
  case SetupPage::kLicence:
    page_ = SetupPage::kLanguage;
    return WizardAction::kShowPage;
  case SetupPage::kCompleted:
    return WizardAction::kClose;
  case SetupPage::kInstalling:
    return WizardAction::kNone;
  }
  return WizardAction::kNone;
}

WizardAction clSetupWizardModel::ClickCheckBox(bool ticked)
{
  if (page_ == SetupPage::kOptions)
    desktopShortcut_ = ticked;
  else if (page_ == SetupPage::kLanguage)
    licenceAccepted_ = ticked;
  return WizardAction::kNone;
}

WizardAction clSetupWizardModel::ClickLink()
{
  switch (page_) {
  case SetupPage::kLanguage:
    page_ = SetupPage::kLicence;
    return WizardAction::kShowPage;
  case SetupPage::kOptions:
    // The label beside the box toggles the same choice as the box does, so clicking the text works
    // like clicking the box.
    desktopShortcut_ = !desktopShortcut_;
    return WizardAction::kNone;
  default:
    return WizardAction::kNone;
  }
}

WizardAction clSetupWizardModel::ChooseLanguage(int language)
{
  if (page_ != SetupPage::kLanguage || language < 0 || language > 2)
    return WizardAction::kNone;
  language_ = language;
  // A new table changes every line the form shows, and kShowPage has the form draw the page again
  // from it.
  texts_ = LoadSetupTexts(language);
  return WizardAction::kShowPage;
}

void clSetupWizardModel::InstallFinished(bool ok)
{
  installResult_ = ok;
  page_ = SetupPage::kCompleted;
}

int clSetupWizardModel::ProgressRight(int percent)
{
  // Integer steps of 3.6 pixels: trunc(p * 3.6) without floating point.
  return 72 + percent * 36 / 10;
}
