/*
 * Holds the active clone context pointer and the free functions that read and change it; each
 * checks the pointer for null before touching the context. Log functions take one process-wide
 * lock, count errors on the context, format the line into its first text buffer and pass the
 * result to the context's virtual Log methods. The second buffer holds an intermediate line only.
 * On Windows, wide lines are formatted into the same char buffers reinterpreted as wchar_t, and
 * error lines end with the system's text for the code.
 */
#include "clone/core/clonecontext.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

#ifdef _WIN32
#include "lib/os/osentries.h"
#else
#include <mutex>
#endif

clCustomCloneInterface* ActiveCloneInterface = nullptr;

namespace {

// Lines come from the clone worker and, on cancel, from the GUI thread into the same two buffers.
#ifdef _WIN32
class LogLock {
public:
  LogLock() { EnterCriticalSection(Section()); }
  ~LogLock() { LeaveCriticalSection(Section()); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

private:
  static CRITICAL_SECTION* Section()
  {
    // A function-local static, so the critical section is set up on first use with no separate
    // init call. C++11 guarantees this runs once even when two threads log first at the same time.
    static struct Holder {
      CRITICAL_SECTION cs;
      Holder() { InitializeCriticalSection(&cs); }
    } holder;
    return &holder.cs;
  }
};
#else
class LogLock {
public:
  LogLock() { Mutex().lock(); }
  ~LogLock() { Mutex().unlock(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

private:
  static std::mutex& Mutex()
  {
    static std::mutex mutex;
    return mutex;
  }
};
#endif

// msvcrt's _vsnprintf leaves a cut line unterminated.
void FormatInto(char* buffer, const char* format, ...)
{
  va_list args;
  va_start(args, format);
#ifdef _WIN32
  // Both branches stop one byte short of the buffer's end; that byte is then set as the terminator
  // below.
  _vsnprintf(buffer, kCloneTextBufferBytes - 1, format, args);
#else
  vsnprintf(buffer, kCloneTextBufferBytes - 1, format, args);
#endif
  va_end(args);
  buffer[kCloneTextBufferBytes - 1] = 0;
}

// Called only while the log lock is held, so increments from the worker and the GUI thread cannot
// interleave.
void CountError(clCustomCloneInterface* context)
{
  context->errorCount = context->errorCount + 1;
}

#ifdef _WIN32
// The same 1024-byte buffer holds 512 wide characters, because wchar_t is 2 bytes on Windows.
const size_t kWideUnits = kCloneTextBufferBytes / sizeof(wchar_t);

void FormatIntoW(char* buffer, const wchar_t* format, ...)
{
  wchar_t* wide = reinterpret_cast<wchar_t*>(buffer);
  va_list args;
  va_start(args, format);
  _vsnwprintf(wide, kWideUnits - 1, format, args);
  va_end(args);
  wide[kWideUnits - 1] = 0;
}

// The system's text for a code, US English first, else the default language; trailing line breaks cut.
// Caller frees with LocalFree.
char* SystemMessage(uint32_t code)
{
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the allocated pointer through the buffer
  // argument, which is why &text is passed cast as the buffer.
  DWORD n = OsFormatMessageA(flags, nullptr, code, 1033, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0)
    n = OsFormatMessageA(flags, nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr)
    return nullptr;
  // Trimming can empty the text completely. Such a message is freed and treated as absent, so the
  // line ends at "Error(<code>)".
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' '))
    text[--n] = 0;
  if (n == 0) {
    LocalFree(text);
    return nullptr;
  }
  return text;
}

wchar_t* SystemMessageW(uint32_t code)
{
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* text = nullptr;
  DWORD n = OsFormatMessageW(flags, nullptr, code, 1033, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0)
    n = OsFormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || text == nullptr)
    return nullptr;
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
    text[--n] = 0;
  if (n == 0) {
    LocalFree(text);
    return nullptr;
  }
  return text;
}

void FreeSystemMessage(void* text)
{
  LocalFree(text);
}
#else
// The native build has no system texts: error lines end at "Error(<code>)".
char* SystemMessage(uint32_t)
{
  return nullptr;
}

void FreeSystemMessage(void*) {}
#endif

// Formats "<text>, Error(<code>) <system text>" into buffer 1; text may live in buffer 2.
void FormatErrorCode(clCustomCloneInterface* context, const char* text, uint32_t code)
{
  char* message = SystemMessage(code);
  if (message != nullptr) {
    // text may be textBuffer2 but must not be textBuffer1, because the output overwrites buffer 1
    // while it is being formatted.
    FormatInto(context->textBuffer1, "%s, Error(%i) %s", text, int(code), message);
    FreeSystemMessage(message);
  } else {
    FormatInto(context->textBuffer1, "%s, Error(%i)", text, int(code));
  }
}

} // namespace

bool GetCloneFastMode()
{
  return ActiveCloneInterface != nullptr && ActiveCloneInterface->fastMode;
}

void SetCloneFastMode(bool on)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->fastMode = on;
}

void MarkCloneRunning()
{
  if (ActiveCloneInterface == nullptr)
    return;
  // A new run clears the abort and metadata-problem flags. The error count is reset separately,
  // through ResetCloneErrorCount.
  ActiveCloneInterface->aborted = false;
  ActiveCloneInterface->running = true;
  ActiveCloneInterface->metadataProblem = false;
}

void MarkCloneStopped()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->running = false;
}

bool IsCloneRunning()
{
  return ActiveCloneInterface != nullptr && ActiveCloneInterface->running;
}

int32_t GetClonePhase()
{
  return ActiveCloneInterface != nullptr ? ActiveCloneInterface->phase : 0;
}

void SetClonePhase(int32_t phase)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->phase = phase;
}

bool CreateCloneRootStep()
{
  if (ActiveCloneInterface == nullptr)
    return false;
  // With nothrow new, an allocation failure returns false instead of throwing. A previous rootStep
  // is overwritten here, not freed.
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
  // The context owns the root step. Nulling the pointer after the delete keeps IsCloneAborted and
  // AbortClone from reaching a freed step.
  delete ActiveCloneInterface->rootStep;
  ActiveCloneInterface->rootStep = nullptr;
}

clStep* GetCloneRootStep()
{
  return ActiveCloneInterface != nullptr ? ActiveCloneInterface->rootStep : nullptr;
}

void ResetCloneErrorCount()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->errorCount = 0;
}

int32_t GetCloneErrorCount()
{
  return ActiveCloneInterface != nullptr ? ActiveCloneInterface->errorCount : 0;
}

void MarkCloneMetadataProblem()
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->metadataProblem = true;
}

bool IsCloneAborted()
{
  clCustomCloneInterface* context = ActiveCloneInterface;
  // With a context installed, either its own flag or the aborted flag on the root of the step
  // chain stops the clone.
  if (context == nullptr || context->aborted)
    return true;
  return context->rootStep != nullptr && context->rootStep->IsAborted();
}

void AbortClone()
{
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr)
    return;
  // The step chain is marked first. The log line that follows takes the log lock and counts one
  // error.
  if (context->rootStep != nullptr)
    context->rootStep->Abort();
  context->aborted = true;
  LogCloneErrorCode("Clone Aborted", ERROR_CANCELLED);
}

void NotifySectorsRead(const void* buffer, uint64_t firstSector, uint32_t count)
{
  if (ActiveCloneInterface != nullptr)
    ActiveCloneInterface->OnSectorsRead(buffer, firstSector, count);
}

// Runs `write` for one formatted line on the active context under the log lock. An error line
// is counted even when the context has no text buffer to format it in.
template <typename Write>
void WithFormattedLine(bool isError, Write write)
{
  // The global is read once, so the whole call works on one context even if the pointer changes
  // meanwhile.
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr)
    return;
  LogLock lock;
  if (isError)
    CountError(context);
  if (context->textBuffer1 == nullptr)
    return;
  write(context);
}

void LogCloneInfo(const char* text)
{
  if (ActiveCloneInterface == nullptr)
    return;
  LogLock lock;
  ActiveCloneInterface->LogInfo(text);
}

void LogCloneStepTotal(const char* format, const clStep* step)
{
  WithFormattedLine(false, [&](clCustomCloneInterface* context) {
    // A null step produces no line; info lines count no error either way.
    if (step == nullptr)
      return;
    // format must take a 64-bit integer, because bytesToRead is passed as int64_t.
    FormatInto(context->textBuffer1, format, int64_t(step->bytesToRead));
    context->LogInfo(context->textBuffer1);
  });
}

void LogCloneWarning(const char* text)
{
  if (ActiveCloneInterface == nullptr)
    return;
  LogLock lock;
  ActiveCloneInterface->LogWarning(text);
}

void LogCloneError(const char* text)
{
  clCustomCloneInterface* context = ActiveCloneInterface;
  if (context == nullptr)
    return;
  LogLock lock;
  CountError(context);
  context->LogError(text);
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
    FormatErrorCode(context, text, code);
    context->LogError(context->textBuffer1);
  });
}

void LogCloneErrorValueCode(const char* format, int32_t value, uint32_t code)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    // The value goes into buffer 2 first because FormatErrorCode writes buffer 1 and takes the
    // text as an argument. Without buffer 2 the error is still counted, but no line is logged.
    if (context->textBuffer2 == nullptr)
      return;
    FormatInto(context->textBuffer2, format, value);
    FormatErrorCode(context, context->textBuffer2, code);
    context->LogError(context->textBuffer1);
  });
}

#ifdef _WIN32
void LogClonePathError(const wchar_t* path, const wchar_t* text)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    // kWideUnits bounds the wide write, so the reinterpreted buffer never overflows its 1024
    // bytes.
    FormatIntoW(context->textBuffer1, L"[%s] - %s", path, text);
    context->LogErrorW(reinterpret_cast<wchar_t*>(context->textBuffer1));
  });
}

void LogClonePathErrorCode(const wchar_t* path, const wchar_t* text, uint32_t code)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    wchar_t* message = SystemMessageW(code);
    if (message != nullptr) {
      FormatIntoW(context->textBuffer1, L"[%s] - %s, Error(%i) %s", path, text, int(code), message);
      // The text from SystemMessageW is released with LocalFree, just as SystemMessage's text is
      // released through FreeSystemMessage.
      LocalFree(message);
    } else {
      FormatIntoW(context->textBuffer1, L"[%s] - %s, Error(%i)", path, text, int(code));
    }
    context->LogErrorW(reinterpret_cast<wchar_t*>(context->textBuffer1));
  });
}

void LogCreateSnapshot(const wchar_t* volume)
{
  WithFormattedLine(false, [&](clCustomCloneInterface* context) {
    FormatIntoW(context->textBuffer1, L"Create Snapshot [%s]", volume);
    context->LogInfoW(reinterpret_cast<wchar_t*>(context->textBuffer1));
  });
}

void LogOpenSnapshotSuccess(const wchar_t* volume)
{
  WithFormattedLine(false, [&](clCustomCloneInterface* context) {
    FormatIntoW(context->textBuffer1, L"Open Snapshot [%s] success", volume);
    context->LogInfoW(reinterpret_cast<wchar_t*>(context->textBuffer1));
  });
}

void LogOpenSnapshotFail(const wchar_t* volume)
{
  WithFormattedLine(true, [&](clCustomCloneInterface* context) {
    FormatIntoW(context->textBuffer1, L"Open Snapshot [%s] fail", volume);
    context->LogErrorW(reinterpret_cast<wchar_t*>(context->textBuffer1));
  });
}

#endif

void LogSnapshotQueryFail()
{
  // Goes through LogCloneError, so it counts one error.
  LogCloneError("ShadowkeepQuery fail");
}
