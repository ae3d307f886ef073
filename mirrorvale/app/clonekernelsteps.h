// The worker-side steps of the clone kernel that the clone objects call back into.
#pragma once

class clDiskCloneProcess;

// The engine's Prepare hook: snapshots of the source volumes.
void RunSnapshotStep(clDiskCloneProcess* process);
// The engine's BeforeCopy hook.
void EnterCopyPhase();

// Tests and tools: a function called by the worker at named points of the clone; it may throw, as a
// fault inside the engine would. Null removes it.
enum CloneKernelPoint : int {
  CloneKernelPointBeforeEngine = 1,  // after the plan was built, before the snapshot server starts
  CloneKernelPointInEngine = 2,      // from the engine's BeforeCopy hook
};
typedef void (*CloneKernelProbe)(CloneKernelPoint point);
void SetCloneKernelProbe(CloneKernelProbe probe);
