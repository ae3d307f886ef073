#include "mirrorvale/app/kernel/logfile.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "clone/core/clonecontext.h"
#include "lib/os/fileutil.h"
#include "lib/os/handles.h"
#include "lib/os/logappend.h"
#include "lib/os/osinfo.h"

std::string ResultFolderPath;
std::string LogFilePath;

namespace {

zerk::PlainFile g_log;
const int kMaxResultFolders = 999;
LogClock g_clock = nullptr;
std::string g_resultBase;

// One lock for the handle and every line of this process.
struct LogLock {
  CRITICAL_SECTION section;
  LogLock() { InitializeCriticalSection(&section); }
  ~LogLock() { DeleteCriticalSection(&section); }
};
LogLock g_lock;

struct Held {
  Held() { EnterCriticalSection(&g_lock.section); }
  ~Held() { LeaveCriticalSection(&g_lock.section); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

void Now(SYSTEMTIME* now) {
  if (g_clock)
    g_clock(now);
  else
    GetLocalTime(now);
}

bool WriteLine(const wchar_t* marker, const std::wstring& text) {
  std::wstring line = LogTimestamp();
  line += marker;
  // One entry, one line: a line break inside the text (a damaged name can hold one) shows as U+FFFD.
  const size_t at = line.size();
  line += text;
  for (size_t i = at; i < line.size(); i++)
    if (line[i] == L'\r' || line[i] == L'\n')
      line[i] = 0xFFFD;
  line += L"\r\n";
  Held held;
  return AppendLogBytes(g_log.Get(), line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)));
}

}  // namespace

void SetLogClock(LogClock clock) { g_clock = clock; }
void SetResultBaseForTest(const std::string& folder) { g_resultBase = folder; }

std::wstring WidenAnsi(const char* text) {
  if (!text || !*text)
    return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0)
    return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring LogTimestamp() {
  SYSTEMTIME t;
  Now(&t);
  wchar_t text[32];
  swprintf(text, 32, L"%02i:%02i:%02i.%03i ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

bool CreateResultFolder() {
  SYSTEMTIME t;
  Now(&t);
  std::string base = g_resultBase;
  if (base.empty()) {
    const char* desktop = GetDesktopFolderA();
    if (!desktop || !*desktop)
      desktop = GetCommonDesktopFolderA();
    base = desktop ? desktop : "";
  }
  char name[MAX_PATH + 64];
  snprintf(name, sizeof name, "%s\\%s_result %02i-%02i-%02i-%02i", base.c_str(), "Mirrorvale2", t.wMonth, t.wDay,
           t.wHour, t.wMinute);
  ResultFolderPath = name;
  EnsureFolderA(base.c_str());
  // A folder of the same minute belongs to an earlier clone, whose kept log must stay: this one
  // takes the next free name, "... (2)", "... (3)".
  // When none can be made the path names one that does not exist, so that nothing of this clone
  // lands in another's folder.
  for (int n = 1;; n++) {
    ResultFolderPath = name;
    if (n > 1)
      ResultFolderPath += " (" + std::to_string(n) + ")";
    if (CreateDirectoryA(ResultFolderPath.c_str(), nullptr))
      return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS || n > kMaxResultFolders)
      return false;
  }
}

bool OpenLogFile() {
  const bool folderMade = CreateResultFolder();
  LogFilePath = ResultFolderPath + "\\Log.TXT";
  Held held;
  // A handle still open is what a failed clone left behind: never reuse it.
  g_log.Close();
  if (!folderMade)
    return false;
  g_log.Attach(OpenLogForAppendA(LogFilePath.c_str(), CREATE_NEW));
  if (!g_log)
    return false;
  static const BYTE kMark[2] = {0xFF, 0xFE};
  if (!AppendLogBytes(g_log.Get(), kMark, 2)) {
    g_log.Close();
    return false;
  }
  return true;
}

void CloseLogFile() {
  Held held;
  g_log.Close();
}

bool ReopenLogFile() {
  Held held;
  if (g_log || LogFilePath.empty())
    return g_log.IsValid();
  g_log.Attach(OpenLogForAppendA(LogFilePath.c_str(), OPEN_EXISTING));
  return g_log.IsValid();
}

bool IsLogFileOpen() {
  Held held;
  return g_log.IsValid();
}

bool WriteLogBytes(const void* data, DWORD length) {
  Held held;
  return AppendLogBytes(g_log.Get(), data, length);
}

bool WriteLogLineAnsi(const char* text) { return WriteLine(L"", WidenAnsi(text)); }
bool WriteLogLineWide(const wchar_t* text) { return WriteLine(L"", text ? text : L""); }
bool WriteLogErrorAnsi(const char* text) { return WriteLine(L"** ", WidenAnsi(text)); }
bool WriteLogErrorWide(const wchar_t* text) { return WriteLine(L"** ", text ? text : L""); }

void DeleteLogAndResultFolder() {
  if (!LogFilePath.empty()) {
    DeleteFileForceA(LogFilePath.c_str());
    LogFilePath.clear();
  }
  if (!ResultFolderPath.empty())
    RemoveFolderA(ResultFolderPath.c_str());
}

void OpenLogInShell() {
  if (!LogFilePath.empty())
    ShellExecuteA(nullptr, "open", LogFilePath.c_str(), nullptr, nullptr, SW_SHOW);
}

std::wstring MetadataImagePath() { return WidenAnsi((ResultFolderPath + "\\Mirrorvale2.ZKV").c_str()); }

std::string DeviceInfoPath() { return ResultFolderPath + "\\DeviceInfo.txt"; }
