#include "mirrorvale/app/kernel/clonekernelworker.h"

#include <windows.h>

#include <atomic>
#include <cwctype>
#include <new>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/image/filediskobject.h"
#include "lib/base/heapblock.h"
#include "lib/base/multistring.h"
#include "lib/base/textutil.h"
#include "lib/os/handles.h"
#include "lib/os/osinfo.h"
#include "mirrorvale/app/model/appsettings.h"
#include "mirrorvale/app/kernel/clcloneinterface.h"
#include "mirrorvale/app/kernel/cloneobjects.h"
#include "mirrorvale/app/kernel/clonekernelsteps.h"
#include "mirrorvale/app/kernel/driveprocesscreateutil.h"
#include "mirrorvale/app/model/fundrives.h"
#include "mirrorvale/app/report/infosaveutil.h"
#include "mirrorvale/app/kernel/logfile.h"
#include "mirrorvale/app/model/ramcacheskip.h"
#include "mirrorvale/app/snapshot/snapshotlink.h"

namespace {

std::atomic<uint32_t> g_requests{0};
std::atomic<CloneKernelProbe> g_probe{nullptr};
CloneThreadCreator g_createThread = nullptr;

// The cancel and the worker's step into its clean-up exclude each other: a cancel either lands while
// the clone still runs or not at all.
struct CancelGate {
  CancelGate() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  bool open = false;
};
CancelGate g_gate;
// Under g_gate's lock: the last clone's target disks that hold no whole clone.
std::vector<IncompleteTarget> g_incomplete;

struct GateLocked {
  GateLocked() { EnterCriticalSection(&g_gate.lock); }
  ~GateLocked() { LeaveCriticalSection(&g_gate.lock); }
};

void Request(CloneViewRequest request) { g_requests.fetch_or(request); }

void Probe(CloneKernelPoint point)
{
  if (CloneKernelProbe probe = g_probe.load())
    probe(point);
}

clCloneInterface* Context() { return static_cast<clCloneInterface*>(ActiveCloneInterface); }

// The snapshot service copies no FAT or exFAT volume: asking for one only fails the query, which
// would count as an error of a clone that went well. Such partitions are read from the live volume.
bool IsSnapshotCandidate(FileSystemKind kind)
{
  return kind != FsFat12 && kind != FsFat16 && kind != FsFat32 && kind != FsExFat;
}


void FreeDiskCloneProcess(clDiskCloneProcess* process)
{
  if (!process)
    return;
  process->step = nullptr;  // the clone context owns the step
  delete process;
}

clDiskCloneProcess* CreateDiskCloneProcess()
{
  clDiskCloneProcess* process = new (std::nothrow) clDiskCloneProcess;
  if (!process) {
    LogCloneError("Create Disk Process fail");
    return nullptr;
  }
  process->step = GetCloneRootStep();
  process->keepDiskSignature = true;
  const char* failure = nullptr;
  process->sourceDisk.reset(CreateCloneSourceDisk());
  if (!process->sourceDisk) {
    failure = "Create Source disk object fail";
  } else {
    process->targetDisk.reset(CreateCloneTargetDisk());
    if (!process->targetDisk)
      failure = "Create Target disk object fail";
    else if (!BuildDrivePlan(process))
      failure = "Create Drive Process fail";
  }
  if (failure) {
    FreeDiskCloneProcess(process);
    LogCloneError(failure);
    return nullptr;
  }
  return process;
}

void QuerySnapshotDevices(clDiskCloneProcess* process)
{
  for (uint32_t i = 0; i < process->partitions.size(); i++) {
    clCloneSourceDrive* s = process->SourceDrive(i);
    if (!s || s->SnapshotIndex == -1 || !s->FunDrive)
      continue;
    bool unsupported = false;
    const std::wstring device = QuerySnapshotDevice(uint32_t(s->SnapshotIndex), &unsupported);
    s->FunDrive->SnapshotPath = device;
    if (!device.empty())
      continue;
    // A volume the snapshot service does not take is read live, as one without a file system.
    if (unsupported) {
      std::vector<wchar_t> name(1025, 0);
      GetVolumeName(s->FunDrive, name.data(), name.size());
      WriteLogLineWide((L"Snapshot [" + std::wstring(name.data()) + L"] not supported, read live").c_str());
    } else
      LogSnapshotQueryFail();
  }
}

void ReopenSnapshotVolumes(clDiskCloneProcess* process)
{
  for (uint32_t i = 0; i < process->partitions.size(); i++) {
    clCloneSourceDrive* s = process->SourceDrive(i);
    if (!s || !s->FunDrive || s->FunDrive->SnapshotPath.empty())
      continue;
    CloseFunDrive(s->FunDrive);
    OpenFunDrive(s->FunDrive);
  }
}

void WriteMetadataImage(clDiskCloneProcess* process)
{
  clCloneInterface* context = Context();
  if (!process || !context || !context->metadataProblem)
    return;
  SetClonePhase(ClonePhaseMetadataImage);
  clFileDiskObject* image = OpenMetadataImage();
  if (!image) {
    LogCloneError("Create Metadata Image fail");
    return;
  }
  context->SetMetadataImage(image);
  ReadAllMetadata(process);
  // A failed write leaves an image without the blocks after it: said here, since the image's
  // writes happen inside the source's reads, which log nothing of it.
  if (const uint32_t error = context->CloseMetadataImage())
    LogCloneErrorCode("Write Metadata Image fail", error);
}

void WriteDeviceInfoFile() { WriteDetailsFile(DeviceInfoPath().c_str()); }

// Every clean-up step runs, whatever happened before or in another step.
template <typename Step>
void Guarded(Step step)
{
  try {
    step();
  } catch (...) {
  }
}

struct CloneRun {
  clDiskCloneProcess* process = nullptr;
  bool serverStarted = false;

  // The source's volumes and snapshots let go, then Shadowkeep stopped: its end (its last log
  // lines, an exit code, a hang) still counts for this clone.
  void StopSources()
  {
    Guarded([&] {
      if (process == nullptr)
        return;
      // The targets go with the process: which of them failed is kept for the end box.
      if (auto* target = dynamic_cast<clCloneTargetDisk*>(process->targetDisk.get())) {
        std::vector<IncompleteTarget> incomplete = target->IncompleteTargets();
        GateLocked lock;
        g_incomplete.swap(incomplete);
      }
    });
    Guarded([&] {
      clDiskCloneProcess* p = process;
      process = nullptr;
      FreeDiskCloneProcess(p);
    });
    Guarded([&] {
      if (Context())
        Context()->CloseMetadataImage();
    });
    Guarded([&] { StopSnapshotServer(); });
  }

  ~CloneRun()
  {
    StopSources();
    Guarded([&] { CloseLogFile(); });
    Guarded([&] { RamCacheSkipOff(); });
  }
};

void RunCloneSteps(CloneRun* run)
{
  SetClonePhase(ClonePhasePrepare);
  if (!OpenLogFile()) {
    LogCloneError("Open Log File fail");  // counted; the line has nowhere to go
    return;
  }
  if (IsCloneAborted()) {
    // Cancelled before the log existed: its line again, counted once.
    const int32_t errors = GetCloneErrorCount();
    LogCloneErrorCode("Clone Aborted", ERROR_CANCELLED);
    ActiveCloneInterface->errorCount = errors;
  }
  LogCloneInfo("Clone Prepare");
  if (!CreateCloneRootStep()) {
    LogCloneError("Create Step fail");
    return;
  }
  if (IsCloneAborted())
    return;
  run->process = CreateDiskCloneProcess();
  if (!run->process) {
    LogCloneError("Create DiskProcess fail");
    return;
  }
  Probe(CloneKernelPointBeforeEngine);
  if (IsCloneAborted())
    return;
  run->serverStarted = StartSnapshotServer();
  if (!run->serverStarted || IsCloneAborted())
    return;
  Clone(run->process);
  if (!IsCloneAborted())
    WriteMetadataImage(run->process);
}

void RunClone()
{
  RamCacheSkipOn();
  CloneRun run;
  try {
    RunCloneSteps(&run);
  } catch (...) {
    LogCloneError("Clone fail - unexpected exception");
  }
  {
    // From here on a cancel has nothing left to stop.
    GateLocked lock;
    g_gate.open = false;
  }
  run.StopSources();
  if (GetCloneErrorCount() != 0)
    Guarded([] { WriteDeviceInfoFile(); });
}

DWORD WINAPI CloneThreadProc(void*)
{
  DWORD code = 0;
  Request(CloneViewClockStarted);
  try {
    RunClone();
  } catch (...) {
    code = 1;
  }
  Request(CloneViewCancelHidden);
  MarkCloneStopped();
  return code;
}

}  // namespace

uint32_t TakeCloneViewRequests() { return g_requests.exchange(0); }

void PrepareCloneWorker()
{
  g_requests = 0;
  MarkCloneRunning();
  ResetCloneErrorCount();
  GateLocked lock;
  g_gate.open = true;
  g_incomplete.clear();
}

std::vector<IncompleteTarget> TakeIncompleteTargets()
{
  std::vector<IncompleteTarget> taken;
  GateLocked lock;
  taken.swap(g_incomplete);
  return taken;
}

bool StartCloneWorker()
{
  DWORD id = 0;
  // The thread is never joined: its handle goes at once.
  zerk::KernelHandle thread(g_createThread ? g_createThread(CloneThreadProc)
                                           : CreateThread(nullptr, 0, CloneThreadProc, nullptr, 0, &id));
  if (!thread) {
    {
      GateLocked lock;
      g_gate.open = false;
    }
    MarkCloneStopped();
    return false;
  }
  return true;
}

bool CancelCloneWorker()
{
  GateLocked lock;
  if (!g_gate.open || !IsCloneRunning())
    return false;
  CancelSnapshotServer();
  AbortClone();
  return true;
}

void SetCloneKernelProbe(CloneKernelProbe probe) { g_probe = probe; }
void ProbeCloneKernel(CloneKernelPoint point) { Probe(point); }
void SetCloneThreadCreatorForTest(CloneThreadCreator creator) { g_createThread = creator; }

int32_t AddSnapshotVolume(wchar_t** list, const wchar_t* name)
{
  size_t count = 0;
  for (; const wchar_t* item = MultiStringItemW(*list, count); ++count)
    if (SameTextW(item, name))
      return int32_t(count);
  wchar_t* grown = MultiStringAddW(*list, name);
  if (!grown || MultiStringItemW(grown, count) == nullptr)
    return -1;  // the old list came back unchanged
  *list = grown;
  return int32_t(count);
}

void LeaveCopyPhase()
{
  // The boot area and the table follow: a cancel now would leave a whole clone without them.
  GateLocked lock;
  g_gate.open = false;
}

void EnterCopyPhase()
{
  SetClonePhase(ClonePhaseCopying);
  Request(CloneViewCopyStarted);
  Probe(CloneKernelPointInEngine);
}

void RunSnapshotStep(clDiskCloneProcess* process)
{
  SetClonePhase(ClonePhaseSnapshot);
  for (uint32_t i = 0; i < process->partitions.size(); i++)
    if (clCloneSourceDrive* s = process->SourceDrive(i))
      s->SnapshotIndex = -1;
  if (!IsVistaOrLater() || WinPEMode || IsCloneAborted())
    return;
  wchar_t* names = nullptr;
  for (uint32_t i = 0; i < process->partitions.size(); i++) {
    clCloneSourceDrive* s = process->SourceDrive(i);
    if (!s || s->fileSystemKind == FsNotFormatted || !s->FunDrive || !IsSnapshotCandidate(s->fileSystemKind))
      continue;
    std::vector<wchar_t> name(1025, 0);
    if (!GetVolumeName(s->FunDrive, name.data(), name.size()) || name[0] == 0)
      continue;
    // A volume asked for once is asked for once: every partition on it takes its place in the list.
    const int32_t at = AddSnapshotVolume(&names, name.data());
    if (at < 0)
      continue;  // no memory for the name: this partition is read live
    LogCreateSnapshot(name.data());
    s->SnapshotIndex = at;
  }
  zerk::HeapBlock<wchar_t> requested(names);
  if (!requested)
    return;
  SendOpenLogRequest();
  RequestSnapshots(requested.get());
  QuerySnapshotDevices(process);
  ReopenSnapshotVolumes(process);
}
