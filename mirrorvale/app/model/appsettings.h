// Mirrorvale2.ini in the program's data folder, the check of the Windows the program runs on, and
// the program's own Windows PE flag.
#pragma once

#include <string>

// Ini texts are 8-bit; a missing file or an empty key gives the default.
std::string ReadIniText(const std::string& file, const char* section, const char* key, const char* def);
// "TRUE" in any case is true; everything else ("yes", "1") is false.
bool ReadIniBool(const std::string& file, const char* section, const char* key, bool def);
// Writes only a changed value, then opens the file to the users group.
bool WriteIniText(const std::string& file, const char* section, const char* key, const char* value);
bool WriteIniBool(const std::string& file, const char* section, const char* key, bool value);

// The common application-data folder (the test root when one is set).
std::string CommonDataFolder();
// <common application data>\ZERK, ...\ZERK\<name>, ...\ZERK\Mirrorvale2\Mirrorvale2.ini.
std::string VendorDataFolder();
std::string ProgramDataFolder(const char* name);
std::string SettingsIniPath();
void CreateDataFolders();
// Tests put the data folders elsewhere; empty restores the common application-data folder.
void SetDataFolderRootForTest(const std::string& root);

std::string ReadLanguageSetting();
bool SaveLanguageSetting(const char* code);  // nothing for a null or empty code
std::string ReadSourceModelSetting();
bool SaveSourceModelSetting(const std::string& driverKey);
bool ReadCopyMachineSetting();
bool SaveCopyMachineSetting(bool on);
bool ReadFastModeSetting();
bool SaveFastModeSetting(bool on);

// Windows kind (OsType) 5..12 on x86 or x64.
bool IsSupportedWindowsKind(int osType, int architecture);
// Below 10, or 10.0; unreadable numbers (0.0) are accepted.
bool IsAcceptedVersionNumbers(unsigned long major, unsigned long minor);
bool IsSupportedWindows();  // also sets WinPEMode
bool IsAcceptedWindowsVersion();

extern bool WinPEMode;
