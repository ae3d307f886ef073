// The main form, the page list's start-up sequence and its window-message hook.
#include "bayrunner/ui/bayui.h"

#include <cstdlib>
#include <ctime>

#include "bayrunner/engine/fileitem.h"
#include "bayrunner/ui/baymsg.h"
#include "lib/base/programprofile.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/accessutil.h"
#include "lib/os/langtable.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

using namespace fw;

clMainPageList* g_pages = nullptr;

// Null until the page list exists; MainRightToLeft is false while there is no form.
TForm* MainForm() { return g_pages ? g_pages->form : nullptr; }
bool MainRightToLeft() { return MainForm() && MainForm()->BiDiMode() == bdRightToLeft; }

namespace {

// Bayrunner counts every Windows from 6.2 on as Windows 8.
bool CheckWindowsSupport() {
  // Only x86 and x64 pass. Every other case builds a message from text 20033, or an English
  // fallback, shows it and returns false.
  int type = GetOsType();
  if (type > kOsWin8) type = kOsWin8;
  const int arch = GetOsArchitecture();
  if (type >= kOsWinXp && type <= kOsWin8 && (arch == kArchX86 || arch == kArchX64)) return true;
  const wchar_t* name = type == kOsUnknown ? L"This Windows version" : OsNameForW(type, arch, false);
  wchar_t text[512];
  const wchar_t* format = GetText(20033);
  // The text is cut to 511 characters and then terminated by hand, since _snwprintf leaves
  // truncated output unterminated.
  _snwprintf(text, 511, format ? format : L"%s does not support %s !", L"Bayrunner", name ? name : L"");
  text[511] = 0;
  ShowErrorMessage(text);
  return false;
}

// Closing is refused with a warning while the progress page is active; otherwise the user's answer
// decides.
void ConfirmQuit(void*, TObject*, bool& canClose) {
  if (ProgressPageActive()) {
    ShowWarningMessage(GetText(20051));
    canClose = false;
    return;
  }
  canClose = AskQuestion(GetText(20050));
}

void ResizeLayout(void*, TObject*) { LayoutActivePage(); }

// Runs on the first activation and unbinds itself, so later activations do nothing. When the dock
// lookup fails, the form closes before ConfirmQuit is bound, so no question is asked. g_uiReady is
// set before the poll timer starts; from then on HandleWindowMessage passes shell and power
// messages on.
void ContinueStartup(void*, TObject*) {
  TForm* form = MainForm();
  Application->ProcessMessages();
  form->OnActivate.Unbind();
  form->OnResize.Bind(ResizeLayout);
  SetWaitNumber(80);
  if (!RunDockLookup()) {
    form->Close();
    return;
  }
  form->OnCloseQuery.Bind(ConfirmQuit);
  SetWaitNumber(90);
  RunDeviceTick();
  SetWaitNumber(100);
  g_uiReady = true;
  StartPollTimer();
  EndWaitBusy();
  Application->ProcessMessages();
}

}  // namespace

TFormBayrunner::TFormBayrunner(TComponent* owner) : TPageListForm(owner, g_pages) {
  Name = L"FormBayrunner";
  SetBorderStyle(bsNone);
  SetClientSize(181, 139);
  SetColor(clWhite);
  Font.SetName(L"MS Sans Serif");
  Font.SetHeight(-12);
  Position = poScreenCenter;
  auto* list = new clMainPageList();
  list->form = this;
  CreatePages(list);
}

// Process-wide setup done once when the list is created. SEM_FAILCRITICALERRORS stops Windows from
// showing its own critical-error dialog, for example for an empty drive.
clMainPageList::clMainPageList() {
  srand(unsigned(time(nullptr)));
  SetErrorMode(SEM_FAILCRITICALERRORS);
  EnableAllPrivileges();
  SelectProgramProfile(kBayrunnerProfile);
  DetectOsVersion();
  PrepareDataFolder();
}

// The poll timer is stopped before the bay browsers, disks, device registry and drive roots are
// released.
clMainPageList::~clMainPageList() {
  DestroyPollTimer();
  ReleaseBayBrowsers();
  ResetBayDisks();
  TearDownDeviceRegistry();
  ClearDriveRoots();
}

// The language tables come first, because the saved code and every GetText depend on them. The
// message box and wait form come next, since later failures are shown through them. Each step
// advances the wait number, and the rest of start-up waits for the first activation.
bool clMainPageList::OnCreate() {
  if (!CreateLangTables()) {
    MessageBoxW(nullptr, L"Memory allocation failed.", nullptr, MB_ICONERROR);
    return false;
  }
  const std::string code = ReadLanguageSetting();
  // An empty code keeps the default language.
  if (!code.empty()) SelectLangByCode(code.c_str());
  OsLoadDeviceLibraries();
  const wchar_t* memory = L"Memory allocation failed.";
  if (!CreateMessageBox() || !CreateWaitForm()) {
    // Uses the English fallback when text 20031 is missing.
    ShowErrorMessage(GetText(20031) ? GetText(20031) : memory);
    return false;
  }
  ShowWaitForm();
  if (!CheckWindowsSupport()) return false;
  SetWaitNumber(10);
  bool ok = BuildMainWindow();
  if (ok) {
    SetWaitNumber(20);
    ok = CreateDeviceLists(form->Handle());
  }
  if (ok) {
    SetWaitNumber(30);
    SetWaitNumber(40);
    ok = CreatePages();
  }
  if (ok) {
    SetWaitNumber(50);
    ok = CreateCopyReport();
  }
  if (!ok) {
    ShowErrorMessage(GetText(20031) ? GetText(20031) : memory);
    return false;
  }
  SetWaitNumber(60);
  // Runs only after every page exists, because it captions the title buttons and lays out the
  // window.
  ApplyLanguage();
  SetWaitNumber(70);
  form->OnActivate.Bind(ContinueStartup);
  return true;
}

void clMainPageList::ApplyLanguage() {
  ApplyMainWindowLanguage();
  clCustomPageList::ApplyLanguage();
  LayoutMainWindow();
}

bool clMainPageList::SetActivePage(clCustomPage* page) {
  LayoutMainWindow();
  return clCustomPageList::SetActivePage(page);
}

// The instance query is answered even before the UI is ready. Every other message returns false so
// default processing continues, and shell-change messages never reach power handling.
bool clMainPageList::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (message == kInstanceQueryMessage && wParam == kInstanceQueryParam) {
    result = AnswerInstanceQuery();
    return true;
  }
  if (!g_uiReady) return false;
  if (IsShellChangeMessage(message)) {
    OnShellChange(wParam, lParam);
    return false;
  }
  if (g_deviceMessages) HandlePowerMessage(message, wParam, lParam);
  return false;
}
