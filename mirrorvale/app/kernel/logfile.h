// The clone's result folder on the desktop and its Log.TXT (UTF-16LE with a byte-order mark, one
// line per entry ended by CR LF, lines of this program starting with the local time).
//
// Three writers share Log.TXT: the clone worker, the GUI thread (the cancel line) and the snapshot
// server in its own process. Every writer appends each line, formatted first, with one write under
// the file lock of lib/os/logappend.h (the snapshot server uses the same calls); this process's
// writers also take one in-process lock. Lines therefore never interleave or overwrite each other.
#pragma once

#include <windows.h>

#include <string>

extern std::string ResultFolderPath;
extern std::string LogFilePath;

// The clock of the time stamps and the folder name; tests fix it. Null restores the local time.
typedef void (*LogClock)(SYSTEMTIME* now);
void SetLogClock(LogClock clock);
// Tests put the result folder elsewhere than on the desktop; empty restores the desktop.
void SetResultBaseForTest(const std::string& folder);

bool CreateResultFolder();
// Creates the folder and a fresh Log.TXT; a handle left open by an earlier clone is closed first.
bool OpenLogFile();
void CloseLogFile();
// The last clone's Log.TXT again, for lines after its worker has ended (it must still exist).
bool ReopenLogFile();
bool IsLogFileOpen();

bool WriteLogLineAnsi(const char* text);
bool WriteLogLineWide(const wchar_t* text);
bool WriteLogErrorAnsi(const char* text);
bool WriteLogErrorWide(const wchar_t* text);
// Raw bytes appended in one write (a whole line the caller formatted).
bool WriteLogBytes(const void* data, DWORD length);

// 8-bit texts are in the ANSI code page.
std::wstring WidenAnsi(const char* text);
// "hh:mm:ss.mmm " of the clock.
std::wstring LogTimestamp();

void DeleteLogAndResultFolder();
void OpenLogInShell();
std::wstring MetadataImagePath();
std::string DeviceInfoPath();
