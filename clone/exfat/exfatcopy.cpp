// The exFAT copy itself: FAT and bitmap images, the root with its system entries, the folder walk, and
// the boot regions; and the metadata read for the image.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "clone/boot/bootrebuild.h"
#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/sectorbuffer.h"
#include "clone/exfat/exfatdriveclone.h"
#include "clone/exfat/exfatupcase.h"
#include "clone/fat/fatdriveclone.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"

namespace {

uint64_t Ceil(uint64_t bytes, uint64_t unit)
{
  return (bytes + unit - 1) / unit;
}

wchar_t* Path()
{
  return CloneSectorBuffer.currentPath;
}

void AddRead(clCustomDriveCloneProcess* process, uint64_t bytes)
{
  if (process->step)
    process->step->AddRead(bytes);
}

void AddWritten(clCustomDriveCloneProcess* process, uint64_t bytes)
{
  if (process->step)
    process->step->AddWritten(bytes);
}

// The source's FAT into image; logs "xFAT Load FAT fail" when asked to.
uint32_t LoadExFatFat(clCustomDriveCloneProcess* process, std::vector<uint8_t>& image, bool log)
{
  const VolumeGeometry& g = process->sourceDrive->geometry;
  const uint64_t sectors = g.fatBytes / g.bytesPerSector;
  uint32_t error = 0;
  if (sectors > UINT32_MAX || g.fatBytes > SIZE_MAX) {
    error = ERROR_NO_SYSTEM_RESOURCES;
  } else {
    try {
      image.assign(size_t(g.fatBytes), 0);
    } catch (const std::bad_alloc&) {
      error = ERROR_NO_SYSTEM_RESOURCES;
    }
  }
  if (error == 0)
    error = process->ReadSectors(image.data(), g.firstFatSector, uint32_t(sectors));
  if (error != 0) {
    std::vector<uint8_t>().swap(image);
    if (log)
      LogCloneErrorCode("xFAT Load FAT fail", error);
  }
  return error;
}

// A heap block of whole target clusters holding at least bytes, zeroed; null when refused.
uint8_t* ClusterBlock(uint64_t bytes, uint32_t clusterBytes, uint32_t* capacity)
{
  const uint64_t size = std::max<uint64_t>(Ceil(bytes, clusterBytes), 1) * clusterBytes;
  if (size > UINT32_MAX)
    return nullptr;
  *capacity = uint32_t(size);
  return static_cast<uint8_t*>(calloc(1, size_t(size)));
}

} // namespace

bool clxFatDriveFoldersClone::BuildRoot(const uint8_t* root, uint32_t rootBytes, uint8_t* target, uint32_t capacity,
                                        uint32_t pathEnd, uint32_t* written)
{
  const uint32_t clusterBytes = process->targetDrive->geometry.bytesPerCluster;
  uint32_t out = 0;
  uint8_t entry[kExFatEntryBytes];
  const wchar_t* label = process->targetDrive->GetLabel();
  if (label != nullptr) {
    if (MakeExFatLabelEntry(label, entry)) {
      std::memcpy(target + out, entry, kExFatEntryBytes);
      out += kExFatEntryBytes;
    }
  } else {
    const int64_t at = FindExFatEntry(root, rootBytes, exfat::kLabel);
    if (at >= 0) {
      std::memcpy(target + out, root + at, kExFatEntryBytes);
      out += kExFatEntryBytes;
    }
  }

  std::memset(entry, 0, sizeof entry);
  entry[0] = exfat::kBitmap;
  Set32(entry + exfat::kFirstCluster, kExFatFirstCluster);
  Set64(entry + exfat::kDataLength, bitmapBytes);
  std::memcpy(target + out, entry, kExFatEntryBytes);
  out += kExFatEntryBytes;

  // Without a sound up-case table the target has none either, and checkers refuse it: the
  // clone says so. One that cannot be read is the format's standard table, which the clone knows.
  const int64_t upcase = FindExFatEntry(root, rootBytes, exfat::kUpcase);
  if (upcase >= 0 && upcaseReadError != 0) {
    if (WriteStandardUpcase(root + upcase, target + out))
      out += kExFatEntryBytes;
  } else if (upcase < 0 || !upcaseSound) {
    MarkCloneMetadataProblem();
    LogCloneErrorCode("XFAT copy UPCASE fail", upcase < 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
  } else {
    const uint8_t* source = root + upcase;
    const clCustomDriveObject& drive = *process->sourceDrive;
    const uint64_t length = Get64(source + exfat::kDataLength);
    ClusterRunList* list = length <= kExFatMaxUpcaseBytes
                               ? ExFatChainToRunList(SourceTable(), drive.highestCluster,
                                                     Get32(source + exfat::kFirstCluster), length,
                                                     drive.geometry.bytesPerCluster)
                               : nullptr;
    const uint64_t first = process->nextTargetCluster;
    uint32_t clusters = 0;
    uint32_t error = list == nullptr ? 1 : 0;
    if (error == 0 && !HasTargetRoom(Ceil(list->totalBytes, clusterBytes)))
      error = ERROR_DISK_FULL;
    if (error == 0) {
      // Copied as met: its entry is kept or left out by the copy's outcome, known here.
      std::unique_ptr<clDiskOrderCopy> plan = std::move(process->diskOrder);
      error = FatCopyClusterList(process, list, first, &clusters);
      process->diskOrder = std::move(plan);
    }
    FreeRunList(list);
    if (error == 0 && AppendTargetChain(clusters)) {
      std::memcpy(target + out, source, kExFatEntryBytes);
      Set32(target + out + exfat::kFirstCluster, uint32_t(first));
      out += kExFatEntryBytes;
    } else {
      // A target without room for it is no damage of the source's.
      if (error != 0 && error != ERROR_DISK_FULL)
        MarkCloneMetadataProblem();
      LogCloneErrorCode("XFAT copy UPCASE fail", error != 0 ? error : ERROR_DISK_FULL);
    }
  }

  uint32_t copied = 0;
  judgingRoot = true;
  const bool copiedEntries = CopyFolderEntries(this, pathEnd, root, rootBytes, target + out, capacity - out, &copied);
  judgingRoot = false;
  ForgetJudgedSet();
  if (!copiedEntries)
    return false;
  out += copied;
  *written = out;
  return true;
}

bool clxFatDriveFoldersClone::WriteStandardUpcase(const uint8_t* sourceEntry, uint8_t* targetEntry)
{
  const uint32_t clusterBytes = process->targetDrive->geometry.bytesPerCluster;
  const std::vector<uint8_t> table = StandardExFatUpcaseTable();
  const uint32_t clusters = uint32_t(Ceil(table.size(), clusterBytes));
  const uint32_t first = uint32_t(process->nextTargetCluster);
  uint32_t error = HasTargetRoom(clusters) ? 0 : ERROR_DISK_FULL;
  if (error == 0) {
    std::vector<uint8_t> data(size_t(clusters) * clusterBytes, 0);
    std::memcpy(data.data(), table.data(), table.size());
    error = WriteClusters(process, data.data(), first, clusters);
  }
  if (error != 0 || !AppendTargetChain(clusters)) {
    MarkCloneMetadataProblem();
    LogCloneErrorCode("XFAT write UPCASE fail", error != 0 ? error : ERROR_DISK_FULL);
    return false;
  }
  AddWritten(process, uint64_t(clusters) * clusterBytes);
  std::memcpy(targetEntry, sourceEntry, kExFatEntryBytes);
  Set32(targetEntry + exfat::kTableChecksum, ExFatTableChecksum(table.data(), table.size()));
  Set32(targetEntry + exfat::kFirstCluster, first);
  Set64(targetEntry + exfat::kDataLength, table.size());
  const std::string text = "XFAT UPCASE read fail, Error(" + std::to_string(upcaseReadError) +
                           "): the standard up-case table written in its place";
  LogCloneWarning(text.c_str());
  return true;
}

void clxFatDriveFoldersClone::CopyVolume()
{
  clCustomDriveObject& target = *process->targetDrive;
  const uint32_t clusterBytes = target.geometry.bytesPerCluster;
  uint32_t error = LoadExFatFat(process, sourceFat, true);
  if (error != 0) {
    LogCloneErrorCode("XFAT load FAT fail", error);
    return;
  }

  const uint64_t clusters = TargetClusterCount();
  bitmapBytes = uint32_t(Ceil(clusters, 8));
  const uint64_t bitmapClusters = Ceil(bitmapBytes, clusterBytes);
  try {
    if (target.geometry.fatBytes > SIZE_MAX || bitmapClusters * clusterBytes > SIZE_MAX)
      throw std::bad_alloc();
    targetFat.assign(size_t(target.geometry.fatBytes), 0);
    targetBitmap.assign(size_t(bitmapClusters * clusterBytes), 0);
  } catch (const std::bad_alloc&) {
    LogCloneError("XFAT allocate target FAT fail");
    return;
  }
  ExFatTable fat = TargetTable();
  InitExFatStart(fat);
  process->nextTargetCluster = kExFatFirstCluster;
  if (clusters == 0 || !AppendTargetChain(uint32_t(bitmapClusters))) {
    LogCloneError("XFAT allocate target FAT fail");
    return;
  }

  const int start = StartSourcePath(process->sourceDrive->driveLetter);
  if (start < 0)
    return;
  const uint32_t pathEnd = uint32_t(start);
  Path()[pathEnd] = 0;

  const clCustomDriveObject& source = *process->sourceDrive;
  ClusterRunList* list = ExFatWholeChain(SourceTable(), source.highestCluster, sourceRootCluster,
                                         source.geometry.bytesPerCluster);
  uint32_t rootBytes = 0;
  zerk::HeapBlock<uint8_t> root;
  error = 1;
  if (list != nullptr)
    root.reset(LoadClusterListData(process, list, &rootBytes, &error));
  FreeRunList(list);
  if (!root) {
    MarkCloneMetadataProblem();
    LogCloneErrorCode("XFAT load ROOT fail", error);
    return;
  }
  AddRead(process, rootBytes);
  LoadUpcase(root.get(), rootBytes);

  // Room for a label and the two system entries even when the source root had none of them.
  uint32_t capacity = 0;
  zerk::HeapBlock<uint8_t> targetRoot(
      ClusterBlock(uint64_t(rootBytes) + 3 * kExFatEntryBytes, clusterBytes, &capacity));
  if (!targetRoot) {
    LogCloneError("XFAT allocate target ROOT fail");
    return;
  }
  uint32_t written = 0;
  folderStack.assign(1, sourceRootCluster);
  const bool built = BuildRoot(root.get(), rootBytes, targetRoot.get(), capacity, pathEnd, &written);
  root.reset();
  if (!built)
    return;
  if (written == 0) {
    LogCloneError("XFAT ROOT FDT copy fail - Actual Length is zero");
    return;
  }
  targetRootClusters = uint32_t(Ceil(written, clusterBytes));
  targetRootCluster = uint32_t(process->nextTargetCluster);
  if (!AppendTargetChain(targetRootClusters)) {
    LogCloneErrorCode("XFAT allocate target ROOT fail", ERROR_DISK_FULL);
    return;
  }

  PrefetchFolders(this, targetRoot.get(), capacity);
  HoldFolder(this, TargetClusterByte(this, targetRootCluster), uint64_t(targetRootClusters) * clusterBytes,
             targetRoot.get());
  if (!CopyFolderFiles(this, targetRoot.get(), capacity, pathEnd) ||
      !CopyFolders(this, targetRoot.get(), capacity, 0, pathEnd) || !FinishFolderCopies(this))
    return;
  // The volume's own structures follow: a write of them that a target refuses names the volume.
  Path()[pathEnd] = 0;
  error = WriteClusters(process, targetRoot.get(), targetRootCluster, targetRootClusters);
  targetRoot.reset();
  if (error != 0) {
    LogCloneErrorCode("XFAT write ROOT fail", error);
    return;
  }
  AddWritten(process, uint64_t(targetRootClusters) * clusterBytes);
  error = WriteFat(process, targetFat);
  if (error != 0) {
    LogCloneErrorCode("XFAT write FAT fail", error);
    return;
  }
  error = WriteClusters(process, targetBitmap.data(), kExFatFirstCluster, uint32_t(bitmapClusters));
  if (error != 0) {
    LogCloneErrorCode("XFAT write BITMAP fail", error);
    return;
  }
  AddWritten(process, targetBitmap.size());
  WriteBootRegions();
}

uint32_t clxFatDriveFoldersClone::FolderGroupLength(uint8_t* set)
{
  return (uint32_t(set[exfat::kSecondaryCount]) + 1) * kExFatEntryBytes;
}

// The folder's stream names its clusters and their length; an exFAT folder has no entries that
// point at itself or its parent.
void clxFatDriveFoldersClone::FolderWritten(uint8_t* set, uint32_t ownCluster, uint32_t clusters)
{
  const uint64_t bytes = uint64_t(clusters) * process->targetDrive->geometry.bytesPerCluster;
  AddWritten(process, bytes);
  uint8_t* stream = ExFatStream(set);
  Set64(stream + exfat::kDataLength, bytes);
  Set64(stream + exfat::kValidDataLength, bytes);
  SetEntryFirstCluster(set, ownCluster);
}

uint32_t clxFatDriveFoldersClone::WriteBootRegions()
{
  const VolumeGeometry& target = process->targetDrive->geometry;
  const uint32_t bps = target.bytesPerSector;
  const uint32_t sectors = 2 * kExFatBootRegionSectors;
  if (!AllocSectorBuffer(sectors * bps)) {
    LogCloneErrorCode("XFAT Read BOOT fail", ERROR_NO_SYSTEM_RESOURCES);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  uint8_t* area = CloneSectorBuffer.sectorBuffer;
  // The backup region is written afresh from the main one: neither needs both from the source.
  uint32_t error = ReadSourceBootArea(process, FsExFat, area, sectors);
  if (error != 0) {
    LogCloneErrorCode("XFAT Read BOOT fail", error);
    return error;
  }
  AddRead(process, uint64_t(sectors) * bps);
  BootRebuildTarget where;
  where.startSector = process->targetDrive->startSector;
  where.rootCluster = targetRootCluster;
  if (!RebuildBootArea(FsExFat, target, area, uint64_t(sectors) * bps, uint64_t(sectors) * bps, where)) {
    LogCloneErrorCode("XFAT Read BOOT fail", ERROR_INVALID_DATA);
    return ERROR_INVALID_DATA;
  }
  // A fresh file system: not dirty, one FAT in use, and the share of the heap that this copy used. Both
  // fields are left out of the boot checksum.
  const uint64_t clusters = TargetClusterCount();
  const uint64_t used = CountExFatBitmapClusters(targetBitmap.data(), clusters);
  for (uint32_t region = 0; region < 2; region++) {
    uint8_t* boot = area + region * kExFatBootRegionSectors * bps;
    Set16(boot + exfat::kVolumeFlags,
          uint16_t(Get16(boot + exfat::kVolumeFlags) & ~(exfat::kVolumeDirty | exfat::kActiveFat)));
    boot[exfat::kPercentInUse] = uint8_t(clusters != 0 ? used * 100 / clusters : 0);
  }
  error = WriteBoot(process, area, sectors);
  if (error == 0)
    AddWritten(process, uint64_t(sectors) * bps);
  return error;
}

// Folders whose sets fail their checks are read too when their stream is there: the image is for
// finding out what went wrong.
bool clxFatDriveFoldersClone::IsFolderToRead(const uint8_t* set, uint32_t length)
{
  return set[0] == exfat::kFile && length >= 2 * kExFatEntryBytes && ExFatStream(set)[0] == exfat::kStream &&
         (EntryAttributes(set) & kExFatDirectoryAttribute);
}

// The allocation bitmap and the up-case table are metadata too: readers of the image need the bitmap to
// tell which clusters hold the folders.
void clxFatDriveFoldersClone::ReadSystemStreams(const uint8_t* root, uint32_t bytes)
{
  const clCustomDriveObject& source = *process->sourceDrive;
  // Neither can be longer than the volume needs: one bit per cluster, two bytes per UTF-16 unit.
  const uint64_t limits[] = {(uint64_t(source.highestCluster) + 7) / 8, kExFatMaxUpcaseBytes};
  const uint8_t types[] = {exfat::kBitmap, exfat::kUpcase};
  for (int i = 0; i < 2; i++) {
    const int64_t at = FindExFatEntry(root, bytes, types[i]);
    const uint64_t length = at >= 0 ? Get64(root + at + exfat::kDataLength) : 0;
    if (at < 0 || length > limits[i])
      continue;
    ClusterRunList* list = ExFatChainToRunList(SourceTable(), source.highestCluster,
                                               Get32(root + at + exfat::kFirstCluster), length,
                                               source.geometry.bytesPerCluster);
    uint32_t read = 0, error = 0;
    zerk::HeapBlock<uint8_t> data(list != nullptr ? LoadClusterListData(process, list, &read, &error) : nullptr);
    FreeRunList(list);
  }
}

void clxFatDriveFoldersClone::ReadAllMetadata()
{
  ReadBootSector(process);
  if (sourceFat.empty())
    LoadExFatFat(process, sourceFat, false);
  else
    ReadFatSectors(process);
  const clCustomDriveObject& source = *process->sourceDrive;
  if (!sourceFat.empty()) {
    ClusterRunList* list = ExFatWholeChain(SourceTable(), source.highestCluster, sourceRootCluster,
                                           source.geometry.bytesPerCluster);
    uint32_t bytes = 0, error = 0;
    zerk::HeapBlock<uint8_t> root(list != nullptr ? LoadClusterListData(process, list, &bytes, &error) : nullptr);
    FreeRunList(list);
    if (root) {
      ReadSystemStreams(root.get(), bytes);
      folderStack.assign(1, sourceRootCluster);
      ReadFolderTree(this, root.get(), bytes);
    }
  }
  FreeImages();
  process->ResetWorkingState();
}
