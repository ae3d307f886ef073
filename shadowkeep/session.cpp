#include "shadowkeep/session.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/os/logappend.h"
#include "lib/os/handles.h"
#include "lib/pipe/pipechannel.h"
#include "mirrorvale/app/snapshot/pipemessage.h"
#include "shadowkeep/requester.h"

std::atomic<bool> SessionCancelFlag{false};

namespace {

PipeChannel g_channel;
HANDLE g_disconnectEvent = nullptr;
std::atomic<bool> g_disconnected{false};
std::atomic<bool> g_foreignServer{false};
std::atomic<uint8_t*> g_mailbox{nullptr};  // one heap copy of a request (malloc), or null
zerk::PlainFile g_log;

const DWORD kPollMs = 10;
// A pipe that another client holds is retried for about this long.
const DWORD kBusyWaitMs = 500;
const int kBusyAttempts = 20;

DWORD ParentProcessId() {
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  zerk::PlainFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot)
    return 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  return parent;
}

// Runs on the opening thread before any read: message reads, and the server must be the
// program that started us. Before Vista the server's id cannot be asked; the pipe's access
// list is then the only guard.
void OnSessionConnected(HANDLE pipe) {
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  DWORD server = 0;
  int error = PipeChannelGetServerProcessId(&g_channel, &server);
  if (error == ERROR_PROC_NOT_FOUND || error == ERROR_CALL_NOT_IMPLEMENTED)
    return;
  if (error != 0 || server != ParentProcessId())
    g_foreignServer = true;
}

void OnSessionDisconnected(HANDLE pipe) {
  if (pipe != g_channel.pipe)
    return;
  g_disconnected = true;
  if (g_disconnectEvent)
    SetEvent(g_disconnectEvent);
}

void TakeRecord(void*, const PipeRecord& record) {
  if (record.command == PipeCancel) {
    SessionCancelFlag = true;
    return;
  }
  zerk::HeapBlock<uint8_t> copy(static_cast<uint8_t*>(std::malloc(record.length)));
  if (!copy)
    return;
  std::memcpy(copy.get(), record.payload - kPipeHeaderBytes, record.length);
  uint8_t* empty = nullptr;
  // A request that comes while another waits is dropped: Mirrorvale2 waits for each reply.
  if (g_mailbox.compare_exchange_strong(empty, copy.get()))
    copy.release();
}

void InitSessionPipe() {
  PipeChannelInit(&g_channel);
  g_disconnected = false;
  g_foreignServer = false;
  if (!g_disconnectEvent)
    g_disconnectEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void SendReply(uint32_t requestId, uint8_t command, const void* payload, uint32_t bytes) {
  uint32_t length = BuildPipeMessage(g_channel.writeBuffer, g_channel.writeBufferSize, requestId,
                                     command, payload, bytes);
  if (length)
    PipeChannelWrite(&g_channel, g_channel.writeBuffer, length);
}

// No name: an empty payload; a volume left out as unsupported: an empty name (its NUL alone).
void SendSnapshotDeviceReply(uint32_t requestId, const std::wstring& name, bool unsupported) {
  if (name.empty()) {
    static const uint8_t kEmptyName[2] = {0, 0};
    SendReply(requestId, PipeDeviceNameReply, unsupported ? kEmptyName : nullptr, unsupported ? 2 : 0);
    return;
  }
  std::vector<uint8_t> payload(2 * (name.size() + 1), 0);
  for (size_t i = 0; i < name.size(); i++)
    Set16(&payload[2 * i], static_cast<uint16_t>(name[i]));
  SendReply(requestId, PipeDeviceNameReply, payload.data(), static_cast<uint32_t>(payload.size()));
}

// Mirrorvale2 has made the log before it asks, so it is opened, never created; each line goes to
// the end of the file in one write under the lock all of the log's writers share, so no line lands
// on another writer's.
void HandleOpenLog(const PipeRecord& record) {
  const char* path = nullptr;
  if (!PipePayloadText(record, &path))
    return;  // no terminator inside the record: not a request of Mirrorvale2
  if (!g_log)
    g_log.Attach(OpenLogForAppendA(path, OPEN_EXISTING));
  SendReply(record.requestId, PipeLogOpened, nullptr, 0);
}

void HandleCloseLog(const PipeRecord& record) {
  g_log.Close();
  SendReply(record.requestId, PipeLogClosed, nullptr, 0);
}

// The list ends with an empty name; names past the payload's end are not read.
bool SplitVolumeList(const PipeRecord& record, std::vector<std::wstring>* volumes) {
  std::wstring list;
  if (!PipePayloadWide(record, &list))
    return false;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(L'\0', start);
    if (end == std::wstring::npos || end == start)
      return end != std::wstring::npos;
    volumes->push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return false;
}

void HandleCreateSnapshotSet(const PipeRecord& record) {
  std::vector<std::wstring> volumes;
  if (!SplitVolumeList(record, &volumes))
    return;
  if (!volumes.empty())
    CreateSnapshotSet(volumes);
  SendReply(record.requestId, PipeSnapshotSetDone, nullptr, 0);
}

void HandleDeviceQuery(const PipeRecord& record) {
  std::wstring name;
  bool unsupported = false;
  if (record.length == kPipeHeaderBytes + 4) {
    name = GetSnapshotDeviceName(Get32(record.payload));
    unsupported = IsSnapshotVolumeUnsupported(Get32(record.payload));
  }
  SendSnapshotDeviceReply(record.requestId, name, unsupported);
}

void ServeRequests() {
  while (!g_disconnected) {
    zerk::HeapBlock<uint8_t> request(g_mailbox.exchange(nullptr));
    if (!request) {
      WaitForSingleObject(g_disconnectEvent, kPollMs);
      continue;
    }
    DispatchSessionMessage(request.get(), Get32(request.get() + 10));
  }
}

// One attempt, as long as nobody else holds the pipe; a client that got there first is
// refused by Mirrorvale2, and then the pipe is free again.
int ConnectToServer() {
  int error = 0;
  for (int attempt = 0; attempt < kBusyAttempts; attempt++) {
    error = PipeChannelConnect(&g_channel, kSnapshotPipeName);
    if (error != ERROR_PIPE_BUSY)
      return error;
    WaitNamedPipeW(kSnapshotPipeName, kBusyWaitMs);
  }
  return error;
}

}  // namespace

uint32_t ParseClientRequests(HANDLE, uint8_t* data, uint32_t count) {
  return WalkPipeRecords(data, count, TakeRecord, nullptr);
}

void DispatchSessionMessage(const uint8_t* request, uint32_t length) {
  PipeRecord record;
  record.length = length;
  record.requestId = Get32(request + 14);
  record.command = request[18];
  record.payload = request + kPipeHeaderBytes;
  record.payloadBytes = length - kPipeHeaderBytes;
  switch (record.command) {
    case PipeCreateSnapshotSet:
      HandleCreateSnapshotSet(record);
      break;
    case PipeQueryDeviceName:
      HandleDeviceQuery(record);
      break;
    case PipeOpenLog:
      HandleOpenLog(record);
      break;
    case PipeCloseLog:
      HandleCloseLog(record);
      break;
    default:
      break;
  }
}

void WriteSessionLogLine(const wchar_t* text) {
  if (!g_log)
    return;
  AppendLogLine(g_log.Get(), text);
}

void LogVssError(const char* name, HRESULT code) {
  wchar_t line[1024];
  _snwprintf(line, 1023, L" * VssError : %hs, code=[%i]", name, static_cast<int>(code));
  line[1023] = 0;
  WriteSessionLogLine(line);
}

bool CheckVssResult(HRESULT code, const char* name) {
  if (FAILED(code)) {
    LogVssError(name, code);
    return false;
  }
  if (SessionCancelFlag) {
    WriteSessionLogLine(L" * Cancelled.");
    return false;
  }
  return true;
}

int RunSnapshotSession() {
  if (CoInitialize(nullptr) != S_OK)
    return kSessionNotRun;
  if (!LoadVssLibrary() || !CreateSnapshotSession()) {
    FreeVssLibrary();
    CoUninitialize();
    return kSessionNotRun;
  }
  InitSessionPipe();
  g_channel.bufferStep = kPipeBufferStep;
  g_channel.OnConnected = OnSessionConnected;
  g_channel.OnDisconnected = OnSessionDisconnected;
  g_channel.OnData = ParseClientRequests;
  bool connected = ConnectToServer() == 0 && !g_foreignServer;
  if (connected)
    ServeRequests();
  g_channel.OnData = nullptr;
  PipeChannelClose(&g_channel);
  std::free(g_mailbox.exchange(nullptr));
  // Its lines still reach the log: Mirrorvale2 keeps Log.TXT open until this process has ended.
  const bool ended = EndSnapshotSession();
  DeleteSnapshotSession();
  g_log.Close();
  FreeVssLibrary();
  CoUninitialize();
  if (!connected)
    return kSessionNotRun;
  return ended ? kSessionRan : kSessionEndFailed;
}
