// Which Windows the program runs on, special folders and shell icons, and the tables from
// locale ids to the language codes and character sets of the language tables.
#pragma once

#include <windows.h>
#include <shlobj.h>
#include <commctrl.h>

#include <cstdint>

// Version classes of GetOsType.
enum OsType : int {
  kOsUnknown = -1,
  kOsWin95 = 0,
  kOsWin98 = 1,
  kOsWinMe = 2,
  kOsWinNt = 3,
  kOsWin2000 = 4,
  kOsWinXp = 5,
  kOsServer2003 = 6,
  kOsVista = 7,
  kOsServer2008 = 8,
  kOsWin7 = 9,
  kOsWin8 = 10,
  kOsWin81 = 11,
  kOsWin10 = 12,
};

// Processor architectures of GetOsArchitecture.
enum OsArchitecture : int { kArchUnknown = -1, kArchX86 = 0, kArchX64 = 1, kArchIa64 = 2 };

// What the detection learns from the system, and what it makes of it; the classification is a
// pure function so that every system can be checked without running on it.
struct OsVersionFacts {
  DWORD platform = 0;      // VER_PLATFORM_WIN32_WINDOWS (1) or VER_PLATFORM_WIN32_NT (2)
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  BYTE product_type = 0;   // VER_NT_WORKSTATION 1, domain controller 2, VER_NT_SERVER 3
  WORD processor = 0;      // wProcessorArchitecture of the native system information
};
struct OsClass {
  int type = kOsUnknown;
  int architecture = kArchUnknown;
  bool server = false;
};
OsClass ClassifyOsVersion(const OsVersionFacts& facts);
int ProcessorToArchitecture(WORD processor);
const char* OsNameForA(int type, int architecture, bool server);
const wchar_t* OsNameForW(int type, int architecture, bool server);

// Detected once and cached; every query runs the detection first.
void DetectOsVersion();
int GetOsType();
int GetOsArchitecture();
bool IsServer();
bool IsAdminMode();  // the process can open the Windows drive for reading and writing
bool IsWindowsNt();
bool IsVistaOrLater();
bool Is64BitOs();
const char* GetOsNameA();
const wchar_t* GetOsNameW();
bool IsWinPE();  // asked anew on every call
// The running system's true version; zeros when NtDll or the entry is missing.
void GetNtVersionNumbers(DWORD* major, DWORD* minor, DWORD* build);
int GetWin10ReleaseId();
int Win10ReleaseIdForBuild(DWORD build);
uint32_t TickCount();
char GetSystemDriveLetter();  // upper case, 0 when there is none
bool CanOpenSystemDrive();

// Folders and shell. The texts live in the byte scratch buffer until its next use.
char* GetSpecialFolderA(int csidl);
wchar_t* GetSpecialFolderW(int csidl);
char* GetWindowsFolderA();
wchar_t* GetWindowsFolderW();
char* GetDesktopFolderA();
char* GetCommonDesktopFolderA();
char* GetPathFromIdListA(LPCITEMIDLIST list);  // new 260-byte buffer (free) or null
wchar_t* ShellPathOfIdListW(LPCITEMIDLIST list);  // new 520-byte buffer (free) or null
bool GetShellDisplayNameA(const char* path, SHFILEINFOA* info);
bool GetShellDisplayNameW(const wchar_t* path, SHFILEINFOW* info);
HIMAGELIST GetSystemImageList();
int GetFileIconIndexW(const wchar_t* path, bool open);

// Locale tables.
uint16_t GetSystemLcid();
const char* LcidToLanguageCode(LCID lcid);
const char* AbbreviationToLanguageCode(const char* abbreviation);
const char* GetSystemLanguageCode();
uint16_t LanguageCodeToLcid(const char* code);
int LcidToCharset(LCID lcid);
int LanguageCharset(const char* code);
