// Asks a window of the framework for its controls through the automation hook and prints them
// as UTF-8 lines (see framework/probe.h). Test tool; never shipped.
//
// usage: uiprobe.exe TITLE-OR-CLASS     exit 0, 2 when no window answers
//        uiprobe.exe --shell-change TITLE-OR-CLASS EVENT PATH [PATH2]
//                                       a test build announces the change (kShellChangeRequest)
//        uiprobe.exe --close TITLE-OR-CLASS   posts WM_CLOSE to the window, as the system does
#include "framework/probe.h"

#include <cstdio>
#include <string>

namespace {

std::wstring reply;
bool answered = false;

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lp);
    if (cds->dwData == fw::kProbeReply && cds->cbData >= sizeof(wchar_t)) {
      reply.assign(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t) - 1);
      answered = true;
      return TRUE;
    }
  }
  return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

HWND FindTarget(const wchar_t* name) {
  HWND target = FindWindowW(name, nullptr);
  return target ? target : FindWindowW(nullptr, name);
}

int AnnounceShellChange(int argc, wchar_t** argv) {
  if (argc < 5 || argc > 6) {
    fputs("usage: uiprobe.exe --shell-change TITLE-OR-CLASS EVENT PATH [PATH2]\n", stderr);
    return 2;
  }
  HWND target = FindTarget(argv[2]);
  if (!target) {
    fputs("uiprobe: no such window\n", stderr);
    return 2;
  }
  std::wstring request = std::wstring(argv[3]) + L"\n" + argv[4];
  if (argc == 6) request += std::wstring(L"\n") + argv[5];
  COPYDATASTRUCT cds = {fw::kShellChangeRequest, DWORD((request.size() + 1) * sizeof(wchar_t)), &request[0]};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 10000, &result) ||
      result != TRUE) {
    fputs("uiprobe: the window did not take the shell change\n", stderr);
    return 1;
  }
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && wcscmp(argv[1], L"--shell-change") == 0) return AnnounceShellChange(argc, argv);
  if (argc == 3 && wcscmp(argv[1], L"--close") == 0) {
    HWND target = FindTarget(argv[2]);
    if (!target || !PostMessageW(target, WM_CLOSE, 0, 0)) {
      fputs("uiprobe: no such window\n", stderr);
      return 2;
    }
    return 0;
  }
  if (argc != 2) {
    fputs("usage: uiprobe.exe TITLE-OR-CLASS\n", stderr);
    return 2;
  }
  HWND target = FindTarget(argv[1]);
  if (!target) {
    fputs("uiprobe: no such window\n", stderr);
    return 2;
  }
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZerkUiProbe";
  RegisterClassW(&wc);
  HWND self = CreateWindowW(L"ZerkUiProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  wchar_t request[] = L"list";
  COPYDATASTRUCT cds = {fw::kProbeRequest, sizeof(request), request};
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(self), reinterpret_cast<LPARAM>(&cds),
                           SMTO_ABORTIFHUNG, 10000, &result) || !answered) {
    fputs("uiprobe: the window did not answer\n", stderr);
    return 2;
  }
  std::string out(reply.size() * 4 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, reply.c_str(), static_cast<int>(reply.size()), &out[0],
                              static_cast<int>(out.size()), nullptr, nullptr);
  fwrite(out.data(), 1, n, stdout);
  return 0;
}
