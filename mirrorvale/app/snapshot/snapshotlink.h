// The link from Mirrorvale2 to its snapshot server, Shadowkeep: writes the server program, starts
// it hidden for each clone, and asks it over the pipe (Mirrorvale2 serves, Shadowkeep connects)
// for snapshots of the source volumes and their device names.
//
// Threads: the clone worker starts, asks and stops; the window thread cancels; the pipe's worker
// reads the replies. Writes to the pipe and its opening and closing go under one lock; the reply
// state is handed over under another, so a reply being read never waits for a writer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// What the link needs of the rest of the application.
class SnapshotLinkHost {
public:
  virtual ~SnapshotLinkHost() = default;
  // The application's own Windows PE flag; under Windows PE the link does nothing.
  virtual bool WinPEMode() = 0;
  // The current clone's Log.TXT, which Shadowkeep appends its lines to; empty for none.
  virtual std::string LogFilePath() = 0;
  // The common application-data folder, where the server's own folder is made.
  virtual std::string CommonDataFolder() = 0;
  // Lets the window handle its messages while the worker waits for Shadowkeep to connect.
  virtual void PumpMessages() {}
};
// The host stays owned by the caller; null restores the default (IsWinPE, no log path, the
// common application-data folder).
void SetSnapshotLinkHost(SnapshotLinkHost* host);

void InitSnapshotLink();
// At start-up: writes the server program; an error should stop the start-up.
DWORD ExtractSnapshotServer();
// Writes the server (into a file of its own when an earlier one still runs from the last), starts
// it from the handle-held file and waits until it connects; true when the engine may run.
bool StartSnapshotServer();
bool SendOpenLogRequest();
// volumes: a MultiString of drive roots or volume GUID paths. True when Shadowkeep has answered
// (which says nothing of whether it made the snapshots).
bool RequestSnapshots(const wchar_t* volumes);
// The snapshot device of the index-th volume of the last request; empty when there is none.
// unsupported (optional): Shadowkeep left the volume out because the snapshot service does not
// support it (its reply then holds an empty name).
std::wstring QuerySnapshotDevice(uint32_t index, bool* unsupported = nullptr);
// From the window thread: tells Shadowkeep once; also ends the link's waits (a cancel while
// Shadowkeep is still starting ends the start with 1223).
void CancelSnapshotServer();
// At the end of every clone: the pipe closes, Shadowkeep finishes its backup (its last lines go
// to the log) and ends; one that does not end in time is ended here. Either way, and an exit code
// other than 0, is a counted error line.
void StopSnapshotServer();
// At exit: the written server program.
void DeleteSnapshotServer();

// Where the server program was written last (else its first slot), and the process started last
// (0 for none).
std::string SnapshotServerPath();
DWORD SnapshotServerProcessId();

// Device names from replies are taken only in the form \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN.
bool IsSnapshotDeviceName(const std::wstring& name);

// The pipe's reply reader (the channel's OnData), for tests of the record walk.
uint32_t ParseServerReplies(HANDLE pipe, uint8_t* data, uint32_t count);
// The reply state as the reader leaves it, for tests: a request id is expected, then a reply.
void ExpectSnapshotReplyForTest(uint32_t requestId);
bool SnapshotReplyDoneForTest(std::wstring* deviceName);
