/*
 * Builds a copy run's report as UTF-16LE text and writes it to a file in one call. The text holds
 * a byte-order mark, a title, the version and the local report time, then the outcome line, the
 * totals from SumCopyResult and one line per report row in list order. The outcome comes from
 * file-level state that SetResultOutcome sets, so it must be called before WriteResultFile to
 * describe the run. The path gets the long-path prefix before the file is created.
 */
#include "bayrunner/engine/resultfilesaveutil.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/engine/copyreportutil.h"
#include "bayrunner/engine/copystatusutil.h"
#include "lib/base/textutil.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"

namespace {

// Read only by WriteResultFile; until SetResultOutcome runs, the outcome is "no failure", so the
// success text is shown.
uint32_t g_failedStep = 0;
bool g_failed = false;
constexpr uint32_t kVersion = 10011;

// Each byte becomes the UTF-16 unit of the same value (a Latin-1 mapping), so ASCII text is
// unchanged.
std::wstring Widen(const char* text) {
  std::wstring s;
  for (const char* p = text; *p; ++p) s += wchar_t(uint8_t(*p));
  return s;
}

// "C:\x" becomes "\\?\C:\x" and "\\server\share" becomes "\\?\UNC\server\share", because substr(1)
// drops one backslash; relative or already prefixed paths pass through unchanged.
std::wstring LongPath(const wchar_t* path) {
  std::wstring p = path;
  if (p.size() >= 2 && p[1] == L':') return L"\\\\?\\" + p;
  if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\' && p.compare(0, 4, L"\\\\?\\") != 0) return L"\\\\?\\UNC" + p.substr(1);
  return p;
}

std::wstring Counts(uint64_t files, uint64_t bytes) {
  std::wstring f = Widen(FormatSizeA(files));  // the scratch buffer is reused by the next call
  std::wstring b = Widen(FormatSizeA(bytes));
  return f + L" Files (" + b + L" Bytes)";
}

// A row without a subject gets only its time and event. An error adds " -(5)" and the system text.
// A search-files row adds its first cluster in hex, for example " - FileId=[0x1A2B]".
std::wstring RowLine(const ReportRow* row) {
  std::wstring line = RowTimeText(row) + L" : ";
  if (!row->subject) return line + RowEventText(row);
  line += RowEventText(row);
  if (row->error) {
    wchar_t code[24];
    _snwprintf(code, 24, L" -(%i)", int(row->error));
    code[23] = 0;
    line += code;
    line += SystemErrorText(row->error);
  }
  if (row->step == kStepSearchFiles) {
    const FileItem* item = static_cast<const FileItem*>(row->subject);
    wchar_t id[64];
    _snwprintf(id, 64, item->isFolder ? L" - FolderId=[0x%I64X]" : L" - FileId=[0x%I64X]",
               static_cast<unsigned long long>(item->firstCluster));
    id[63] = 0;
    line += id;
  }
  return line;
}

}  // namespace

void SetResultOutcome(uint32_t failedStep, bool failed) {
  g_failedStep = failedStep;
  g_failed = failed;
}

std::wstring DefaultResultName() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[64];
  // Taking the year modulo 100 gives six date digits and six time digits, so every default name
  // has the same length.
  _snwprintf(name, 64, L"%ls %02i%02i%02i-%02i%02i%02i", L"Bayrunner Result", t.wYear % 100, t.wMonth, t.wDay, t.wHour,
             t.wMinute, t.wSecond);
  name[63] = 0;
  return name;
}

bool WriteResultFile(const wchar_t* path) {
  std::wstring full = LongPath(path);
  zerk::FileHandle f(
      OsCreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr));
  if (!f) return false;
  // The byte-order mark goes first so that readers detect UTF-16LE.
  std::wstring text = L"\xFEFF";
  auto line = [&](const std::wstring& s) { text += s + L"\r\n"; };
  line(L"Bayrunner Copy Result");
  line(L"Ver " + Widen(FormatVersionA(kVersion)));
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t when[64];
  _snwprintf(when, 64, L"Report Time : %i-%02i-%02i %02i:%02i:%02i", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  when[63] = 0;
  line(when);
  line(L"");
  line(g_failed ? CopyStepFailureText(g_failedStep) : CopyText(20063));
  line(L"");
  uint64_t records, bytes, copied, copiedBytes;
  SumCopyResult(&records, &bytes, &copied, &copiedBytes);
  line(CopyText(20065) + Counts(records, bytes));
  line(CopyText(20066) + Counts(copied, copiedBytes));
  line(L"");
  for (const ReportRow* row = FirstReportRow(); row; row = row->next) line(RowLine(row));
  line(L"");
  DWORD written = 0;
  // The byte count is the number of wide characters times sizeof(wchar_t). A short write returns
  // false even though the handle is still closed.
  const DWORD bytesToWrite = DWORD(text.size() * sizeof(wchar_t));
  BOOL ok = OsWriteFile(f.Get(), text.data(), bytesToWrite, &written, nullptr);
  f.Close();
  return ok && written == bytesToWrite;
}
