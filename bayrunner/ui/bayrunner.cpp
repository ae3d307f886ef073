// Bayrunner.exe: the application, the main form and the start-up of the page list.
#include <windows.h>
#include <objbase.h>

#include <cwchar>

#include "bayrunner/engine/copyengine.h"
#include "bayrunner/ui/bayui.h"
#include "framework/forms.h"

using namespace fw;

#ifdef BAYRUNNER_TEST_BUILD
namespace {
// The test build writes a line beside the program instead of switching the machine off.
void RecordPowerOff() {
  wchar_t path[MAX_PATH + 32];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  while (n && path[n - 1] != L'\\') --n;
  wcscpy(path + n, L"poweroff.txt");
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written;
  WriteFile(f, "power off\r\n", 11, &written, nullptr);
  CloseHandle(f);
}
}  // namespace
#endif

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_bayInstance = instance;
#ifdef BAYRUNNER_TEST_BUILD
  SetPowerOffHook(RecordPowerOff);
  // The right-to-left reading order without a Hebrew or Arabic table (screenshots).
  if (wcsstr(GetCommandLineW(), L"--right-to-left")) g_forceRightToLeft = true;
#endif
  CoInitialize(nullptr);
  try {
    Application->SetTitle(L"Zerk Bayrunner 6-Bays ");
    Application->Initialize();
    TFormBayrunner* form = nullptr;
    Application->CreateForm(form);
    if (!Application->Terminated()) Application->Run();
  } catch (const Exception& e) {
    Application->ShowException(e);
  } catch (...) {
    Application->ShowException(Exception());
  }
  CoUninitialize();
  return 0;
}
