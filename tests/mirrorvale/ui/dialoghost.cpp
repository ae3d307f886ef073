// A stand-in main window for the dialogs' window tests: it starts the device lists on the bench
// DEVICE_BENCH names, takes its language and fast mode from Mirrorvale2.ini, chooses a source
// (--source N), and opens the disk list, the Filter window and the Settings dialog from three
// buttons. Labels show what the dialogs did to the main window, for the automation hook.
// Test tool; never shipped.
#include <cstdlib>
#include <string>

#include "clone/core/clonecontext.h"
#include "lib/os/langtable.h"
#include "lib/os/osentries.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/ui/dialogs.h"
#include "mirrorvale/ui/disklistdialog.h"
#include "mirrorvale/ui/filterwindow.h"
#include "mirrorvale/ui/quietactions.h"
#include "mirrorvale/ui/settingsdialog.h"
#include "tests/mirrorvale/ui/pollhold.h"

using namespace fw;
using namespace mvdlg;

namespace {

class THostForm : public TForm {
 public:
  using TForm::TForm;
  const wchar_t* ClassName() const override { return L"TDialogHostForm"; }
  void Dispatch(TMessage& m) override {
    if (m.Msg == WM_DEVICECHANGE) {
      RouteDeviceMessage(m.Msg, m.WParam, m.LParam);
      m.Result = TRUE;
      return;
    }
    TForm::Dispatch(m);
  }
};

THostForm* g_form;
TLabel* g_source;
TLabel* g_selected;
TLabel* g_mask;
TLabel* g_counts;
TclBmpCaptionButton* g_buttons[3];
bool g_slowCounts = false;
bool g_slowPolls = false;
std::wstring g_pollHold;
int g_shown = 0, g_refreshes = 0, g_relabels = 0;

TLabel* NewLabel(const wchar_t* name, int top) {
  auto* label = new TLabel(g_form);
  label->Name = name;
  label->SetParent(g_form);
  label->SetBounds(16, top, 700, 20);
  label->Font.SetColor(clWhite);
  label->SetTransparent(true);
  return label;
}

void ShowState() {
  g_source->SetCaption(GetSourceCaption());
  g_selected->SetCaption(std::to_wstring(SelectedDataSize()));
  g_counts->SetCaption(L"shown " + std::to_wstring(g_shown) + L" refreshed " + std::to_wstring(g_refreshes) +
                       L" relabelled " + std::to_wstring(g_relabels));
}

void Relabel() {
  static const int ids[3] = {20036, 20025, 20021};
  for (int i = 0; i < 3; ++i) {
    ApplyLanguageFont(g_buttons[i]);
    g_buttons[i]->SetCaption(LangText(ids[i]));
  }
}

class clHost : public clDialogHost, public clSelectionView {
 public:
  void ShowDialogMask(bool on) override { g_mask->SetCaption(on ? L"mask on" : L"mask off"); }
  void ApplyLanguage() override {
    ++g_relabels;
    Relabel();
    ShowState();
  }
  void RefreshConfigPanel() override {
    ++g_refreshes;
    ShowState();
  }
  void ShowSourceDisk() override {
    ++g_shown;
    ShowState();
  }
  // --slow-counts: every step of a count lasts a little, so a test can watch one run.
  // --slow-polls HOLD: a device poll takes most of the time (its pump runs for every member) and
  // lasts while the file HOLD exists, so clicks land in a poll's pump, as they do now and then on
  // a loaded machine.
  void ProcessMessages() override {
    Application->ProcessMessages();
    if (g_slowCounts) Sleep(3);
    if (g_slowPolls && DevicePollRunning()) HoldDevicePoll(g_pollHold);
  }
  void VolumesChanged() override {
    FilterWindow().AddArrivedRoots();
    RefreshConfigPanel();
  }
};

clHost g_host;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int source = -1;
  bool slowPolls = false;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::wstring(argv[i]) == L"--source") source = _wtoi(argv[i + 1]);
  for (int i = 1; i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--slow-counts") {
      g_slowCounts = true;
    } else if (std::wstring(argv[i]) == L"--slow-polls" && i + 1 < argc) {
      slowPolls = true;
      g_pollHold = argv[++i];
    }
  }
  // The program's start-up loads the run-time entries before anything asks for a folder.
  OsLoadKernelEntries(true);
  OsLoadShellEntries(true);
  OsLoadNtdllEntries();
  OsLoadAdvapiEntries();
  OsLoadCfgMgrEntries(true);
  Application->Initialize();
  Application->SetTitle(L"Mirrorvale2 dialogs");
  CreateDataFolders();
  if (!CreateLangTables()) return 1;
  SelectLangByCode(ReadLanguageSetting().c_str());
  // The program's clone context holds the fast mode.
  static clCustomCloneInterface context;
  ActiveCloneInterface = &context;
  SetCloneFastMode(ReadFastModeSetting());

  Application->CreateForm(g_form);
  g_form->Name = L"HostForm";
  g_form->SetCaption(L"Mirrorvale2 dialogs");
  g_form->SetBorderStyle(bsNone);
  g_form->SetColor(0x262626);
  g_form->SetClientSize(750, 550);
  g_form->Position = poScreenCenter;
  SetDialogHost(&g_host);
  SetSelectionView(&g_host);
  static const wchar_t* names[3] = {L"SourceButton", L"FilterButton", L"SettingsButton"};
  for (int i = 0; i < 3; ++i) {
    g_buttons[i] = CreateDialogButton(g_form);
    g_buttons[i]->Name = names[i];
    g_buttons[i]->SetBounds(16 + 120 * i, 16, 101, 31);
  }
  // The main window's presses: each dialog opens once the program is quiet.
  g_buttons[0]->SetOnClick([](void*, TObject*) { PressSourceList(); }, nullptr);
  g_buttons[1]->SetOnClick([](void*, TObject*) { PressFilter(); }, nullptr);
  g_buttons[2]->SetOnClick([](void*, TObject*) { PressSettings(); }, nullptr);
  g_source = NewLabel(L"Source", 70);
  g_selected = NewLabel(L"SelectedSize", 100);
  g_mask = NewLabel(L"Mask", 130);
  g_counts = NewLabel(L"Counts", 160);

  InitCloneGroup();
  if (!InitDeviceLists(g_form->Handle())) return 1;
  for (int tick = 0; tick < 12; ++tick) {
    Application->ProcessMessages();
    PollDeviceLists();
  }
  g_slowPolls = slowPolls;
  if (source >= 0) ChooseSourceDisk(FindFunDiskByNumber(source));
  if (!CreateDialogs()) return 1;
  Relabel();
  ShowState();
  auto* poll = new TTimer(g_form);
  poll->SetInterval(100);
  // As the main window's poll: a press that waited for a poll goes before the next one.
  poll->OnTimer.Bind([](void*, TObject*) {
    if (!QuietActionDue()) PollDeviceLists();
  });
  g_form->Show();
  Application->Run();
  return 0;
}
