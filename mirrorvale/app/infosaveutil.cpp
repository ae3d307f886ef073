/*
 * Creates or truncates the file at the path, holding only a two-byte mark.
 */
#include "mirrorvale/app/infosaveutil.h"

#include <windows.h>

bool WriteDetailsFile(const char* path)
{
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return false;
  static const BYTE kMark[2] = {0xFF, 0xFE};
  DWORD written = 0;
  // False unless both bytes went out; the handle closes either way.
  const bool ok = WriteFile(f, kMark, 2, &written, nullptr) && written == 2;
  CloseHandle(f);
  return ok;
}
