#pragma once
// The one process-wide clone context. Engine code never holds it: it calls the free functions below,
// which act on ActiveCloneInterface and do nothing while none is installed.

#include <cstdint>

#include "clone/core/clonestep.h"

enum ClonePhase : int32_t {
  ClonePhaseIdle = 0,
  ClonePhasePrepare = 1,
  ClonePhaseSnapshot = 2,
  ClonePhaseCopying = 3,
  ClonePhaseMetadataImage = 4,
};

constexpr uint32_t kCloneTextBufferBytes = 1024;

class clCustomCloneInterface {
public:
  clCustomCloneInterface() = default;
  virtual ~clCustomCloneInterface() = default;
  clCustomCloneInterface(const clCustomCloneInterface&) = delete;
  clCustomCloneInterface& operator=(const clCustomCloneInterface&) = delete;

  // The derived class allocates both 1024-byte buffers here and owns them.
  virtual bool Init() { return false; }
  virtual void LogInfo(const char* text) {}
  virtual void LogInfoW(const wchar_t* text) {}
  virtual void LogWarning(const char* text) {}
  virtual void LogError(const char* text) {}
  virtual void LogErrorW(const wchar_t* text) {}
  // Source sectors just read, for the metadata image.
  virtual void OnSectorsRead(const void* buffer, uint64_t firstSector, uint32_t count) {}

  char* textBuffer1 = nullptr;
  char* textBuffer2 = nullptr;
  // Flags are single bytes written by one thread and polled by the other; values serve display.
  volatile bool fastMode = false;
  volatile bool aborted = false;
  volatile int32_t phase = ClonePhaseIdle;
  volatile bool running = false;
  clStep* rootStep = nullptr;
  volatile int32_t errorCount = 0;
  volatile bool metadataProblem = false;
};

extern clCustomCloneInterface* ActiveCloneInterface;

bool GetCloneFastMode();
void SetCloneFastMode(bool on);
void MarkCloneRunning();
void MarkCloneStopped();
bool IsCloneRunning();
int32_t GetClonePhase();
void SetClonePhase(int32_t phase);
bool CreateCloneRootStep();
void DeleteCloneRootStep();
clStep* GetCloneRootStep();
void ResetCloneErrorCount();
int32_t GetCloneErrorCount();
void MarkCloneMetadataProblem();
// True also when no context is installed, so that engine loops stop at once.
bool IsCloneAborted();
// Cancel: aborts the root step chain and logs "Clone Aborted" with 1223, which counts as an error.
void AbortClone();
void NotifySectorsRead(const void* buffer, uint64_t firstSector, uint32_t count);

// Log lines. Every function with Error in its name counts one error, also when the line cannot be
// formatted. Lines longer than the context's buffers are cut.
void LogCloneInfo(const char* text);
void LogCloneStepTotal(const char* format, const clStep* step);
void LogCloneWarning(const char* text);
void LogCloneError(const char* text);
void LogCloneErrorValue(const char* format, int32_t value);
void LogCloneErrorValue64(const char* format, int64_t value);
void LogCloneErrorCode(const char* text, uint32_t code);
void LogCloneErrorValueCode(const char* format, int32_t value, uint32_t code);
void LogClonePathError(const wchar_t* path, const wchar_t* text);
void LogClonePathErrorCode(const wchar_t* path, const wchar_t* text, uint32_t code);
void LogCreateSnapshot(const wchar_t* volume);
void LogOpenSnapshotSuccess(const wchar_t* volume);
void LogOpenSnapshotFail(const wchar_t* volume);
void LogSnapshotQueryFail();
