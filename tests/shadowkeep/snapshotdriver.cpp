// Drives the snapshot link as the clone kernel will: writes and starts Shadowkeep, asks it for
// snapshots of emulated volumes, and clones a disk of the device emulator with the engine, its
// partitions read from the snapshot devices. Prints what happened, one fact per line; the clone
// log (Log.TXT, shared with Shadowkeep) is written where --log says.
//
//   snapshotdriver --data DIR --log FILE [--volume NAME]... [--clone SOURCE TARGET]
//                  [--poke IMAGE OFFSET TEXT] [--cancel-after MS] [--foreign] [--twice]
//                  [--winpe-key] [--keep] [--cancel-when TRACE TEXT] [--malformed]
//
// --malformed plays Mirrorvale2's side itself: it serves the pipe, starts the written Shadowkeep
// and sends it damaged requests between good ones. --foreign-server serves the pipe too, but
// Shadowkeep is started by another program (cmd), so the server is not its parent.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/partitionread.h"
#include "clone/core/windiskobject.h"
#include "clone/disk/diskclone.h"
#include "cloneplan.h"
#include "lib/base/multistring.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/pipe/pipechannel.h"
#include "lib/storage/storageioctl.h"
#include "mirrorvale/app/snapshot/pipemessage.h"
#include "mirrorvale/app/snapshot/snapshotlink.h"

namespace {

// n counts the terminator, so the string is one shorter; a failed or empty conversion gives an
// empty string.
std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Each fact is flushed at once, so a program reading this output sees it while the driver still
// waits on Shadowkeep.
void Say(const char* format, const std::string& value) {
  printf(format, value.c_str());
  printf("\n");
  fflush(stdout);
}

// Log.TXT as the application writes it: UTF-16 with a byte-order mark, a time before each line,
// "** " before errors, each line appended in one write.
class LogFile {
public:
  // Starts the log afresh with only the byte-order mark, then reopens it for appending, so every
  // later write lands at the current end whoever else has written; both opens share read and write
  // so Shadowkeep can open the same file. Returns false when either open fails.
  bool Create(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const wchar_t mark = 0xFEFF;
    // 0xFEFF written as two little-endian bytes marks the file as UTF-16LE.
    WriteFile(f, &mark, 2, &written, nullptr);
    CloseHandle(f);
    handle_ = CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    path_ = path;
    return handle_ != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  void Line(bool error, const std::wstring& text) {
    // Does nothing before Create succeeds or after Close.
    if (handle_ == INVALID_HANDLE_VALUE) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t stamp[32];
    // The stamp is 13 characters, e.g. "09:05:03.007 "; _snwprintf leaves no terminator when it
    // fills the count, hence the explicit one.
    _snwprintf(stamp, 31, L"%02i:%02i:%02i.%03i ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    stamp[31] = 0;
    std::wstring line = stamp + std::wstring(error ? L"** " : L"") + text + L"\r\n";
    DWORD written = 0;
    // The size is in bytes, two per UTF-16 unit.
    WriteFile(handle_, line.data(), static_cast<DWORD>(line.size() * 2), &written, nullptr);
  }
  const std::string& Path() const { return path_; }

private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string path_;
};

// Shared by the engine's log calls through LogContext and by DriverHost, which hands its path to
// the snapshot link.
LogFile g_log;

// The engine's narrow log text is read as ANSI code page text; lengths are handled as in Narrow.
std::wstring Widen(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  return out;
}

// Routes the clone engine's log calls into g_log; warnings go out as plain lines and only errors
// get the error mark. Init allocates the two text buffers that the destructor frees.
class LogContext : public clCustomCloneInterface {
public:
  ~LogContext() override {
    delete[] textBuffer1;
    delete[] textBuffer2;
  }
  bool Init() override {
    textBuffer1 = new char[kCloneTextBufferBytes];
    textBuffer2 = new char[kCloneTextBufferBytes];
    return true;
  }
  void LogInfo(const char* text) override { g_log.Line(false, Widen(text)); }
  void LogInfoW(const wchar_t* text) override { g_log.Line(false, text); }
  void LogWarning(const char* text) override { g_log.Line(false, Widen(text)); }
  void LogError(const char* text) override { g_log.Line(true, Widen(text)); }
  void LogErrorW(const wchar_t* text) override { g_log.Line(true, text); }
};

// Answers the snapshot link's questions about where it runs: the log path is g_log's and the data
// folder comes from --data.
class DriverHost : public SnapshotLinkHost {
public:
  std::string dataFolder;
  bool WinPEMode() override { return IsWinPE(); }
  std::string LogFilePath() override { return g_log.Path(); }
  std::string CommonDataFolder() override { return dataFolder; }
};

// A partition read from its snapshot device; the rest of what the engine asks goes to the live one.
class SnapshotDrive : public clCustomDriveObject {
public:
  // Takes ownership of the live drive and the open snapshot device, whose handle the destructor
  // closes; layout fields are copied from the live drive so the engine sees the same partition,
  // and writing is refused.
  SnapshotDrive(std::unique_ptr<clCustomDriveObject> live, HANDLE device) : live_(std::move(live)), device_(device) {
    readable = true;
    writable = false;
    geometry = live_->geometry;
    startSector = live_->startSector;
    fileSystemKind = live_->fileSystemKind;
    driveLetter = live_->driveLetter;
    highestCluster = live_->highestCluster;
    biosDriveNumber = live_->biosDriveNumber;
  }
  ~SnapshotDrive() override { OsCloseHandle(device_); }
  // Reads at an absolute byte offset split into OVERLAPPED's halves, so 0x100000200 gives
  // OffsetHigh 1 and Offset 0x200. A request above 0x100000 bytes is cut to that, and the returned
  // count tells the caller how much arrived; error is 0 on success, else the Windows error code.
  uint32_t ReadBytes(void* buffer, uint64_t offset, uint32_t length, uint32_t* error) override {
    if (length > 0x100000) length = 0x100000;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    *error = OsReadFile(device_, buffer, length, &done, &at) ? 0 : GetLastError();
    return done;
  }
  // Everything but reading is answered by the live drive, SetCopyBytes included.
  const wchar_t* GetLabel() override { return live_->GetLabel(); }
  uint64_t GetCopyBytes() override { return live_->GetCopyBytes(); }
  uint64_t GetMinimumBytes() override { return live_->GetMinimumBytes(); }
  void SetCopyBytes(uint64_t bytes) override { live_->SetCopyBytes(bytes); }
  uint32_t GetHeads() override { return live_->GetHeads(); }
  uint32_t GetDiskSignature() override { return live_->GetDiskSignature(); }

private:
  std::unique_ptr<clCustomDriveObject> live_;
  HANDLE device_;
};

struct Options {
  std::string data, log;
  std::vector<std::wstring> volumes;
  // -1 means not given; a source of 0 or more makes main clone instead of running the snapshot
  // step alone.
  int source = -1, target = -1;
  std::string pokeImage, pokeText;
  long long pokeOffset = -1;
  int cancelAfterMs = -1;
  bool foreign = false, twice = false, winpeKey = false, keep = false, malformed = false;
  bool foreignServer = false;
  std::string serverExe;  // --server-exe: another Shadowkeep build to start than the written one
  std::string cancelTrace, cancelText;
};
Options g_options;

// Writes the --poke text into the image at its offset after the snapshot devices are known, and
// prints whether that worked; without --poke it prints nothing.
void Poke() {
  if (g_options.pokeImage.empty()) return;
  HANDLE f = CreateFileA(g_options.pokeImage.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(g_options.pokeOffset);
  at.OffsetHigh = static_cast<DWORD>(g_options.pokeOffset >> 32);
  DWORD written = 0;
  BOOL ok = f != INVALID_HANDLE_VALUE &&
            WriteFile(f, g_options.pokeText.data(), static_cast<DWORD>(g_options.pokeText.size()), &written, &at);
  // When the open failed, ok is already false and there is no handle to close.
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  Say("poke %s", ok ? "done" : "failed");
}

// The kernel's snapshot step: volume names, one request, a device per volume; partition i is
// volume i here.
std::vector<std::wstring> RunSnapshotStep() {
  std::vector<std::wstring> devices;
  // Without --volume no request is sent and nothing is poked.
  if (g_options.volumes.empty()) return devices;
  wchar_t* list = nullptr;
  for (const std::wstring& v : g_options.volumes) {
    // MultiStringAddW returns the grown list, which replaces the old pointer; it is released with
    // free after the requests.
    list = MultiStringAddW(list, v.c_str());
    LogCreateSnapshot(v.c_str());
  }
  Say("openlog %s", SendOpenLogRequest() ? "1" : "0");
  Say("request %s", RequestSnapshots(list) ? "1" : "0");
  // --twice sends the identical list a second time and reports that answer too.
  if (g_options.twice) Say("request-again %s", RequestSnapshots(list) ? "1" : "0");
  free(list);
  for (size_t i = 0; i < g_options.volumes.size(); i++) {
    // Devices are asked for by index in --volume order; an empty answer is logged, printed as "-"
    // and still kept, so index i keeps matching partition i.
    std::wstring device = QuerySnapshotDevice(static_cast<uint32_t>(i));
    if (device.empty()) LogSnapshotQueryFail();
    printf("device %u %s\n", static_cast<unsigned>(i), device.empty() ? "-" : Narrow(device).c_str());
    fflush(stdout);
    devices.push_back(device);
  }
  Poke();
  return devices;
}

class SnapshotCloneProcess : public clCustomDiskCloneProcess {
public:
  // Marks the snapshot phase, takes the snapshots, then swaps in a SnapshotDrive for each
  // partition whose device opened before marking the copying phase. A partition whose device is
  // missing or will not open keeps reading its live drive; the loop stops at the shorter of the
  // two lists.
  void Prepare() override {
    SetClonePhase(ClonePhaseSnapshot);
    std::vector<std::wstring> devices = RunSnapshotStep();
    for (size_t i = 0; i < devices.size() && i < partitions.size(); i++) {
      if (devices[i].empty() || !partitions[i]) continue;
      HANDLE device = OsCreateFileW(devices[i].c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) {
        LogOpenSnapshotFail(devices[i].c_str());
        continue;
      }
      LogOpenSnapshotSuccess(devices[i].c_str());
      // The live drive is moved out first, since reset would otherwise destroy the object the
      // wrapper forwards to.
      std::unique_ptr<clCustomDriveObject> live = std::move(partitions[i]->sourceDrive);
      partitions[i]->sourceDrive.reset(new SnapshotDrive(std::move(live), device));
    }
    SetClonePhase(ClonePhaseCopying);
  }
};

// Opens \\.\PhysicalDriveN and fills a disk object from its geometry and length; returns nullptr
// if the open, either query or a zero sector size fails.
std::unique_ptr<clWinDiskObject> OpenDisk(int number, bool writable) {
  wchar_t path[64];
  _snwprintf(path, 63, L"\\\\.\\PhysicalDrive%d", number);
  path[63] = 0;
  HANDLE h = OsCreateFileW(path, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::unique_ptr<clWinDiskObject> disk(new clWinDiskObject);
  disk->handle = h;
  DISK_GEOMETRY geometry{};
  int64_t length = 0;
  if (GetDriveGeometry(h, &geometry) != 0 || GetDiskLength(h, &length) != 0 || geometry.BytesPerSector == 0)
    return nullptr;
  disk->bytesPerSector = geometry.BytesPerSector;
  // A length of 1073741824 bytes with 512-byte sectors gives 2097152 sectors; any remainder below
  // one sector is dropped.
  disk->sectorCount = uint64_t(length) / geometry.BytesPerSector;
  // A geometry without a head count falls back to 255.
  disk->heads = geometry.TracksPerCylinder ? geometry.TracksPerCylinder : 255;
  disk->readable = true;
  disk->writable = writable;
  return disk;
}

bool RunClone() {
  SnapshotCloneProcess process;
  // Source opens read-only, target read-write; if either fails nothing is cloned and false is
  // returned.
  process.sourceDisk = OpenDisk(g_options.source, false);
  process.targetDisk = OpenDisk(g_options.target, true);
  if (!process.sourceDisk || !process.targetDisk) return false;
  // The partition table and disk signature are filled in on the source before the plan is built.
  ReadPartitionTable(process.sourceDisk.get());
  process.sourceDisk->diskSignature = ReadDiskSignature(process.sourceDisk.get());
  std::string reason;
  if (!BuildClonePlan(&process, {}, {}, &reason) || !CreateCloneRootStep()) return false;
  process.step = GetCloneRootStep();
  bool ok = Clone(&process);
  // The step pointer is cleared before the root step is deleted, so the process never holds a
  // freed step.
  process.step = nullptr;
  DeleteCloneRootStep();
  return ok;
}

// A client of our own process on the pipe: it keeps trying from before the link opens it, so it
// is there before Shadowkeep.
void ForeignClient(std::string* outcome) {
  // Tries to connect up to 3000 times, pausing at least a millisecond between tries. Once in, it
  // writes a header-only cancel record and waits for a reply: a read that succeeds counts as
  // answered, a failed one, such as the far end closing the pipe, as refused.
  for (int i = 0; i < 3000; i++) {
    HANDLE pipe = CreateFileW(kSnapshotPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      Sleep(1);
      continue;
    }
    // A cancel that would reach Shadowkeep if we were heard.
    uint8_t cancel[kPipeHeaderBytes];
    uint32_t n = BuildPipeMessage(cancel, sizeof cancel, 1, PipeCancel, nullptr, 0);
    DWORD done = 0;
    WriteFile(pipe, cancel, n, &done, nullptr);
    uint8_t buffer[64];
    BOOL got = ReadFile(pipe, buffer, sizeof buffer, &done, nullptr);
    *outcome = got ? "answered" : "refused";
    CloseHandle(pipe);
    return;
  }
  *outcome = "never connected";
}

// Each option takes its values only when all are present; an unknown option or a missing value
// rejects the whole line. Repeated flags keep their last value, while each --volume adds one more;
// --data and --log are required.
bool ParseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--data" && more) g_options.data = argv[++i];
    else if (a == "--log" && more) g_options.log = argv[++i];
    else if (a == "--volume" && more) g_options.volumes.push_back(Widen(argv[++i]));
    else if (a == "--clone" && i + 2 < argc) {
      g_options.source = atoi(argv[++i]);
      g_options.target = atoi(argv[++i]);
    } else if (a == "--poke" && i + 3 < argc) {
      g_options.pokeImage = argv[++i];
      g_options.pokeOffset = _atoi64(argv[++i]);
      g_options.pokeText = argv[++i];
    } else if (a == "--cancel-after" && more) g_options.cancelAfterMs = atoi(argv[++i]);
    else if (a == "--foreign") g_options.foreign = true;
    else if (a == "--twice") g_options.twice = true;
    else if (a == "--winpe-key") g_options.winpeKey = true;
    else if (a == "--keep") g_options.keep = true;
    else if (a == "--malformed") g_options.malformed = true;
    else if (a == "--foreign-server") g_options.foreignServer = true;
    else if (a == "--server-exe" && more) g_options.serverExe = argv[++i];
    else if (a == "--cancel-when" && i + 2 < argc) {
      g_options.cancelTrace = argv[++i];
      g_options.cancelText = argv[++i];
    }
    else return false;
  }
  return !g_options.data.empty() && !g_options.log.empty();
}

// The user's cancel, once the trace shows TEXT (a step of Shadowkeep's that is under way).
void CancelWhenTraced() {
  // Polls up to 6000 times at 10 ms, rereading the whole trace file each time; a file that cannot
  // be opened counts as empty. On a match it cancels Shadowkeep's work and aborts the clone
  // together.
  for (int i = 0; i < 6000; i++) {
    HANDLE f = CreateFileA(g_options.cancelTrace.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (f != INVALID_HANDLE_VALUE) {
      char chunk[4096];
      DWORD got = 0;
      while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got) text.append(chunk, got);
      CloseHandle(f);
    }
    if (text.find(g_options.cancelText) != std::string::npos) {
      Say("cancel %s", "sent");
      CancelSnapshotServer();
      AbortClone();
      return;
    }
    Sleep(10);
  }
  Say("cancel %s", "never");
}

// ---- --malformed: the pipe's server side by hand.
PipeChannel g_raw;
// Manual-reset event that OnRawData sets when bytes arrive and SendRaw resets before each send.
HANDLE g_rawEvent;
std::string g_rawReplies;  // under g_rawLock
CRITICAL_SECTION g_rawLock;
// Set by the channel's connect callback and polled by RunMalformed.
volatile LONG g_rawConnected;

// Appends every arriving byte to what came since the last SendRaw, under the lock SendRaw also
// takes, and reports all of them consumed.
uint32_t OnRawData(HANDLE, uint8_t* data, uint32_t count) {
  EnterCriticalSection(&g_rawLock);
  g_rawReplies.append(reinterpret_cast<char*>(data), count);
  LeaveCriticalSection(&g_rawLock);
  SetEvent(g_rawEvent);
  return count;
}
void OnRawConnected(HANDLE) { InterlockedExchange(&g_rawConnected, 1); }

// Sends bytes as one message and waits up to ms for a reply record; its command, or -1.
int SendRaw(const std::vector<uint8_t>& bytes, DWORD ms) {
  EnterCriticalSection(&g_rawLock);
  g_rawReplies.clear();
  LeaveCriticalSection(&g_rawLock);
  ResetEvent(g_rawEvent);
  if (PipeChannelWrite(&g_raw, bytes.data(), static_cast<uint32_t>(bytes.size())) != 0) return -2;
  if (ms == 0) return -1;
  WaitForSingleObject(g_rawEvent, ms);
  EnterCriticalSection(&g_rawLock);
  int command = g_rawReplies.size() >= kPipeHeaderBytes ? static_cast<uint8_t>(g_rawReplies[18]) : -1;
  LeaveCriticalSection(&g_rawLock);
  return command;
}

// A well-formed record: header followed by payload, in a buffer sized exactly for both.
std::vector<uint8_t> RawRecord(uint8_t command, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(kPipeHeaderBytes + payload.size());
  BuildPipeMessage(out.data(), static_cast<uint32_t>(out.size()), 77, command, payload.data(),
                   static_cast<uint32_t>(payload.size()));
  return out;
}

// Serves the snapshot pipe itself, starts Shadowkeep directly or through cmd, and checks that
// damaged records get no reply while a good query after each still does. Outcomes are printed; 1
// is returned only when the pipe or the process cannot be set up.
int RunMalformed() {
  InitializeCriticalSection(&g_rawLock);
  g_rawEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  PipeChannelInit(&g_raw);
  g_raw.bufferStep = kPipeBufferStep;
  g_raw.OnData = OnRawData;
  g_raw.OnConnected = OnRawConnected;
  if (PipeChannelOpen(&g_raw, 1, kSnapshotPipeName) != 0) return 1;
  // --server-exe replaces the extracted Shadowkeep.
  std::string path = g_options.serverExe.empty() ? SnapshotServerPath() : g_options.serverExe;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  char cmd[MAX_PATH];
  GetSystemDirectoryA(cmd, MAX_PATH);
  std::string program = g_options.foreignServer ? std::string(cmd) + "\\cmd.exe" : path;
  // cmd /c drops the outer pair of quotes, so the path still reaches it quoted and may hold
  // spaces.
  std::string line = g_options.foreignServer ? "cmd.exe /c \"\"" + path + "\"\"" : "\"" + path + "\"";
  if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return 1;
  // Waits up to 3000 rounds of 10 ms for a connection, stopping early if Shadowkeep exits first.
  for (int i = 0; i < 3000 && !g_rawConnected; i++)
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
  Say("raw-connected %s", g_rawConnected ? "1" : "0");
  if (!g_rawConnected) {
    DWORD code = STILL_ACTIVE;
    // STILL_ACTIVE is printed when Shadowkeep is still running after a minute.
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    printf("unconnected exit %lu\n", code);
    PipeChannelClose(&g_raw);
    return 0;
  }
  // A good device query with a four-byte zero payload; most damaged cases below are copies of it
  // with one part broken.
  std::vector<uint8_t> query = RawRecord(PipeQueryDeviceName, {0, 0, 0, 0});
  if (g_options.foreignServer) {
    // Shadowkeep hangs up on a server that is not its parent, without an answer.
    int answer = SendRaw(query, 3000);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
    printf("foreign-server answer %d exit %lu\n", answer, code);
    PipeChannelClose(&g_raw);
    return 0;
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> b = query;
  b[0] = 'X';
  cases.push_back({"magic", b});
  for (uint32_t length : {0u, 5u, 18u, 24u, 0xFFFFFFFFu}) {
    b = query;
    // The four bytes at offset 10, the record's length, take each value in turn, one case per
    // value.
    memcpy(&b[10], &length, 4);
    cases.push_back({"length", b});
  }
  // Cut to its first 12 bytes, shorter than a header.
  cases.push_back({"short", std::vector<uint8_t>(query.begin(), query.begin() + 12)});
  cases.push_back({"log path without its end", RawRecord(PipeOpenLog, {'C', ':', '\\', 'x'})});
  cases.push_back({"list without its end", RawRecord(PipeCreateSnapshotSet, {'E', 0, ':', 0, '\\', 0})});
  cases.push_back({"odd list", RawRecord(PipeCreateSnapshotSet, {'E', 0, 0})});
  cases.push_back({"unknown command", RawRecord(200, {1, 2, 3})});
  cases.push_back({"reply code as request", RawRecord(PipeSnapshotSetDone, {})});
  bool ok = true;
  for (const Case& c : cases) {
    // A bad record must bring no reply within 300 ms; any answer, or a failed write, marks the run
    // failed.
    int answer = SendRaw(c.bytes, 300);
    if (answer != -1) {
      printf("malformed %s answered %d\n", c.what, answer);
      ok = false;
    }
    // Shadowkeep still answers a good request after each bad one.
    if (SendRaw(query, 10000) != PipeDeviceNameReply) {
      printf("malformed %s: no answer after it\n", c.what);
      ok = false;
    }
  }
  // Several records in one message: the cancel is taken at once, the query answered.
  std::vector<uint8_t> both = RawRecord(PipeCancel, {});
  both.insert(both.end(), query.begin(), query.end());
  if (SendRaw(both, 10000) != PipeDeviceNameReply) {
    printf("malformed: two records in one message not walked\n");
    ok = false;
  }
  // A device query of the wrong length is answered, without a name.
  std::vector<uint8_t> longQuery = RawRecord(PipeQueryDeviceName, {0, 0, 0, 0, 0, 0, 0, 0});
  // The reply must be exactly one header long, with no name after it.
  if (SendRaw(longQuery, 10000) != PipeDeviceNameReply || g_rawReplies.size() != kPipeHeaderBytes) ok = false;
  // An empty volume list does nothing and is answered.
  if (SendRaw(RawRecord(PipeCreateSnapshotSet, {0, 0, 0, 0}), 10000) != PipeSnapshotSetDone) ok = false;
  fflush(stdout);
  // The pipe is closed before waiting up to a minute for Shadowkeep's exit code.
  PipeChannelClose(&g_raw);
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The verdict is only printed; the return value stays 0.
  printf("malformed %s exit %lu\n", ok ? "ok" : "FAILED", code);
  return 0;
}

// Created for --winpe-key and deleted again before exit.
const char kMiniNt[] = "SYSTEM\\CurrentControlSet\\Control\\MiniNT";

}  // namespace

// Runs in a fixed order: options, the optional MiniNT key, the log interface and error count, the
// link host, extraction of Shadowkeep and the log file; then either the --malformed run or the
// normal start, snapshot or clone, cancel and stop, each step printing one fact.
int main(int argc, char** argv) {
  if (!ParseArguments(argc, argv)) {
    fprintf(stderr, "usage: snapshotdriver --data DIR --log FILE [options]\n");
    return 2;
  }
  if (g_options.winpeKey) {
    HKEY key;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMiniNt, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    RegCloseKey(key);
  }
  LogContext context;
  context.Init();
  // Installed before anything logs and cleared only at the very end.
  ActiveCloneInterface = &context;
  MarkCloneRunning();
  ResetCloneErrorCount();
  DriverHost host;
  host.dataFolder = g_options.data;
  SetSnapshotLinkHost(&host);
  InitSnapshotLink();
  // Prints the extraction's numeric result; the next line checks the file is really on disk.
  printf("extract %lu\n", ExtractSnapshotServer());
  Say("server-file %s", GetFileAttributesA(SnapshotServerPath().c_str()) != INVALID_FILE_ATTRIBUTES ? "present" : "absent");
  // The log comes after extraction; if it cannot be made the run ends with 1 and the extracted
  // file stays.
  if (!g_log.Create(g_options.log)) {
    Say("log %s", "cannot be created");
    return 1;
  }
  if (g_options.malformed) {
    int result = RunMalformed();
    DeleteSnapshotServer();
    return result;
  }
  std::string foreign = "none";
  std::thread foreignThread;
  if (g_options.foreign) foreignThread = std::thread(ForeignClient, &foreign);
  std::thread canceller;
  // A --cancel-when trace takes precedence over --cancel-after; with neither, nothing cancels.
  if (!g_options.cancelTrace.empty())
    canceller = std::thread(CancelWhenTraced);
  else if (g_options.cancelAfterMs >= 0)
    canceller = std::thread([] {
      Sleep(g_options.cancelAfterMs);
      CancelSnapshotServer();
      AbortClone();
    });
  const bool started = StartSnapshotServer();
  Say("start %s", started ? "1" : "0");
  if (started) {
    // With --clone the snapshot step runs inside the clone's Prepare; otherwise it runs alone.
    if (g_options.source >= 0) Say("clone %s", RunClone() ? "1" : "0");
    else RunSnapshotStep();
  }
  // Both threads are joined before the stop, so a full --cancel-after sleep or a trace poll that
  // never matches holds the driver until it ends.
  if (canceller.joinable()) canceller.join();
  if (foreignThread.joinable()) foreignThread.join();
  Say("foreign %s", foreign);
  const DWORD serverId = SnapshotServerProcessId();
  // Opened before the stop, which waits for the server's end and lets its handle go.
  HANDLE server = serverId && !g_options.winpeKey
                      ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, serverId)
                      : nullptr;
  StopSnapshotServer();
  // Under --winpe-key no server exit code is printed.
  if (serverId && !g_options.winpeKey) {
    DWORD code = STILL_ACTIVE;
    if (server && WaitForSingleObject(server, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(server, &code);
    if (server) CloseHandle(server);
    printf("server-exit %lu\n", code);
  }
  g_log.Close();
  // --keep leaves the extracted Shadowkeep on disk, which the next line reports.
  if (!g_options.keep) DeleteSnapshotServer();
  Say("server-file-after %s",
      GetFileAttributesA(SnapshotServerPath().c_str()) != INVALID_FILE_ATTRIBUTES ? "present" : "absent");
  if (g_options.winpeKey) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kMiniNt);
  // The clone error count was reset at start, so it covers only this run.
  printf("errors %d\n", GetCloneErrorCount());
  MarkCloneStopped();
  ActiveCloneInterface = nullptr;
  return 0;
}
