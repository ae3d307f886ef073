#include "mirrorvale/app/snapshot/snapshotlink.h"

#include <atomic>
#include <cwctype>
#include <vector>

#include "clone/core/clonecontext.h"
#include "lib/os/handles.h"
#include "lib/os/osinfo.h"
#include "lib/pipe/pipechannel.h"
#include "mirrorvale/app/snapshot/pipemessage.h"
#include "mirrorvale/app/snapshot/snapshotserverfile.h"

namespace {

const DWORD kPollMs = 10;
// Shadowkeep closes the log before the pipe goes; a Shadowkeep that hangs costs no more than this.
const DWORD kCloseLogWaitMs = 5000;

class DefaultHost : public SnapshotLinkHost {
public:
  bool WinPEMode() override { return IsWinPE(); }
  std::string LogFilePath() override { return std::string(); }
  std::string ProgramDataFolder() override {
    const char* common = GetSpecialFolderA(CSIDL_COMMON_APPDATA);
    return std::string(common ? common : "") + "\\ZERK\\Mirrorvale2";
  }
};

DefaultHost g_defaultHost;
SnapshotLinkHost* g_host = &g_defaultHost;

struct Link {
  CRITICAL_SECTION writeLock;  // the channel's opening, closing and write buffer
  CRITICAL_SECTION replyLock;  // expected id, reply-done and the device name
  bool locksReady = false;
  HANDLE replyEvent = nullptr;
  PipeChannel channel;
  std::atomic<bool> connected{false};
  std::atomic<bool> disconnected{false};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> foreignClient{false};  // the client on the pipe was refused
  std::atomic<uint32_t> counter{0};
  std::atomic<DWORD> serverProcessId{0};
  // Under replyLock.
  uint32_t expectedId = 0;
  bool replyDone = false;
  std::wstring deviceName;
};
Link g_link;

struct WriteLocked {
  WriteLocked() { EnterCriticalSection(&g_link.writeLock); }
  ~WriteLocked() { LeaveCriticalSection(&g_link.writeLock); }
};
struct ReplyLocked {
  ReplyLocked() { EnterCriticalSection(&g_link.replyLock); }
  ~ReplyLocked() { LeaveCriticalSection(&g_link.replyLock); }
};

bool PipeOpen() { return g_link.channel.pipe != INVALID_HANDLE_VALUE; }

// Only the Shadowkeep this link started may talk on the pipe. Before Vista its process id cannot
// be asked; the pipe's access list is then the guard.
void OnServerConnected(HANDLE pipe) {
  if (pipe != g_link.channel.pipe)
    return;
  DWORD client = 0;
  int error = PipeChannelGetClientProcessId(&g_link.channel, &client);
  bool unknowable = error == ERROR_PROC_NOT_FOUND || error == ERROR_CALL_NOT_IMPLEMENTED;
  if (!unknowable && (error != 0 || client == 0 || client != g_link.serverProcessId.load())) {
    // The worker's next read fails on the dropped client, and it listens again.
    g_link.foreignClient = true;
    DisconnectNamedPipe(pipe);
    return;
  }
  g_link.counter = 0;
  g_link.connected = true;
}

void OnServerDisconnected(HANDLE pipe) {
  if (pipe != g_link.channel.pipe)
    return;
  if (g_link.foreignClient.exchange(false))
    return;
  g_link.disconnected = true;
  SetEvent(g_link.replyEvent);
}

void ReceiveAckReply(const PipeRecord& record) {
  ReplyLocked lock;
  if (record.requestId == g_link.expectedId && record.length == kPipeHeaderBytes) {
    g_link.replyDone = true;
    SetEvent(g_link.replyEvent);
  }
}

void ReceiveDeviceReply(const PipeRecord& record) {
  ReplyLocked lock;
  if (record.requestId != g_link.expectedId)
    return;
  std::wstring text;
  g_link.deviceName.clear();
  if (PipePayloadWide(record, &text)) {
    text.resize(text.size() - 1);
    if (IsSnapshotDeviceName(text))
      g_link.deviceName = text;
  }
  g_link.replyDone = true;
  SetEvent(g_link.replyEvent);
}

void HandleReply(void*, const PipeRecord& record) {
  switch (record.command) {
    case PipeSnapshotSetDone:
    case PipeLogOpened:
    case PipeLogClosed:
      ReceiveAckReply(record);
      break;
    case PipeDeviceNameReply:
      ReceiveDeviceReply(record);
      break;
    default:
      break;
  }
}

int OpenPipeServer() {
  WriteLocked lock;
  PipeChannelInit(&g_link.channel);
  g_link.channel.bufferStep = kPipeBufferStep;
  g_link.channel.OnConnected = OnServerConnected;
  g_link.channel.OnDisconnected = OnServerDisconnected;
  g_link.channel.OnData = ParseServerReplies;
  return PipeChannelOpen(&g_link.channel, 1, kSnapshotPipeName);
}

void ClosePipeServer() {
  WriteLocked lock;
  if (PipeOpen() || g_link.channel.worker)
    PipeChannelClose(&g_link.channel);
}

enum class ReplyWait { UntilCancel, IgnoreCancel };

// True once the expected reply is in; false when the pipe is gone, the clone is cancelled, or
// the deadline (0: none) has passed.
bool WaitForServerReply(ReplyWait mode, DWORD deadlineMs) {
  DWORD start = GetTickCount();
  for (;;) {
    {
      ReplyLocked lock;
      if (g_link.replyDone)
        return true;
    }
    if (g_link.disconnected)
      return false;
    if (mode == ReplyWait::UntilCancel && g_link.cancelled)
      return false;
    if (deadlineMs && GetTickCount() - start >= deadlineMs)
      return false;
    WaitForSingleObject(g_link.replyEvent, kPollMs);
  }
}

// Writes one request built by `build` with the next id; a request that waits names its id as
// the expected one first, so that a late reply to an earlier request can no longer end this wait.
template <typename Build>
bool SendRequest(bool expectReply, Build build) {
  WriteLocked lock;
  if (!PipeOpen())
    return false;
  const uint32_t id = ++g_link.counter;
  if (expectReply) {
    ReplyLocked reply;
    g_link.expectedId = id;
    g_link.replyDone = false;
    g_link.deviceName.clear();
  }
  uint32_t length = build(g_link.channel.writeBuffer, g_link.channel.writeBufferSize, id);
  return length != 0 && PipeChannelWrite(&g_link.channel, g_link.channel.writeBuffer, length) == 0;
}

bool SendBare(uint8_t command, bool expectReply) {
  return SendRequest(expectReply, [command](uint8_t* buffer, uint32_t capacity, uint32_t id) {
    return BuildPipeMessage(buffer, capacity, id, command, nullptr, 0);
  });
}

bool LinkIdle() { return g_host->WinPEMode(); }

}  // namespace

void SetSnapshotLinkHost(SnapshotLinkHost* host) { g_host = host ? host : &g_defaultHost; }

void InitSnapshotLink() {
  if (!g_link.locksReady) {
    InitializeCriticalSection(&g_link.writeLock);
    InitializeCriticalSection(&g_link.replyLock);
    g_link.locksReady = true;
  }
  if (!g_link.replyEvent)
    g_link.replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PipeChannelInit(&g_link.channel);
  g_link.cancelled = false;
}

DWORD ExtractSnapshotServer() {
  // Start-up runs before the application's own flag is set.
  if (IsWinPE())
    return 0;
  DWORD error = WriteSnapshotServerFile(g_host->ProgramDataFolder());
  return IsFileLockedError(error) ? 0 : error;
}

std::string SnapshotServerPath() { return SnapshotServerPathFor(g_host->ProgramDataFolder()); }

DWORD SnapshotServerProcessId() { return g_link.serverProcessId; }

bool StartSnapshotServer() {
  if (LinkIdle())
    return true;
  int error = OpenPipeServer();
  if (error) {
    LogCloneErrorCode("Open PipeServer fail", static_cast<uint32_t>(error));
    return false;
  }
  g_link.connected = false;
  g_link.disconnected = false;
  g_link.foreignClient = false;
  g_link.serverProcessId = 0;
  const std::string dataFolder = g_host->ProgramDataFolder();
  DWORD written = WriteSnapshotServerFile(dataFolder);
  if (written) {
    LogCloneErrorCode("Write Shadowkeep fail", written);
    ClosePipeServer();
    return false;
  }
  const std::string path = SnapshotServerPathFor(dataFolder);
  // Held from here until the process runs, so that nobody swaps the file in between.
  zerk::FileHandle hold(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  std::vector<char> commandLine(path.size() + 3, 0);
  commandLine[0] = '"';
  path.copy(commandLine.data() + 1, path.size());
  commandLine[path.size() + 1] = '"';
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process = {};
  // Suspended until its id is known: the pipe takes no other client.
  if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    LogCloneErrorCode("CreateProcess for Shadowkeep fail", GetLastError());
    ClosePipeServer();
    return false;
  }
  zerk::KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  g_link.serverProcessId = process.dwProcessId;
  ResumeThread(process.hThread);
  hold.Close();
  LogCloneInfo("Shadowkeep is Started.");
  uint32_t result = 0;
  for (;;) {
    if (g_link.connected) {
      LogCloneInfo("Shadowkeep is Connectted.");
      break;
    }
    if (g_link.disconnected || g_link.cancelled) {
      LogCloneInfo("Shadowkeep is Cancelled.");
      result = ERROR_CANCELLED;
      break;
    }
    if (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_OBJECT_0) {
      if (g_link.connected)
        continue;  // connected just before it ended: the pipe tells the rest
      LogCloneError("Shadowkeep is Terminated.");
      DWORD code = 0;
      if (GetExitCodeProcess(process.hProcess, &code)) {
        LogCloneErrorValue("ExitCode = %i", static_cast<int32_t>(code));
        // It never connected, so even a clean exit is no server for this clone.
        result = code ? code : ERROR_PIPE_NOT_CONNECTED;
      } else {
        result = GetLastError();
        LogCloneErrorCode("Get ExitCode fail", result);
      }
      ClosePipeServer();
      break;
    }
    g_host->PumpMessages();
  }
  return result == 0;
}

bool SendOpenLogRequest() {
  if (LinkIdle())
    return true;
  if (g_link.disconnected || g_link.cancelled)
    return false;
  const std::string path = g_host->LogFilePath();
  return SendRequest(true, [&path](uint8_t* buffer, uint32_t capacity, uint32_t id) {
           return BuildOpenLogRequest(buffer, capacity, id, path.c_str());
         }) &&
         WaitForServerReply(ReplyWait::UntilCancel, 0);
}

bool RequestSnapshots(const wchar_t* volumes) {
  if (LinkIdle() || g_link.disconnected || g_link.cancelled || !volumes)
    return false;
  return SendRequest(true, [volumes](uint8_t* buffer, uint32_t capacity, uint32_t id) {
           return BuildSnapshotRequest(buffer, capacity, id, volumes);
         }) &&
         WaitForServerReply(ReplyWait::UntilCancel, 0);
}

std::wstring QuerySnapshotDevice(uint32_t index) {
  if (LinkIdle() || g_link.disconnected || g_link.cancelled)
    return std::wstring();
  if (!SendRequest(true, [index](uint8_t* buffer, uint32_t capacity, uint32_t id) {
        return BuildDeviceQuery(buffer, capacity, id, index);
      }) ||
      !WaitForServerReply(ReplyWait::UntilCancel, 0))
    return std::wstring();
  ReplyLocked lock;
  return g_link.deviceName;
}

void CancelSnapshotServer() {
  if (LinkIdle())
    return;
  g_link.cancelled = true;
  SetEvent(g_link.replyEvent);
  if (g_link.connected && !g_link.disconnected)
    SendBare(PipeCancel, false);
}

void StopSnapshotServer() {
  if (LinkIdle())
    return;
  // Shadowkeep lets go of Log.TXT first, so that a clean clone can remove its result folder.
  if (g_link.connected && !g_link.disconnected && SendBare(PipeCloseLog, true))
    WaitForServerReply(ReplyWait::IgnoreCancel, kCloseLogWaitMs);
  ClosePipeServer();
  g_link.disconnected = true;  // the close has told the channel's users; also when it never opened
  {
    ReplyLocked lock;
    g_link.deviceName.clear();
  }
  g_link.cancelled = false;
}

void DeleteSnapshotServer() {
  if (LinkIdle())
    return;
  DeleteSnapshotServerFile(g_host->ProgramDataFolder());
}

bool IsSnapshotDeviceName(const std::wstring& name) {
  static const wchar_t kPrefix[] = L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy";
  const size_t prefix = sizeof kPrefix / sizeof kPrefix[0] - 1;
  if (name.size() <= prefix || name.size() > prefix + 10)
    return false;
  for (size_t i = 0; i < prefix; i++)
    if (std::towlower(name[i]) != std::towlower(kPrefix[i]))
      return false;
  for (size_t i = prefix; i < name.size(); i++)
    if (name[i] < L'0' || name[i] > L'9')
      return false;
  return true;
}

uint32_t ParseServerReplies(HANDLE, uint8_t* data, uint32_t count) {
  return WalkPipeRecords(data, count, HandleReply, nullptr);
}

void ExpectSnapshotReplyForTest(uint32_t requestId) {
  InitSnapshotLink();
  ReplyLocked lock;
  g_link.expectedId = requestId;
  g_link.replyDone = false;
  g_link.deviceName.clear();
}

bool SnapshotReplyDoneForTest(std::wstring* deviceName) {
  ReplyLocked lock;
  if (deviceName)
    *deviceName = g_link.deviceName;
  return g_link.replyDone;
}
