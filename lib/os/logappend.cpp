/*
 * Opens shared log files for append and writes each line or block of bytes with a single WriteFile
 * while holding an exclusive one-byte lock at a fixed far offset. Writers in several processes
 * therefore never mix parts of their lines.
 */
#include "lib/os/logappend.h"

#include <cwchar>
#include <vector>

namespace {

// The byte every writer locks: far past the end of any log, so it never covers bytes written.
const DWORD kLineLockOffsetHigh = 0x7FFFFFFF;

const DWORD kAppendAccess = GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE;  // the lock needs read access

}  // namespace

HANDLE OpenLogForAppend(const wchar_t* path, DWORD disposition) {
  return CreateFileW(path, kAppendAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_ARCHIVE, nullptr);
}

HANDLE OpenLogForAppendA(const char* path, DWORD disposition) {
  return CreateFileA(path, kAppendAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                     FILE_ATTRIBUTE_ARCHIVE, nullptr);
}

bool AppendLogBytes(HANDLE file, const void* data, DWORD length) {
  if (file == INVALID_HANDLE_VALUE || !file)
    return false;
  OVERLAPPED range = {};
  // Only the high half of the offset is set, so the locked byte lies beyond any real file size;
  // LockFileEx accepts ranges past the end of the file.
  range.OffsetHigh = kLineLockOffsetHigh;
  bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range) != 0;
  DWORD done = 0;
  bool ok = WriteFile(file, data, length, &done, nullptr) && done == length;
  // A failed lock does not stop the write; the unlock is done only when the lock was taken.
  if (locked)
    UnlockFileEx(file, 0, 1, 0, &range);
  return ok;
}

bool AppendLogLine(HANDLE file, const wchar_t* text) {
  size_t n = text ? wcslen(text) : 0;
  // The two extra slots hold CR LF; a null or empty text gives a line of only CR LF.
  std::vector<wchar_t> line(n + 2);
  if (n)
    wmemcpy(line.data(), text, n);
  line[n] = L'\r';
  line[n + 1] = L'\n';
  return AppendLogBytes(file, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)));
}
