// Appending whole lines to a log file that several writers share, in this process and in others
// (Mirrorvale2's Log.TXT, which Shadowkeep writes too).
//
// Every writer opens the file with append access and without write-data access, so the system puts
// each write at the end of the file, and writes each line with one WriteFile while it holds the
// exclusive lock of one byte far past any log's end. The lock keeps two processes from taking the
// same end; only holders of a handle to the file can take it, so no other program can block the
// writers by a name.
#pragma once

#include <windows.h>

// An existing file (OPEN_EXISTING) or a new one (CREATE_ALWAYS), shared for reading and writing.
HANDLE OpenLogForAppend(const wchar_t* path, DWORD disposition = OPEN_EXISTING);
HANDLE OpenLogForAppendA(const char* path, DWORD disposition = OPEN_EXISTING);
// One write of exactly these bytes under the writers' lock; false for an invalid handle.
bool AppendLogBytes(HANDLE file, const void* data, DWORD length);
// The text and CR LF as UTF-16, in one write.
bool AppendLogLine(HANDLE file, const wchar_t* text);
