// The clone harness's console program (tests and benchmarks only, never shipped): builds the disk clone
// process for emulated disks \\.\PhysicalDriveN and runs it, printing the clone log as UTF-8 lines.
//
//   diskclone --source N --target N [--target2 N] [--layout L] [--exclude PATH]... [--fast]
//             [--abort-after BYTES] [--exfat] [--metadata-image FILE] [--report-memory]
//
// Exit code 0 when no error was counted, else 1 (2 for a usage error).
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/exclusions.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/partitionread.h"
#include "clone/core/windiskobject.h"
#include "clone/disk/diskclone.h"
#include "clone/disk/driveclonefactory.h"
#include "clone/image/filediskobject.h"
#include "cloneplan.h"
#include "lib/os/osentries.h"
#include "lib/storage/storageioctl.h"

namespace {

std::string Utf8(const wchar_t* text)
{
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  return out;
}

// Lines as the log file writes them, without the time: errors carry "** ".
class ConsoleContext : public clCustomCloneInterface {
public:
  ~ConsoleContext() override
  {
    delete[] textBuffer1;
    delete[] textBuffer2;
  }
  bool Init() override
  {
    textBuffer1 = new char[kCloneTextBufferBytes];
    textBuffer2 = new char[kCloneTextBufferBytes];
    return true;
  }
  void LogInfo(const char* text) override { Line("", text); }
  void LogInfoW(const wchar_t* text) override { Line("", Utf8(text).c_str()); }
  void LogWarning(const char* text) override { Line("", text); }
  void LogError(const char* text) override { Line("** ", text); }
  void LogErrorW(const wchar_t* text) override { Line("** ", Utf8(text).c_str()); }
  // As the application's context: while a metadata image is open, every source sector read goes into it.
  void OnSectorsRead(const void* buffer, uint64_t firstSector, uint32_t count) override
  {
    if (metadataImage != nullptr && imageError == 0)
      imageError = metadataImage->WriteSectors(buffer, firstSector, count);
  }

  clCustomDiskObject* metadataImage = nullptr;
  uint32_t imageError = 0;

private:
  static void Line(const char* marker, const char* text)
  {
    printf("%s%s\n", marker, text);
    fflush(stdout);
  }
};

// The application's target: every write goes to up to two disks, side by side; reads come from the
// first. The clone is cancelled once abortAfter bytes have been written (0: never), as a user's cancel would.
class TwinTargetDisk : public clParallelTargetDisk {
public:
  uint64_t abortAfter = 0;

  uint32_t WriteAllBytes(const void* buffer, uint64_t offset, uint32_t length) override
  {
    const uint32_t error = clParallelTargetDisk::WriteAllBytes(buffer, offset, length);
    AbortWhenDue();
    return error;
  }
  uint32_t CommitWriteRoom(uint64_t sector, uint32_t count) override
  {
    const uint32_t error = clParallelTargetDisk::CommitWriteRoom(sector, count);
    AbortWhenDue();
    return error;
  }

private:
  void AbortWhenDue()
  {
    clStep* root = GetCloneRootStep();
    if (abortAfter != 0 && root != nullptr && root->bytesWritten >= abortAfter && !IsCloneAborted())
      AbortClone();
  }
};

// Opens \\.\PhysicalDriveN and reads its size; null (reason printed) when it cannot.
std::unique_ptr<clWinDiskObject> OpenDisk(int number, bool writable)
{
  wchar_t path[64];
  _snwprintf(path, 63, L"\\\\.\\PhysicalDrive%d", number);
  path[63] = 0;
  const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  HANDLE h = OsCreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    printf("** Open disk %d fail, Error(%lu)\n", number, GetLastError());
    return nullptr;
  }
  std::unique_ptr<clWinDiskObject> disk(new clWinDiskObject);
  disk->handle = h;
  DISK_GEOMETRY geometry{};
  int64_t length = 0;
  int error = GetDriveGeometry(h, &geometry);
  if (error == 0)
    error = GetDiskLength(h, &length);
  if (error != 0 || geometry.BytesPerSector == 0) {
    printf("** Disk %d size query fail, Error(%d)\n", number, error);
    return nullptr;
  }
  disk->bytesPerSector = geometry.BytesPerSector;
  disk->sectorCount = uint64_t(length) / geometry.BytesPerSector;
  disk->heads = geometry.TracksPerCylinder != 0 ? geometry.TracksPerCylinder : 255;
  disk->readable = true;
  disk->writable = writable;
  return disk;
}

// As the application does after metadata errors: every strategy reads the source's metadata, and the
// data hook stores what it reads in the image file.
bool WriteMetadataImage(ConsoleContext* context, clCustomDiskCloneProcess* process, const std::wstring& path)
{
  SetClonePhase(ClonePhaseMetadataImage);
  clFileDiskObject image;
  const clCustomDiskObject& source = *process->sourceDisk;
  image.bytesPerSector = source.bytesPerSector;
  image.sectorCount = source.sectorCount;
  image.heads = source.heads;
  image.systemDisk = source.systemDisk;
  image.readable = true;
  image.writable = true;
  uint32_t error = image.SetFileName(path.c_str()) ? image.Create() : ERROR_NOT_ENOUGH_MEMORY;
  if (error != 0) {
    printf("** Create metadata image fail, Error(%u)\n", unsigned(error));
    return false;
  }
  context->metadataImage = &image;
  context->imageError = 0;
  ReadAllMetadata(process);
  context->metadataImage = nullptr;
  uint64_t metadataBytes = 0;
  for (const DiskImageBlock& block : image.Index())
    metadataBytes += block.length;
  const size_t blocks = image.Index().size();
  error = image.EndWrite(context->imageError == 0);
  if (error == 0)
    error = context->imageError;
  if (error != 0) {
    printf("** Write metadata image fail, Error(%u)\n", unsigned(error));
    return false;
  }
  printf("Metadata image [%s] bytes, [%s] bytes of metadata in [%u] blocks\n",
         std::to_string(image.writePosition).c_str(), std::to_string(metadataBytes).c_str(), unsigned(blocks));
  return true;
}

int Usage()
{
  fprintf(stderr, "usage: diskclone --source N --target N [--target2 N] [--layout L] [--exclude PATH]... "
                  "[--fast] [--abort-after BYTES] [--exfat] [--metadata-image FILE] [--report-memory]\n");
  return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
  int source = -1, target = -1, target2 = -1;
  std::vector<PartitionPlace> layout;
  std::vector<std::wstring> excludes;
  bool fast = false;
  uint64_t abortAfter = 0;
  std::wstring metadataPath;
  bool reportMemory = false;
  for (int i = 1; i < argc; i++) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--source" && hasValue)
      source = _wtoi(argv[++i]);
    else if (arg == L"--target" && hasValue)
      target = _wtoi(argv[++i]);
    else if (arg == L"--target2" && hasValue)
      target2 = _wtoi(argv[++i]);
    else if (arg == L"--layout" && hasValue) {
      if (!ParseLayout(Utf8(argv[++i]), &layout))
        return Usage();
    } else if (arg == L"--exclude" && hasValue)
      excludes.push_back(argv[++i]);
    else if (arg == L"--fast")
      fast = true;
    else if (arg == L"--abort-after" && hasValue)
      abortAfter = _wcstoui64(argv[++i], nullptr, 10);
    else if (arg == L"--exfat")
      ExFatCloneEnabled = true;
    else if (arg == L"--metadata-image" && hasValue)
      metadataPath = argv[++i];
    else if (arg == L"--report-memory")
      reportMemory = true;
    else
      return Usage();
  }
  if (source < 0 || target < 0)
    return Usage();

  ConsoleContext context;
  context.Init();
  ActiveCloneInterface = &context;
  ResetExclusionDefaults();
  SetCloneFastMode(fast);
  MarkCloneRunning();
  ResetCloneErrorCount();

  clCustomDiskCloneProcess process;
  process.sourceDisk = OpenDisk(source, false);
  auto twin = std::unique_ptr<TwinTargetDisk>(new TwinTargetDisk);
  std::unique_ptr<clWinDiskObject> first = OpenDisk(target, true);
  std::unique_ptr<clWinDiskObject> second;
  if (target2 >= 0)
    second = OpenDisk(target2, true);
  if (!process.sourceDisk || !first || (target2 >= 0 && !second))
    return 1;
  if (second && second->bytesPerSector != first->bytesPerSector) {
    printf("** The two targets have different sector sizes\n");
    return 1;
  }
  if (!twin->Start(std::move(first), std::move(second))) {
    printf("** Start target writers fail\n");
    return 1;
  }
  twin->readable = true;
  twin->writable = true;
  twin->abortAfter = abortAfter;

  ReadPartitionTable(process.sourceDisk.get());
  process.sourceDisk->diskSignature = ReadDiskSignature(process.sourceDisk.get());
  process.targetDisk = std::move(twin);

  std::string reason;
  if (!BuildClonePlan(&process, layout, excludes, &reason)) {
    printf("** Layout: %s\n", reason.c_str());
    return 1;
  }
  if (!CreateCloneRootStep()) {
    printf("** Create Step fail\n");
    return 1;
  }
  process.step = GetCloneRootStep();
  SetClonePhase(ClonePhaseCopying);
  const bool ok = Clone(&process);
  bool imageOk = true;
  if (!metadataPath.empty() && !context.aborted)
    imageOk = WriteMetadataImage(&context, &process, metadataPath);
  process.step = nullptr;
  DeleteCloneRootStep();
  MarkCloneStopped();
  SetClonePhase(ClonePhaseIdle);
  if (reportMemory) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
      printf("Peak working set [%s] bytes\n", std::to_string(uint64_t(counters.PeakWorkingSetSize)).c_str());
  }
  const int errors = GetCloneErrorCount();
  // The application writes the metadata image after such a clone.
  if (ActiveCloneInterface->metadataProblem) printf("Metadata problem flagged\n");
  ActiveCloneInterface = nullptr;
  return errors == 0 && ok && imageOk ? 0 : 1;
}
