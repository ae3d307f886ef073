// The clone harness's console program (tests and benchmarks only, never shipped): builds the disk clone
// process for emulated disks \\.\PhysicalDriveN and runs it, printing the clone log as UTF-8 lines.
//
//   diskclone --source N --target N [--target2 N] [--target-name NAME] [--target2-name NAME]
//             [--layout L] [--exclude PATH]... [--fast]
//             [--abort-after BYTES] [--abort-at-read N] [--exfat] [--metadata-image FILE] [--report-memory] [--as-met]
//   diskclone --batch FILE
//
// Exit code 0 when no error was counted, else 1 (2 for a usage error). --batch runs the clones whose
// options stand one clone a line in FILE (UTF-8, blank-separated, no blanks inside a value) one after
// the other in this process, each between a line "== clone K" and a line "== exit K CODE"; its exit
// code is 0 when every clone's was.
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
#include "clone/core/diskordercopy.h"
#include "clone/core/exclusions.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/partitionread.h"
#include "clone/core/readorder.h"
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

// The application's target: every write goes to up to two disks, side by side; reads come from one
// that has not failed. As the application's, a disk that fails drops out of its partition only (of the
// clone, for its table), the other goes on, and the next partition goes to both again. The clone is
// cancelled once abortAfter bytes have been written (0: never), as a user's cancel would.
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

// As the application's: once the copy loop is over, the boot area and the table follow and a cancel is no
// longer taken (a cancel then would leave a whole clone without them).
class HarnessDiskProcess : public clCustomDiskCloneProcess {
public:
  void AfterCopy() override
  {
    if (twin != nullptr)
      twin->abortAfter = 0;
  }
  TwinTargetDisk* twin = nullptr;
};

// The source: the clone is cancelled as it makes its abortAtRead-th read (0: never), as a user's cancel
// would land between any two reads, those of the metadata walk and of a pass's pieces alike.
class HarnessSourceDisk : public clWinDiskObject {
public:
  uint32_t ReadSectors(void* buffer, uint64_t sector, uint32_t count) override
  {
    if (abortAtRead != 0 && ++reads == abortAtRead && !IsCloneAborted())
      AbortClone();
    return clWinDiskObject::ReadSectors(buffer, sector, count);
  }
  uint64_t abortAtRead = 0;

private:
  uint64_t reads = 0;
};

// Opens \\.\PhysicalDriveN and reads its size; null (reason printed) when it cannot. A disk opened
// for reading only is the source.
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
  std::unique_ptr<clWinDiskObject> disk(writable ? new clWinDiskObject : new HarnessSourceDisk);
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
  fprintf(stderr, "usage: diskclone --source N --target N [--target2 N] [--target-name NAME] [--target2-name NAME]\n"
                  "       [--layout L] [--exclude PATH]... "
                  "[--fast] [--abort-after BYTES] [--abort-at-read N] [--exfat] [--metadata-image FILE] [--report-memory] [--as-met]\n"
                  "       [--plan-bytes N] [--read-order auto|disk|met|sweeps] [--report-order]\n"
                  "       diskclone --batch FILE\n");
  return 2;
}

struct Options {
  int source = -1, target = -1, target2 = -1;
  std::vector<PartitionPlace> layout;
  std::vector<std::wstring> excludes;
  std::wstring targetNames[2]; // the disks' names in failure lines (their image files)
  bool fast = false;
  uint64_t abortAfter = 0;
  uint64_t abortAtRead = 0;
  bool exfat = false;
  std::wstring metadataPath;
  bool reportMemory = false;
  bool asMet = false; // every file copied as the walk meets it, not planned in disk order
  uint64_t planBytes = kDiskOrderPlanBytes; // a smaller plan makes more passes
  CloneReadOrder readOrder = CloneReadOrder::kAuto;
  bool reportOrder = false; // a line with the read order taken and what the disks said
};

// false for a usage error.
bool ParseOptions(const std::vector<std::wstring>& args, Options* o)
{
  for (size_t i = 0; i < args.size(); i++) {
    const std::wstring& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == L"--source" && hasValue)
      o->source = _wtoi(args[++i].c_str());
    else if (arg == L"--target" && hasValue)
      o->target = _wtoi(args[++i].c_str());
    else if (arg == L"--target2" && hasValue)
      o->target2 = _wtoi(args[++i].c_str());
    else if (arg == L"--target-name" && hasValue)
      o->targetNames[0] = args[++i];
    else if (arg == L"--target2-name" && hasValue)
      o->targetNames[1] = args[++i];
    else if (arg == L"--layout" && hasValue) {
      if (!ParseLayout(Utf8(args[++i].c_str()), &o->layout))
        return false;
    } else if (arg == L"--exclude" && hasValue)
      o->excludes.push_back(args[++i]);
    else if (arg == L"--fast")
      o->fast = true;
    else if (arg == L"--abort-after" && hasValue)
      o->abortAfter = _wcstoui64(args[++i].c_str(), nullptr, 10);
    else if (arg == L"--abort-at-read" && hasValue)
      o->abortAtRead = _wcstoui64(args[++i].c_str(), nullptr, 10);
    else if (arg == L"--exfat")
      o->exfat = true;
    else if (arg == L"--metadata-image" && hasValue)
      o->metadataPath = args[++i];
    else if (arg == L"--report-memory")
      o->reportMemory = true;
    else if (arg == L"--as-met")
      o->asMet = true;
    else if (arg == L"--plan-bytes" && hasValue)
      o->planBytes = _wcstoui64(args[++i].c_str(), nullptr, 10);
    else if (arg == L"--read-order" && hasValue) {
      const std::wstring order = args[++i];
      if (order == L"auto")
        o->readOrder = CloneReadOrder::kAuto;
      else if (order == L"disk")
        o->readOrder = CloneReadOrder::kDiskOrder;
      else if (order == L"met")
        o->readOrder = CloneReadOrder::kAsMet;
      else if (order == L"sweeps")
        o->readOrder = CloneReadOrder::kDiskOrderSweeps;
      else
        return false;
    } else if (arg == L"--report-order")
      o->reportOrder = true;
    else
      return false;
  }
  return o->source >= 0 && o->target >= 0;
}

// One clone with its own context, as the application runs one after another: 0, or 1 with errors.
int CloneOnce(const Options& o)
{
  ConsoleContext context;
  context.Init();
  ActiveCloneInterface = &context;
  ExFatCloneEnabled = o.exfat;
  DiskOrderCopyEnabled = !o.asMet;
  DiskOrderPlanLimit = o.planBytes;
  ReadOrderSetting = o.asMet ? CloneReadOrder::kAsMet : o.readOrder;
  ResetExclusionDefaults();
  SetCloneFastMode(o.fast);
  MarkCloneRunning();
  ResetCloneErrorCount();
  struct Detach {
    ~Detach()
    {
      ActiveCloneInterface = nullptr;
      ExFatCloneEnabled = false;
      DiskOrderCopyEnabled = true;
      DiskOrderPlanLimit = kDiskOrderPlanBytes;
      ReadOrderSetting = CloneReadOrder::kAuto;
    }
  } detach;

  HarnessDiskProcess process;
  process.sourceDisk = OpenDisk(o.source, false);
  if (process.sourceDisk)
    static_cast<HarnessSourceDisk*>(process.sourceDisk.get())->abortAtRead = o.abortAtRead;
  auto twin = std::unique_ptr<TwinTargetDisk>(new TwinTargetDisk);
  std::unique_ptr<clWinDiskObject> first = OpenDisk(o.target, true);
  std::unique_ptr<clWinDiskObject> second;
  if (o.target2 >= 0)
    second = OpenDisk(o.target2, true);
  if (!process.sourceDisk || !first || (o.target2 >= 0 && !second))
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
  twin->abortAfter = o.abortAfter;
  for (int slot = 0; slot < 2; slot++)
    if (!o.targetNames[slot].empty())
      twin->NameDisk(slot, Utf8(o.targetNames[slot].c_str()));
  process.twin = twin.get();

  ReadPartitionTable(process.sourceDisk.get());
  process.sourceDisk->diskSignature = ReadDiskSignature(process.sourceDisk.get());
  process.targetDisk = std::move(twin);

  std::string reason;
  if (!BuildClonePlan(&process, o.layout, o.excludes, &reason)) {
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
  if (!o.metadataPath.empty() && !context.aborted)
    imageOk = WriteMetadataImage(&context, &process, o.metadataPath);
  process.step = nullptr;
  DeleteCloneRootStep();
  MarkCloneStopped();
  SetClonePhase(ClonePhaseIdle);
  if (o.reportMemory) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
      printf("Peak working set [%s] bytes\n", std::to_string(uint64_t(counters.PeakWorkingSetSize)).c_str());
  }
  if (o.reportOrder)
    printf("Read order [%s], source [%s], targets [%s]\n", ReadOrderName(ReadOrderTaken), DiskSeeksName(ReadOrderSource),
           DiskSeeksName(ReadOrderTargets));
  const int errors = GetCloneErrorCount();
  // The application writes the metadata image after such a clone.
  if (context.metadataProblem)
    printf("Metadata problem flagged\n");
  return errors == 0 && ok && imageOk ? 0 : 1;
}

// The lines of a batch file, each split at blanks; false when it cannot be read.
bool ReadBatch(const std::wstring& path, std::vector<std::vector<std::wstring>>* lines)
{
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr)
    return false;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
    text.append(chunk, n);
  fclose(f);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::vector<std::wstring> words;
    size_t w = at;
    while (w < end) {
      while (w < end && (text[w] == ' ' || text[w] == '\r'))
        w++;
      size_t e = w;
      while (e < end && text[e] != ' ' && text[e] != '\r')
        e++;
      if (e > w) {
        const std::string word = text.substr(w, e - w);
        const int n = MultiByteToWideChar(CP_UTF8, 0, word.data(), int(word.size()), nullptr, 0);
        std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
        if (n > 0)
          MultiByteToWideChar(CP_UTF8, 0, word.data(), int(word.size()), &wide[0], n);
        words.push_back(wide);
      }
      w = e;
    }
    if (!words.empty())
      lines->push_back(words);
    at = end + 1;
  }
  return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"--batch") {
    std::vector<std::vector<std::wstring>> batch;
    if (!ReadBatch(args[1], &batch))
      return Usage();
    std::vector<Options> clones(batch.size());
    for (size_t k = 0; k < batch.size(); k++)
      if (!ParseOptions(batch[k], &clones[k]))
        return Usage();
    int result = 0;
    for (size_t k = 0; k < clones.size(); k++) {
      printf("== clone %u\n", unsigned(k));
      fflush(stdout);
      const int code = CloneOnce(clones[k]);
      printf("== exit %u %d\n", unsigned(k), code);
      fflush(stdout);
      if (code != 0)
        result = 1;
    }
    return result;
  }
  Options options;
  if (!ParseOptions(args, &options))
    return Usage();
  return CloneOnce(options);
}
