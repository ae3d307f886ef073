// The worker-side steps of the clone kernel that the clone objects call back into.
#pragma once

#include <windows.h>

#include <cstdint>

class clDiskCloneProcess;

// The engine's Prepare hook: snapshots of the source volumes.
void RunSnapshotStep(clDiskCloneProcess* process);
// The engine's BeforeCopy hook.
void EnterCopyPhase();
// The engine's AfterCopy hook: from here on a cancel comes too late.
void LeaveCopyPhase();

// Adds a volume name to the snapshot request's list unless it is there (compared without case);
// its position in the list, which is the index its snapshot is asked by, or -1 without memory.
int32_t AddSnapshotVolume(wchar_t** list, const wchar_t* name);

// Tests and tools: a function called by the worker at named points of the clone; it may throw, as a
// fault inside the engine would. Null removes it.
enum CloneKernelPoint : int {
  CloneKernelPointBeforeEngine = 1,  // after the plan was built, before the snapshot server starts
  CloneKernelPointInEngine = 2,      // from the engine's BeforeCopy hook
  CloneKernelPointMetadataRead = 3,  // each metadata read of the engine (the source's tables and folders)
};
typedef void (*CloneKernelProbe)(CloneKernelPoint point);
void SetCloneKernelProbe(CloneKernelProbe probe);
// Calls the probe, if any, at the point.
void ProbeCloneKernel(CloneKernelPoint point);
// Tests: starts the worker in place of CreateThread (null restores it); a null handle is a thread
// that could not be created.
typedef HANDLE (*CloneThreadCreator)(LPTHREAD_START_ROUTINE start);
void SetCloneThreadCreatorForTest(CloneThreadCreator creator);
