#include "mirrorvale/app/kernel/clonekernelutil.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/exclusions.h"
#include "clone/disk/driveclonefactory.h"
#include "lib/os/langtable.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/kernel/clcloneinterface.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/clonekernelworker.h"
#include "mirrorvale/app/kernel/logfile.h"
#include "mirrorvale/app/snapshot/snapshotlink.h"
#include "mirrorvale/app/model/vendorfun.h"

namespace {

constexpr DWORD kWaitLoopMs = 100;
constexpr int kTextCloneCompleted = 20044;
constexpr int kTextCloneWarning = 20045;
constexpr int kTextCloneAborted = 20046;
constexpr int kTextIncompleteInBay = 20048;
constexpr int kTextIncompleteDisk = 20049;
constexpr int kTextAllocationFailed = 20011;
constexpr size_t kMaxFolderChars = 1024;

// Binds the snapshot link to this program's flag, log and data folder. It pumps nothing: the
// worker that waits for Shadowkeep never touches the window.
class KernelSnapshotHost : public SnapshotLinkHost {
public:
  bool WinPEMode() override { return ::WinPEMode; }
  std::string LogFilePath() override { return ::LogFilePath; }
  std::string CommonDataFolder() override { return ::CommonDataFolder(); }
};

KernelSnapshotHost g_snapshotHost;
clCloneInterface* g_context = nullptr;
CloneOutcome g_outcome = CloneOutcomeNone;
int g_endTextId = 0;
// GUI thread: a clone is between StartClone and its end box, and a Yes to the cancel question came
// after the clone could still be cancelled.
bool g_cloneUiActive = false;
bool g_lateCancel = false;

std::wstring LangText(int id)
{
  const WideChar* text = GetLangText(id);
  return text ? std::wstring(reinterpret_cast<const wchar_t*>(text)) : std::wstring();
}

// The text with its one "%s" replaced; the text is never used as a format.
std::wstring WithFolder(const std::wstring& text, std::wstring folder)
{
  if (folder.size() > kMaxFolderChars)
    folder.resize(kMaxFolderChars);
  const size_t at = text.find(L"%s");
  if (at == std::wstring::npos)
    return text;
  return text.substr(0, at) + folder + text.substr(at + 2);
}

// The text with its first "%i" and its first "%s" replaced.
std::wstring WithBayAndDisk(std::wstring text, int bay, const std::wstring& disk)
{
  const size_t at = text.find(L"%i");
  if (at != std::wstring::npos)
    text.replace(at, 2, std::to_wstring(bay));
  const size_t s = text.find(L"%s");
  if (s != std::wstring::npos)
    text.replace(s, 2, disk);
  return text;
}

// A line for each target disk that holds no whole clone, naming it as the window does (its bay).
std::wstring IncompleteTargetLines(const std::vector<IncompleteTarget>& targets)
{
  std::wstring lines;
  for (const IncompleteTarget& t : targets) {
    const std::wstring text = LangText(t.bay != 0 ? kTextIncompleteInBay : kTextIncompleteDisk);
    if (!text.empty())
      lines += L"\r\n" + WithBayAndDisk(text, t.bay, WidenAnsi(t.caption.c_str()));
  }
  return lines;
}

// What the worker asked for, applied on the GUI thread.
void ApplyWorkerRequests()
{
  clCloneView& view = CloneView();
  uint32_t requests = TakeCloneViewRequests();
  if (requests & CloneViewClockStarted)
    view.StartProgressClock();
  if (requests & CloneViewCopyStarted)
    view.MarkCopyStart();
  if (requests & CloneViewCancelHidden)
    view.HideCancelButton();
}

void ShowCloneCompleted()
{
  g_outcome = CloneOutcomeCompleted;
  g_endTextId = kTextCloneCompleted;
  CloneView().ShowInfoMessage(LangText(kTextCloneCompleted).c_str());
}

void ShowCloneErrorResult(const std::string& folder)
{
  const bool aborted = IsCloneAborted();
  g_outcome = aborted ? CloneOutcomeAborted : CloneOutcomeWarning;
  g_endTextId = aborted ? kTextCloneAborted : kTextCloneWarning;
  std::wstring text = WithFolder(LangText(g_endTextId), WidenAnsi(folder.c_str()));
  // A clone that ran to its end with a disk that failed says which disk it is: the other holds the
  // whole clone. A cancelled one holds none.
  const std::vector<IncompleteTarget> incomplete = TakeIncompleteTargets();
  if (!aborted)
    text += IncompleteTargetLines(incomplete);
  if (aborted)
    CloneView().ShowResultError(text.c_str());
  else
    CloneView().ShowResultWarning(text.c_str());
}

// The user answered Yes, but the clone had gone past its copy (or ended) meanwhile: the target is
// as the clone left it. The end box must not then say "Clone completed." as if nothing was asked:
// the cancel goes into Log.TXT as a counted error, so the box tells of errors and points there.
void TellLateCancel()
{
  if (!g_lateCancel)
    return;
  g_lateCancel = false;
  const bool reopened = !IsLogFileOpen() && ReopenLogFile();
  LogCloneError("Clone Cancel came too late, the clone was not cancelled");
  if (reopened)
    CloseLogFile();
}

void FinishCloneUi()
{
  TellLateCancel();
  CloneView().ShowFinalProgress();
  if (GetCloneErrorCount() != 0) {
    ShowCloneErrorResult(ResultFolderPath);
  } else {
    ShowCloneCompleted();
    DeleteLogAndResultFolder();
  }
  DeleteCloneRootStep();
}

}  // namespace

bool InitCloneKernel()
{
  ExFatCloneEnabled = false;
  CreateDataFolders();
  InitDockHooks();
  ResetExclusionDefaults();
  WinPEMode = IsWinPE();
  SetSnapshotLinkHost(&g_snapshotHost);
  InitSnapshotLink();
  if (ExtractSnapshotServer() != 0)
    return false;
  if (!g_context) {
    g_context = new (std::nothrow) clCloneInterface;
    if (!g_context)
      return false;
    ActiveCloneInterface = g_context;
  }
  if (!g_context->Init())
    return false;
  SetCloneFastMode(ReadFastModeSetting());
  return true;
}

void ShutdownCloneKernel()
{
  if (IsCloneRunning())
    return;
  DeleteSnapshotServer();
  SetSnapshotLinkHost(nullptr);
  if (ActiveCloneInterface == g_context)
    ActiveCloneInterface = nullptr;
  delete g_context;
  g_context = nullptr;
}

void StartClone()
{
  if (!g_context || IsCloneRunning())
    return;
  clCloneView& view = CloneView();
  view.LockConfigPanel();
  view.ShowProgressPanel();
  view.ResetProgressTicks();
  g_outcome = CloneOutcomeNone;
  g_endTextId = 0;
  g_lateCancel = false;
  // The error count starts with the running flag, so a cancel made before the log exists counts.
  PrepareCloneWorker();
  g_cloneUiActive = true;
  if (!StartCloneWorker()) {
    // Nothing ran: no log, no result folder.
    g_outcome = CloneOutcomeNotStarted;
    TakeCloneViewRequests();
    view.ShowErrorMessage(LangText(kTextAllocationFailed).c_str());
    view.HideProgressPanel();
    view.UnlockConfigPanel();
    g_cloneUiActive = false;
    SetClonePhase(ClonePhaseIdle);
    return;
  }
  for (;;) {
    view.ProcessMessages();
    ApplyWorkerRequests();
    if (!IsCloneRunning())
      break;
    Sleep(kWaitLoopMs);
  }
  ApplyWorkerRequests();
  FinishCloneUi();
  g_cloneUiActive = false;
  SetClonePhase(ClonePhaseIdle);
}

bool CancelClone()
{
  if (!CancelCloneWorker() && g_cloneUiActive)
    g_lateCancel = true;
  return true;
}

uint64_t GetMetadataImageBytes() { return g_context ? g_context->MetadataImageBytes() : 0; }

bool IsCloneKernelRunning() { return IsCloneRunning(); }
bool IsCloneKernelAborted() { return g_context != nullptr && IsCloneAborted(); }
int32_t GetCloneKernelPhase() { return GetClonePhase(); }
int32_t GetCloneKernelErrorCount() { return GetCloneErrorCount(); }
CloneOutcome LastCloneOutcome() { return g_outcome; }
int LastCloneEndTextId() { return g_endTextId; }
