// Runs the install step as the wizard would, without the window:
//   setup_install LANGUAGE DESKTOP   (0/1/2, 0/1)
// Prints "folder <path>", each message as "message <text>", and "result <0|1>"; exit 0 on success.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "setup/installstep.h"

namespace {

void PrintUtf8(const char* label, const std::wstring& text)
{
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1)
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  std::printf("%s %s\n", label, out.c_str());
}

class ConsoleHost : public clInstallHost {
public:
  void ReportProgress(int percent) override { std::printf("progress %d\n", percent); }
  void ShowMessage(const std::wstring& text) override { PrintUtf8("message", text); }
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
  if (argc != 3)
    return 2;
  CoInitialize(nullptr);
  InstallChoices choices;
  choices.installFolder = DefaultInstallFolder();
  choices.language = std::wcstol(argv[1], nullptr, 10);
  choices.desktopShortcut = std::wcstol(argv[2], nullptr, 10) != 0;
  PrintUtf8("folder", choices.installFolder);
  ConsoleHost host;
  const bool ok = InstallStep(choices, &host);
  std::printf("result %d\n", ok ? 1 : 0);
  CoUninitialize();
  return ok ? 0 : 1;
}
