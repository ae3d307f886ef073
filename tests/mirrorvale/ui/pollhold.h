// Slow device polls for the window tests of two presses in one poll (test tool; never shipped).
#pragma once

#include <windows.h>

#include <string>

#include "framework/forms.h"

// Left-button releases taken from the queue while a poll is held.
inline LONG& HeldClicks() {
  static LONG count = 0;
  return count;
}
inline LRESULT CALLBACK CountHeldClick(int code, WPARAM removed, LPARAM message) {
  if (code == HC_ACTION && removed == PM_REMOVE && reinterpret_cast<const MSG*>(message)->message == WM_LBUTTONUP)
    ++HeldClicks();
  return CallNextHookEx(nullptr, code, removed, message);
}

// Called after every message pump of a device poll: the pump lasts 40 ms more, and while the file
// HOLD exists (the test makes it, waits for HOLD.held, clicks, waits until HOLD.clicks counts its
// clicks, then removes HOLD) the poll does not end: it goes on pumping messages, so clicks made
// meanwhile are all taken inside one poll. At most a minute, should a test end without removing it.
inline void HoldDevicePoll(const std::wstring& hold) {
  Sleep(40);
  if (hold.empty() || GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::wstring held = hold + L".held", clicks = hold + L".clicks";
  DeleteFileW(clicks.c_str());
  HeldClicks() = 0;
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, CountHeldClick, nullptr, GetCurrentThreadId());
  CloseHandle(CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  LONG told = 0;
  for (DWORD begun = GetTickCount();
       GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES && GetTickCount() - begun < 60000;) {
    fw::Application->ProcessMessages();
    if (HeldClicks() != told) {  // each taken click has been handled by now
      told = HeldClicks();
      const std::string text = std::to_string(told);
      HANDLE file = CreateFileW(clicks.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD wrote = 0;
      if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
        CloseHandle(file);
      }
    }
    Sleep(20);
  }
  if (hook) UnhookWindowsHookEx(hook);
  DeleteFileW(held.c_str());
}
