/*
 * Keeps the run's report as a list of rows, each holding the time of day, step, error and a
 * subject pointer whose type depends on the step, and turns rows into text. Rows are appended in
 * order, and the Add functions return false only when a row cannot be allocated. RowEventText
 * casts the subject back by step: file items for folder and search rows, copy records for file
 * rows, drives for space, load and update rows. Those subjects must therefore outlive the rows
 * until ClearReportRows. SetReportClock can replace the time source.
 */
#include "bayrunner/engine/copyreportutil.h"

#include <windows.h>

#include <cstdio>
#include <new>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copystatusutil.h"
#include "bayrunner/engine/fileitem.h"

namespace {

ReportRow* g_first = nullptr;
ReportRow* g_last = nullptr;

// Time of day as a fraction of 24 hours; e.g. 12:00:00.000 gives 43200 / 86400 = 0.5.
double LocalTimeOfDay() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return (t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0) / 86400.0;
}
ReportClock g_clock = LocalTimeOfDay;

bool AddRow(uint32_t step, int32_t error, void* subject) {
  ReportRow* row = new (std::nothrow) ReportRow;
  if (!row) return false;
  row->time = g_clock();
  row->step = step;
  row->error = error;
  row->subject = subject;
  if (g_last) g_last->next = row;
  else g_first = row;
  g_last = row;
  return true;
}

std::wstring ItemPath(const FileItem* item) {
  wchar_t path[kItemPathCapacity];
  uint32_t n = BuildFileItemPath(item, path, kItemPathCapacity);
  return std::wstring(path, n);
}

}  // namespace

void SetReportClock(ReportClock clock) { g_clock = clock ? clock : LocalTimeOfDay; }
const ReportRow* FirstReportRow() { return g_first; }

bool AddStepRow(uint32_t step) { return AddRow(step, 0, nullptr); }
// Failures of the start, exit and search steps add no row but still report success.
bool AddStepFailureRow(uint32_t step, int32_t error) {
  if (step == kStepStart || step == kStepExit || step == kStepSearchFiles) return true;
  return AddRow(step, error, nullptr);
}
bool AddFolderRow(void* item, int32_t error) { return AddRow(kStepCreateFolders, error, item); }
bool AddRecordRow(uint32_t step, void* record, int32_t error) { return AddRow(step, error, record); }
bool AddDriveSpaceRow(void* drive, int32_t error) { return AddRow(kStepCheckFreeSpace, error, drive); }
bool AddLoadRow(void* drive, int32_t error) { return AddRow(kStepLoadFileSystem, error, drive); }
bool AddSearchRow(void* item, int32_t error) { return AddRow(kStepSearchFiles, error, item); }
bool AddUpdateRow(void* drive, int32_t error) { return AddRow(kStepUpdateFileSystem, error, drive); }

void ClearReportRows() {
  while (g_first) {
    ReportRow* next = g_first->next;
    delete g_first;
    g_first = next;
  }
  g_last = nullptr;
}

std::wstring RowTimeText(const ReportRow* row) {
  // Rounds the fraction back to milliseconds, e.g. 0.5 gives 43200000 ms, shown as 12:00:00.000;
  // hours wrap at 24.
  long ms = long(row->time * 86400000.0 + 0.5);
  wchar_t text[32];
  // Milliseconds in three digits: unpadded, .10 (10 ms) read as a tenth of a second beside .283.
  _snwprintf(text, 32, L"%02i:%02i:%02i.%03i", int(ms / 3600000 % 24), int(ms / 60000 % 60), int(ms / 1000 % 60),
             int(ms % 1000));
  // Terminated by hand, since _snwprintf writes no terminator when the text fills the buffer.
  text[31] = 0;
  return text;
}

std::wstring RowEventText(const ReportRow* row) {
  // A row without subject names its step, using the failure text when it carries an error.
  if (!row->subject) return row->error ? CopyStepFailureText(row->step) : CopyStepText(row->step);
  switch (row->step) {
    case kStepCreateFolders:
    case kStepSearchFiles:
      return ItemPath(static_cast<const FileItem*>(row->subject));
    case kStepCreateFiles:
    case kStepCopyFilesSoft:
    case kStepCopyFiles:
      return ItemPath(static_cast<const CopyRecord*>(row->subject)->targetItem);
    case kStepCheckFreeSpace:
    case kStepLoadFileSystem:
    case kStepUpdateFileSystem: {
      wchar_t root[4] = {wchar_t(static_cast<const CopyDrive*>(row->subject)->letter), L':', L'\\', 0};
      return root;
    }
    default:
      return L"";
  }
}

// Tries US English first, then language 0 so FormatMessage picks its default. Trailing line breaks
// are trimmed, and a code with no message gives an empty string.
std::wstring SystemErrorText(int32_t code) {
  const DWORD languages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
  for (DWORD language : languages) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, DWORD(code), language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (!n || !text) continue;
    std::wstring s(text, n);
    LocalFree(text);
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n')) s.pop_back();
    if (!s.empty()) return s;
  }
  return L"";
}
