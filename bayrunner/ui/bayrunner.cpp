// Bayrunner.exe: the application, the main form and the start-up of the page list.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <string>

#include "bayrunner/engine/bayrunnermode.h"
#include "bayrunner/engine/copyengine.h"
#include "bayrunner/ui/bayui.h"
#include "framework/forms.h"
#include "framework/probe.h"

using namespace fw;

#ifdef BAYRUNNER_TEST_BUILD
namespace {
// The test build writes a line beside the program instead of switching the machine off.
bool RecordPowerOff() {
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  while (n && path[n - 1] != L'\\') --n;
  wcscpy(path + n, L"poweroff.txt");
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return true;
  DWORD written;
  WriteFile(f, "power off\r\n", 11, &written, nullptr);
  CloseHandle(f);
  return true;
}

// The window tests announce file changes through the automation hook; the shell delivers them
// to this process's registered window as it would on Windows.
LRESULT CALLBACK ShellChangeHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (message != WM_COPYDATA || !cds || cds->dwData != kShellChangeRequest || cds->cbData < sizeof(wchar_t))
    return DefSubclassProc(window, message, wParam, lParam);
  std::wstring text(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
  text.resize(wcslen(text.c_str()));
  const size_t first = text.find(L'\n');
  if (first == std::wstring::npos) return FALSE;
  const LONG event = LONG(wcstol(text.c_str(), nullptr, 0));
  const size_t second = text.find(L'\n', first + 1);
  const std::wstring path = text.substr(first + 1, second == std::wstring::npos ? std::wstring::npos : second - first - 1);
  const std::wstring other = second == std::wstring::npos ? std::wstring() : text.substr(second + 1);
  SHChangeNotify(event, SHCNF_PATHW | SHCNF_FLUSH, path.c_str(), other.empty() ? nullptr : other.c_str());
  return TRUE;
}
}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_bayInstance = instance;
#ifdef BAYRUNNER_TEST_BUILD
  SetPowerOffHook(RecordPowerOff);
  // The right-to-left reading order without a Hebrew or Arabic table (screenshots).
  if (wcsstr(GetCommandLineW(), L"--right-to-left")) g_forceRightToLeft = true;
  // --lock-pause MS: the pause between the tries of a volume lock, so that a window test can act
  // while a refused lock is tried again on a busy machine.
  if (const wchar_t* pause = wcsstr(GetCommandLineW(), L"--lock-pause ")) {
    const long ms = wcstol(pause + 13, nullptr, 10);
    if (ms > 0 && ms <= 10000) SetLockRetry(100, uint32_t(ms));
  }
  // --hide-picture ID: that picture loads as if it were missing or damaged.
  if (const wchar_t* hide = wcsstr(GetCommandLineW(), L"--hide-picture "))
    HidePictureForTest(int(wcstol(hide + 15, nullptr, 10)));
#endif
  CoInitialize(nullptr);
  try {
    Application->SetTitle(L"Zerk Bayrunner 6-Bays ");
    Application->Initialize();
    TFormBayrunner* form = nullptr;
    Application->CreateForm(form);
#ifdef BAYRUNNER_TEST_BUILD
    if (form && form->Handle()) SetWindowSubclass(form->Handle(), ShellChangeHook, 1, 0);
#endif
    if (!Application->Terminated()) Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception());
  }
  CoUninitialize();
  return 0;
}
