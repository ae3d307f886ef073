// The install step: the program folder, the two programs carried as resources, the shortcuts, the
// uninstall entry and Setting.bin. It runs on the GUI thread of the wizard.
#pragma once

#include <cstdint>
#include <string>

// What the install step needs from the wizard.
class clInstallHost {
public:
  virtual ~clInstallHost() = default;
  // 0, 33, 66, 99 and 100; the wizard paints its progress bar and processes pending messages.
  virtual void ReportProgress(int percent) = 0;
  virtual void ShowMessage(const std::wstring& text) = 0;
};

struct InstallChoices {
  std::wstring installFolder; // empty when no Program Files folder was found
  int language = 0;           // 0 English, 1 Traditional Chinese, 2 Simplified Chinese
  bool desktopShortcut = true;
};

// "<Program Files>\Zerk\Wipestead", from the shell's Program Files folder; empty when the shell
// names none.
std::wstring DefaultInstallFolder();

// The folder exists afterwards; a file in the way of any of its levels gives false.
bool CreateFolderPath(const std::wstring& path);

// Writes Wipestead.exe and Uninstall.exe from the program's resources 21001 and 21002 into the
// folder and adds their sizes to installedBytes. False, with the message naming the folder or
// file, when the folder cannot be made or a program cannot be written whole.
bool WriteProgramFiles(const std::wstring& folder, uint32_t* installedBytes, std::wstring* message);

// The two links in the all-users Programs menu's "Zerk Wipestead" folder, and the desktop link.
bool CreateProgramsMenuShortcuts(const std::wstring& folder, std::wstring* message);
bool CreateDesktopShortcut(const std::wstring& folder, std::wstring* message);

// HKLM\...\Uninstall\Zerk_Wipestead with its eight values.
bool WriteUninstallEntry(const std::wstring& folder, int language, uint32_t installedBytes,
                         std::wstring* message);

// The nine bytes or so of Setting.bin: "<language>\r\n0\r\n0\r\n".
bool WriteSettingFile(const std::wstring& folder, int language);

// The whole step; a failure shows one message naming what failed and returns false. What was
// written before the failure stays.
bool InstallStep(const InstallChoices& choices, clInstallHost* host);
