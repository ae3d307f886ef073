// The copy run's published state: step, counters, current record, error and cancel request. The
// engine writes it on the GUI thread and pumps window messages at every change, so the panels (or a
// console harness) read it from their own timer or callback.
#pragma once

#include <cstdint>

struct CopyRecord;

enum CopyStep : uint32_t {
  kStepStart = 0,
  kStepExit = 1,
  kStepPrepare = 2,
  kStepCreateFolders = 3,
  kStepCreateFiles = 4,
  kStepCheckFreeSpace = 5,
  kStepCopyFilesSoft = 6,
  kStepCopyFiles = 7,
  kStepEnterMode = 8,
  kStepLeaveMode = 9,
  kStepLoadFileSystem = 10,
  kStepSearchFiles = 11,
  kStepUpdateFileSystem = 12,
};

struct CopyStatus {
  uint32_t step = 0;
  uint8_t stepChanged = 0;
  int32_t error = 0;
  uint8_t cancelRequest = 0;
  uint64_t stepTotal = 0;
  uint64_t stepDone = 0;
  CopyRecord* currentRecord = nullptr;
  uint8_t recordChanged = 0;
  uint32_t startTick = 0;
};

const CopyStatus& GetCopyStatus();

// The message pump the engine calls at every status change (the application's process-messages
// operation); a console harness installs its own (for example one that requests a cancel).
typedef void (*CopyMessagePump)();
void SetCopyMessagePump(CopyMessagePump pump);
void PumpCopyMessages();

void ResetCopyStatus();
void SetCopyStep(uint32_t code, uint64_t total);
void EndCopySteps();
void CopyStepDone();
void SetCurrentRecord(CopyRecord* record);
void SetCopyError(int32_t code);
bool CopyFailed();
void RequestCopyCancel();
bool PollCopyCancel();
void StartCopyClock();
float CopyElapsedSeconds();
const wchar_t* CopyStepText(uint32_t code);
const wchar_t* CopyStepFailureText(uint32_t code);
void AllowSleep();

// Language texts of the steps; the program's language table may replace the English ones.
typedef const wchar_t* (*CopyTextLookup)(int id);
void SetCopyTextLookup(CopyTextLookup lookup);
const wchar_t* CopyText(int id);
