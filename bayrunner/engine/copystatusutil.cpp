/*
 * Holds the one copy status the engine publishes, with the message pump and the text lookup it
 * uses. Each setter writes the shared status first and only then runs the pump, so whatever the
 * pump drives (panel timers, a console harness) sees the new values. A cancel requested from
 * inside the pump is picked up by the next PollCopyCancel. Starting or ending a step also adds a
 * report row. Step codes map to text ids, and a step's failure text id is its text id plus 20.
 */
#include "bayrunner/engine/copystatusutil.h"

#include <windows.h>

#include "bayrunner/engine/copyreportutil.h"

namespace {

CopyStatus g_status;

// Default pump. The setter falls back to it on null, so g_pump is never null and PumpCopyMessages
// needs no check.
void NoPump() {}
CopyMessagePump g_pump = NoPump;

// Built-in English texts. An unknown id gives an empty string, never null.
const wchar_t* EnglishText(int id) {
  switch (id) {
    case 20061: return L"Do you want to cancel ?";
    case 20063: return L"Copy completed.";
    case 20065: return L"File(s) To Copy :";
    case 20066: return L"File(s) Copyed :";
    case 20083: return L"Time";
    case 20084: return L"Event";
    case 20085: return L"Reason";
    case 20100: return L"Copy Start";
    case 20101: return L"Prepare";
    case 20102: return L"Create Folder(s)";
    case 20103: return L"Create File(s)";
    case 20104: return L"Check Free Space";
    case 20105: return L"Enter Bayrunner Mode";
    case 20106: return L"Leave Bayrunner Mode";
    case 20107: return L"Load File System";
    case 20108: return L"Update File System";
    case 20109: return L"Search File(s)";
    case 20110: return L"Copy File(s)";
    case 20111: return L"Exit Copy";
    case 20120: return L"Copy Start Failed";
    case 20121: return L"Prepare Failed";
    case 20122: return L"Create Folder(s) Failed";
    case 20123: return L"Create File(s) Failed";
    case 20124: return L"Check Free Space Failed";
    case 20125: return L"Enter Bayrunner Mode Failed";
    case 20126: return L"Leave Bayrunner Mode Failed";
    case 20127: return L"Load File System Failed";
    case 20128: return L"Update File System Failed";
    case 20129: return L"Search File(s) Failed";
    case 20130: return L"Copy File(s) Failed";
    case 20131: return L"Exit Copy Failed";
    default: return L"";
  }
}
CopyTextLookup g_text = EnglishText;

int StepTextId(uint32_t code) {
  // Indexed by step code. Codes 6 and 7 both map to 20110, so both copy steps show the same text.
  // Codes 13 and above give 0, which the text functions turn into an empty string.
  static const int kIds[13] = {20100, 20111, 20101, 20102, 20103, 20104, 20110, 20110, 20105, 20106, 20107, 20109, 20108};
  return code < 13 ? kIds[code] : 0;
}

}  // namespace

const CopyStatus& GetCopyStatus() { return g_status; }
void SetCopyMessagePump(CopyMessagePump pump) { g_pump = pump ? pump : NoPump; }
void PumpCopyMessages() { g_pump(); }
void SetCopyTextLookup(CopyTextLookup lookup) { g_text = lookup ? lookup : EnglishText; }
const wchar_t* CopyText(int id) {
  const wchar_t* t = g_text(id);
  return t ? t : L"";
}

void ResetCopyStatus() {
  // Both changed flags are raised after the reset, so readers redraw the step and the record at
  // once.
  g_status = CopyStatus();
  g_status.stepChanged = 1;
  g_status.recordChanged = 1;
}

void SetCopyStep(uint32_t code, uint64_t total) {
  g_status.stepTotal = total;
  g_status.stepDone = 0;
  g_status.step = code;
  g_status.stepChanged = 1;
  // The row is added and the pump is run only after the fields are set, so the report and any
  // reader see the same new step.
  AddStepRow(code);
  PumpCopyMessages();
}

void EndCopySteps() {
  g_status.stepTotal = 0;
  g_status.stepDone = 0;
  g_status.step = kStepExit;
  g_status.stepChanged = 1;
  AddStepRow(kStepExit);
  PumpCopyMessages();
}

void CopyStepDone() {
  ++g_status.stepDone;
  PumpCopyMessages();
}

void SetCurrentRecord(CopyRecord* record) {
  g_status.currentRecord = record;
  g_status.recordChanged = 1;
  PumpCopyMessages();
}

void SetCopyError(int32_t code) { g_status.error = code; }
bool CopyFailed() { return g_status.error != 0; }
void RequestCopyCancel() { g_status.cancelRequest = 1; }

bool PollCopyCancel() {
  // Pumps first, so a cancel click still waiting in the message queue is seen by this poll rather
  // than the next one.
  PumpCopyMessages();
  return g_status.cancelRequest != 0;
}

void StartCopyClock() { g_status.startTick = GetTickCount(); }
// The tick difference is taken in unsigned 32-bit arithmetic, so a single wrap of the tick counter
// still gives the right span.
float CopyElapsedSeconds() { return float(GetTickCount() - g_status.startTick) * 0.001f; }

const wchar_t* CopyStepText(uint32_t code) {
  int id = StepTextId(code);
  return id ? CopyText(id) : L"";
}

const wchar_t* CopyStepFailureText(uint32_t code) {
  int id = StepTextId(code);
  // Example: code 7 gives id 20110, so its failure text is id 20130.
  return id ? CopyText(id + 20) : L"";
}

void AllowSleep() { SetThreadExecutionState(0x80000000u); }
