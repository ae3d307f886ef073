// Names that the installer writes and its uninstaller removes.
#pragma once

// Fixed names shared by the installer and its uninstaller: the version text, the folder, file and
// shortcut names, the uninstall registry key under HKLM, and the resource ids of the two embedded
// programs.
#define WIPESTEAD_VERSION_TEXT L"1.0.0.9"

namespace setupnames {
constexpr const wchar_t* kCompany = L"Zerk";
constexpr const wchar_t* kProduct = L"Wipestead";
constexpr const wchar_t* kProgramsSubfolder = L"Zerk Wipestead";
constexpr const wchar_t* kProgramFile = L"Wipestead.exe";
constexpr const wchar_t* kUninstallFile = L"Uninstall.exe";
constexpr const wchar_t* kSettingFile = L"Setting.bin";
constexpr const wchar_t* kProgramLink = L"Wipestead.lnk";
constexpr const wchar_t* kUninstallLink = L"Uninstall.lnk";
constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zerk_Wipestead";
constexpr int kProgramResource = 21001;
constexpr int kUninstallResource = 21002;
} // namespace setupnames
