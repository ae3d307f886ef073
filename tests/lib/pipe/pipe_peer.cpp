// The other end of the pipe channel tests, run as its own process:
//   pipe_peer client NAME        connect as a channel client and obey the test's commands
//   pipe_peer server NAME MAX    try to open a channel server; the exit code is the result
//   pipe_peer raw NAME           open the pipe, never read, leave when the pipe breaks
//   pipe_peer touch NAME         open the pipe and close it again at once
// Commands (one per line): "send N", "sendtwo N M", "pid", "quit".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/pipe/pipechannel.h"
#include "pipepeer.h"

namespace {

const DWORD kPeerTimeoutMs = 60000;  // a forgotten peer must not outlive the test run

PipeChannel g_channel;
CRITICAL_SECTION g_lock;
std::string g_input;
HANDLE g_commandEvent;
HANDLE g_disconnectEvent;
volatile LONG g_disconnects;
volatile LONG g_disconnectsOffWorker;
DWORD g_mainThread;

uint32_t OnPeerData(HANDLE, uint8_t* data, uint32_t count) {
  EnterCriticalSection(&g_lock);
  g_input.append(reinterpret_cast<const char*>(data), count);
  LeaveCriticalSection(&g_lock);
  SetEvent(g_commandEvent);
  return count;
}

void OnPeerDisconnected(HANDLE) {
  InterlockedIncrement(&g_disconnects);
  if (GetCurrentThreadId() == g_mainThread)
    return;
  InterlockedIncrement(&g_disconnectsOffWorker);
  SetEvent(g_disconnectEvent);
}

bool TakeLine(std::string* line) {
  EnterCriticalSection(&g_lock);
  size_t end = g_input.find('\n');
  bool found = end != std::string::npos;
  if (found) {
    *line = g_input.substr(0, end);
    g_input.erase(0, end + 1);
  }
  LeaveCriticalSection(&g_lock);
  return found;
}

int Send(uint32_t size) {
  std::vector<uint8_t> body = PeerPattern(size);
  int error = PipeChannelWrite(&g_channel, body.data(), size);
  if (error)
    std::fprintf(stderr, "pipe_peer: write of %u bytes failed: %d\n", size, error);
  return error;
}

void SendText(const std::string& text) {
  PipeChannelWrite(&g_channel, text.data(), static_cast<uint32_t>(text.size()));
}

// Runs one command; true when the peer should leave.
bool RunCommand(const std::string& line) {
  unsigned first = 0;
  unsigned second = 0;
  if (std::sscanf(line.c_str(), "sendtwo %u %u", &first, &second) == 2) {
    if (Send(first) == 0)
      Send(second);
  } else if (std::sscanf(line.c_str(), "send %u", &first) == 1) {
    Send(first);
  } else if (line == "pid") {
    DWORD server = 0;
    int error = PipeChannelGetServerProcessId(&g_channel, &server);
    char reply[96];
    std::snprintf(reply, sizeof(reply), "pid %lu %lu %d", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(server), error);
    SendText(reply);
  } else if (line == "quit") {
    return true;
  } else {
    std::fprintf(stderr, "pipe_peer: unknown command '%s'\n", line.c_str());
  }
  return false;
}

// After the server went away: the worker must have ended by itself with exactly one
// OnDisconnected, and Close must then give 0 and call OnDisconnected once more.
int CheckServerGone() {
  for (int i = 0; i < 1000 && !g_channel.ended.load(); i++)
    Sleep(10);
  if (!g_channel.ended.load())
    return kPeerWorkerStillRunning;
  if (g_disconnects != 1 || g_disconnectsOffWorker != 1) {
    std::fprintf(stderr, "pipe_peer: %ld disconnects seen\n", g_disconnects);
    return kPeerWrongDisconnectCount;
  }
  int result = PipeChannelClose(&g_channel);
  if (result != 0) {
    std::fprintf(stderr, "pipe_peer: close gave %d\n", result);
    return kPeerCloseNotZero;
  }
  return g_disconnects == 2 ? kPeerOk : kPeerSecondDisconnectMissing;
}

int RunClient(const wchar_t* name) {
  InitializeCriticalSection(&g_lock);
  g_commandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_disconnectEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  g_mainThread = GetCurrentThreadId();
  PipeChannelInit(&g_channel);
  g_channel.bufferStep = 65536;
  g_channel.OnData = OnPeerData;
  g_channel.OnDisconnected = OnPeerDisconnected;
  int error = PipeChannelConnect(&g_channel, name);
  if (error) {
    std::fprintf(stderr, "pipe_peer: connect failed: %d\n", error);
    return kPeerConnectFailed;
  }
  HANDLE events[2] = {g_commandEvent, g_disconnectEvent};
  for (;;) {
    std::string line;
    while (TakeLine(&line)) {
      if (RunCommand(line)) {
        PipeChannelClose(&g_channel);
        return kPeerOk;
      }
    }
    DWORD woke = WaitForMultipleObjects(2, events, FALSE, kPeerTimeoutMs);
    if (woke == WAIT_OBJECT_0 + 1)
      return CheckServerGone();
    if (woke != WAIT_OBJECT_0) {
      PipeChannelClose(&g_channel);
      return kPeerTimedOut;
    }
  }
}

int RunServer(const wchar_t* name, uint32_t maxInstances) {
  PipeChannelInit(&g_channel);
  g_channel.bufferStep = 65536;
  int error = PipeChannelOpen(&g_channel, maxInstances, name);
  if (error == 0)
    PipeChannelClose(&g_channel);
  return error;
}

HANDLE OpenRaw(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

int RunRaw(const wchar_t* name) {
  HANDLE pipe = OpenRaw(name);
  if (pipe == INVALID_HANDLE_VALUE)
    return kPeerConnectFailed;
  for (DWORD waited = 0; waited < kPeerTimeoutMs; waited += 20) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      CloseHandle(pipe);
      return kPeerOk;
    }
    Sleep(20);
  }
  CloseHandle(pipe);
  return kPeerTimedOut;
}

int RunTouch(const wchar_t* name) {
  HANDLE pipe = OpenRaw(name);
  if (pipe == INVALID_HANDLE_VALUE)
    return kPeerConnectFailed;
  CloseHandle(pipe);
  return kPeerOk;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"client") == 0)
    return RunClient(argv[2]);
  if (argc >= 4 && std::wcscmp(argv[1], L"server") == 0)
    return RunServer(argv[2], static_cast<uint32_t>(std::wcstoul(argv[3], nullptr, 10)));
  if (argc >= 3 && std::wcscmp(argv[1], L"raw") == 0)
    return RunRaw(argv[2]);
  if (argc >= 3 && std::wcscmp(argv[1], L"touch") == 0)
    return RunTouch(argv[2]);
  std::fprintf(stderr, "usage: pipe_peer client|server|raw|touch NAME [MAX]\n");
  return kPeerUsage;
}
