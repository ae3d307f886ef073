/*
 * Runs the main window's life. The form's constructor makes the page list, whose Create builds the
 * frame and waiting panel and binds the start-up sequence to the first activation. That sequence
 * builds the language tables, dialogs, layout, device lists and kernel, stepping the waiting
 * percentage, and ends by starting the 100 ms poll timer. The timer then alternates between
 * progress ticks while a clone runs and device polls otherwise. Shutdown tears the timer, queued
 * actions, views, kernel and hooks down in that order. A startup fault percentage set for tests
 * makes the matching step fail.
 */
#include "mirrorvale/ui/mainform.h"

#include "clone/core/clonecontext.h"
#include "lib/os/accessutil.h"
#include "lib/os/langtable.h"
#include "lib/os/osinfo.h"
#include "lib/devices/deviceregistry.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/folderitem.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/snapshot/snapshotlink.h"
#include "mirrorvale/app/model/vendorfun.h"
#include "mirrorvale/ui/configpanel.h"
#include "mirrorvale/ui/dialoghooks.h"
#include "mirrorvale/app/kernel/clonekernelutil.h"
#include "mirrorvale/ui/mainlayout.h"
#include "mirrorvale/ui/mainviews.h"
#include "mirrorvale/ui/panelprogressutil.h"
#include "mirrorvale/ui/quietactions.h"
#include "mirrorvale/ui/winmsgdialogfun.h"

using namespace fw;

const wchar_t kAppTitle[] = L"Mirrorvale2 ";
void (*StartupBoxRecorder)(const wchar_t* text) = nullptr;

namespace {

clMainPageList* g_pages = nullptr;
clPageClone* g_clonePage = nullptr;
TTimer* g_pollTimer = nullptr;
// -1 matches no step, so no fault is forced; 0 and 1 are Create's two steps, 75 the Windows check,
// others the percentages passed to Step.
int g_fault = -1;

void ErrorBox(const wchar_t* text) {
  if (StartupBoxRecorder) {
    StartupBoxRecorder(text);
    return;
  }
  ShowErrorMessage(text);
}

void OnPollTimer(void*, TObject*) {
  // While a tick runs the timer has no handler, so a timer message taken by a message pump inside
  // the tick does not start a second tick on top of the first.
  g_pollTimer->OnTimer.Unbind();
  if (IsCloneRunning())
    OnProgressTick();
  else if (!QuietActionDue())  // a press that waited for the poll to end goes first
    PollDeviceLists();
  g_pollTimer->OnTimer.Bind(OnPollTimer);
}

// Start as pressed, once the program is quiet (quietactions.h).
bool StartApplies();

void RunStart() {
  if (AnyTargetSlotUsed()) {
    // A Yes or No box over the used target slots; No drops the press.
    if (!AskQuestion(GetLangText(20042))) return;
    // The press ran with no device change waiting, and the box held those that came while it was
    // up: a Yes holds only for the disks it was asked about. The changes are applied first and the
    // press taken again (a disk that went leaves the clone unready; other disks are asked about).
    if (DeviceChangesWaiting()) return RunWhenQuiet(QuietKind::kStart, {RunStart, StartApplies});
  }
  // Returns only after the whole clone and its result box, so the panel and buttons below are put
  // back once the clone is over.
  StartClone();
  HideProgressPanel();
  UnlockConfigPanel();
  EnableSettingsButton(true);
  SetCloneBusyFrame(0);
}

// A press that waited may have lost what it needed meanwhile (a target unplugged, a clone begun).
bool StartApplies() { return !IsCloneRunning() && CheckReadyToClone() == 0; }

bool CheckWindowsSupport() {
  std::wstring text = LangText(20012);
  // Fault 75 takes this branch, so tests see the same box as an unsupported system.
  if (!IsSupportedWindows() || g_fault == 75) {
    ErrorBox(FillTextSlots(text, {kAppTitle, GetOsNameW()}).c_str());
    return false;
  }
  if (!IsAcceptedWindowsVersion()) {
    ErrorBox(FillTextSlots(text, {kAppTitle, L"This Windows version"}).c_str());
    return false;
  }
  return true;
}

// Step(25, true) is false only when the fault is set to 25; a failed step is false whatever the
// fault.
bool Step(int percent, bool ok) { return ok && g_fault != percent; }

void Shown(int percent) { SetWaitingPercent(percent); }

void CloseQuery(void*, TObject*, bool& canClose) {
  if (!CanCloseMainWindow()) canClose = false;
}

// Runs once, on the main form's first activation.
void RunStartupSequence(void* data, TObject*) {
  auto* pages = static_cast<clMainPageList*>(data);
  TFormMirrorvale* form = pages->MainForm;
  // Unbinding first keeps later activations of the form from running the sequence again.
  form->OnActivate.Unbind();
  auto fail = [form](const wchar_t* text) {
    ErrorBox(text);
    form->Close();
  };
  auto fail20011 = [&fail]() {
    const WideChar* text = GetLangText(20011);
    fail(text);
  };

  Shown(10);
  // The language tables are what failed here, so this box's text is a literal, not a table entry.
  if (!Step(10, CreateLangTables())) return fail(L"Memory allocation failed.");
  Shown(15);
  if (!Step(15, CreateMessageDialog())) return fail20011();
  Shown(20);
  std::string code = ReadLanguageSetting();
  // An empty setting keeps the tables' own default language.
  if (!code.empty()) SelectLangByCode(code.c_str());
  Shown(25);
  if (!Step(25, BuildMainLayout(form))) return fail20011();
  InstallMainViews();
  Shown(30);
  g_clonePage = new clPageClone();
  // Each later failure uses language text 20011, which exists only once the tables and the message
  // dialog are made.
  if (!Step(30, pages->AddPage(pages, g_clonePage))) return fail20011();
  Shown(35);
  if (!Step(35, CreateDialogs())) return fail20011();
  Shown(40);
  g_pollTimer = new TTimer(nullptr);
  // Made disabled and without a handler; it is only bound and enabled at the end, once the UI is
  // ready and the device lists are polled.
  g_pollTimer->SetEnabled(false);
  g_pollTimer->SetInterval(100);
  Shown(45);
  if (!Step(45, InitDeviceLists(form->Handle()))) return fail20011();
  Shown(50);
  if (!Step(50, InitCloneKernel())) return fail20011();
  RegisterShellChangeNotify(form->Handle());
  Shown(60);
  pages->ApplyLanguage();
  Shown(65);
  CenterOnWorkArea(form);
  Shown(70);
  pages->SetActivePage(g_clonePage);
  Shown(75);
  // The check shows its own box, so only the close is left to do here.
  if (!CheckWindowsSupport()) return form->Close();
  Shown(90);
  SetUiReady(true);
  PollDeviceLists();
  Shown(100);
  SelectDefaultSource();
  ShowSourceDisk();
  RefreshConfigPanel();
  UnlockConfigPanel();
  HideWaitingPanel();
  // The close query is bound only now, so a close during start-up is not asked about.
  form->OnCloseQuery.Bind(CloseQuery);
  g_pollTimer->OnTimer.Bind(OnPollTimer);
  g_pollTimer->SetEnabled(true);
}

void ShutdownMainWindow() {
  if (g_pollTimer) {
    // Disabled and unbound before the delete so no tick can reach the timer as it goes.
    g_pollTimer->SetEnabled(false);
    g_pollTimer->OnTimer.Unbind();
    delete g_pollTimer;
    g_pollTimer = nullptr;
  }
  ClearQuietActions();
  RemoveMainViews();
  ShutdownCloneKernel();  // and the snapshot server file
  ShutdownDockHooks();
}

}  // namespace

void SetStartupFault(int percent) { g_fault = percent; }

bool ActivateRunningInstance() {
  HWND other = FindWindowA("TApplication", "Mirrorvale2 ");
  if (!other) return false;
  SendMessageW(other, WM_SYSCOMMAND, SC_RESTORE, 0);
  SetForegroundWindow(other);
  SetForegroundWindow(other);
  return true;
}

clMainPageList* MainPageList() { return g_pages; }

clMainPageList::clMainPageList() {
  // Windows then hands critical errors, such as a drive with no medium, to the program as failures
  // instead of showing its own boxes.
  SetErrorMode(SEM_FAILCRITICALERRORS);
  EnableAllPrivileges();
  DetectOsVersion();
  InitCloneGroup();
  // The module globals start empty for every new page list, so a list made again in the same
  // process does not see the old controls.
  ResetMainLayoutGlobals();
  ResetConfigPanelGlobals();
  ResetProgressPanelGlobals();
}

clMainPageList::~clMainPageList() { ShutdownMainWindow(); }

bool clMainPageList::Create() {
  if (!BuildMainFrame(MainForm) || g_fault == 0) {
    ErrorBox(L"Memory allocation failed.");
    return false;
  }
  if (!CreateWaitingPanel(MainForm) || g_fault == 1) {
    ErrorBox(L"Memory allocation failed.");
    return false;
  }
  ShowWaitingPanel();
  // The page list goes as the handler's data; RunStartupSequence reads its form from it.
  MainForm->OnActivate.Bind(RunStartupSequence, this);
  return true;
}

void clMainPageList::ApplyLanguage() {
  ApplyLangFont(MainForm->Font);
  SetProcessDefaultLayout(0);
  Application->BiDiMode = bdLeftToRight;
  MainForm->SetBiDiMode(bdLeftToRight);
  ApplyTitleButtonsLanguage();
  ApplyConfigPanelLanguage();
  ApplyProgressPanelLanguage();
  ApplyDialogsLanguage();
  clCustomPageList::ApplyLanguage();
}

bool clMainPageList::HandleWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) {
  // Messages that come before start-up is done are left alone.
  if (!IsUiReady()) return false;
  if (IsShellChangeMessage(message))
    mvfilter::OnShellChangeNotify();
  else
    RouteDeviceMessage(message, wParam, lParam);
  // Always false, so the form's default handling still runs for every message.
  return false;
}

TFormMirrorvale::TFormMirrorvale(TComponent* owner) : TPageListForm(owner, g_pages) {
  Name = L"Mirrorvale";
  SetBorderStyle(bsNone);
  SetCaption(L"Mirrorvale2");
  SetColor(clWhite);
  Position = poScreenCenter;
  OnDestroy.Bind([](void* self, TObject*) { static_cast<TFormMirrorvale*>(self)->DeletePages(); }, this);
  auto* list = new clMainPageList();
  list->MainForm = this;
  CreatePages(list);
}

void TFormMirrorvale::Dispatch(TMessage& m) {
  // Windows asks before it ends the session: a running clone refuses through the close query.
  if (m.Msg == WM_QUERYENDSESSION && IsCloneRunning()) {
    // Returning FALSE refuses the end of the session; CanCloseMainWindow also shows the warning.
    m.Result = CanCloseMainWindow() ? TRUE : FALSE;
    return;
  }
  // Escape is the Cancel button's key while a clone runs (the skinned button takes no focus).
  if (m.Msg == WM_KEYDOWN && m.WParam == VK_ESCAPE && IsCloneRunning()) {
    const ProgressPanelControls& progress = ProgressPanel();
    // Acts only when the Cancel button could be clicked itself, so Escape cannot cancel while the
    // button is hidden or disabled.
    if (progress.cancel && progress.cancel->GetVisible() && progress.cancel->GetEnabled()) ConfirmCancelClone();
    m.Result = 0;
    return;
  }
  TPageListForm::Dispatch(m);
}

void DestroyApplicationForms() {
  DeleteMessageDialog();
  while (!Application->Components().empty()) delete Application->Components().back();
}

bool CanCloseMainWindow() {
  if (!IsCloneRunning()) return true;
  ShowWarningMessage(GetLangText(20041));
  return false;
}

void OnExitClick() {
  // The close goes through the form's close query, which refuses while a clone runs.
  if (AskQuestion(GetLangText(20040)) && g_pages && g_pages->MainForm) g_pages->MainForm->Close();
}

std::wstring FillTextSlots(const std::wstring& text, std::initializer_list<std::wstring> values) {
  std::wstring out;
  const std::wstring* next = values.begin();
  size_t from = 0;
  // For "Run %s on %s." with {L"X"}: the first slot takes X, the values run out, and the rest, "
  // on %s.", is copied as it is, giving "Run X on %s.".
  for (size_t at; (at = text.find(L"%s", from)) != std::wstring::npos && next != values.end(); from = at + 2)
    out += text.substr(from, at - from) + *next++;
  return out + text.substr(from);
}

void OnStartClick() { RunWhenQuiet(QuietKind::kStart, {RunStart, StartApplies}); }

void OnCancelClick() { ConfirmCancelClone(); }
