/*
 * Builds the objects a disk clone runs on. CreateCloneSourceDisk copies the opened source disk's
 * table and geometry, and CreateCloneTargetDisk opens the one or two target slots and takes its
 * geometry from the smallest. BuildDrivePlan needs both of these already set on the process. It
 * then makes one partition process per planned source entry, binds each to the two disks, and lets
 * PlanTargetLayout place the partitions on the target. Finally it fills each partition's exclusion
 * list. MapPartitionOffset turns a source partition's byte offset into its planned target offset,
 * and OpenMetadataImage creates a file disk shaped like the source.
 */
#include "mirrorvale/app/kernel/driveprocesscreateutil.h"

#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clone/core/clonecontext.h"
#include "clone/core/partitionread.h"
#include "clone/image/filediskobject.h"
#include "lib/base/heapblock.h"
#include "lib/base/multistring.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/kernel/cloneobjects.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"
#include "clone/disk/layoutplan.h"
#include "mirrorvale/app/kernel/logfile.h"

namespace {

void NewGuid(uint8_t guid[16])
{
  GUID g{};
  // Used as the GUID generator handed to PlanTargetLayout.
  CoCreateGuid(&g);
  memcpy(guid, &g, 16);
}

// Copies only table and geometry facts, not the handle; reads still go through the opened source
// via the overriding methods.
void CopyDiskFacts(const clCustomDiskObject& from, clCustomDiskObject* to)
{
  to->tableStyle = from.tableStyle;
  to->tableEntryCount = from.tableEntryCount;
  to->mbrTable = from.mbrTable;
  to->gptTable = from.gptTable;
  to->diskSignature = from.diskSignature;
  to->heads = from.heads;
  to->bytesPerSector = from.bytesPerSector;
  to->sectorCount = from.sectorCount;
  to->systemDisk = from.systemDisk;
}

// A target slot's disk, opened for writing; null when it cannot be.
clWinDiskObject* OpenTargetObject(clFunDisk* disk)
{
  if (!disk->Device || !disk->Device->GetDevicePath())
    return nullptr;
  clWinDiskObject* object = NewFunDiskObject(disk, OpenDevicePath(disk->Device->GetDevicePath(), false), true);
  if (!object)
    return nullptr;
  DISK_GEOMETRY geometry{};
  // A failed geometry query, or one reporting zero tracks per cylinder, falls back to 255 heads.
  object->heads = GetDriveGeometry(object->handle, &geometry) == 0 && geometry.TracksPerCylinder ? geometry.TracksPerCylinder : 255;
  // This is the signature clCloneTargetDisk::WriteSectors keeps in sector 0 when the layout gives
  // none.
  object->diskSignature = ReadDiskSignature(object);
  return object;
}

clDriveCloneProcess* NewPartitionProcess(clDiskCloneProcess* owner, clFunDrive* drive, const clCustomDiskObject& source)
{
  clDriveCloneProcess* p = new (std::nothrow) clDriveCloneProcess;
  if (!p)
    return nullptr;
  clCloneSourceDrive* s = new (std::nothrow) clCloneSourceDrive;
  clDiskDriveObject* t = new (std::nothrow) clDiskDriveObject;
  clStep* step = new (std::nothrow) clStep;
  // The parts are attached before the null check, so deleting p on a failed allocation also
  // releases whichever ones were made.
  p->sourceDrive.reset(s);
  p->targetDrive.reset(t);
  p->step.reset(step);
  if (!s || !t || !step) {
    delete p;
    return nullptr;
  }
  p->Owner = owner;
  const uint32_t ss = source.bytesPerSector;
  s->FunDrive = drive;
  s->readable = true;
  s->driveLetter = drive->DriveLetter;
  s->fileSystemKind = static_cast<FileSystemKind>(drive->Kind);
  s->geometry.bytesPerSector = ss;
  // Source geometry is in source sectors: an offset of 1048576 bytes with 512-byte sectors gives
  // start sector 2048.
  s->geometry.totalSectors = drive->Length / ss;
  s->startSector = drive->Offset / ss;
  t->readable = true;
  t->writable = true;
  return p;
}

// Owner, source disk and target disk, and the target partition at the source place.
void BindPartition(clDiskCloneProcess* process, clDriveCloneProcess* p)
{
  clCloneSourceDrive* s = static_cast<clCloneSourceDrive*>(p->sourceDrive.get());
  clDiskDriveObject* t = static_cast<clDiskDriveObject*>(p->targetDrive.get());
  const uint32_t ts = process->targetDisk->bytesPerSector;
  p->Owner = process;
  s->SourceDisk = process->sourceDisk.get();
  t->disk = process->targetDisk.get();
  t->geometry.bytesPerSector = ts;
  // The target partition starts at the same byte offset in target sectors (1048576 bytes with
  // 4096-byte sectors gives 256) until LayOutTarget moves it.
  t->startSector = s->FunDrive->Offset / ts;
  t->geometry.totalSectors = s->FunDrive->Length / ts;
}

bool CreatePartitionProcesses(clDiskCloneProcess* process)
{
  const clCustomDiskObject& source = *process->sourceDisk;
  const std::vector<SourceEntry> entries = ListPlannedEntries(source);
  // A GPT source with no planned entry fails; an MBR one goes on with no partitions.
  if (entries.empty() && source.tableStyle == TableStyleGpt)
    return false;
  if (!AllocateDriveProcesses(process, uint32_t(entries.size())))
    return false;
  size_t next = 0;
  for (const SourceEntry& e : entries) {
    // Each entry must match a drive model by its byte offset, or the whole plan fails.
    clFunDrive* drive = FindFunDriveByOffset(e.startSector * source.bytesPerSector);
    if (!drive)
      return false;
    // Skipped entries leave their allocated slots null at the end, and every later loop skips null
    // slots.
    if (IsWhollyExcluded(drive))
      continue;
    clDriveCloneProcess* p = NewPartitionProcess(process, drive, source);
    if (!p)
      return false;
    process->partitions[next++].reset(p);
    p->PartitionIndex = int32_t(e.entryIndex);
    p->GptAttributes = e.gptAttributes;
    // A GPT entry with any attribute bit set gets 0 and keeps its size; any other entry may shrink
    // to its drive's minimum.
    p->MinimumBytes = (source.tableStyle == TableStyleGpt && e.gptAttributes != 0) ? 0 : p->sourceDrive->GetMinimumBytes();
  }
  // Binding waits until every process exists, and needs the process's target disk set.
  for (auto& p : process->partitions)
    if (p)
      BindPartition(process, static_cast<clDriveCloneProcess*>(p.get()));
  return true;
}

bool LayOutTarget(clDiskCloneProcess* process)
{
  std::vector<PlannedPartition> parts;
  std::vector<clDriveCloneProcess*> order;
  for (auto& p : process->partitions) {
    if (!p)
      continue;
    clDriveCloneProcess* d = static_cast<clDriveCloneProcess*>(p.get());
    PlannedPartition planned;
    planned.start = d->targetDrive->startSector;
    planned.size = d->targetDrive->geometry.totalSectors;
    planned.minimumBytes = d->MinimumBytes;
    planned.kind = d->sourceDrive->fileSystemKind;
    planned.entryIndex = uint32_t(d->PartitionIndex);
    parts.push_back(planned);
    order.push_back(d);
  }
  LayoutSource source;
  source.disk = process->sourceDisk.get();
  source.systemDisk = process->sourceDisk->systemDisk;
  LayoutTarget target;
  target.sectorCount = process->targetDisk->sectorCount;
  target.bytesPerSector = process->targetDisk->bytesPerSector;
  // PlanTargetLayout rewrites start and size in parts, which stays index-aligned with order.
  if (!PlanTargetLayout(source, target, &parts, process->targetDisk.get(), NewGuid))
    return false;
  for (size_t i = 0; i < order.size(); i++) {
    order[i]->targetDrive->startSector = parts[i].start;
    order[i]->targetDrive->geometry.totalSectors = parts[i].size;
  }
  return true;
}

std::wstring CommonAppDataFolder()
{
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path)))
    return std::wstring();
  return path;
}

void BuildExclusionLists(clDiskCloneProcess* process)
{
  wchar_t system[MAX_PATH] = {}, windows[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  GetWindowsDirectoryW(windows, MAX_PATH);
  // Matching is case-insensitive, on the letter of the Windows directory.
  const wchar_t systemLetter = towupper(windows[0]);
  const std::wstring systemEntries[] = {
      std::wstring(system) + L"\\config\\system.log",
      std::wstring(system) + L"\\config\\software.log",
      std::wstring(windows) + L"\\Prefetch\\",
      CommonAppDataFolder() + L"\\ZERK\\Tmp\\",
      WidenAnsi(ResultFolderPath.c_str()) + L"\\",
  };
  static const wchar_t* const kEveryPartition[] = {
      L"\\AppData\\Local\\Temp\\",
      L"\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Cache\\",
      L"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\",
  };
  for (auto& p : process->partitions) {
    if (!p)
      continue;
    clCloneSourceDrive* s = static_cast<clCloneSourceDrive*>(p->sourceDrive.get());
    if (s->fileSystemKind == FsNotFormatted || s->fileSystemKind == FsUnknown)
      continue;
    wchar_t* list = p->exclusionList;
    // The system files, prefetch, temp and result folders are excluded only on the partition
    // holding Windows.
    if (s->driveLetter && towupper(wchar_t(s->driveLetter)) == systemLetter)
      for (const std::wstring& entry : systemEntries)
        list = MultiStringAddW(list, entry.c_str());
    for (const wchar_t* entry : kEveryPartition)
      list = MultiStringAddW(list, entry);
    // The user's own excluded paths for this drive follow the fixed ones; a null list adds
    // nothing.
    if (zerk::HeapBlock<wchar_t> user{GetExcludedPaths(s->FunDrive)}) {
      for (size_t i = 0; const wchar_t* path = MultiStringItemW(user.get(), i); ++i)
        list = MultiStringAddW(list, path);
    }
    // MultiStringAddW returns the list it built, so the last one is stored back.
    p->exclusionList = list;
  }
}

}  // namespace

clCloneSourceDisk* CreateCloneSourceDisk()
{
  clWinDiskObject* opened = GetSourceDiskObject();
  if (!opened)
    return nullptr;
  clCloneSourceDisk* disk = new (std::nothrow) clCloneSourceDisk;
  if (!disk)
    return nullptr;
  CopyDiskFacts(*opened, disk);
  disk->seeksKnown = opened->seeksKnown;
  if (disk->heads == 0) {
    // The opened source is not asked for its geometry when it is chosen; rebuilt boot sectors need it.
    DISK_GEOMETRY geometry{};
    disk->heads = GetDriveGeometry(opened->handle, &geometry) == 0 && geometry.TracksPerCylinder
                      ? geometry.TracksPerCylinder
                      : 255;
  }
  disk->readable = true;
  disk->writable = false;
  return disk;
}

clCloneTargetDisk* CreateCloneTargetDisk()
{
  std::unique_ptr<clCustomDiskObject> opened[2];
  for (int slot = 0; slot < 2; slot++) {
    clFunDisk* disk = GetTargetSlot(slot);
    // Only slot 1 is a target in copy-machine mode, and the source is never one.
    if (!disk || (slot == 0 && IsCopyMachineMode()) || disk == GetSourceDisk())
      continue;
    if (!disk->Device)
      continue;
    opened[slot].reset(OpenTargetObject(disk));
    // A target slot that has a device but cannot be opened fails the whole target.
    if (!opened[slot])
      return nullptr;
  }
  // A clone needs a target, and one layout in sectors fits two disks only when their sectors are alike.
  if ((!opened[0] && !opened[1]) ||
      (opened[0] && opened[1] && opened[0]->bytesPerSector != opened[1]->bytesPerSector))
    return nullptr;
  clCloneTargetDisk* target = new (std::nothrow) clCloneTargetDisk;
  // Start takes over both opened disks; on failure, deleting the target is all that is left to
  // clean up.
  if (!target || !target->Start(std::move(opened[0]), std::move(opened[1]))) {
    delete target;
    return nullptr;
  }
  // A disk that fails is named as the window shows it: its bay and its caption.
  for (int slot = 0; slot < 2; slot++) {
    clFunDisk* disk = GetTargetSlot(slot);
    if (disk && target->Target(slot))
      target->NameTarget(slot, IncompleteTarget{disk->IsDock ? int(disk->Bay) : 0, FunDiskCaption(disk)});
  }
  // One layout serves both disks, so it is sized for the smallest; the first present slot is the
  // fallback.
  const int smallest = SmallestTargetSlot();
  const clCustomDiskObject* model = smallest >= 0 ? target->Target(smallest) : nullptr;
  if (!model)
    model = target->Target(0) ? target->Target(0) : target->Target(1);
  target->bytesPerSector = model->bytesPerSector;
  target->sectorCount = model->sectorCount;
  target->heads = model->heads;
  target->readable = true;
  target->writable = true;
  // Starts at 0, so each target keeps its own signature in sector 0 unless a non-zero one is set
  // later.
  target->diskSignature = 0;
  return target;
}

bool BuildDrivePlan(clDiskCloneProcess* process)
{
  if (!process || !process->sourceDisk || !process->targetDisk)
    return false;
  // The layout needs the bound partitions, and the exclusion lists need the partitions made.
  if (!CreatePartitionProcesses(process) || !LayOutTarget(process))
    return false;
  BuildExclusionLists(process);
  return true;
}

bool MapPartitionOffset(clDiskCloneProcess* process, uint64_t sourceOffset, uint64_t* targetOffset)
{
  if (!process || !process->targetDisk)
    return false;
  for (auto& p : process->partitions) {
    if (!p)
      continue;
    const clCloneSourceDrive* s = static_cast<const clCloneSourceDrive*>(p->sourceDrive.get());
    // Only an exact partition start matches: a target start of 4096 sectors of 512 bytes maps to
    // 2097152.
    if (s->FunDrive && s->FunDrive->Offset == sourceOffset) {
      *targetOffset = p->targetDrive->startSector * process->targetDisk->bytesPerSector;
      return true;
    }
  }
  return false;
}

clFileDiskObject* OpenMetadataImage()
{
  clWinDiskObject* source = GetSourceDiskObject();
  if (!source)
    return nullptr;
  clFileDiskObject* image = new (std::nothrow) clFileDiskObject;
  if (!image)
    return nullptr;
  image->readable = true;
  image->writable = true;
  image->bytesPerSector = source->bytesPerSector;
  image->sectorCount = source->sectorCount;
  image->heads = source->heads;
  image->systemDisk = source->systemDisk;
  const std::wstring path = MetadataImagePath();
  // A file that cannot be named or created gives no image.
  if (!image->SetFileName(path.c_str()) || image->Create() != 0) {
    delete image;
    return nullptr;
  }
  return image;
}
