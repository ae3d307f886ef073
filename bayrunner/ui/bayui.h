// Bayrunner's window: the main form, the page list that owns the window's parts, and the entry
// points the panels call on each other. Everything runs on the one GUI thread.
#pragma once

#include <windows.h>

#include <string>

#include "bayrunner/ui/bayskin.h"
#include "framework/forms.h"
#include "lib/base/custompage.h"
#include "skin/pagelistform.h"

class clDevice;
class clDisk;
struct FileItem;
struct DriveRoot;

// The instance query: message 1285 with wParam 90 answers the device number of bay 0.
constexpr UINT kInstanceQueryMessage = WM_USER + 261;
constexpr WPARAM kInstanceQueryParam = 90;

class clMainPageList;
extern clMainPageList* g_pages;

class TFormBayrunner : public TPageListForm<clMainPageList> {
 public:
  explicit TFormBayrunner(fw::TComponent* owner);
  const wchar_t* ClassName() const override { return L"TFormBayrunner"; }
};

class clMainPageList : public clCustomPageList {
 public:
  clMainPageList();
  ~clMainPageList() override;
  bool OnCreate() override;
  void ApplyLanguage() override;
  bool SetActivePage(clCustomPage* page) override;
  bool HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  TFormBayrunner* form = nullptr;
  TclFormMove* moveStrip = nullptr;
  ResizeFrame resize;
  fw::TImage* logo = nullptr;
  fw::TImage* title = nullptr;
  fw::TLabel* version = nullptr;
  TclCustomResourceImageButton* minimize = nullptr;
  TclCustomResourceImageButton* maximize = nullptr;
  TclCustomResourceImageButton* restore = nullptr;
  TclCustomResourceImageButton* close = nullptr;
  TclCustomResourceImageButton* language = nullptr;
  TclCustomResourceImageButton* help = nullptr;
  fw::TShape* bottomLine = nullptr;
};

extern bool g_forceRightToLeft;  // test build only
fw::TForm* MainForm();
bool MainRightToLeft();

// Main window (mainwindow.cpp).
bool BuildMainWindow();
void ApplyMainWindowLanguage();
void LayoutMainWindow();
void OpenHelp();
std::wstring FormatWithProgramName(int id);

// Data folder and settings (baysettings.cpp).
std::string GetDataFolder();
std::string GetSettingsFilePath();
void PrepareDataFolder();
std::string ReadLanguageSetting();
bool SaveLanguageSetting();

// Device lists, poll timer and bays (baydevices.cpp).
bool CreateDeviceLists(HWND window);
void RunDeviceTick();
void DestroyPollTimer();
void StartPollTimer();
void HandlePowerMessage(UINT message, WPARAM wParam, LPARAM lParam);
uint32_t GetDiskDriveLetterMask(clDevice* disk);
LRESULT AnswerInstanceQuery();
void MapAllDrivesToBays();
void ResetBayDisks();
extern bool g_uiReady, g_deviceMessages;

// Dock choice and pages (baydock.cpp).
bool CreatePages();
bool RunDockLookup();
bool BuildSelectorForms();
bool RunLanguageSelector();
void ShowSelectorPage();
void ShowProgressPage();
void ShowResultPage();
void LayoutActivePage();

// File-selection panel (bayselect.cpp).
clCustomPage* NewSelectorPage();
void ResetBayTabs();
void ClearBayBrowsers();
void ReleaseBayBrowsers();
void PrepareSelectorPanel();
void EnableShellChanges(bool on);
// Start follows the selection (after a selection made outside the panel).
void RefreshStartButton();
void OnBayDriveArrived(int bay, wchar_t letter);
void OnBayDriveGone(wchar_t letter);
void OnShellChange(WPARAM pidls, LPARAM event);

// Progress and result panels, speed chart, report (bayprogress.cpp).
clCustomPage* NewProgressPage();
clCustomPage* NewResultPage();
bool CreateCopyReport();
void RefreshProgress();
void UpdateCopyReportView();
void StartCopyRun();
bool ProgressPageActive();
