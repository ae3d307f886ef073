// Runs Mirrorvale2's application layer without a window (tests only, never shipped): the models pick
// the source and targets on the device emulator's bench as the program would, the kernel plans the
// target layout and runs the clone with Shadowkeep, exactly as after the Start button.
//
//   clonerun --data DIR --results DIR [--source N] [--targets N[,N]] [--copy-machine]
//            [--exclude PATH]... [--fast] [--cancel-after BYTES] [--cancel-before-engine]
//            [--fault before-engine|in-engine|in-copy] [--runs N] [--no-thread]
//            [--cancel-when-traced TEXT] [--first-env NAME=VALUE] [--fixed-clock]
//
// --cancel-when-traced: the first clone is cancelled once the bench's trace.txt holds TEXT.
// --first-env: the variable is set for the first clone only (Shadowkeep inherits it).
// --fixed-clock: every clone starts at the same minute (its result folder's name).
//
// Prints, per clone, "End text [ID] TEXT" and "Result folder [PATH]" when the folder is kept. Exit
// code 0 when every clone ended with text 20044, 1 otherwise, 2 for a usage error. After each clone
// the Cancel is pressed once more: "After end: aborted [0]" shows that it changed nothing.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/readorder.h"
#include "lib/os/langtable.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/model/appview.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/clonekernelutil.h"
#include "mirrorvale/app/model/folderitem.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/model/functiondevices.h"
#include "mirrorvale/app/kernel/logfile.h"

namespace {

std::string Utf8(const std::wstring& text)
{
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

void Pump()
{
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

DWORD g_guiThread = 0;
// The worker waits at the point before the engine, or at the first metadata read once BYTES were
// written, until the GUI thread has cancelled: the cancel lands mid-clone however fast the clone runs.
enum : LONG { kCancelBeforeEngine = 1, kCancelAfterBytes = 2 };
volatile LONG g_cancelWanted = 0;
HANDLE g_cancelDone = nullptr;
uint64_t g_cancelAfter = 0;
volatile LONG g_cancelAfterMade = 0;

std::string g_cancelTraceText;
std::string g_tracePath;

// The bench's trace.txt beside DEVICE_BENCH.
std::string TracePath()
{
  char bench[MAX_PATH] = {};
  const DWORD n = GetEnvironmentVariableA("DEVICE_BENCH", bench, sizeof bench);
  std::string path(bench, n < sizeof bench ? n : 0);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string("trace.txt") : path.substr(0, slash + 1) + "trace.txt";
}

bool Traced(const std::string& text)
{
  HANDLE f = CreateFileA(g_tracePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  std::string all;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got)
    all.append(chunk, got);
  CloseHandle(f);
  return all.find(text) != std::string::npos;
}

void FixedClock(SYSTEMTIME* now)
{
  GetLocalTime(now);
  now->wMonth = 5;
  now->wDay = 16;
  now->wHour = 8;
  now->wMinute = 56;
}

bool CancelAfterDue()
{
  clStep* root = GetCloneRootStep();
  return g_cancelAfter != 0 && g_cancelAfterMade == 0 && root && root->bytesWritten >= g_cancelAfter;
}

// The window's side of the kernel, on the console; the cancel is made here, on the GUI thread.
class ConsoleCloneView : public clCloneView {
public:
  void ShowInfoMessage(const wchar_t* text) override { Box("info", text); }
  void ShowErrorMessage(const wchar_t* text) override { Box("error", text); }
  void ShowResultWarning(const wchar_t* text) override { Box("warning", text); }
  void ShowResultError(const wchar_t* text) override { Box("error", text); }
  void StartProgressClock() override { Say("View: progress clock started"); }
  void MarkCopyStart() override { Say("View: copy started"); }
  void HideCancelButton() override { Say("View: cancel hidden"); }
  void ProcessMessages() override
  {
    Pump();
    CheckThread();
    if (CancelAfterDue())
      CancelAfterBytes();
    if (!g_cancelTraceText.empty() && Traced(g_cancelTraceText)) {
      g_cancelTraceText.clear();
      Say("Cancel when traced");
      CancelClone();
    }
    switch (InterlockedExchange(&g_cancelWanted, 0)) {
      case kCancelBeforeEngine:
        Say("Cancel before the engine");
        CancelClone();
        SetEvent(g_cancelDone);
        break;
      case kCancelAfterBytes:
        CancelAfterBytes();
        SetEvent(g_cancelDone);
        break;
    }
  }

  std::wstring lastBox;

private:
  static void CancelAfterBytes()
  {
    if (InterlockedCompareExchange(&g_cancelAfterMade, 1, 0) != 0)
      return;
    Say("Cancel");
    CancelClone();
  }
  static void CheckThread()
  {
    if (GetCurrentThreadId() != g_guiThread)
      printf("** View called off the GUI thread\n");
  }
  static void Say(const char* text)
  {
    CheckThread();
    printf("%s\n", text);
    fflush(stdout);
  }
  void Box(const char* kind, const wchar_t* text)
  {
    CheckThread();
    lastBox = text ? text : L"";
    printf("Box %s\n", kind);
    fflush(stdout);
  }
};

LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  RouteDeviceMessage(message, wParam, lParam);
  return message == WM_DEVICECHANGE ? TRUE : DefWindowProcW(window, message, wParam, lParam);
}

void PollDevices()
{
  // An arrival is enumerated after a quiet spell of ten ticks of the window's 100 ms timer.
  for (int tick = 0; tick < 12; ++tick) {
    Pump();
    PollDeviceLists();
  }
}

CloneKernelPoint g_faultAt = CloneKernelPoint(0);
// --fault in-copy: at the first metadata read of the copy loop on the worker's own thread (a
// partition's copy), not on a reader thread of its own.
bool g_faultInCopy = false;
DWORD g_copyThread = 0;
bool g_cancelBeforeEngine = false;

void Probe(CloneKernelPoint point)
{
  if (g_faultInCopy && point == CloneKernelPointInEngine)
    g_copyThread = GetCurrentThreadId();
  if (g_faultInCopy && point == CloneKernelPointMetadataRead && g_copyThread == GetCurrentThreadId()) {
    g_faultInCopy = false;
    throw std::runtime_error("injected fault");
  }
  if (g_cancelBeforeEngine && point == CloneKernelPointBeforeEngine) {
    InterlockedExchange(&g_cancelWanted, kCancelBeforeEngine);
    WaitForSingleObject(g_cancelDone, 60000);
  }
  if (point == CloneKernelPointMetadataRead && CancelAfterDue()) {
    InterlockedExchange(&g_cancelWanted, kCancelAfterBytes);
    WaitForSingleObject(g_cancelDone, 60000);
  }
  if (point == g_faultAt)
    throw std::runtime_error("injected fault");
}

bool ExcludePath(const std::wstring& path)
{
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\')
    return false;
  clFunDrive* drive = FindFunDriveByLetter(char(towupper(path[0])));
  if (!drive || !drive->FolderRoot)
    return false;
  if (path.size() == 3) {
    mvfilter::SetFolderItemState(drive->FolderRoot, mvfilter::kFolderExcluded);
    return true;
  }
  std::wstring item = path;
  if (item.back() == L'\\')
    item.pop_back();
  mvfilter::FolderItem* found = mvfilter::FindOrCreateItemByPath(item.c_str());
  if (!found)
    return false;
  mvfilter::SetFolderItemState(found, mvfilter::kFolderExcluded);
  return true;
}

int Usage()
{
  fprintf(stderr, "usage: clonerun --data DIR --results DIR [--source N] [--targets N[,N]] [--copy-machine] "
                  "[--exclude PATH]... [--fast] [--cancel-after BYTES] [--cancel-before-engine] "
                  "[--fault before-engine|in-engine|in-copy] [--no-thread] "
                  "[--runs N]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
  std::string data, results;
  int source = -1;
  std::vector<int> targets;
  bool copyMachine = false, fast = false;
  std::vector<std::wstring> excludes;
  uint64_t cancelAfter = 0;
  int runs = 1;
  std::string cancelTraceText;
  std::wstring firstEnv;
  for (int i = 1; i < argc; i++) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--data" && hasValue)
      data = Utf8(argv[++i]);
    else if (arg == L"--results" && hasValue)
      results = Utf8(argv[++i]);
    else if (arg == L"--source" && hasValue)
      source = _wtoi(argv[++i]);
    else if (arg == L"--targets" && hasValue) {
      for (wchar_t* p = argv[++i]; *p;) {
        targets.push_back(int(wcstol(p, &p, 10)));
        if (*p == L',')
          p++;
        else if (*p)
          return Usage();
      }
    } else if (arg == L"--copy-machine")
      copyMachine = true;
    else if (arg == L"--exclude" && hasValue)
      excludes.push_back(argv[++i]);
    else if (arg == L"--fast")
      fast = true;
    else if (arg == L"--no-thread")
      SetCloneThreadCreatorForTest([](LPTHREAD_START_ROUTINE) -> HANDLE {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      });
    else if (arg == L"--cancel-before-engine")
      g_cancelBeforeEngine = true;
    else if (arg == L"--cancel-after" && hasValue)
      cancelAfter = _wcstoui64(argv[++i], nullptr, 10);
    else if (arg == L"--fault" && hasValue) {
      const std::wstring where = argv[++i];
      if (where == L"before-engine")
        g_faultAt = CloneKernelPointBeforeEngine;
      else if (where == L"in-engine")
        g_faultAt = CloneKernelPointInEngine;
      else if (where == L"in-copy")
        g_faultInCopy = true;
      else
        return Usage();
    } else if (arg == L"--runs" && hasValue)
      runs = _wtoi(argv[++i]);
    else if (arg == L"--cancel-when-traced" && hasValue)
      cancelTraceText = Utf8(argv[++i]);
    else if (arg == L"--first-env" && hasValue) {
      firstEnv = argv[++i];
      if (firstEnv.find(L'=') == std::wstring::npos)
        return Usage();
    } else if (arg == L"--fixed-clock")
      SetLogClock(FixedClock);
    else
      return Usage();
  }
  if (data.empty() || results.empty() || targets.size() > 2 || runs < 1)
    return Usage();

  g_guiThread = GetCurrentThreadId();
  g_cancelDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CreateLangTables();
  SetDataFolderRootForTest(data);
  SetResultBaseForTest(results);
  CreateDataFolders();
  SaveFastModeSetting(fast);
  SaveCopyMachineSetting(copyMachine);

  WNDCLASSW wc = {};
  wc.lpfnWndProc = MainWindow;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CloneRunWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(L"CloneRunWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  InitCloneGroup();
  if (!window || !InitDeviceLists(window)) {
    printf("** Device lists fail\n");
    return 1;
  }
  PollDevices();
  if (!InitCloneKernel()) {
    printf("** InitCloneKernel fail\n");
    return 1;
  }

  // As the window's start-up and mode switch: the source, then the targets from the dock's bays.
  if (copyMachine)
    SwitchToCopyMachineMode();
  if (source >= 0) {
    clFunDisk* disk = FindFunDiskByNumber(source);
    if (!disk) {
      printf("** No disk %d\n", source);
      return 1;
    }
    ChooseSourceDisk(disk);
  }
  if (targets.empty()) {
    RebuildTargets();
  } else {
    ClearTargetSlots();
    for (size_t i = 0; i < targets.size(); i++) {
      clFunDisk* disk = FindFunDiskByNumber(targets[i]);
      if (!disk) {
        printf("** No disk %d\n", targets[i]);
        return 1;
      }
      SetTargetSlot(copyMachine ? 1 : int(i), disk);
    }
  }
  for (clFunDisk* d = FirstFunDisk(); d; d = NextFunDisk(d))
    printf("Disk [%d] dock %d bay %d usable %d\n", d->Number, d->IsDock, d->Bay, d->Usable);
  if (!HasSourceDisk() || !AnyTargetSlotUsed()) {
    printf("** No source or no target\n");
    return 1;
  }
  printf("Source [%d]\n", GetSourceDiskNumber());
  for (int slot = 0; slot < 2; slot++)
    if (clFunDisk* disk = GetTargetSlot(slot))
      printf("Target slot %d [%d]\n", slot, disk->Number);
  for (const std::wstring& path : excludes)
    if (!ExcludePath(path)) {
      printf("** Exclude [%s] fail\n", Utf8(path).c_str());
      return 1;
    }
  fflush(stdout);

  ConsoleCloneView view;
  g_cancelAfter = cancelAfter;
  SetCloneView(&view);
  SetCloneKernelProbe(Probe);
  bool clean = true;
  g_tracePath = TracePath();
  g_cancelTraceText = cancelTraceText;
  const std::wstring envName = firstEnv.substr(0, firstEnv.find(L'='));
  if (!firstEnv.empty())
    SetEnvironmentVariableW(envName.c_str(), firstEnv.substr(envName.size() + 1).c_str());
  for (int run = 0; run < runs; run++) {
    g_cancelAfterMade = 0;
    StartClone();
    // A fault or early cancel goes into the first clone only; the next one shows what it left.
    SetCloneKernelProbe(nullptr);
    g_cancelTraceText.clear();
    if (!firstEnv.empty())
      SetEnvironmentVariableW(envName.c_str(), nullptr);
    printf("End text [%d] %s\n", LastCloneEndTextId(), Utf8(view.lastBox).c_str());
    printf("Outcome [%d]\n", int(LastCloneOutcome()));
    printf("Read order [%s], source [%s], targets [%s]\n", ReadOrderName(ReadOrderTaken),
           DiskSeeksName(ReadOrderSource), DiskSeeksName(ReadOrderTargets));
    const bool abortedBefore = IsCloneKernelAborted();
    CancelClone();
    printf("After end: aborted [%d]\n", int(IsCloneKernelAborted() != abortedBefore));
    if (LastCloneOutcome() != CloneOutcomeCompleted) {
      clean = false;
      if (!ResultFolderPath.empty() && GetFileAttributesA(ResultFolderPath.c_str()) != INVALID_FILE_ATTRIBUTES)
        printf("Result folder [%s]\n", ResultFolderPath.c_str());
    }
    fflush(stdout);
  }
  SetCloneView(nullptr);
  ShutdownCloneKernel();
  return clean ? 0 : 1;
}
