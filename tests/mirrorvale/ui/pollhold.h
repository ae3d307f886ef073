// Slow device polls for the window tests of two presses in one poll (test tool; never shipped).
#pragma once

#include <windows.h>

#include <string>

#include "framework/forms.h"

// Called after every message pump of a device poll: the pump lasts 40 ms more, and while the file
// HOLD exists (the test makes it, waits for HOLD.held, clicks, then removes HOLD) the poll does not
// end: it goes on pumping messages, so clicks made meanwhile are all taken inside one poll. At most
// a minute, should a test end without removing it.
inline void HoldDevicePoll(const std::wstring& hold) {
  Sleep(40);
  if (hold.empty() || GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::wstring held = hold + L".held";
  CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (DWORD begun = GetTickCount();
       GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount() - begun < 60000;) {
    fw::Application->ProcessMessages();
    Sleep(20);
  }
  DeleteFileW(held.c_str());
}
