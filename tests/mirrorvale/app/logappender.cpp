// A second process that appends to a Log.TXT as the snapshot server does: logappender PATH COUNT TAG.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "lib/os/logappend.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4)
    return 2;
  HANDLE log = OpenLogForAppend(argv[1]);
  if (log == INVALID_HANDLE_VALUE)
    return 3;
  int count = _wtoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    wchar_t line[64];
    swprintf(line, 64, L"%ls %05i", argv[3], i);
    if (!AppendLogLine(log, line))
      return 4;
  }
  CloseHandle(log);
  return 0;
}
