// The clone context's free functions for the native build: the same state and narrow log lines
// as clone/core/clonecontext.cpp, without the system's error texts (lines end at "Error(code)")
// and without the UTF-16 log lines, which only Windows-side units write.
#include "clone/core/clonecontext.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

// Every function below reads this pointer. While it is null, the getters return false, 0 or
// nullptr, the setters and log calls do nothing, and IsCloneAborted reports true.
clCustomCloneInterface* ActiveCloneInterface = nullptr;

namespace {

// A function-local static is built on first use, so the mutex exists even when another unit logs
// during its own static initialization. It serializes every log call and the shared text buffers.
std::mutex& LogMutex()
{
  static std::mutex mutex;
  return mutex;
}

// The output is cut at kCloneTextBufferBytes and always NUL-terminated, so each buffer passed in
// must hold at least that many bytes.
void FormatInto(char* buffer, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, kCloneTextBufferBytes, format, args);
  va_end(args);
}

// Runs `write` for one formatted line; an error line counts also without a buffer to format in.
template <typename Write>
void WithFormattedLine(bool isError, Write write)
{
  // The global is read once, so the null check, the count and the write all act on the same
  // context.
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr)
    return;
  std::lock_guard<std::mutex> lock(LogMutex());
  // The count is raised under the log lock, so concurrent error lines each count once.
  if (isError)
    context->errorCount = context->errorCount + 1;
  if (context->textBuffer1 == nullptr)
    return;
  write(context);
}

} // namespace

bool GetCloneFastMode() { return ActiveCloneInterface != nullptr && ActiveCloneInterface->fastMode; }

void SetCloneFastMode(bool on)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->fastMode = on;
}

// Starting a run clears the abort and metadata flags. Otherwise an abort left over from the last
// run would make IsCloneAborted true at once.
void MarkCloneRunning()
{
  if (ActiveCloneInterface == nullptr)
    return;
  ActiveCloneInterface->aborted = false;
  ActiveCloneInterface->running = true;
  ActiveCloneInterface->metadataProblem = false;
}

void MarkCloneStopped()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->running = false;
}

bool IsCloneRunning() { return ActiveCloneInterface != nullptr && ActiveCloneInterface->running; }

int32_t GetClonePhase() { return ActiveCloneInterface != nullptr ? ActiveCloneInterface->phase : 0; }

void SetClonePhase(int32_t phase)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->phase = phase;
}

bool CreateCloneRootStep()
{
  if (ActiveCloneInterface == nullptr)
    return false;
  // With nothrow, a failed allocation returns false instead of throwing. DeleteCloneRootStep is
  // the one that frees the step.
  clStep* step = new (std::nothrow) clStep;
  if (step == nullptr)
    return false;
  ActiveCloneInterface->rootStep = step;
  return true;
}

void DeleteCloneRootStep()
{
  if (ActiveCloneInterface == nullptr)
    return;
  // Deleting null does nothing and the pointer is reset, so a repeated call does no harm.
  delete ActiveCloneInterface->rootStep;
  ActiveCloneInterface->rootStep = nullptr;
}

clStep* GetCloneRootStep() { return ActiveCloneInterface != nullptr ? ActiveCloneInterface->rootStep : nullptr; }

void ResetCloneErrorCount()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->errorCount = 0;
}

int32_t GetCloneErrorCount() { return ActiveCloneInterface != nullptr ? ActiveCloneInterface->errorCount : 0; }

void MarkCloneMetadataProblem()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->metadataProblem = true;
}

// With no context, callers treat the clone as aborted and stop. Otherwise either the context's own
// flag or the root step's state decides.
bool IsCloneAborted()
{
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr || context->aborted)
    return true;
  return context->rootStep != nullptr && context->rootStep->IsAborted();
}

void AbortClone()
{
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr)
    return;
  // The root step is aborted before the flag is set. The line then goes through LogCloneErrorCode,
  // so an abort also raises errorCount.
  if (context->rootStep != nullptr)
    context->rootStep->Abort();
  context->aborted = true;
  LogCloneErrorCode("Clone Aborted", 1223);
}

void NotifySectorsRead(const void* buffer, uint64_t firstSector, uint32_t count)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->OnSectorsRead(buffer, firstSector, count);
}

// Info and warning lines need no format buffer and are not errors, so they take the lock directly
// instead of going through WithFormattedLine.
void LogCloneInfo(const char* text)
{
  if (ActiveCloneInterface == nullptr)
    return;
  std::lock_guard<std::mutex> lock(LogMutex());
  ActiveCloneInterface->LogInfo(text);
}

void LogCloneStepTotal(const char* format, const clStep* step)
{
  WithFormattedLine(false, [&](clCustomCloneInterface* context) {
    if (step == nullptr)
      return;
    // bytesToRead is passed as int64_t, so the format must use a 64-bit conversion for it.
    FormatInto(context->textBuffer1, format, int64_t(step->bytesToRead));
    context->LogInfo(context->textBuffer1);
  });
}

void LogCloneWarning(const char* text)
{
  if (ActiveCloneInterface == nullptr)
    return;
  std::lock_guard<std::mutex> lock(LogMutex());
  ActiveCloneInterface->LogWarning(text);
}

void LogCloneError(const char* text)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) { context->LogError(text); });
}

void LogCloneErrorValue(const char* format, int32_t value)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    FormatInto(context->textBuffer1, format, value);
    context->LogError(context->textBuffer1);
  });
}

void LogCloneErrorValue64(const char* format, int64_t value)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    FormatInto(context->textBuffer1, format, value);
    context->LogError(context->textBuffer1);
  });
}

void LogCloneErrorCode(const char* text, uint32_t code)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    // For example, ("Clone Aborted", 1223) becomes "Clone Aborted, Error(1223)".
    FormatInto(context->textBuffer1, "%s, Error(%i)", text, int(code));
    context->LogError(context->textBuffer1);
  });
}

void LogCloneErrorValueCode(const char* format, int32_t value, uint32_t code)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    // The value is formatted into the second buffer first, then wrapped with the code into the
    // first. Without a second buffer, the error is counted but no line is written.
    if (context->textBuffer2 == nullptr)
      return;
    FormatInto(context->textBuffer2, format, value);
    FormatInto(context->textBuffer1, "%s, Error(%i)", context->textBuffer2, int(code));
    context->LogError(context->textBuffer1);
  });
}

void LogSnapshotQueryFail() { LogCloneError("ShadowkeepQuery fail"); }
