// Runs Bayrunner's copy engine without a window: the dock whose bay 0 is the given disk, the
// selected paths of the source drive copied into a folder of every target drive, the result file
// written and printed. See tools/README.md (baycopy.sh).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fileitem.h"
#include "bayrunner/engine/harrowindwinvendorfun.h"
#include "bayrunner/engine/resultfilesaveutil.h"
#include "lib/base/programprofile.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {

// Stays at -1 unless --cancel-after-files sets it; Pump does nothing while it is negative.
long g_cancelAfter = -1;
// Set only by the power-off hook installed in wmain, so "power off" is printed only when the
// engine really called that hook.
bool g_powerOffCalled = false;

// Converts in two passes: the first call returns the UTF-8 byte count (L"é" gives 2), the second
// fills a string of that size. The raw bytes are then written to stdout, bypassing wide-stream
// conversion.
void Print(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &s[0], n, nullptr, nullptr);
  fwrite(s.data(), 1, s.size(), stdout);
}

// Callback for ForEachCopyRecord. It counts records with status 0 at step kStepCopyFiles, and
// context must point to a long.
void CountCopied(CopyRecord* r, void* context) {
  if (r->status == 0 && r->statusStep == kStepCopyFiles) ++*static_cast<long*>(context);
}

// Stands in for the window's message pump: the Cancel button pressed once N files are done.
void Pump() {
  // Acts only during the file-copy step, so a cancel can never land in an earlier step. Each call
  // walks every record again to count them.
  if (g_cancelAfter < 0 || GetCopyStatus().step != kStepCopyFiles) return;
  long copied = 0;
  ForEachCopyRecord(CountCopied, &copied);
  // The comparison is >=, so N = 0 cancels on the first pump of the copy step.
  if (copied >= g_cancelAfter) RequestCopyCancel();
}

// Maps a drive letter to a bay index by matching the disk number of its opened handle against
// BayTable. The handle is closed before the search. It returns -1 when the drive cannot be opened,
// the number is negative, or no bay has that device number.
int BayOfLetter(wchar_t letter) {
  HANDLE h = OpenDriveLetter(uint8_t(letter));
  if (h == INVALID_HANDLE_VALUE) return -1;
  int number = GetDiskNumberOfHandle(h);
  OsCloseHandle(h);
  for (int b = 0; b < kBayCount; ++b)
    if (number >= 0 && BayTable()[b].deviceNumber == number) return b;
  return -1;
}

// The item of a path below a root ("dir\file"), listing folders on the way.
FileItem* FindListed(FileItem* root, const std::wstring& path) {
  // Each folder is listed before FindChild looks into it, so its children are loaded. A nonzero
  // ListFolder result counts as failure. Empty components from doubled or trailing backslashes are
  // skipped, and an empty path returns root. For "dir\file", root is listed and dir is found, then
  // dir is listed and file is found.
  FileItem* item = root;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (ListFolder(item)) return nullptr;
    item = FindChild(item, name.c_str());
    if (!item) return nullptr;
  }
  return item;
}

// Walks like FindListed, but each component goes through AddLinkedFolder. An item is listed only
// when it already exists. A component that resolves to something other than a folder fails the
// walk, and an empty path yields root itself.
FileItem* IntoFolder(FileItem* root, const std::wstring& path) {
  FileItem* item = root;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find(L'\\', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    if (item->exists && ListFolder(item)) return nullptr;
    item = AddLinkedFolder(item, name.c_str(), nullptr);
    if (!item || !item->isFolder) return nullptr;
  }
  return item;
}

// Turns "/a/b" into "a\b": slashes become backslashes and leading ones are dropped, giving the
// relative form the walks above expect.
std::wstring Normal(std::wstring p) {
  for (wchar_t& c : p)
    if (c == L'/') c = L'\\';
  while (!p.empty() && p[0] == L'\\') p.erase(0, 1);
  return p;
}

// Depth-first in child order. Each file with a sourceLink becomes one "target <- source" line. The
// %.*ls precision takes the lengths returned by BuildFileItemPath.
void ListLinked(const FileItem* folder, FILE* out) {
  for (const FileItem* c = folder->firstChild; c; c = c->next) {
    if (c->isFolder) {
      ListLinked(c, out);
    } else if (c->sourceLink) {
      wchar_t to[kItemPathCapacity], from[kItemPathCapacity];
      const uint32_t n = BuildFileItemPath(c, to, kItemPathCapacity), m = BuildFileItemPath(c->sourceLink, from, kItemPathCapacity);
      fwprintf(out, L"%.*ls <- %.*ls\n", int(n), to, int(m), from);
    }
  }
}

// Usage errors exit with 2, apart from the 1 used for run failures.
int Usage() {
  fwprintf(stderr, L"usage: baycopy --bay0 N --disks \"N ...\" --source X --target Y [--target Z]... [--select PATH]...\n"
                   L"               [--into FOLDER] [--cancel-after-files N] [--result FILE] [--power-off]\n"
                   L"               [--reselected FILE] [--chain PATH]\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int bay0 = -1;
  std::vector<int> disks;
  wchar_t sourceLetter = 0;
  std::vector<wchar_t> targets;
  std::vector<std::wstring> selects;
  std::wstring into, result = L"result.txt", reselected, chain;
  bool powerOff = false;
  // A value option matches only when a next argument exists; otherwise it, like any unknown
  // option, falls through to Usage.
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == L"--bay0" && hasValue) bay0 = _wtoi(argv[++i]);
    else if (a == L"--disks" && hasValue) {
      // wcstol skips leading whitespace, so "3 5 7" gives {3, 5, 7}. Parsing stops at the first
      // text that is not a number.
      wchar_t* p = argv[++i];
      while (*p) {
        wchar_t* end;
        long n = wcstol(p, &end, 10);
        if (end == p) break;
        disks.push_back(int(n));
        p = end;
      }
    } else if (a == L"--source" && hasValue) sourceLetter = argv[++i][0];
    else if (a == L"--target" && hasValue) targets.push_back(argv[++i][0]);
    else if (a == L"--select" && hasValue) selects.push_back(Normal(argv[++i]));
    else if (a == L"--into" && hasValue) into = Normal(argv[++i]);
    else if (a == L"--cancel-after-files" && hasValue) g_cancelAfter = _wtol(argv[++i]);
    else if (a == L"--result" && hasValue) result = argv[++i];
    else if (a == L"--power-off") powerOff = true;
    else if (a == L"--reselected" && hasValue) reselected = argv[++i];
    else if (a == L"--chain" && hasValue) chain = Normal(argv[++i]);
    else return Usage();
  }
  // --chain needs two targets, because it reads the next-to-last and the last one.
  if (bay0 < 0 || !sourceLetter || targets.empty() || (!chain.empty() && targets.size() < 2)) return Usage();

  SelectProgramProfile(kBayrunnerProfile);
  OsLoadDeviceLibraries();
  if (!ChooseDockDisk(bay0, disks.data(), int(disks.size()))) {
    fwprintf(stderr, L"baycopy: the dock of disk %d does not answer\n", bay0);
    return 1;
  }
  ResetNameFilters();
  DriveRoot* source = AddDriveRoot(sourceLetter, BayOfLetter(sourceLetter));
  if (!source || !IsRootSupported(source)) {
    fwprintf(stderr, L"baycopy: source drive %lc: is not on a bay or not supported\n", sourceLetter);
    return 1;
  }
  // Without --select, every top-level entry of the source root is selected.
  if (selects.empty()) {
    if (ListFolder(source)) return 1;
    for (FileItem* c = source->firstChild; c; c = c->next) selects.push_back(c->name);
  }
  // Every target gets the same folder and the same selections. With --chain the folders are still
  // made, but the selection loop is skipped.
  for (wchar_t t : targets) {
    DriveRoot* root = AddDriveRoot(t, BayOfLetter(t));
    if (!root || !IsRootSupported(root)) {
      fwprintf(stderr, L"baycopy: target drive %lc: is not on a bay or not supported\n", t);
      return 1;
    }
    FileItem* folder = IntoFolder(root, into);
    if (!folder) return 1;
    if (!chain.empty()) continue;
    for (const std::wstring& s : selects) {
      FileItem* item = FindListed(source, s);
      if (!item) {
        fwprintf(stderr, L"baycopy: no %ls on the source\n", s.c_str());
        return 1;
      }
      // A nonzero result is an error code, which is printed before exiting with 1.
      int e = AddSelection(folder, item);
      if (e) {
        fwprintf(stderr, L"baycopy: selecting %ls failed with %d\n", s.c_str(), e);
        return 1;
      }
    }
  }
  if (!chain.empty()) {
    // A copy chain the window never makes: the source file overwritten from the file of its name
    // at the root of the next-to-last target, then copied into the last target, so that the run
    // records a copy between two bays other than bay 0.
    FileItem* onBay0 = FindListed(source, chain);
    // When the path has no backslash, rfind gives npos and npos + 1 wraps to 0, so leaf is the
    // whole path; "a\b.txt" gives "b.txt".
    const std::wstring leaf = chain.substr(chain.rfind(L'\\') + 1);
    DriveRoot* from = DriveRootOf(targets[targets.size() - 2]);
    FileItem* other = from && !ListFolder(from) ? FindChild(from, leaf.c_str()) : nullptr;
    FileItem* to = IntoFolder(DriveRootOf(targets.back()), into);
    // AddLinkedFile must hand back onBay0 itself, meaning the existing source item now links to
    // the file on the other target; any other result aborts the run.
    if (!onBay0 || !other || !to || AddLinkedFile(onBay0->parent, leaf.c_str(), other) != onBay0) {
      fwprintf(stderr, L"baycopy: the chain of %ls could not be made\n", chain.c_str());
      return 1;
    }
    if (!AddLinkedFile(to, leaf.c_str(), onBay0)) return 1;
    UnlinkFile(onBay0);
  }

  // The pump and hook must be in place before RunCopy. The hook only records the call and returns
  // true.
  SetCopyMessagePump(Pump);
  SetPowerOffHook([] { return g_powerOffCalled = true; });
  ResetCopyStatus();
  SetCopyStep(kStepStart, 0);
  bool ok = RunCopy();
  const CopyStatus& status = GetCopyStatus();
  // Taken right after the run; the failure row, the outcome and the exit code all use these
  // copies.
  const uint32_t failedStep = status.step;
  const int32_t error = status.error;
  // A run that returns false with error 0 adds no failure row and is not marked failed in
  // SetResultOutcome.
  if (!ok && error) {
    AddStepFailureRow(failedStep, error);
    EndCopySteps();
  }
  SetResultOutcome(failedStep, !ok && error != 0);
  uint64_t records, bytes, copied, copiedBytes;
  // Summed before FinishCopy; the exit code requires records == copied.
  SumCopyResult(&records, &bytes, &copied, &copiedBytes);
  FinishCopy();
  if (!reselected.empty()) {
    // As the window does when its result page is left: the drives come back and the unfinished
    // files are selected again; the list shows target <- source.
    AddDriveRoot(sourceLetter, BayOfLetter(sourceLetter));
    for (wchar_t t : targets) AddDriveRoot(t, BayOfLetter(t));
    ReselectUnfinished();
    // If the file cannot be opened, the list is skipped without an error. Targets without a root
    // from DriveRootOf are skipped too.
    FILE* out = _wfopen(reselected.c_str(), L"w");
    if (out) {
      for (wchar_t t : targets)
        if (DriveRoot* root = DriveRootOf(t)) ListLinked(root, out);
      fclose(out);
    }
  }
  if (PowerOffAfterCopy(powerOff) && g_powerOffCalled) Print(L"power off\n");
  if (!WriteResultFile(result.c_str())) {
    fwprintf(stderr, L"baycopy: writing %ls failed with %lu\n", result.c_str(), GetLastError());
    return 1;
  }
  // A single ReadFile of at most 1 << 20 wide characters. The byte count is halved to get
  // characters, and a leading 0xFEFF mark is dropped before printing as UTF-8.
  HANDLE f = CreateFileW(result.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    std::vector<wchar_t> text(1 << 20);
    DWORD got = 0;
    ReadFile(f, text.data(), DWORD(text.size() * sizeof(wchar_t)), &got, nullptr);
    CloseHandle(f);
    std::wstring s(text.data(), got / sizeof(wchar_t));
    if (!s.empty() && s[0] == 0xFEFF) s.erase(0, 1);
    Print(s);
  }
  FreeOldTrees();
  FreeCopyState();
  ClearReportRows();
  // Exit 0 needs a run that succeeded or ended without an error code, with every record copied; 10
  // records with 9 copied gives 1.
  return (ok || error == 0) && records == copied ? 0 : 1;
}
