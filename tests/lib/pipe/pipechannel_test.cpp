// The pipe channel between this test program and pipe_peer.exe, a second process under the
// same wineserver. The test's channel is mostly the server; the peer is the client the
// programs will use, driven by one-line commands.
#include "lib/pipe/pipechannel.h"

#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipepeer.h"

namespace {

// Every wait in this file is bounded by this value, so a hung channel fails its test instead of
// blocking the run.
const int kWaitMs = 30000;  // generous: the machine is shared by several builds

std::wstring UniquePipeName() {
  // The process id plus a counter that grows with each call keeps names apart between tests and
  // between test programs running at the same time.
  static int counter = 0;
  wchar_t name[96];
  _snwprintf(name, 95, L"\\\\.\\pipe\\ZerkPipeTest-%lu-%d", GetCurrentProcessId(), ++counter);
  // _snwprintf leaves no NUL when the text fills all 95 characters, so the last slot is set by
  // hand.
  name[95] = 0;
  return name;
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// PeerPattern is shared with pipe_peer, so a size alone names the exact bytes the peer sent.
std::string Pattern(uint32_t size) {
  return Bytes(PeerPattern(size));
}

// Everything one channel's callbacks saw, in order.
struct Recorder {
  // lock guards events, deliveries and disconnectedPipes. changed is signalled after every
  // addition, so WaitUntil can re-check its predicate.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;  // start, connected, data, disconnected, end
  // Each OnData call's bytes as offered, including bytes the policy did not take.
  std::vector<std::string> deliveries;
  std::vector<HANDLE> disconnectedPipes;
  // How much of delivery `index` OnData consumes; all of it when unset.
  std::function<uint32_t(HANDLE pipe, const std::string& bytes, size_t index)> policy;
  std::function<void()> onConnected;  // runs inside OnConnected
  HANDLE startGate = nullptr;         // OnStart waits for it when set
  bool startResult = true;

  // Notifies after the lock is released, so woken waiters do not block on it at once.
  void Add(const char* event) {
    {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back(event);
    }
    changed.notify_all();
  }

  template <class Predicate>
  bool WaitUntil(Predicate done, int ms = kWaitMs) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::milliseconds(ms), done);
  }

  // Caller must hold lock. It is used inside WaitUntil predicates, where the lock is already
  // taken.
  int CountLocked(const std::string& event) const {
    int count = 0;
    for (const std::string& seen : events)
      count += seen == event;
    return count;
  }

  int Count(const std::string& event) {
    std::lock_guard<std::mutex> hold(lock);
    return CountLocked(event);
  }

  bool WaitForCount(const std::string& event, int count) {
    return WaitUntil([&] { return CountLocked(event) >= count; });
  }

  bool WaitForDeliveries(size_t count) {
    return WaitUntil([&] { return deliveries.size() >= count; });
  }

  std::vector<std::string> Deliveries() {
    std::lock_guard<std::mutex> hold(lock);
    return deliveries;
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }
};

// Callbacks receive only a pipe handle. The template argument picks which of these globals names
// the recorder, so a server and a client channel can both record in one test.
Recorder* g_server;
Recorder* g_client;

template <Recorder** slot>
bool RecordStart(HANDLE) {
  Recorder* recorder = *slot;
  recorder->Add("start");
  if (recorder->startGate)
    WaitForSingleObject(recorder->startGate, kWaitMs);
  return recorder->startResult;
}

template <Recorder** slot>
void RecordEnd(HANDLE) {
  (*slot)->Add("end");
}

template <Recorder** slot>
void RecordConnected(HANDLE) {
  // Recorded as it returns, so that anything the channel did meanwhile shows before it.
  if ((*slot)->onConnected)
    (*slot)->onConnected();
  (*slot)->Add("connected");
}

template <Recorder** slot>
void RecordDisconnected(HANDLE pipe) {
  Recorder* recorder = *slot;
  {
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->disconnectedPipes.push_back(pipe);
  }
  recorder->Add("disconnected");
}

template <Recorder** slot>
uint32_t RecordData(HANDLE pipe, uint8_t* data, uint32_t count) {
  Recorder* recorder = *slot;
  std::string bytes(reinterpret_cast<const char*>(data), count);
  size_t index;
  {
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->deliveries.push_back(bytes);
    recorder->events.push_back("data");
    index = recorder->deliveries.size() - 1;
  }
  recorder->changed.notify_all();
  return recorder->policy ? recorder->policy(pipe, bytes, index) : count;
}

template <Recorder** slot>
void SetRecordingCallbacks(PipeChannel* channel) {
  channel->OnStart = RecordStart<slot>;
  channel->OnEnd = RecordEnd<slot>;
  channel->OnConnected = RecordConnected<slot>;
  channel->OnDisconnected = RecordDisconnected<slot>;
  channel->OnData = RecordData<slot>;
}

// Waits in the worker until the pipe holds at least `bytes` more, as a slow OnData would.
bool WaitForPipeBytes(HANDLE pipe, DWORD bytes) {
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    DWORD total = 0;
    DWORD left = 0;
    if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &total, &left) && (total >= bytes || left >= bytes))
      return true;
    Sleep(10);
  }
  return false;
}

// Polls every 10 ms and checks once more after the last sleep, so a condition that turns true at
// the deadline still counts.
bool WaitFor(const std::function<bool()>& done) {
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (done())
      return true;
    Sleep(10);
  }
  return done();
}

// pipe_peer.exe is expected beside this test program. When the path has no separator, npos + 1 is
// 0 and the bare file name is used.
std::wstring PeerPath() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring self(path, length);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"pipe_peer.exe";
}

// pipe_peer.exe started in one role; killed if the test leaves it running.
class Peer {
 public:
  // Zeroed so that a Peer whose Start failed has no process for the destructor to touch.
  Peer() { std::memset(&process_, 0, sizeof(process_)); }
  // A peer still running is killed with exit code 199. Its handles are closed either way.
  ~Peer() {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process_.hProcess, 199);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Start(const std::wstring& role, const std::wstring& name, const std::wstring& more = L"") {
    std::wstring exe = PeerPath();
    // The exe path is quoted. MAX, when given, follows the name, as pipe_peer's server role
    // expects.
    std::wstring line = L"\"" + exe + L"\" " + role + L" " + name + (more.empty() ? L"" : L" " + more);
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    // The peer inherits the test's standard handles, so its stderr messages appear in the test
    // output.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    if (!CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process_)) {
      ADD_FAILURE() << "CreateProcessW pipe_peer failed: " << GetLastError();
      return false;
    }
    return true;
  }

  // The exit code, or -1 when it did not end in time (it is then killed).
  long Wait(DWORD ms = 60000) {
    // Any result other than the process ending, including a failed wait, kills the peer and gives
    // -1.
    if (WaitForSingleObject(process_.hProcess, ms) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 199);
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

  DWORD Id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_;
};

class PipeChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points g_server at this fixture's recorder before any callback can fire.
    g_server = &server_;
    PipeChannelInit(&channel_);
    channel_.bufferStep = 65536;
    SetRecordingCallbacks<&g_server>(&channel_);
    name_ = UniquePipeName();
  }

  void TearDown() override {
    // Runs even after a test closed the channel itself. Close on a channel that is not open gives
    // 0, as test CloseCallsOnDisconnectedEvenWhenNeverOpened shows.
    PipeChannelClose(&channel_);
    if (server_.startGate)
      CloseHandle(server_.startGate);
    g_server = nullptr;
  }

  void OpenServer(uint32_t maxInstances = 1) {
    ASSERT_EQ(0, PipeChannelOpen(&channel_, maxInstances, name_.c_str()));
  }

  void Command(const std::string& command) {
    // pipe_peer reads commands up to '\n', so each command needs its newline.
    std::string line = command + "\n";
    ASSERT_EQ(0, PipeChannelWrite(&channel_, line.data(), static_cast<uint32_t>(line.size())));
  }

  // A peer client that has connected, with the server's reader idle.
  void ConnectPeerClient(Peer* peer, int connections = 1) {
    ASSERT_TRUE(peer->Start(L"client", name_));
    ASSERT_TRUE(server_.WaitForCount("connected", connections));
    // Waits until the server's reader is idle in ReadPending, so the next command is not racing
    // the connect.
    ASSERT_TRUE(WaitFor([&] { return channel_.state.load() == PipeChannelState::ReadPending; }));
  }

  // Asks the peer for its process id and the server's as the peer's channel reports it.
  void CheckPeerIds(const Peer& peer) {
    // The reply to this "pid" will be the delivery at this index.
    size_t before = server_.Deliveries().size();
    Command("pid");
    ASSERT_TRUE(server_.WaitForDeliveries(before + 1));
    unsigned long self = 0;
    unsigned long server = 0;
    int error = -1;
    std::string reply = server_.Deliveries()[before];
    ASSERT_EQ(3, std::sscanf(reply.c_str(), "pid %lu %lu %d", &self, &server, &error)) << reply;
    EXPECT_EQ(0, error);
    EXPECT_EQ(peer.Id(), self);
    EXPECT_EQ(GetCurrentProcessId(), server);
    DWORD client = 0;
    EXPECT_EQ(0, PipeChannelGetClientProcessId(&channel_, &client));
    EXPECT_EQ(peer.Id(), client);
  }

  PipeChannel channel_;
  Recorder server_;
  std::wstring name_;
};

TEST_F(PipeChannelTest, ClientWithoutServerGetsFileNotFoundAndStaysClosed) {
  // An unrelated last error is set first, so the result cannot be a leftover from an earlier call.
  SetLastError(0xdeadbeef);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, PipeChannelConnect(&channel_, name_.c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, channel_.pipe);
  EXPECT_EQ(nullptr, channel_.worker);
  EXPECT_EQ(nullptr, channel_.readBuffer);
  EXPECT_EQ(1, channel_.stop.load());
  EXPECT_EQ(1, channel_.ended.load());
  EXPECT_EQ(0, server_.Count("connected"));
}

TEST_F(PipeChannelTest, WriteOnChannelThatCannotWrite) {
  const char message[] = "x";
  EXPECT_EQ(ERROR_INVALID_HANDLE, PipeChannelWrite(&channel_, message, 1)) << "closed";

  OpenServer();
  // A listening server with no client refuses the write with an error of its own, and never with
  // ERROR_IO_PENDING.
  int listening = PipeChannelWrite(&channel_, message, 1);
  EXPECT_NE(0, listening) << "no client yet";
  EXPECT_NE(ERROR_IO_PENDING, listening);
  EXPECT_EQ(0, PipeChannelClose(&channel_));

  // A channel that is not duplex gets no write buffer, and writing on it gives 1.
  channel_.duplex = 0;
  OpenServer();
  EXPECT_EQ(nullptr, channel_.writeBuffer);
  EXPECT_EQ(1, PipeChannelWrite(&channel_, message, 1)) << "read only";
}

TEST_F(PipeChannelTest, OpeningAnOpenChannelGivesZeroAndChangesNothing) {
  OpenServer();
  HANDLE pipe = channel_.pipe;
  HANDLE worker = channel_.worker;
  uint8_t* buffer = channel_.readBuffer;
  // Open and Connect on an open channel both give 0, and the pipe, worker and buffer stay the
  // same.
  EXPECT_EQ(0, PipeChannelOpen(&channel_, 1, UniquePipeName().c_str()));
  EXPECT_EQ(0, PipeChannelConnect(&channel_, name_.c_str()));
  EXPECT_EQ(pipe, channel_.pipe);
  EXPECT_EQ(worker, channel_.worker);
  EXPECT_EQ(buffer, channel_.readBuffer);
  EXPECT_EQ(0, PipeChannelClose(&channel_));
  EXPECT_EQ(INVALID_HANDLE_VALUE, channel_.pipe);
  // A closed channel opens again.
  OpenServer();
}

TEST_F(PipeChannelTest, CloseCallsOnDisconnectedEvenWhenNeverOpened) {
  EXPECT_EQ(0, PipeChannelClose(&channel_));
  ASSERT_EQ(1u, server_.disconnectedPipes.size());
  EXPECT_EQ(INVALID_HANDLE_VALUE, server_.disconnectedPipes[0]);
}

TEST_F(PipeChannelTest, PeerProcessIdWithoutTheSystemFunctionGives127) {
  OpenServer();
  // Run before the entry table is saved, so the restore below puts back the table as detected.
  // ERROR_PROC_NOT_FOUND is the 127 in the test's name.
  DetectOsVersion();
  OsEntryTable saved = OsEntries();
  OsEntries().GetNamedPipeClientProcessId = nullptr;
  OsEntries().GetNamedPipeServerProcessId = nullptr;
  DWORD id = 0;
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, PipeChannelGetClientProcessId(&channel_, &id));
  EXPECT_EQ(ERROR_PROC_NOT_FOUND, PipeChannelGetServerProcessId(&channel_, &id));
  OsEntries() = saved;
}

TEST_F(PipeChannelTest, StartRefusedEndsWorkerWithOneWithoutOnEnd) {
  server_.startResult = false;
  OpenServer();
  // When OnStart refuses, the worker ends with ended set to 1, Close reports 1, and OnEnd never
  // runs.
  ASSERT_TRUE(WaitFor([&] { return channel_.ended.load() == 1; }));
  EXPECT_EQ(1, PipeChannelClose(&channel_));
  EXPECT_EQ((std::vector<std::string>{"start", "disconnected"}), server_.Events());
}

TEST_F(PipeChannelTest, ZeroBufferStepIsRefused) {
  channel_.bufferStep = 0;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, PipeChannelOpen(&channel_, 1, name_.c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, channel_.pipe);
}

TEST_F(PipeChannelTest, ServerPipeAdmitsOnlyUserAdministratorsAndSystem) {
  OpenServer();
  DWORD flags = 0;
  // The server pipe handle must not be inheritable.
  ASSERT_TRUE(GetHandleInformation(channel_.pipe, &flags));
  EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetSecurityInfo(channel_.pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor));
  ASSERT_NE(nullptr, dacl) << "a null DACL lets everyone in";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  uint8_t userBuffer[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof(userBuffer), &size));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  uint8_t admins[SECURITY_MAX_SID_SIZE];
  uint8_t system[SECURITY_MAX_SID_SIZE];
  DWORD adminsSize = sizeof(admins);
  DWORD systemSize = sizeof(system);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
  PSID expected[3] = {user, admins, system};

  // Exactly three allow entries, in the order user, Administrators, LocalSystem. The loop compares
  // them by position.
  ASSERT_EQ(3u, dacl->AceCount);
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
    EXPECT_TRUE(EqualSid(expected[i], &allowed->SidStart)) << "entry " << i;
  }
  LocalFree(descriptor);
}

TEST_F(PipeChannelTest, SecondServerOnTheSameNameFails) {
  // Two instances allowed, so only the first-instance rule can refuse the second server.
  OpenServer(2);

  PipeChannel second;
  PipeChannelInit(&second);
  second.bufferStep = 4096;
  // The second server is refused with ERROR_ACCESS_DENIED, whether it opens in this process or,
  // below, in a peer process.
  EXPECT_EQ(ERROR_ACCESS_DENIED, PipeChannelOpen(&second, 2, name_.c_str()));
  EXPECT_EQ(INVALID_HANDLE_VALUE, second.pipe);

  Peer squatter;
  ASSERT_TRUE(squatter.Start(L"server", name_, L"2"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, squatter.Wait());

  // Once ours is gone the name is free again.
  EXPECT_EQ(0, PipeChannelClose(&channel_));
  Peer successor;
  ASSERT_TRUE(successor.Start(L"server", name_, L"2"));
  EXPECT_EQ(0, successor.Wait());
}

TEST_F(PipeChannelTest, ServerTakesANewClientAfterOneLeavesAndSeesRealProcessIds) {
  OpenServer();
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    Peer peer;
    ConnectPeerClient(&peer, round);
    CheckPeerIds(peer);
    Command("quit");
    EXPECT_EQ(kPeerOk, peer.Wait());
    ASSERT_TRUE(server_.WaitForCount("disconnected", round));
  }
  // After each client leaves, the worker keeps running and waits for the next one. Only Close adds
  // "end" and the final "disconnected".
  EXPECT_EQ(0, channel_.ended.load());
  EXPECT_EQ(0, PipeChannelClose(&channel_));
  EXPECT_EQ((std::vector<std::string>{"start", "connected", "data", "disconnected", "connected",
                                      "data", "disconnected", "end", "disconnected"}),
            server_.Events());
}

TEST_F(PipeChannelTest, CloseWithClientConnectedIsQuickAndClientSeesOneDisconnect) {
  OpenServer();
  Peer peer;
  ConnectPeerClient(&peer);

  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  EXPECT_EQ(0, PipeChannelClose(&channel_));
  QueryPerformanceCounter(&after);
  // The counter difference, converted to milliseconds with the counter frequency.
  double ms = 1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
  RecordProperty("close_ms", std::to_string(ms));
  // About 20 ms when the machine is quiet; the bound only has to tell "waits for the
  // client" from "does not", with room for a loaded machine.
  EXPECT_LT(ms, 1000.0);

  // The peer exits 0 only when its worker ended by itself after exactly one OnDisconnected,
  // its Close gave 0 and called OnDisconnected a second time.
  EXPECT_EQ(kPeerOk, peer.Wait());
  // With a client still connected, Close gives "end" then a single "disconnected", and no
  // disconnect for the client itself.
  EXPECT_EQ((std::vector<std::string>{"start", "connected", "end", "disconnected"}), server_.Events());
}

// The big message either comes while a read is already pending, or is fully in the pipe when the
// next ReadFile starts.
enum class BigMessagePath { WhileReadPending, AlreadyWaiting };

void PrintTo(BigMessagePath path, std::ostream* out) {
  *out << (path == BigMessagePath::AlreadyWaiting ? "AlreadyWaiting" : "WhileReadPending");
}

class PipeChannelBigMessageTest : public PipeChannelTest,
                                  public ::testing::WithParamInterface<BigMessagePath> {};

TEST_P(PipeChannelBigMessageTest, ArrivesWholeAndBufferGrowsOnlyToTheNextStep) {
  OpenServer();
  std::atomic<bool> held{false};
  if (GetParam() == BigMessagePath::AlreadyWaiting) {
    // OnData sits on the first small message until the big one is in the pipe, so the next
    // ReadFile meets it at once.
    server_.policy = [&](HANDLE pipe, const std::string& bytes, size_t index) {
      if (index == 0)
        held = WaitForPipeBytes(pipe, 100000);
      return static_cast<uint32_t>(bytes.size());
    };
  }
  Peer peer;
  ConnectPeerClient(&peer);
  std::vector<std::string> expected;
  if (GetParam() == BigMessagePath::AlreadyWaiting) {
    Command("sendtwo 10 100000");
    expected = {Pattern(10), Pattern(100000)};
  } else {
    Command("send 100000");
    expected = {Pattern(100000)};
  }
  ASSERT_TRUE(server_.WaitForDeliveries(expected.size()));
  EXPECT_EQ(expected, server_.Deliveries());
  EXPECT_EQ(GetParam() == BigMessagePath::AlreadyWaiting, held.load());
  // With bufferStep 65536, the 100000-byte message grows the buffer to the next multiple of the
  // step: 2 * 65536 = 131072.
  EXPECT_EQ(131072u, channel_.readBufferSize);

  // Messages that fit the grown buffer leave it as it is.
  for (uint32_t size : {100000u, 131072u}) {
    expected.push_back(Pattern(size));
    Command("send " + std::to_string(size));
    ASSERT_TRUE(server_.WaitForDeliveries(expected.size()));
  }
  EXPECT_EQ(expected, server_.Deliveries());
  EXPECT_EQ(131072u, channel_.readBufferSize);

  EXPECT_EQ(0, channel_.ended.load());
  Command("quit");
  EXPECT_EQ(kPeerOk, peer.Wait());
  EXPECT_EQ(0, PipeChannelClose(&channel_));
}

INSTANTIATE_TEST_SUITE_P(Paths, PipeChannelBigMessageTest,
                         ::testing::Values(BigMessagePath::WhileReadPending, BigMessagePath::AlreadyWaiting),
                         [](const ::testing::TestParamInfo<BigMessagePath>& info) {
                           return info.param == BigMessagePath::AlreadyWaiting ? "AlreadyWaiting"
                                                                               : "WhileReadPending";
                         });

// One way OnData can leave part of the first delivery unconsumed, and the deliveries that should
// follow.
struct UnconsumedCase {
  const char* name;
  const char* command;
  uint32_t consumedFirst;  // of the first delivery
  bool waitForSecond;      // OnData waits until the second message is in the pipe
  std::vector<std::string> expected;
};

void PrintTo(const UnconsumedCase& c, std::ostream* out) {
  *out << c.name;
}

class PipeChannelUnconsumedTest : public PipeChannelTest,
                                  public ::testing::WithParamInterface<UnconsumedCase> {};

TEST_P(PipeChannelUnconsumedTest, OfferedOnceMoreThenDropped) {
  const UnconsumedCase& c = GetParam();
  OpenServer();
  // The first delivery takes consumedFirst bytes. The second takes nothing, so what is left is
  // dropped. Later deliveries take everything.
  server_.policy = [&](HANDLE pipe, const std::string& bytes, size_t index) -> uint32_t {
    if (index == 0 && c.waitForSecond)
      WaitForPipeBytes(pipe, 5);
    if (index == 0)
      return c.consumedFirst;
    if (index == 1)
      return 0;  // the second offer is the last: not taking it drops it
    return static_cast<uint32_t>(bytes.size());
  };
  Peer peer;
  ConnectPeerClient(&peer);
  Command(c.command);
  ASSERT_TRUE(server_.WaitForDeliveries(c.expected.size()));
  // A message after them arrives alone: nothing of the dropped bytes comes back.
  Command("send 7");
  // Waits for the trailing 7-byte message itself, not just any delivery. Its bytes must arrive
  // without any dropped remainder before them.
  ASSERT_TRUE(server_.WaitUntil([&] { return !server_.deliveries.empty() && server_.deliveries.back() == Pattern(7); }));
  std::vector<std::string> expected = c.expected;
  expected.push_back(Pattern(7));
  EXPECT_EQ(expected, server_.Deliveries());
  Command("quit");
  EXPECT_EQ(kPeerOk, peer.Wait());
  EXPECT_EQ(0, PipeChannelClose(&channel_));
}

// NothingTaken gets the same 10 bytes offered twice. PartTaken gets the 6 bytes after the first 4.
// NothingTakenMoreArrived gets the 10 bytes again with the 5-byte message appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipeChannelUnconsumedTest,
    ::testing::Values(
        UnconsumedCase{"NothingTaken", "send 10", 0, false, {Pattern(10), Pattern(10)}},
        UnconsumedCase{"PartTaken", "send 10", 4, false, {Pattern(10), Pattern(10).substr(4)}},
        UnconsumedCase{"NothingTakenMoreArrived", "sendtwo 10 5", 0, true,
                       {Pattern(10), Pattern(10) + Pattern(5)}}),
    [](const ::testing::TestParamInfo<UnconsumedCase>& info) { return info.param.name; });

TEST_F(PipeChannelTest, WritePendingWhenChannelClosesIsCancelledWith995) {
  OpenServer();
  Peer reader;  // connects and never reads
  ASSERT_TRUE(reader.Start(L"raw", name_));
  ASSERT_TRUE(server_.WaitForCount("connected", 1));

  // The raw peer never reads, so this write is far larger than the pipe can take and stays
  // pending.
  std::vector<uint8_t> big = PeerPattern(300000);
  std::atomic<int> result{-1};
  std::thread writer([&] { result = PipeChannelWrite(&channel_, big.data(), static_cast<uint32_t>(big.size())); });
  ASSERT_TRUE(WaitFor([&] { return channel_.writing.load() == 1; }));
  // Gives the write time to finish if it could. It must still be waiting here.
  Sleep(200);
  EXPECT_EQ(-1, result.load()) << "the write should still wait for the reader";

  EXPECT_EQ(0, PipeChannelClose(&channel_));
  writer.join();
  // Close cancels the pending write, which then reports ERROR_OPERATION_ABORTED (995). The raw
  // peer leaves with kPeerOk once the pipe breaks.
  EXPECT_EQ(ERROR_OPERATION_ABORTED, result.load());
  EXPECT_EQ(kPeerOk, reader.Wait());
}

TEST_F(PipeChannelTest, ClientThatLeftBeforeTheServerListenedDoesNotEndTheServer) {
  // A manual-reset event holds the worker in OnStart, so the touch peer connects and closes before
  // the server starts listening.
  server_.startGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OpenServer();
  ASSERT_TRUE(server_.WaitForCount("start", 1));
  Peer early;
  ASSERT_TRUE(early.Start(L"touch", name_));
  EXPECT_EQ(kPeerOk, early.Wait());
  SetEvent(server_.startGate);

  // After release, the server must get back to waiting for a connection, not end.
  ASSERT_TRUE(WaitFor([&] {
    PipeChannelState state = channel_.state.load();
    return state == PipeChannelState::ConnectPending || channel_.ended.load();
  }));
  EXPECT_EQ(0, channel_.ended.load());
  Peer peer;
  // The touch peer may or may not have produced a "connected", so the count to wait for builds on
  // what has been seen.
  ConnectPeerClient(&peer, server_.Count("connected") + 1);
  CheckPeerIds(peer);
  Command("quit");
  EXPECT_EQ(kPeerOk, peer.Wait());
  EXPECT_EQ(0, PipeChannelClose(&channel_));
}

// The client's OnConnected runs on the opening thread before the worker reads: even with a
// message already waiting, it comes before OnStart and the first OnData.
TEST_F(PipeChannelTest, ClientOnConnectedComesBeforeStartAndFirstData) {
  OpenServer();
  Recorder clientRecorder;
  g_client = &clientRecorder;
  std::atomic<bool> written{false};
  std::thread greeter([&] {
    if (server_.WaitForCount("connected", 1))
      written = PipeChannelWrite(&channel_, "hello", 5) == 0;
  });
  // The client's OnConnected waits until the server has sent "hello". The message is then already
  // in the pipe when the client's worker starts.
  clientRecorder.onConnected = [&] { WaitFor([&] { return written.load(); }); };

  PipeChannel client;
  PipeChannelInit(&client);
  client.bufferStep = 4096;
  SetRecordingCallbacks<&g_client>(&client);
  ASSERT_EQ(0, PipeChannelConnect(&client, name_.c_str()));
  greeter.join();
  EXPECT_TRUE(written.load());
  ASSERT_TRUE(clientRecorder.WaitForDeliveries(1));
  EXPECT_EQ(0, PipeChannelClose(&client));
  // On the client, OnConnected comes first, then OnStart and the first OnData. Close then adds
  // "end" and "disconnected".
  EXPECT_EQ((std::vector<std::string>{"connected", "start", "data", "end", "disconnected"}),
            clientRecorder.Events());
  EXPECT_EQ(std::vector<std::string>{"hello"}, clientRecorder.Deliveries());
  g_client = nullptr;
}

}  // namespace
