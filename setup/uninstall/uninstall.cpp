// Removes what Setup installed: the programs and Setting.bin, the shortcuts and their folder, and
// the uninstall entry. A program cannot delete its own file while it runs, so Uninstall.exe copies
// itself to the temporary folder and lets the copy do the work once the original has ended; the
// copy's own file goes at the next restart.
//   Uninstall.exe [/quiet]                      asks (unless /quiet), then starts the copy
//   <copy> /finish PID "FOLDER" [/quiet]        waits for PID, removes the installation in FOLDER
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "lib/os/handles.h"
#include "setup/installnames.h"
#include "setup/payloadtext.h"

using namespace setupnames;

namespace {

std::wstring SpecialFolder(int csidl)
{
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
    return std::wstring();
  return path;
}

// Missing counts as removed; a file still held by someone is tried again for a few seconds.
bool RemoveFile(const std::wstring& path)
{
  for (int attempt = 0; attempt < 50; ++attempt) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (DeleteFileW(path.c_str()))
      return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return true;
    Sleep(100);
  }
  return false;
}

// Only an empty folder goes: nothing the user put there is ever deleted.
bool RemoveEmptyFolder(const std::wstring& path)
{
  if (RemoveDirectoryW(path.c_str()))
    return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool RemoveInstallation(const std::wstring& folder)
{
  bool ok = true;
  for (const wchar_t* name : {kProgramFile, kUninstallFile, kSettingFile})
    ok = RemoveFile(folder + L"\\" + name) && ok;
  ok = RemoveEmptyFolder(folder) && ok;
  const size_t slash = folder.find_last_of(L'\\');
  if (slash != std::wstring::npos && lstrcmpiW(folder.c_str() + slash + 1, kProduct) == 0)
    RemoveEmptyFolder(folder.substr(0, slash)); // the company folder, when nothing else is in it

  const std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  if (!programs.empty()) {
    const std::wstring menu = programs + L"\\" + kProgramsSubfolder;
    ok = RemoveFile(menu + L"\\" + kProgramLink) && ok;
    ok = RemoveFile(menu + L"\\" + kUninstallLink) && ok;
    ok = RemoveEmptyFolder(menu) && ok;
  }
  const std::wstring desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
  if (!desktop.empty())
    ok = RemoveFile(desktop + L"\\" + kProgramLink) && ok;

  const LONG key = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kUninstallKey);
  ok = (key == ERROR_SUCCESS || key == ERROR_FILE_NOT_FOUND) && ok;
  return ok;
}

int Finish(DWORD parent, const std::wstring& folder, bool quiet)
{
  if (zerk::KernelHandle process{OpenProcess(SYNCHRONIZE, FALSE, parent)})
    WaitForSingleObject(process.Get(), 10000);
  const int language = InstalledLanguage(folder);
  const bool ok = RemoveInstallation(folder);
  wchar_t self[MAX_PATH * 2] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH * 2))
    MoveFileExW(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  if (!quiet)
    MessageBoxW(nullptr, PayloadString(ok ? PayloadText::kUninstallDone : PayloadText::kUninstallIncomplete, language),
                L"Wipestead", MB_OK | (ok ? MB_ICONINFORMATION : MB_ICONWARNING));
  return ok ? 0 : 1;
}

int Start(bool quiet)
{
  const std::wstring folder = ProgramFolder();
  const int language = InstalledLanguage(folder);
  if (!quiet && MessageBoxW(nullptr, PayloadString(PayloadText::kUninstallAsk, language), L"Wipestead",
                            MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return 2;
  wchar_t self[MAX_PATH * 2] = {};
  wchar_t temp[MAX_PATH] = {};
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH * 2) || !GetTempPathW(MAX_PATH, temp))
    return 1;
  const std::wstring copy = std::wstring(temp) + L"ZerkWipesteadUninstall" +
                            std::to_wstring(GetCurrentProcessId()) + L".exe";
  if (!CopyFileW(self, copy.c_str(), FALSE))
    return 1;
  std::wstring command = L"\"" + copy + L"\" /finish " + std::to_wstring(GetCurrentProcessId()) + L" \"" +
                         folder + L"\"" + (quiet ? L" /quiet" : L"");
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, temp, &startup, &started)) {
    DeleteFileW(copy.c_str());
    return 1;
  }
  // Not waited for: the copy waits for this process to end.
  zerk::KernelHandle thread(started.hThread), process(started.hProcess);
  return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr)
    return 1;
  zerk::LocalMem held(args);
  bool quiet = false;
  for (int i = 1; i < count; ++i)
    quiet = quiet || lstrcmpiW(args[i], L"/quiet") == 0;
  int result;
  if (count >= 4 && lstrcmpiW(args[1], L"/finish") == 0)
    result = Finish(DWORD(wcstoul(args[2], nullptr, 10)), args[3], quiet);
  else
    result = Start(quiet);
  return result;
}
