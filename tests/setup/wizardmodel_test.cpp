/*
 * Drives clSetupWizardModel without a window: each click returns a WizardAction telling the window
 * what to do, while Page, ButtonLine, HeaderLine and the label getters say what to show as line
 * numbers into the current language's table. One check box is shared by the pages, standing for
 * the licence on the language page and for the desktop shortcut on the options page.
 */
#include <gtest/gtest.h>

#include "setup/wizardmodel.h"

namespace {

// The three buttons' text lines in button index order; kHidden marks a button that is not shown.
std::vector<int> Buttons(const clSetupWizardModel& m)
{
  return {m.ButtonLine(0), m.ButtonLine(1), m.ButtonLine(2)};
}

TEST(SetupWizard, ButtonsOfEveryPage)
{
  const int h = clSetupWizardModel::kHidden;
  clSetupWizardModel m(0);
  EXPECT_EQ(Buttons(m), (std::vector<int>{19, 12, 10})); // Options, Next >, Quit
  EXPECT_EQ(m.ClickLink(), WizardAction::kShowPage);
  EXPECT_EQ(m.Page(), SetupPage::kLicence);
  EXPECT_EQ(Buttons(m), (std::vector<int>{h, h, 3})); // OK
  // OK on the licence page returns to the language page, whose button 0 is Options.
  EXPECT_EQ(m.ClickButton(2), WizardAction::kShowPage);
  EXPECT_EQ(m.ClickButton(0), WizardAction::kShowPage);
  EXPECT_EQ(m.Page(), SetupPage::kOptions);
  EXPECT_EQ(Buttons(m), (std::vector<int>{11, h, h})); // < Back
  EXPECT_EQ(m.PageLabelLine(), 25);
  EXPECT_EQ(m.LinkLabelLine(), 26);
  // A click on a hidden button is ignored.
  EXPECT_EQ(m.ClickButton(2), WizardAction::kNone); // hidden
  EXPECT_EQ(m.ClickButton(0), WizardAction::kShowPage);
  EXPECT_EQ(m.Page(), SetupPage::kLanguage);
  EXPECT_EQ(m.ClickButton(2), WizardAction::kClose);
}

TEST(SetupWizard, NextInstallsOnlyOnceTheLicenceIsAccepted)
{
  clSetupWizardModel m(0);
  // Next on the language page stays put until the licence box is ticked; unticking withdraws that
  // again.
  EXPECT_EQ(m.ClickButton(1), WizardAction::kNone);
  EXPECT_EQ(m.Page(), SetupPage::kLanguage);
  m.ClickCheckBox(true);
  EXPECT_TRUE(m.LicenceAccepted());
  EXPECT_TRUE(m.CheckBoxTicked());
  m.ClickCheckBox(false);
  EXPECT_EQ(m.ClickButton(1), WizardAction::kNone);
  m.ClickCheckBox(true);
  EXPECT_EQ(m.ClickButton(1), WizardAction::kStartInstall);
  EXPECT_EQ(m.Page(), SetupPage::kInstalling);
  EXPECT_EQ(m.HeaderLine(), 14);
  EXPECT_EQ(m.ButtonLine(2), 4);                    // Cancel
  EXPECT_EQ(m.ClickButton(2), WizardAction::kNone); // does nothing while installing
  m.InstallFinished(true);
  EXPECT_EQ(m.Page(), SetupPage::kCompleted);
  EXPECT_EQ(m.HeaderLine(), 15);
  EXPECT_EQ(m.ButtonLine(2), 13); // Done
  EXPECT_EQ(m.ClickButton(2), WizardAction::kClose);
}

TEST(SetupWizard, AFailedInstallSaysSoInTheCompletedHeader)
{
  clSetupWizardModel m(1);
  m.ClickCheckBox(true);
  ASSERT_EQ(m.ClickButton(1), WizardAction::kStartInstall);
  m.InstallFinished(false);
  EXPECT_EQ(m.HeaderLine(), 16);
  EXPECT_EQ(m.Text(m.HeaderLine()), L"安裝失敗 !");
}

TEST(SetupWizard, DesktopShortcutChoiceSurvivesGoingBack)
{
  clSetupWizardModel m(0);
  EXPECT_TRUE(m.DesktopShortcut());
  m.ClickButton(0);
  EXPECT_TRUE(m.CheckBoxTicked());
  m.ClickCheckBox(false);
  m.ClickButton(0);
  EXPECT_FALSE(m.DesktopShortcut());
  // The options page box showed the shortcut; back on the language page the same box shows the
  // licence, which was never accepted.
  EXPECT_FALSE(m.CheckBoxTicked()); // the language page's box shows the licence
  m.ClickButton(0);
  EXPECT_FALSE(m.CheckBoxTicked());
  m.ClickLink(); // the link label toggles the box
  EXPECT_TRUE(m.DesktopShortcut());
  EXPECT_FALSE(m.LicenceAccepted());
}

TEST(SetupWizard, LanguageChangeRelabels)
{
  clSetupWizardModel m(0);
  EXPECT_EQ(m.Text(m.ButtonLine(1)), L"Next >");
  EXPECT_EQ(m.ChooseLanguage(2), WizardAction::kShowPage);
  EXPECT_EQ(m.Language(), 2);
  EXPECT_EQ(m.Text(m.ButtonLine(1)), L"下一步 >");
  EXPECT_EQ(m.Text(m.PageLabelLine()), L"选择语言");
  EXPECT_EQ(m.ChooseLanguage(1), WizardAction::kShowPage);
  EXPECT_EQ(m.Text(m.ButtonLine(0)), L"選項");
}

TEST(SetupWizard, ProgressEdges)
{
  const struct {
    int percent, right;
  } cases[] = {{0, 72}, {33, 190}, {66, 309}, {99, 428}, {100, 432}};
  for (const auto& c : cases)
    EXPECT_EQ(clSetupWizardModel::ProgressRight(c.percent), c.right) << c.percent;
}

} // namespace
