#include "clone/disk/diskclone.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/crc32.h"
#include "clone/core/paralleltargets.h"
#include "clone/core/partitionread.h"
#include "clone/core/readorder.h"
#include "clone/disk/driveclonefactory.h"
#include "lib/base/lebytes.h"

namespace {

// The boot code area copied from the source before an MBR table is written: up to the first
// partition, at most 63 sectors.
constexpr uint32_t kMaxLoaderSectors = 63;

class PageBuffer {
public:
  explicit PageBuffer(size_t bytes) : p_(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {}
  ~PageBuffer()
  {
    if (p_ != nullptr)
      VirtualFree(p_, 0, MEM_RELEASE);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  void* Get() const { return p_; }

private:
  void* p_;
};

// Sector 0 of the source in a buffer of one sector. The boot area is only carried between disks of one
// sector size: a source sector written to a target with larger sectors would be read past its end.
uint32_t ReadSourceSectorZero(clCustomDiskCloneProcess* process, std::vector<uint8_t>* sector)
{
  const uint32_t sourceSector = process->sourceDisk->bytesPerSector;
  if (sourceSector != process->targetDisk->bytesPerSector || sourceSector < kMbrSectorBytes)
    return ERROR_INVALID_PARAMETER;
  try {
    sector->assign(sourceSector, 0);
  } catch (const std::bad_alloc&) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  return process->ReadSectors(sector->data(), 0, 1);
}

uint32_t UpdateMbrLoader(clCustomDiskCloneProcess* process)
{
  std::vector<uint8_t> sector;
  uint32_t error = ReadSourceSectorZero(process, &sector);
  if (error != 0)
    return error;
  const uint32_t n = std::min(Get32(sector.data() + kMbrEntriesOffset + 8), kMaxLoaderSectors);
  if (n <= 2)
    return 0;
  PageBuffer loader(size_t(n) * process->sourceDisk->bytesPerSector);
  if (loader.Get() == nullptr)
    return ERROR_NO_SYSTEM_RESOURCES;
  error = process->ReadSectors(loader.Get(), 0, n);
  if (error != 0)
    return error;
  return process->WriteSectors(loader.Get(), 0, n);
}

uint32_t UpdateGptLoader(clCustomDiskCloneProcess* process)
{
  std::vector<uint8_t> sector;
  const uint32_t error = ReadSourceSectorZero(process, &sector);
  if (error != 0)
    return error;
  memset(sector.data() + kMbrEntriesOffset, 0, 64);
  return process->WriteSectors(sector.data(), 0, 1);
}

// The protective MBR is written as a sector (the source's boot code, one 0xEE entry from sector 1 with
// the all-ones size): the layout I/O control refuses an entry reaching past the end of a smaller disk.
uint32_t WriteProtectiveMbr(clCustomDiskCloneProcess* process, uint32_t signature)
{
  std::vector<uint8_t> sector;
  uint32_t error = ReadSourceSectorZero(process, &sector);
  if (error != 0)
    return error;
  memset(sector.data() + kMbrEntriesOffset, 0, 64);
  MbrPartitionEntry protective{};
  protective.type = kProtectiveType;
  protective.startSector = 1;
  protective.sectorCount = 0xFFFFFFFFu;
  WriteMbrEntry(sector.data() + kMbrEntriesOffset, protective);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  if (signature != 0)
    process->targetDisk->diskSignature = signature;
  Set32(sector.data() + kMbrSignatureOffset, process->targetDisk->diskSignature);
  return process->WriteSectors(sector.data(), 0, 1);
}

uint32_t WriteGptTable(clCustomDiskCloneProcess* process, uint32_t signature)
{
  clCustomDiskObject* target = process->targetDisk.get();
  GptTableBuffer& table = target->gptTable;
  const uint32_t sectorBytes = target->bytesPerSector;
  const uint64_t s = target->sectorCount;
  if (table.Empty() || sectorBytes < kMbrSectorBytes) {
    LogCloneError("Write GPT fail - no table");
    return ERROR_INVALID_DATA;
  }
  uint8_t* primary = table.Primary();
  uint8_t* backup = table.Backup();
  const uint64_t arrayBytes = uint64_t(table.EntryCount()) * table.EntrySize();
  if (arrayBytes > table.ArrayBytes() || arrayBytes % sectorBytes != 0) {
    LogCloneError("Write GPT fail - entry array does not fit its sectors");
    return ERROR_INVALID_DATA;
  }
  const uint64_t e = arrayBytes / sectorBytes;
  const uint64_t entryLba = Get64(primary + gpt::kEntryLba);
  if (s < entryLba + 2 * e + 3) {
    LogCloneError("Write GPT fail - target too small");
    return ERROR_INVALID_DATA;
  }
  const uint64_t lastUsable = s - e - 2;
  Set64(primary + gpt::kMyLba, 1);
  Set64(primary + gpt::kAlternateLba, s - 1);
  Set64(primary + gpt::kFirstUsableLba, entryLba + e);
  Set64(primary + gpt::kLastUsableLba, lastUsable);
  // The backup header is the primary's mirror: the source's backup sector is read unchecked, and a
  // wiped or stale one would fail this write after the whole copy or leave a backup tools refuse.
  memcpy(backup, primary, gpt::kHeaderBytes);
  Set64(backup + gpt::kMyLba, s - 1);
  Set64(backup + gpt::kAlternateLba, 1);
  Set64(backup + gpt::kEntryLba, lastUsable + 1);
  const uint32_t arrayCrc = GptCrc32(table.Array(), size_t(arrayBytes));
  Set32(primary + gpt::kEntryArrayCrc, arrayCrc);
  Set32(backup + gpt::kEntryArrayCrc, arrayCrc);
  if (!StampGptHeaderCrc(primary) || !StampGptHeaderCrc(backup)) {
    LogCloneError("Write GPT fail - bad header size");
    return ERROR_INVALID_DATA;
  }

  std::vector<uint8_t> header(sectorBytes, 0);
  memcpy(header.data(), primary, gpt::kHeaderBytes);
  uint32_t error = process->WriteSectors(header.data(), 1, 1);
  if (error == 0 && e > 0)
    error = process->WriteSectors(table.Array(), entryLba, uint32_t(e));
  if (error == 0 && e > 0)
    error = process->WriteSectors(table.Array(), lastUsable + 1, uint32_t(e));
  if (error == 0) {
    memset(header.data(), 0, header.size());
    memcpy(header.data(), backup, gpt::kHeaderBytes);
    error = process->WriteSectors(header.data(), s - 1, 1);
  }
  if (error != 0) {
    LogCloneErrorCode("Write GPT fail", error);
    return error;
  }

  error = WriteProtectiveMbr(process, signature);
  if (error != 0)
    LogCloneErrorCode("Write protective MBR fail", error);
  return error;
}

// An exception out of a partition's copy ends the clone as a failed one on its way to the caller:
// the keep-awake request ends, the target is finished as after a cancel and stops following the
// step (which goes with the clone), and the log says where the engine stopped.
class CopyLoopUnwind {
public:
  explicit CopyLoopUnwind(clCustomDiskObject* target) : target_(target) {}
  ~CopyLoopUnwind()
  {
    if (!armed_)
      return;
    SetThreadExecutionState(ES_CONTINUOUS);
    try {
      target_->EndWrite(false);
      target_->FollowStep(nullptr);
      LogCloneInfo("Clone Stop");
    } catch (...) {
    }
  }
  CopyLoopUnwind(const CopyLoopUnwind&) = delete;
  CopyLoopUnwind& operator=(const CopyLoopUnwind&) = delete;
  void Disarm() { armed_ = false; }

private:
  clCustomDiskObject* target_;
  bool armed_ = true;
};

// The disks of a target that writes to up to two of them, or the target itself.
std::vector<clCustomDiskObject*> TargetDisks(clCustomDiskObject* target)
{
  std::vector<clCustomDiskObject*> disks;
  if (auto* parallel = dynamic_cast<clParallelTargetDisk*>(target)) {
    for (int slot = 0; slot < 2; slot++)
      if (clCustomDiskObject* disk = parallel->Target(slot))
        disks.push_back(disk);
  } else if (target != nullptr) {
    disks.push_back(target);
  }
  return disks;
}

// The order the clone reads its files' data in (readorder.h): what the disks say, or the setting.
void ChooseCloneReadOrder(clCustomDiskCloneProcess* process)
{
  ReadOrderSource = ReadOrderTargets = DiskSeekKind();
  if (ReadOrderSetting != CloneReadOrder::kAuto) {
    ReadOrderTaken = ReadOrderSetting;
    return;
  }
  ReadOrderSource = LearnDiskSeeks(process->sourceDisk.get());
  // One target that seeks is enough to cost the copy its writes; the targets do not seek only when none does.
  bool allSolid = true;
  for (clCustomDiskObject* disk : TargetDisks(process->targetDisk.get())) {
    const DiskSeekKind kind = LearnDiskSeeks(disk);
    if (kind.seeks == DiskSeeks::kYes) {
      ReadOrderTargets = kind;
      allSolid = false;
      break;
    }
    if (kind.seeks != DiskSeeks::kNo)
      allSolid = false;
    else if (ReadOrderTargets.seeks == DiskSeeks::kUnknown && allSolid)
      ReadOrderTargets = kind;
  }
  if (!allSolid && ReadOrderTargets.seeks != DiskSeeks::kYes)
    ReadOrderTargets = DiskSeekKind();
  ReadOrderTaken = ChooseReadOrder(ReadOrderSource.seeks, ReadOrderTargets.seeks);
}

// The partition's first sector on the target disk.
uint64_t BootSectorOnTarget(const clCustomDriveCloneProcess* partition)
{
  return partition != nullptr && partition->targetDrive ? partition->targetDrive->startSector : 0;
}

bool SameSectorSizes(clCustomDiskCloneProcess* process)
{
  const uint32_t source = process->sourceDisk ? process->sourceDisk->bytesPerSector : 0;
  const uint32_t target = process->targetDisk->bytesPerSector;
  if (source != 0 && source == target)
    return true;
  char text[128];
  _snprintf(text, sizeof text - 1, "Clone refused - BytesPerSector is different, source [%u], target [%u]", source,
            target);
  text[sizeof text - 1] = 0;
  LogCloneError(text);
  return false;
}

} // namespace

clCustomDiskCloneProcess::~clCustomDiskCloneProcess()
{
  for (std::unique_ptr<clCustomDriveClone>& strategy : strategies) {
    if (strategy)
      strategy->process = nullptr;
    strategy.reset();
  }
  strategies.clear();
  partitions.clear();
  sourceDisk.reset();
  targetDisk.reset();
  delete step;
}

uint32_t clCustomDiskCloneProcess::ReadSectors(void* buffer, uint64_t sector, uint32_t count)
{
  return sourceDisk ? sourceDisk->ReadSectors(buffer, sector, count) : ERROR_FILE_NOT_FOUND;
}

uint32_t clCustomDiskCloneProcess::WriteSectors(const void* buffer, uint64_t sector, uint32_t count)
{
  return targetDisk ? targetDisk->WriteSectors(buffer, sector, count) : ERROR_FILE_NOT_FOUND;
}

bool AllocateDriveProcesses(clCustomDiskCloneProcess* process, uint32_t count)
{
  try {
    process->partitions.clear();
    process->partitions.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  process->partitionCount = count;
  return true;
}

bool CreateCopyObjects(clCustomDiskCloneProcess* process)
{
  if (process->partitions.size() != process->partitionCount) {
    LogCloneError("CreateCopyObjects DriveProcess is NULL");
    return false;
  }
  try {
    process->strategies.clear();
    process->strategies.resize(process->partitionCount);
  } catch (const std::bad_alloc&) {
    LogCloneError("CreateCopyObjects alloc items fail");
    return false;
  }
  for (uint32_t i = 0; i < process->partitionCount; i++) {
    clCustomDriveCloneProcess* partition = process->partitions[i].get();
    if (partition == nullptr)
      continue;
    if (partition->step)
      partition->step->parent = process->step;
    if (!partition->sourceDrive || partition->sourceDrive->fileSystemKind == FsNotFormatted)
      continue;
    process->strategies[i].reset(CreateDriveClone(partition));
    if (!process->strategies[i]) {
      LogCloneErrorValue("Create DriveCloneObject [%i] fail", int32_t(i));
      return false;
    }
  }
  return true;
}

uint32_t ReadAllMetadata(clCustomDiskCloneProcess* process)
{
  if (process->sourceDisk)
    NotifyPartitionTables(process->sourceDisk.get());
  for (std::unique_ptr<clCustomDriveClone>& strategy : process->strategies)
    if (strategy)
      strategy->ReadAllMetadata();
  return process->partitionCount;
}

bool UpdateLoader(clCustomDiskCloneProcess* process)
{
  if (!process->targetDisk || !process->sourceDisk)
    return false;
  switch (process->targetDisk->tableStyle) {
  case TableStyleNone:
    // A superfloppy's sector 0 is its own freshly copied boot sector: leave it alone.
    if (process->targetDisk->PartitionAtSectorZero())
      return true;
    return process->targetDisk->ClearSectors(0, 1) == 0;
  case TableStyleMbr:
    return UpdateMbrLoader(process) == 0;
  case TableStyleGpt:
    return UpdateGptLoader(process) == 0;
  default:
    return true;
  }
}

uint32_t WriteTargetPartitionTable(clCustomDiskCloneProcess* process)
{
  if (!process->targetDisk || !process->sourceDisk)
    return ERROR_FILE_NOT_FOUND;
  clCustomDiskObject* target = process->targetDisk.get();
  const uint32_t signature = process->keepDiskSignature ? process->sourceDisk->diskSignature : 0;
  switch (target->tableStyle) {
  case TableStyleNone:
    return 0; // no table to write (a superfloppy or an empty layout)
  case TableStyleMbr: {
    const uint32_t error =
        target->WritePartitionTable(target->mbrTable.data(), uint32_t(target->mbrTable.size()), signature);
    if (error != 0)
      LogCloneErrorCode("Write MBR partition table fail", error);
    return error;
  }
  case TableStyleGpt:
    return WriteGptTable(process, signature);
  default:
    LogCloneErrorValue("Write partition table fail - table style [%i]", target->tableStyle);
    return 1;
  }
}

bool Clone(clCustomDiskCloneProcess* process)
{
  if (process == nullptr || !process->targetDisk)
    return false;
  // Sectors go over one for one, and the boot area, the tables and every partition's copy refuse
  // disks of different sector sizes: such a clone is refused before the target is touched.
  if (!SameSectorSizes(process))
    return false;
  LogCloneInfo("Clone Start");
  process->Prepare();
  // A clone that is refused leaves the target as it was, its table included: the strategies, which
  // only read the source (its boot sectors, from the snapshots Prepare took), are all had before the
  // first write.
  if (!CreateCopyObjects(process))
    return false;
  ChooseCloneReadOrder(process);
  const uint32_t error = process->targetDisk->DeletePartitions();
  if (error != 0) {
    LogCloneErrorCode("Delete Partition", error);
    return false;
  }

  clCustomDiskObject* target = process->targetDisk.get();
  for (uint32_t i = 0; i < process->partitionCount; i++) {
    if (!process->strategies[i])
      continue;
    clCustomDriveCloneProcess* partition = process->partitions[i].get();
    // The boot sector cleared here is the partition's first write: a disk that refuses it is out of
    // that partition.
    target->BeginPartition(int32_t(i), BootSectorOnTarget(partition));
    AddPartitionTotals(partition);
    LogCloneStepTotal("DriveClone TotalBytes = [%I64d]", partition->step.get());
  }
  target->BeginPartition(-1, 0);
  LogCloneStepTotal("DiskClone TotalBytes = [%I64d]", process->step);
  process->BeforeCopy();

  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | 0x00000040 /* away mode */);
  bool ranToEnd = true;
  if (process->step)
    process->step->Start();
  // A target that writes behind the clone shows its progress by what its disks have taken, and
  // drops what it holds on a cancel.
  process->targetDisk->FollowStep(process->step);
  {
    CopyLoopUnwind unwind(process->targetDisk.get());
    for (uint32_t i = 0; i < process->partitionCount; i++) {
      if (!process->strategies[i])
        continue;
      // A target of several disks keeps one that fails in this partition out of it alone; a target
      // that writes behind the clone owns up to a failure within the partition that caused it.
      target->BeginPartition(int32_t(i), BootSectorOnTarget(process->partitions[i].get()));
      process->strategies[i]->Clone();
      target->EndPartition();
      if (IsCloneAborted()) {
        ranToEnd = false;
        break;
      }
    }
    unwind.Disarm();
  }
  SetThreadExecutionState(ES_CONTINUOUS);
  process->AfterCopy();
  // The hook is where the application stops taking cancels: one that came before it still keeps the
  // boot area and the table from being written.
  if (IsCloneAborted())
    ranToEnd = false;
  if (ranToEnd && process->step)
    process->step->Stop();

  bool result = ranToEnd;
  if (ranToEnd) {
    if (!UpdateLoader(process)) {
      LogCloneError("Update Loader fail.");
      result = false;
    }
    // A table that was not written leaves the target with the source's sector 0: the clone failed.
    // The failure was logged and counted where it happened.
    if (WriteTargetPartitionTable(process) != 0)
      result = false;
    if (process->targetDisk->EndWrite(result) != 0) {
      LogCloneError("End write fail.");
      result = false;
    }
  } else {
    process->targetDisk->EndWrite(false);
  }
  process->targetDisk->FollowStep(nullptr);
  LogCloneInfo("Clone Stop");
  return result;
}
