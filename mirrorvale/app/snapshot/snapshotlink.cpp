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
// After the pipe closes Shadowkeep finishes its backup and ends; one that hangs in a step of the
// snapshot service is ended after this, so that it costs its own clone at most.
const DWORD kServerEndWaitMs = 30000;
const DWORD kServerKillWaitMs = 5000;

class DefaultHost : public SnapshotLinkHost {
public:
  bool WinPEMode() override { return IsWinPE(); }
  std::string LogFilePath() override { return std::string(); }
  std::string CommonDataFolder() override {
    const char* common = GetSpecialFolderA(CSIDL_COMMON_APPDATA);
    return common ? common : "";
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
  // The clone worker's: the server started last, until it has ended, and its held file.
  zerk::KernelHandle serverProcess;
  SnapshotServerFile serverFile;
  // Under replyLock.
  uint32_t expectedId = 0;
  bool replyDone = false;
  std::wstring deviceName;
  bool deviceUnsupported = false;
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
  g_link.deviceUnsupported = false;
  if (PipePayloadWide(record, &text)) {
    text.resize(text.size() - 1);
    if (IsSnapshotDeviceName(text))
      g_link.deviceName = text;
    g_link.deviceUnsupported = text.empty();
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
    g_link.deviceUnsupported = false;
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

// Process creation with an attribute list (Vista and later), declared here for an XP build.
struct StartupInfoWithAttributes {
  STARTUPINFOA startup;
  void* attributes;
};
const DWORD kExtendedStartupInfoPresent = 0x00080000;
const DWORD_PTR kMitigationPolicyAttribute = 0x00020007;
const DWORD64 kPreferSystem32Images = DWORD64(1) << 60;

// Started elevated from a folder that others may once have written to, the server takes its own
// imports from the system folder before its own where Windows offers that (Windows 10 from 1607
// on); elsewhere the attribute is refused and it is started plainly. Its start limits the later
// loads itself (Shadowkeep), and on XP, which has neither, the folder's owner and list are the
// only guard.
BOOL CreateServerProcess(const std::string& path, char* commandLine, DWORD flags, STARTUPINFOA* startup,
                         PROCESS_INFORMATION* process) {
  typedef BOOL(WINAPI * InitializeListFn)(void* list, DWORD count, DWORD flags, SIZE_T* size);
  typedef BOOL(WINAPI * UpdateListFn)(void* list, DWORD flags, DWORD_PTR attribute, void* value, SIZE_T size,
                                      void* previous, SIZE_T* returned);
  typedef void(WINAPI * DeleteListFn)(void* list);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto entry = [kernel](const char* name) {
    return kernel ? reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)) : nullptr;
  };
  auto initialize = reinterpret_cast<InitializeListFn>(entry("InitializeProcThreadAttributeList"));
  auto update = reinterpret_cast<UpdateListFn>(entry("UpdateProcThreadAttribute"));
  auto remove = reinterpret_cast<DeleteListFn>(entry("DeleteProcThreadAttributeList"));
  SIZE_T size = 0;
  if (initialize && update && remove)
    initialize(nullptr, 1, 0, &size);
  if (size != 0) {
    std::vector<uint8_t> list(size);
    if (initialize(list.data(), 1, 0, &size)) {
      DWORD64 policy = kPreferSystem32Images;
      BOOL made = FALSE;
      if (update(list.data(), 0, kMitigationPolicyAttribute, &policy, sizeof policy, nullptr, nullptr)) {
        StartupInfoWithAttributes extended = {*startup, list.data()};
        extended.startup.cb = sizeof extended;
        made = CreateProcessA(path.c_str(), commandLine, nullptr, nullptr, FALSE, flags | kExtendedStartupInfoPresent,
                              nullptr, nullptr, &extended.startup, process);
      }
      remove(list.data());
      if (made)
        return TRUE;
    }
  }
  return CreateProcessA(path.c_str(), commandLine, nullptr, nullptr, FALSE, flags, nullptr, nullptr, startup, process);
}

// The server has had its pipe closed: it ends by itself, or is ended. Its file is let go after.
void EndServerProcess() {
  if (g_link.serverProcess) {
    HANDLE process = g_link.serverProcess.Get();
    if (WaitForSingleObject(process, kServerEndWaitMs) != WAIT_OBJECT_0) {
      LogCloneError("Shadowkeep is not Ended, Terminated.");
      TerminateProcess(process, ERROR_TIMEOUT);
      WaitForSingleObject(process, kServerKillWaitMs);
    } else {
      DWORD code = 0;
      if (!GetExitCodeProcess(process, &code))
        LogCloneErrorCode("Get ExitCode fail", GetLastError());
      else if (code != 0)
        LogCloneErrorValue("Shadowkeep ExitCode = %i", static_cast<int32_t>(code));
    }
    g_link.serverProcess.Close();
  }
  g_link.serverFile.Release();
}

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
  SnapshotServerFile file;
  DWORD error = WriteSnapshotServerFile(g_host->CommonDataFolder(), &file);
  if (!error)
    g_link.serverFile.path = file.path;
  return error;
}

std::string SnapshotServerPath() {
  return g_link.serverFile.path.empty() ? SnapshotServerPathFor(g_host->CommonDataFolder())
                                        : g_link.serverFile.path;
}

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
  // A server of an earlier clone that was not ended (it cannot be, here) keeps its own file.
  EndServerProcess();
  DWORD written = WriteSnapshotServerFile(g_host->CommonDataFolder(), &g_link.serverFile);
  if (written) {
    LogCloneErrorCode("Write Shadowkeep fail", written);
    ClosePipeServer();
    return false;
  }
  // The file and its folder stay held, against writing, deletion and renaming, until it has ended.
  const std::string path = g_link.serverFile.path;
  const std::string fixedFolder = SnapshotServerFolderFor(g_host->CommonDataFolder());
  if (path.compare(0, fixedFolder.size() + 1, fixedFolder + "\\") != 0)
    LogCloneInfo(("Shadowkeep folder [" + fixedFolder + "] is not ours, not used").c_str());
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
  if (!CreateServerProcess(path, commandLine.data(), CREATE_SUSPENDED, &startup, &process)) {
    LogCloneErrorCode("CreateProcess for Shadowkeep fail", GetLastError());
    ClosePipeServer();
    g_link.serverFile.Release();
    return false;
  }
  g_link.serverProcess.Attach(process.hProcess);
  zerk::KernelHandle threadHandle(process.hThread);
  g_link.serverProcessId = process.dwProcessId;
  ResumeThread(process.hThread);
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
      g_link.serverProcess.Close();
      g_link.serverFile.Release();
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

std::wstring QuerySnapshotDevice(uint32_t index, bool* unsupported) {
  if (unsupported)
    *unsupported = false;
  if (LinkIdle() || g_link.disconnected || g_link.cancelled)
    return std::wstring();
  if (!SendRequest(true, [index](uint8_t* buffer, uint32_t capacity, uint32_t id) {
        return BuildDeviceQuery(buffer, capacity, id, index);
      }) ||
      !WaitForServerReply(ReplyWait::UntilCancel, 0))
    return std::wstring();
  ReplyLocked lock;
  if (unsupported)
    *unsupported = g_link.deviceUnsupported;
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
  // Shadowkeep keeps Log.TXT open until it ends, so that the lines of its backup's end reach it;
  // it has let go of it once it has ended.
  ClosePipeServer();
  g_link.disconnected = true;  // the close has told the channel's users; also when it never opened
  {
    ReplyLocked lock;
    g_link.deviceName.clear();
  }
  EndServerProcess();
  g_link.cancelled = false;
}

void DeleteSnapshotServer() {
  if (LinkIdle())
    return;
  g_link.serverFile.Release();
  DeleteSnapshotServerFile(g_host->CommonDataFolder());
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
