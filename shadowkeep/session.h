// Shadowkeep's pipe session: it connects to Mirrorvale2's pipe, takes one request at a time from
// a one-slot mailbox, has the snapshot requester act on it, answers, and writes its own lines
// into the clone's Log.TXT.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

// Set by the pipe's reader when a cancel request arrives; cleared when a create request starts.
extern std::atomic<bool> SessionCancelFlag;

// The program's exit codes: the session ran; it could not start or connect; it ran, but ending
// the backup failed (logged).
const int kSessionRan = 0;
const int kSessionNotRun = 1;
const int kSessionEndFailed = 2;
// Runs the whole session; one of the codes above.
int RunSnapshotSession();

// The record a request arrived in (copied whole); runs it on the main thread.
void DispatchSessionMessage(const uint8_t* request, uint32_t length);
// Reader side: walks one delivery, sets the cancel flag, fills the mailbox.
uint32_t ParseClientRequests(HANDLE pipe, uint8_t* data, uint32_t count);

// " * VssError : name, code=[code]" into the log when it is open.
void LogVssError(const char* name, HRESULT code);
// False, with its line, for a negative code or when a cancel has come; true otherwise.
bool CheckVssResult(HRESULT code, const char* name);
// One line of text and CR LF, in one write at the log's end; dropped while the log is closed.
void WriteSessionLogLine(const wchar_t* text);
