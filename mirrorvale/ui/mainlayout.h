// The main window's frame and fixed layout: background, logo, rules, version label, the Exit and
// Settings picture buttons, the panels and the dialog mask.
#pragma once

#include "mirrorvale/ui/mainuifun.h"

struct MainLayoutControls {
  TclImageButton* exitButton = nullptr;
  TclImageButton* settingsButton = nullptr;
  fw::TImage* mask = nullptr;
  fw::TLabel* version = nullptr;
  fw::TImage* ruleMiddle = nullptr;
};

constexpr int kMainWidth = 750, kMainHeight = 550;
constexpr uint32_t kProgramVersion = 30800;

void ResetMainLayoutGlobals();
const MainLayoutControls& MainLayout();
bool BuildMainFrame(fw::TForm* form);
bool BuildMainLayout(fw::TForm* form);
void ApplyTitleButtonsLanguage();
// Settings stays out of reach while a clone runs.
void EnableSettingsButton(bool enabled);
