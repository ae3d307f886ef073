// The clone kernel: sets the engine up at start-up, runs one clone on a worker thread while the GUI
// thread waits in StartClone, and shows the end box.
//
// The worker never touches the window. It records what the window should show (clock started, copy
// started, Cancel hidden); StartClone's wait loop applies it on the GUI thread through clCloneView
// (appview.h), between pumps of the window's messages.
#pragma once

#include <cstdint>

// Start-up, once. False stops the start-up (text 20011).
bool InitCloneKernel();
// At exit: the snapshot server file and the clone context.
void ShutdownCloneKernel();

// GUI thread, after the user confirmed the clone. Returns once the clone has ended and its end box
// was closed.
void StartClone();
// GUI thread, after the user confirmed the cancel. Aborts the clone while its copy runs; a cancel
// confirmed later, while StartClone still waits or shows nothing yet, is told in Log.TXT as one
// counted error, so the end box is the warning 20045. Always true.
bool CancelClone();

// Bytes the metadata image holds so far; 0 when none is open.
uint64_t GetMetadataImageBytes();

// What the progress panel reads while a clone runs.
bool IsCloneKernelRunning();
bool IsCloneKernelAborted();
int32_t GetCloneKernelPhase();  // ClonePhase of clone/core/clonecontext.h
int32_t GetCloneKernelErrorCount();

// How the last clone ended, for callers without a window (tools, tests).
enum CloneOutcome : int {
  CloneOutcomeNone = 0,       // no clone ran yet
  CloneOutcomeCompleted = 1,  // no error counted: text 20044, result folder deleted
  CloneOutcomeWarning = 2,    // errors counted: text 20045, result folder kept
  CloneOutcomeAborted = 3,    // cancelled: text 20046, result folder kept
  CloneOutcomeNotStarted = 4, // the worker could not be started: error box 20011, no result folder
};
CloneOutcome LastCloneOutcome();
// The language text id of the last end box (20044, 20045, 20046), 0 for none.
int LastCloneEndTextId();
