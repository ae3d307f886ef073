// Stands in for the disk-erase program that Setup installs: a window, in the language that
// Setting.bin records, that says what it is. It erases nothing.
#include <windows.h>

#include "setup/payloadtext.h"

namespace {

// Created in WM_CREATE and deleted by wWinMain after the message loop ends, so the static control
// keeps a valid font for the window's whole life.
HFONT g_font = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
  switch (message) {
  case WM_CREATE: {
    // The language is read from the installed folder, so the text matches the language that was
    // chosen in Setup.
    const int language = InstalledLanguage(ProgramFolder());
    // A negative height asks for a character height of 15, not a cell height; the charset follows
    // the language so its glyphs can be chosen.
    g_font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DWORD(PayloadCharset(language)),
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
    HWND text = CreateWindowExW(0, L"STATIC", PayloadString(PayloadText::kWipesteadAbout, language),
                                WS_CHILD | WS_VISIBLE | SS_LEFT, 16, 16, 400, 110, window, nullptr, nullptr,
                                nullptr);
    SendMessageW(text, WM_SETFONT, WPARAM(g_font), TRUE);
    return 0;
  }
  // Paints the static text on the window colour, matching the class background; a system colour
  // brush is never freed.
  case WM_CTLCOLORSTATIC:
    SetBkColor(HDC(wParam), GetSysColor(COLOR_WINDOW));
    return LRESULT(GetSysColorBrush(COLOR_WINDOW));
  case WM_DESTROY:
    PostQuitMessage(0);
    return 0;
  default:
    return DefWindowProcW(window, message, wParam, lParam);
  }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  windowClass.lpszClassName = L"TWipesteadForm";
  if (!RegisterClassW(&windowClass))
    return 1;
  // A 432 x 140 client area holds the 400 x 110 text placed at 16,16; AdjustWindowRect adds the
  // caption and borders to give the outer size.
  RECT frame = {0, 0, 432, 140};
  AdjustWindowRect(&frame, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE);
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Wipestead", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                                CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, instance, nullptr);
  if (window == nullptr)
    return 1;
  ShowWindow(window, show);
  MSG message;
  // GetMessageW returns -1 on error, so testing > 0 ends the loop on WM_QUIT and on failure alike.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (g_font)
    DeleteObject(g_font);
  return 0;
}
