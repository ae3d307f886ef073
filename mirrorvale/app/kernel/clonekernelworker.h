// The clone worker of the kernel and what it shares with the GUI thread: the running, aborted and
// error state of the clone context, and the requests to the window that the GUI thread applies.
#pragma once

#include <cstdint>
#include <vector>

#include "mirrorvale/app/kernel/cloneobjects.h"

enum CloneViewRequest : uint32_t {
  CloneViewClockStarted = 1,
  CloneViewCopyStarted = 2,
  CloneViewCancelHidden = 4,
};
// The requests made since the last call, cleared.
uint32_t TakeCloneViewRequests();

// GUI thread: running, not aborted, no error, no request pending.
void PrepareCloneWorker();
// GUI thread: starts the worker; false (and not running) when it cannot be started.
bool StartCloneWorker();
// GUI thread: cancels while the clone runs; nothing (false) once the copy has ended or the worker
// has begun its clean-up.
bool CancelCloneWorker();
// The target disks of the last clone that hold no whole clone (a write, its table or its end failed
// there), as the user knows them; emptied by the call. Set by the worker before it ends.
std::vector<IncompleteTarget> TakeIncompleteTargets();
