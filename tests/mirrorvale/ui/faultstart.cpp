// Mirrorvale2 as tests need it (tests only).
// faultstart.exe PERCENT RECORD: its start-up with one step made to fail. Every box the start-up would
// show is appended to RECORD (UTF-8, one line each) instead, after the waiting panel's percentage at
// that moment in brackets ("[45] text"; "[]" before the panel exists).
// faultstart.exe --slow-polls HOLD: the program whose device polls last (40 ms in every pump of one,
// and as long as the file HOLD exists), so that clicks land inside a poll.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "mirrorvale/ui/mainform.h"
#include "mirrorvale/ui/mainviews.h"
#include "mirrorvale/ui/panelprogressutil.h"
#include "tests/mirrorvale/ui/pollhold.h"

using namespace fw;

namespace {

std::wstring g_record;
std::wstring g_hold;

void Record(const wchar_t* text) {
  FILE* f = _wfopen(g_record.c_str(), L"ab");
  if (!f) return;
  const WaitingPanelControls& waiting = WaitingPanel();
  std::wstring percent = waiting.percent && waiting.percent->Visible() ? waiting.percent->Caption() : L"";
  std::wstring line = L"[" + percent + L"] " + (text ? text : L"(null)");
  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, &utf8[0], n, nullptr, nullptr);
  fprintf(f, "%s\n", utf8.c_str());
  fclose(f);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 3 && std::wstring(argv[1]) == L"--slow-polls") {
    g_hold = argv[2];
    SetDevicePollHook([]() { HoldDevicePoll(g_hold); });
  } else {
    if (argc < 3) return 2;
    SetStartupFault(_wtoi(argv[1]));
    g_record = argv[2];
    StartupBoxRecorder = Record;
  }
  Application->SetTitle(kAppTitle);
  Application->Initialize();
  TFormMirrorvale* form = nullptr;
  Application->CreateForm(form);
  Application->Run();
  DestroyApplicationForms();
  return 0;
}
