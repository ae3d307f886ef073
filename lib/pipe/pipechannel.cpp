#include "lib/pipe/pipechannel.h"

#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <process.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const DWORD kPollMs = 10;  // no wait lasts longer, so a stop is seen within about this time

// The library has no log of its own yet; failures go to the debugger's output.
void LogPipeError(const char* operation, const wchar_t* object, DWORD error) {
  wchar_t reason[256] = L"";
  DWORD len = OsFormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, reason, 256, nullptr);
  while (len > 0 && (reason[len - 1] == L'\r' || reason[len - 1] == L'\n'))
    reason[--len] = 0;
  wchar_t line[640];
  _snwprintf(line, 639, L"PipeChannel: %hs %ls failed: %lu %ls\n", operation, object ? object : L"",
             static_cast<unsigned long>(error), reason);
  line[639] = 0;
  OutputDebugStringW(line);
}

void LogPipeError(const char* operation, HANDLE pipe, DWORD error) {
  wchar_t object[32];
  _snwprintf(object, 31, L"pipe %p", pipe);
  object[31] = 0;
  LogPipeError(operation, object, error);
}

DWORD LastErrorOr(DWORD fallback) {
  DWORD error = GetLastError();
  return error ? error : fallback;
}

bool IsPipeGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

// The pipe's access list: the user who creates it, Administrators and SYSTEM. Both programs
// at its ends run elevated and act on what the other side sends, so nobody else may connect.
class PipeSecurity {
 public:
  DWORD Build() {
    DWORD error = ReadProcessUser();
    if (error)
      return error;
    DWORD adminsSize = sizeof(admins_);
    DWORD systemSize = sizeof(system_);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &adminsSize) ||
        !CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &systemSize)) {
      error = LastErrorOr(ERROR_INVALID_SID);
      LogPipeError("CreateWellKnownSid", L"", error);
      return error;
    }
    PSID sids[3] = {user_, admins_, system_};
    DWORD aclSize = sizeof(ACL);
    for (PSID sid : sids)
      aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    acl_.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
      error = LastErrorOr(ERROR_INVALID_ACL);
      LogPipeError("InitializeAcl", L"", error);
      return error;
    }
    for (PSID sid : sids) {
      if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) {
        error = LastErrorOr(ERROR_INVALID_ACL);
        LogPipeError("AddAccessAllowedAce", L"", error);
        return error;
      }
    }
    static_assert(sizeof(SECURITY_DESCRIPTOR) >= SECURITY_DESCRIPTOR_MIN_LENGTH, "descriptor size");
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      error = LastErrorOr(ERROR_INVALID_SECURITY_DESCR);
      LogPipeError("SetSecurityDescriptorDacl", L"", error);
      return error;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return 0;
  }

  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  DWORD ReadProcessUser() {
    zerk::KernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive())) {
      DWORD error = LastErrorOr(ERROR_ACCESS_DENIED);
      LogPipeError("OpenProcessToken", L"", error);
      return error;
    }
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    tokenUser_.assign(size ? size : sizeof(TOKEN_USER), 0);
    DWORD error = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, tokenUser_.data(), size, &size)) {
      error = LastErrorOr(ERROR_INVALID_SID);
      LogPipeError("GetTokenInformation", L"TokenUser", error);
    } else {
      user_ = reinterpret_cast<TOKEN_USER*>(tokenUser_.data())->User.Sid;
    }
    return error;
  }

  std::vector<uint8_t> tokenUser_;  // TOKEN_USER points into itself, keep it as read
  PSID user_ = nullptr;
  alignas(DWORD) uint8_t admins_[SECURITY_MAX_SID_SIZE] = {};
  alignas(DWORD) uint8_t system_[SECURITY_MAX_SID_SIZE] = {};
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

void CloseEvent(HANDLE* event) {
  if (*event) {
    CloseHandle(*event);
    *event = nullptr;
  }
}

void FreeBuffer(uint8_t** buffer, uint32_t* size) {
  if (*buffer) {
    GlobalFree(*buffer);
    *buffer = nullptr;
  }
  *size = 0;
}

void ReleaseBuffersAndEvents(PipeChannel* channel) {
  CloseEvent(&channel->readOverlapped.hEvent);
  CloseEvent(&channel->writeOverlapped.hEvent);
  FreeBuffer(&channel->readBuffer, &channel->readBufferSize);
  FreeBuffer(&channel->writeBuffer, &channel->writeBufferSize);
}

// Buffers of one step and the two events (manual reset, created signalled).
DWORD PrepareChannel(PipeChannel* channel) {
  if (channel->bufferStep == 0) {
    LogPipeError("PipeChannel buffers", L"(no buffer step set)", ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  std::memset(&channel->readOverlapped, 0, sizeof(channel->readOverlapped));
  std::memset(&channel->writeOverlapped, 0, sizeof(channel->writeOverlapped));
  channel->readBuffer = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, channel->bufferStep));
  if (channel->duplex && channel->readBuffer)
    channel->writeBuffer = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, channel->bufferStep));
  if (!channel->readBuffer || (channel->duplex && !channel->writeBuffer)) {
    LogPipeError("GlobalAlloc", L"pipe buffers", ERROR_NO_SYSTEM_RESOURCES);
    ReleaseBuffersAndEvents(channel);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  channel->readBufferSize = channel->bufferStep;
  channel->writeBufferSize = channel->duplex ? channel->bufferStep : 0;

  channel->readOverlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (channel->readOverlapped.hEvent && channel->duplex)
    channel->writeOverlapped.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (!channel->readOverlapped.hEvent || (channel->duplex && !channel->writeOverlapped.hEvent)) {
    DWORD error = LastErrorOr(ERROR_NO_SYSTEM_RESOURCES);
    LogPipeError("CreateEventW", L"pipe events", error);
    ReleaseBuffersAndEvents(channel);
    return error;
  }
  return 0;
}

// ---- worker ----

// Waits out the worker's own outstanding connect or read, so that once the worker has ended
// the system no longer writes into the record or the read buffer. CancelIo reaches only the
// calling thread's requests, which is why the worker does this itself.
void FinishPendingRead(PipeChannel* channel) {
  if (!channel->reading.load())
    return;
  CancelIo(channel->pipe);
  DWORD count = 0;
  GetOverlappedResult(channel->pipe, &channel->readOverlapped, &count, TRUE);
  channel->reading = 0;
}

uint32_t ReadRest(PipeChannel* channel, uint32_t held, bool messageReads);

uint32_t CallOnData(PipeChannel* channel, uint32_t count) {
  PipeDataCallback onData = channel->OnData.load();
  return onData ? onData(channel->pipe, channel->readBuffer, count) : count;
}

uint32_t Deliver(PipeChannel* channel, uint32_t count, bool messageReads) {
  uint32_t consumed = CallOnData(channel, count);
  if (consumed >= count)
    return 0;
  uint32_t held = count - consumed;
  std::memmove(channel->readBuffer, channel->readBuffer + consumed, held);
  return ReadRest(channel, held, messageReads);
}

uint32_t GrowReadBuffer(PipeChannel* channel, uint32_t held, uint64_t needed) {
  uint64_t size = channel->readBufferSize;
  while (size < needed)
    size += channel->bufferStep;
  if (size > 0xFFFFFFFFu) {
    LogPipeError("grow read buffer", channel->pipe, ERROR_NO_SYSTEM_RESOURCES);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  uint8_t* grown = static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size)));
  if (!grown) {
    LogPipeError("GlobalAlloc read buffer", channel->pipe, ERROR_NO_SYSTEM_RESOURCES);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  std::memcpy(grown, channel->readBuffer, held);
  GlobalFree(channel->readBuffer);
  channel->readBuffer = grown;
  channel->readBufferSize = static_cast<uint32_t>(size);
  return 0;
}

// The read buffer holds `held` bytes of a message that is longer, or that OnData did not
// take whole: append what is waiting in the pipe and offer everything once more. What OnData
// leaves of it then is dropped.
uint32_t ReadRest(PipeChannel* channel, uint32_t held, bool messageReads) {
  HANDLE pipe = channel->pipe;
  DWORD total = 0;
  DWORD leftInMessage = 0;
  // No buffer, so size 0: Wine takes a non-zero size off the bytes left in the message.
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &total, &leftInMessage)) {
    DWORD error = LastErrorOr(ERROR_BROKEN_PIPE);
    if (IsPipeGone(error)) {
      channel->state = PipeChannelState::Broken;
      return 0;
    }
    LogPipeError("PeekNamedPipe", pipe, error);
    return error;
  }
  // A message-mode read stops at the end of the message, so the rest of this one is what
  // counts; a byte-mode read takes whatever is there.
  DWORD available = messageReads ? leftInMessage : total;
  channel->state = PipeChannelState::Read;
  if (available == 0) {
    CallOnData(channel, held);
    return 0;
  }
  uint64_t needed = static_cast<uint64_t>(held) + available;
  if (needed > channel->readBufferSize) {
    uint32_t error = GrowReadBuffer(channel, held, needed);
    if (error)
      return error;
  }
  channel->reading = 1;
  BOOL done = ReadFile(pipe, channel->readBuffer + held, channel->readBufferSize - held, nullptr,
                       &channel->readOverlapped);
  DWORD error = done ? 0 : LastErrorOr(ERROR_READ_FAULT);
  DWORD count = 0;
  if (done && !GetOverlappedResult(pipe, &channel->readOverlapped, &count, FALSE))
    error = LastErrorOr(ERROR_READ_FAULT);
  if (error == ERROR_IO_PENDING) {
    LogPipeError("ReadFile rest", pipe, error);
    return error;  // still outstanding: the worker's end cancels it and waits
  }
  channel->reading = 0;
  if (IsPipeGone(error)) {
    channel->state = PipeChannelState::Broken;
    return 0;
  }
  if (error) {
    LogPipeError("ReadFile rest", pipe, error);
    return error;
  }
  CallOnData(channel, held + count);
  return 0;
}

// Collects a finished read, whether it finished at once or after waiting. The byte count
// comes from here, never from ReadFile, whose count means nothing on an overlapped handle.
uint32_t CompleteRead(PipeChannel* channel, bool messageReads) {
  HANDLE pipe = channel->pipe;
  DWORD count = 0;
  BOOL done = GetOverlappedResult(pipe, &channel->readOverlapped, &count, FALSE);
  DWORD error = done ? 0 : LastErrorOr(ERROR_READ_FAULT);
  if (error == ERROR_IO_INCOMPLETE)
    return 0;  // still ReadPending: keep waiting
  channel->reading = 0;
  channel->state = PipeChannelState::Read;
  if (!error)
    return Deliver(channel, count, messageReads);
  if (error == ERROR_MORE_DATA)
    return ReadRest(channel, count, messageReads);
  if (IsPipeGone(error)) {
    channel->state = PipeChannelState::Broken;
    return 0;
  }
  LogPipeError("ReadFile", pipe, error);
  return error;
}

uint32_t ReadStep(PipeChannel* channel, bool messageReads) {
  HANDLE pipe = channel->pipe;
  if (channel->state == PipeChannelState::ReadPending) {
    if (WaitForSingleObject(channel->readOverlapped.hEvent, kPollMs) != WAIT_OBJECT_0)
      return 0;
    return CompleteRead(channel, messageReads);
  }
  channel->reading = 1;
  BOOL done = ReadFile(pipe, channel->readBuffer, channel->readBufferSize, nullptr,
                       &channel->readOverlapped);
  DWORD error = done ? 0 : LastErrorOr(ERROR_READ_FAULT);
  // A message longer than the buffer that is already waiting fails at once with
  // ERROR_MORE_DATA instead of going pending; it is collected like a pending read.
  if (!error || error == ERROR_MORE_DATA || error == ERROR_IO_PENDING) {
    channel->state = PipeChannelState::ReadPending;
    return error == ERROR_IO_PENDING ? 0 : CompleteRead(channel, messageReads);
  }
  channel->reading = 0;
  if (IsPipeGone(error)) {
    channel->state = PipeChannelState::Broken;
    return 0;
  }
  LogPipeError("ReadFile", pipe, error);
  return error;
}

void CallEvent(const std::atomic<PipeEventCallback>& callback, HANDLE pipe) {
  PipeEventCallback call = callback.load();
  if (call)
    call(pipe);
}

uint32_t ConnectStep(PipeChannel* channel) {
  HANDLE pipe = channel->pipe;
  if (channel->state == PipeChannelState::ConnectPending) {
    if (WaitForSingleObject(channel->readOverlapped.hEvent, kPollMs) != WAIT_OBJECT_0)
      return 0;
    DWORD count = 0;
    if (GetOverlappedResult(pipe, &channel->readOverlapped, &count, FALSE)) {
      channel->reading = 0;
      channel->state = PipeChannelState::Connected;
      return 0;
    }
    DWORD error = LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
    if (error == ERROR_IO_INCOMPLETE)
      return 0;
    channel->reading = 0;
    LogPipeError("ConnectNamedPipe", pipe, error);
    return error;
  }
  channel->reading = 1;
  BOOL done = ConnectNamedPipe(pipe, &channel->readOverlapped);
  DWORD error = done ? 0 : LastErrorOr(ERROR_PIPE_NOT_CONNECTED);
  if (error == ERROR_IO_PENDING) {
    channel->state = PipeChannelState::ConnectPending;
    return 0;
  }
  channel->reading = 0;
  if (!error || error == ERROR_PIPE_CONNECTED) {
    channel->state = PipeChannelState::Connected;
    return 0;
  }
  // A client that connected and left before we listened leaves the instance closing; free
  // it and listen again rather than give up on every later client.
  if (error == ERROR_NO_DATA) {
    if (DisconnectNamedPipe(pipe))
      return 0;
    error = LastErrorOr(ERROR_NO_DATA);
    LogPipeError("DisconnectNamedPipe", pipe, error);
    return error;
  }
  LogPipeError("ConnectNamedPipe", pipe, error);
  return error;
}

// Returns the loop's result: 0 after a stop, else the error that ended it.
uint32_t ServerLoop(PipeChannel* channel) {
  channel->state = PipeChannelState::Connect;
  for (;;) {
    if (channel->stop.load()) {
      PipeChannelState state = channel->state;
      FinishPendingRead(channel);
      if (state >= PipeChannelState::Connected)
        DisconnectNamedPipe(channel->pipe);
      return 0;
    }
    uint32_t error = 0;
    switch (channel->state.load()) {
      case PipeChannelState::Connect:
      case PipeChannelState::ConnectPending:
        error = ConnectStep(channel);
        break;
      case PipeChannelState::Connected:
        CallEvent(channel->OnConnected, channel->pipe);
        channel->state = PipeChannelState::Read;
        break;
      case PipeChannelState::Read:
      case PipeChannelState::ReadPending:
        error = ReadStep(channel, true);
        break;
      case PipeChannelState::Broken:
        DisconnectNamedPipe(channel->pipe);
        CallEvent(channel->OnDisconnected, channel->pipe);
        channel->state = PipeChannelState::Connect;
        break;
      default:
        error = 1;
    }
    if (error)
      return error;
  }
}

// As the server's, but a broken pipe ends the worker: `broken` is set and the result is 0.
uint32_t ClientLoop(PipeChannel* channel, bool* broken) {
  channel->state = PipeChannelState::Read;
  for (;;) {
    if (channel->stop.load())
      return 0;
    uint32_t error = 0;
    switch (channel->state.load()) {
      case PipeChannelState::Read:
      case PipeChannelState::ReadPending:
        error = ReadStep(channel, false);
        break;
      case PipeChannelState::Broken:
        CallEvent(channel->OnDisconnected, channel->pipe);
        *broken = true;
        return 0;
      default:
        error = 1;
    }
    if (error)
      return error;
  }
}

unsigned RunWorker(PipeChannel* channel, bool server) {
  uint32_t result = 0;
  try {
    PipeStartCallback onStart = channel->OnStart.load();
    if (onStart && !onStart(channel->pipe)) {
      result = 1;
    } else {
      bool broken = false;
      result = server ? ServerLoop(channel) : ClientLoop(channel, &broken);
      FinishPendingRead(channel);
      if (!broken)
        CallEvent(channel->OnEnd, channel->pipe);
    }
  } catch (...) {
    FinishPendingRead(channel);
    result = 1;
  }
  channel->workerResult = result;
  channel->ended = 1;  // the record may be released from here on
  return result;
}

unsigned __stdcall ServerWorker(void* channel) {
  return RunWorker(static_cast<PipeChannel*>(channel), true);
}

unsigned __stdcall ClientWorker(void* channel) {
  return RunWorker(static_cast<PipeChannel*>(channel), false);
}

DWORD StartWorker(PipeChannel* channel, unsigned(__stdcall* body)(void*), unsigned flags) {
  channel->stop = 0;
  channel->ended = 0;
  channel->workerResult = 0;
  channel->reading = 0;
  unsigned id = 0;
  uintptr_t thread = _beginthreadex(nullptr, 0, body, channel, flags, &id);
  if (!thread) {
    DWORD error = LastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    LogPipeError("CreateThread", channel->pipe, error);
    CloseHandle(channel->pipe);
    channel->pipe = INVALID_HANDLE_VALUE;
    ReleaseBuffersAndEvents(channel);
    channel->stop = 1;
    channel->ended = 1;
    return error;
  }
  channel->worker = reinterpret_cast<HANDLE>(thread);
  return 0;
}

}  // namespace

void PipeChannelInit(PipeChannel* channel) {
  channel->pipe = INVALID_HANDLE_VALUE;
  channel->worker = nullptr;
  channel->stop = 1;
  channel->ended = 1;
  channel->bufferStep = 0;
  channel->reading = 0;
  channel->readBuffer = nullptr;
  channel->readBufferSize = 0;
  std::memset(&channel->readOverlapped, 0, sizeof(channel->readOverlapped));
  channel->duplex = 1;
  channel->writing = 0;
  channel->writeBuffer = nullptr;
  channel->writeBufferSize = 0;
  std::memset(&channel->writeOverlapped, 0, sizeof(channel->writeOverlapped));
  channel->state = PipeChannelState::Connect;
  channel->workerResult = 0;
  channel->OnStart = nullptr;
  channel->OnEnd = nullptr;
  channel->OnConnected = nullptr;
  channel->OnDisconnected = nullptr;
  channel->OnData = nullptr;
}

int PipeChannelOpen(PipeChannel* channel, uint32_t maxInstances, const wchar_t* name) {
  if (channel->pipe != INVALID_HANDLE_VALUE)
    return 0;
  DWORD error = PrepareChannel(channel);
  if (error)
    return static_cast<int>(error);
  PipeSecurity security;
  error = security.Build();
  if (error) {
    ReleaseBuffersAndEvents(channel);
    return static_cast<int>(error);
  }
  DWORD openMode = (channel->duplex ? PIPE_ACCESS_DUPLEX : PIPE_ACCESS_INBOUND) |
                   FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
  // Refused as an invalid parameter before Vista.
  if (IsVistaOrLater())
    pipeMode |= PIPE_REJECT_REMOTE_CLIENTS;
  zerk::PlainFile pipe(CreateNamedPipeW(name, openMode, pipeMode, maxInstances, channel->readBufferSize,
                                        channel->readBufferSize, 1000, security.Attributes()));
  if (!pipe) {
    error = LastErrorOr(ERROR_INVALID_HANDLE);
    LogPipeError("CreateNamedPipeW", name, error);
    ReleaseBuffersAndEvents(channel);
    return static_cast<int>(error);
  }
  // Wine ignores FILE_FLAG_FIRST_PIPE_INSTANCE; a second instance means the name was taken.
  DWORD instances = 0;
  if (GetNamedPipeHandleStateW(pipe.Get(), nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
      instances > 1) {
    LogPipeError("CreateNamedPipeW (name already served)", name, ERROR_ACCESS_DENIED);
    pipe.Close();
    ReleaseBuffersAndEvents(channel);
    return ERROR_ACCESS_DENIED;
  }
  channel->pipe = pipe.Detach();
  return static_cast<int>(StartWorker(channel, ServerWorker, 0));
}

int PipeChannelConnect(PipeChannel* channel, const wchar_t* name) {
  if (channel->pipe != INVALID_HANDLE_VALUE)
    return 0;
  DWORD error = PrepareChannel(channel);
  if (error)
    return static_cast<int>(error);
  DWORD access = channel->duplex ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  // Identification only: a server that took the name first must not act as this process.
  HANDLE pipe = CreateFileW(name, access, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                            nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    error = LastErrorOr(ERROR_FILE_NOT_FOUND);
    LogPipeError("CreateFileW", name, error);
    ReleaseBuffersAndEvents(channel);
    return static_cast<int>(error);
  }
  channel->pipe = pipe;
  // The worker waits until OnConnected has run, so OnConnected comes before OnStart and
  // before any OnData.
  error = StartWorker(channel, ClientWorker, CREATE_SUSPENDED);
  if (error)
    return static_cast<int>(error);
  try {
    CallEvent(channel->OnConnected, pipe);
  } catch (...) {
    ResumeThread(channel->worker);
    throw;
  }
  ResumeThread(channel->worker);
  return 0;
}

int PipeChannelWrite(PipeChannel* channel, const void* data, uint32_t count) {
  if (!channel->duplex)
    return 1;
  // Announce the write before looking at stop: either we see the stop, or Close sees us
  // writing and waits until we leave.
  channel->writing = 1;
  if (channel->stop.load()) {
    channel->writing = 0;
    return ERROR_INVALID_HANDLE;
  }
  HANDLE pipe = channel->pipe;
  OVERLAPPED* overlapped = &channel->writeOverlapped;
  if (!WriteFile(pipe, data, count, nullptr, overlapped)) {
    DWORD error = LastErrorOr(ERROR_WRITE_FAULT);
    if (error != ERROR_IO_PENDING) {
      LogPipeError("WriteFile", pipe, error);
      channel->writing = 0;
      return static_cast<int>(error);
    }
    for (;;) {
      DWORD written = 0;
      if (channel->stop.load()) {
        // The system owns the data until the write is over; cancel it and wait for that.
        CancelIo(pipe);
        bool done = GetOverlappedResult(pipe, overlapped, &written, TRUE);
        channel->writing = 0;
        return done ? 0 : ERROR_OPERATION_ABORTED;
      }
      WaitForSingleObject(overlapped->hEvent, kPollMs);
      if (GetOverlappedResult(pipe, overlapped, &written, FALSE))
        break;
      // Not finished yet reads as ERROR_IO_INCOMPLETE here.
      error = LastErrorOr(ERROR_WRITE_FAULT);
      if (error != ERROR_IO_INCOMPLETE && error != ERROR_IO_PENDING) {
        // The worker disconnects the client once a stop is set; that is the stop's doing.
        if (channel->stop.load())
          error = ERROR_OPERATION_ABORTED;
        else
          LogPipeError("WriteFile", pipe, error);
        channel->writing = 0;
        return static_cast<int>(error);
      }
    }
  }
  channel->writing = 0;
  return 0;
}

int PipeChannelClose(PipeChannel* channel) {
  uint32_t result = 0;
  channel->stop = 1;
  if (channel->worker) {
    // ended covers a worker that cannot finish exiting, for example under the loader lock.
    while (WaitForSingleObject(channel->worker, kPollMs) != WAIT_OBJECT_0 && !channel->ended.load()) {
    }
    if (channel->ended.load()) {
      result = channel->workerResult;
    } else {
      DWORD code = 0;
      if (GetExitCodeThread(channel->worker, &code) && code != STILL_ACTIVE)
        result = code;
    }
    CloseHandle(channel->worker);
    channel->worker = nullptr;
  }
  while (channel->writing.load())
    Sleep(kPollMs);
  if (channel->pipe != INVALID_HANDLE_VALUE)
    CancelIo(channel->pipe);
  CloseEvent(&channel->readOverlapped.hEvent);
  CloseEvent(&channel->writeOverlapped.hEvent);
  CallEvent(channel->OnDisconnected, channel->pipe);
  if (channel->pipe != INVALID_HANDLE_VALUE) {
    CloseHandle(channel->pipe);
    channel->pipe = INVALID_HANDLE_VALUE;
  }
  FreeBuffer(&channel->readBuffer, &channel->readBufferSize);
  FreeBuffer(&channel->writeBuffer, &channel->writeBufferSize);
  channel->ended = 1;
  return static_cast<int>(result);
}

namespace {

int PeerProcessId(const PipeChannel* channel, const char* function,
                  BOOL (*query)(HANDLE, ULONG*), DWORD* processId) {
  DetectOsVersion();  // loads the table the query goes through
  if (channel->pipe == INVALID_HANDLE_VALUE)
    return ERROR_INVALID_HANDLE;
  ULONG id = 0;
  if (!query(channel->pipe, &id)) {
    DWORD error = LastErrorOr(ERROR_INVALID_HANDLE);
    LogPipeError(function, channel->pipe, error);
    return static_cast<int>(error);
  }
  *processId = id;
  return 0;
}

}  // namespace

int PipeChannelGetClientProcessId(const PipeChannel* channel, DWORD* processId) {
  return PeerProcessId(channel, "GetNamedPipeClientProcessId", OsGetNamedPipeClientProcessId,
                       processId);
}

int PipeChannelGetServerProcessId(const PipeChannel* channel, DWORD* processId) {
  return PeerProcessId(channel, "GetNamedPipeServerProcessId", OsGetNamedPipeServerProcessId,
                       processId);
}
