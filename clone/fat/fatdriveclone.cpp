#include "clone/fat/fatdriveclone.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "clone/boot/bootrebuild.h"
#include "clone/boot/bootsector.h"
#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/sectorbuffer.h"
#include "clone/fat/fatentry.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"

namespace {

const char* WidthName(FatWidth width) {
  return width == FatWidth12 ? "FAT12" : width == FatWidth16 ? "FAT16" : "FAT32";
}

// "FAT16 load FAT fail" and its kin.
void LogWidthErrorCode(FatWidth width, const char* what, uint32_t code) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %s", WidthName(width), what);
  LogCloneErrorCode(text, code);
}

void LogWidthError(FatWidth width, const char* what) {
  char text[128];
  std::snprintf(text, sizeof text, "%s %s", WidthName(width), what);
  LogCloneError(text);
}

uint64_t ClustersAfterData(const VolumeGeometry& g, uint64_t totalSectors) {
  const uint64_t perCluster = g.bytesPerSector ? g.bytesPerCluster / g.bytesPerSector : 0;
  if (perCluster == 0 || totalSectors <= g.firstDataSector) return 0;
  return (totalSectors - g.firstDataSector) / perCluster;
}

// The highest cluster a chain may name: within the table and within the data area, so that a damaged
// link never reads or writes past the file system.
uint32_t HighestCluster(const VolumeGeometry& g, FatWidth width, uint64_t totalSectors) {
  FatTable t;
  t.width = width;
  t.size = g.fatBytes;
  const uint64_t inTable = t.Entries() ? t.Entries() - 1 : 0;
  return uint32_t(std::min<uint64_t>(inTable, ClustersAfterData(g, totalSectors) + 1));
}

void AddStepRead(clCustomDriveCloneProcess* process, uint64_t bytes) {
  if (process->step) process->step->AddRead(bytes);
}

void AddStepWritten(clCustomDriveCloneProcess* process, uint64_t bytes) {
  if (process->step) process->step->AddWritten(bytes);
}

bool IsDotEntry(const uint8_t* e, const char* name) {
  return std::memcmp(e, name, 11) == 0 && (e[11] & kFatAttrFolder) && !(e[11] & 0x08) && Get32(e + 28) == 0;
}

}  // namespace

clFatDriveFoldersClone::clFatDriveFoldersClone(clCustomDriveCloneProcess* p, FatWidth w)
    : clCustomFatDriveFoldersClone(p), width(w) {}

FatTable clFatDriveFoldersClone::SourceTable() {
  FatTable t;
  t.width = width;
  t.bytes = sourceFat.data();
  t.size = sourceFat.size();
  return t;
}

FatTable clFatDriveFoldersClone::TargetTable() {
  FatTable t;
  t.width = width;
  t.bytes = targetFat.data();
  t.size = targetFat.size();
  return t;
}

FileSystemKind clFatDriveFoldersClone::Kind() const {
  return width == FatWidth12 ? FsFat12 : width == FatWidth16 ? FsFat16 : FsFat32;
}

const char* clFatDriveFoldersClone::Name() const { return WidthName(width); }

uint32_t clFatDriveFoldersClone::EntryLength(const uint8_t* entry, uint64_t bytesLeft) {
  return FatEntryLength(entry, bytesLeft);
}

bool clFatDriveFoldersClone::IsCopyableEntry(const uint8_t* entry) {
  return IsFatEntryInUse(entry) && std::memcmp(entry, ".       ", 8) != 0 && std::memcmp(entry, "..      ", 8) != 0;
}

uint32_t clFatDriveFoldersClone::EntryAttributes(const uint8_t* entry) { return FatEntryAttributes(entry); }

uint32_t clFatDriveFoldersClone::EntryName(const uint8_t* entry, wchar_t* name, uint32_t capacity) {
  return FatEntryName(entry, name, capacity);
}

uint64_t clFatDriveFoldersClone::EntrySourceCluster(const uint8_t* entry) {
  // FAT12/16 keep no cluster bits in the high word (older systems stored other things there).
  const uint32_t cluster = FatEntryFirstCluster(entry);
  return width == FatWidth32 ? cluster : cluster & 0xFFFF;
}

// Groups are taken as the entries themselves say: a run of long-name entries and the short entry
// after it, never further, so a damaged ordinal cannot swallow a neighbour. A group whose long name
// does not belong to its short entry keeps the short entry alone, as checkers and other systems
// read it; a short name that checkers reject is left out, since copying it would carry the damage.
clCustomFatDriveFoldersClone::GroupVerdict clFatDriveFoldersClone::JudgeEntryGroup(const uint8_t* e,
                                                                                  uint64_t bytesLeft,
                                                                                  uint32_t* length) {
  *length = 0;
  if (bytesLeft < kFatEntryBytes) return kCopyGroup;
  auto isLongName = [](const uint8_t* x) { return x[11] == kFatAttrLongName && !IsFatEntryFree(x); };
  // The case-flag bit 0x20 says the short name is a dummy that only a long name stands for.
  auto alone = [](const uint8_t* x) { return IsFatShortNameValid(x) && !(x[12] & 0x20); };
  if (!isLongName(e)) {
    *length = kFatEntryBytes;
    if (!IsCopyableEntry(e) || alone(e)) return kCopyGroup;
    return kLeaveGroupOut;
  }
  uint32_t run = 0;
  while (uint64_t(run + 1) * kFatEntryBytes <= bytesLeft && isLongName(e + run * kFatEntryBytes)) ++run;
  const uint8_t* last = e + run * kFatEntryBytes;
  if (uint64_t(run + 1) * kFatEntryBytes > bytesLeft || !IsCopyableEntry(last)) {
    // Long-name pieces without an entry of their own.
    *length = run * kFatEntryBytes;
    return kLeaveGroupOut;
  }
  *length = (run + 1) * kFatEntryBytes;
  if (!IsFatShortNameValid(last)) return kLeaveGroupOut;
  if (IsFatLongNameSound(e, run)) return kCopyGroup;
  return alone(last) ? kCopyLastEntryOnly : kLeaveGroupOut;
}

uint32_t clFatDriveFoldersClone::LastEntryName(const uint8_t* entry, uint32_t length, wchar_t* name,
                                               uint32_t capacity) {
  if (length < kFatEntryBytes) return 0;
  const uint8_t* last = entry + length - kFatEntryBytes;
  if (last[11] == kFatAttrLongName || IsFatEntryFree(last)) return 0;
  return FatShortNameToWide(last, name, capacity);
}

std::string clFatDriveFoldersClone::EntryKey(const uint8_t* entry) {
  return std::string(reinterpret_cast<const char*>(FatShortEntryOf(entry)), 11);
}

void clFatDriveFoldersClone::ClearFolderEntrySize(uint8_t* entry) { SetFatEntrySize(FatShortEntryOf(entry), 0); }

ClusterRunList* clFatDriveFoldersClone::EntryClusterList(const uint8_t* entry, uint64_t* size) {
  *size = FatEntrySize(entry);
  if (*size == 0) return nullptr;
  const clCustomDriveObject& source = *process->sourceDrive;
  return FileRunList(SourceTable(), *size, source.highestCluster, uint32_t(EntrySourceCluster(entry)),
                     source.geometry.bytesPerCluster);
}

bool clFatDriveFoldersClone::HasTargetRoom(uint64_t count) {
  return process->nextTargetCluster + count <= uint64_t(process->targetDrive->highestCluster) + 1;
}

bool clFatDriveFoldersClone::AppendTargetChain(uint32_t count) {
  if (!HasTargetRoom(count)) return false;
  FatTable t = TargetTable();
  const uint32_t first = uint32_t(process->nextTargetCluster);
  for (uint32_t i = 0; i < count; ++i) SetFatEntry(t, first + i, i + 1 < count ? first + i + 1 : t.EndValue());
  process->nextTargetCluster += count;
  return true;
}

void clFatDriveFoldersClone::SetEntryFirstCluster(uint8_t* entry, uint32_t cluster) {
  // FAT12/16 entries keep bytes 20-21 as the source has them: OS/2 keeps a file's extended-attribute
  // handle there, which FAT32 gives to the cluster number's high word.
  if (width == FatWidth32)
    SetFatGroupFirstCluster(entry, cluster);
  else
    Set16(FatShortEntryOf(entry) + 26, uint16_t(cluster));
}

uint8_t* clFatDriveFoldersClone::LoadFolder(const uint8_t* entry, uint32_t* bytes) {
  *bytes = 0;
  const clCustomDriveObject& source = *process->sourceDrive;
  ClusterRunList* list = ChainRunListBytes(SourceTable(), source.highestCluster, uint32_t(EntrySourceCluster(entry)),
                                           source.geometry.bytesPerCluster);
  if (list == nullptr) {
    MarkCloneMetadataProblem();
    return nullptr;
  }
  uint32_t error = 0;
  uint8_t* data = LoadClusterListData(process, list, bytes, &error);
  FreeRunList(list);
  return data;
}

ClusterRunList* clFatDriveFoldersClone::FolderClusterList(const uint8_t* entry) {
  const clCustomDriveObject& source = *process->sourceDrive;
  return ChainRunListBytes(SourceTable(), source.highestCluster, uint32_t(EntrySourceCluster(entry)),
                           source.geometry.bytesPerCluster);
}

bool clFatDriveFoldersClone::IsEndEntry(const uint8_t* entry) { return IsFatEntryEnd(entry); }

void clFatDriveFoldersClone::ClearEntryData(uint8_t* entry) {
  SetEntryFirstCluster(entry, 0);
  SetFatEntrySize(FatShortEntryOf(entry), 0);
}

void clFatDriveFoldersClone::MarkEntryDeleted(uint8_t* entry, uint32_t length) {
  for (uint32_t at = 0; at + kFatEntryBytes <= length; at += kFatEntryBytes) entry[at] = 0xE5;
}

// One of "." and ".." damaged is made again from the other. Both are written afresh: only their
// times come from the source, since a stray bit anywhere else (an attribute, the case flags, the
// size) makes checkers reject the folder; the clusters are set when the folder is placed.
bool clFatDriveFoldersClone::CopyFolderStart(const uint8_t* source, uint32_t bytes, uint8_t* target,
                                             uint32_t* length) {
  *length = 0;
  static const char kDot[] = ".          ", kDotDot[] = "..         ";
  if (bytes < 2 * kFatEntryBytes) return false;
  const bool dot = IsDotEntry(source, kDot), dotDot = IsDotEntry(source + 32, kDotDot);
  if (!dot && !dotDot) return false;
  auto write = [](uint8_t* to, const char* name, const uint8_t* from) {
    std::memset(to, 0, kFatEntryBytes);
    std::memcpy(to, name, 11);
    to[11] = kFatAttrFolder;
    std::memcpy(to + 13, from + 13, 7);   // creation time and date, access date
    std::memcpy(to + 22, from + 22, 4);   // write time and date
  };
  write(target, kDot, dot ? source : source + 32);
  write(target + 32, kDotDot, dotDot ? source + 32 : source);
  *length = 2 * kFatEntryBytes;
  return true;
}

void clFatDriveFoldersClone::PlaceFolder(uint8_t* folder, uint32_t bytes, uint32_t parentCluster,
                                         uint32_t ownCluster) {
  FixFatDotEntries(folder, bytes, parentCluster, ownCluster);
}

bool clFatDriveFoldersClone::TargetChain(const uint8_t* entry, uint32_t* first, uint32_t* clusters) {
  const uint32_t clusterBytes = process->targetDrive->geometry.bytesPerCluster;
  // Read as the width reads it: a FAT12/16 entry keeps its extended-attribute handle above.
  *first = uint32_t(EntrySourceCluster(entry));
  *clusters = clusterBytes ? uint32_t((uint64_t(FatEntrySize(entry)) + clusterBytes - 1) / clusterBytes) : 0;
  return *first >= 2 && *clusters != 0 && uint64_t(*first) + *clusters <= process->nextTargetCluster;
}

void clFatDriveFoldersClone::FreeTargetChain(uint32_t first, uint32_t clusters) {
  FatTable t = TargetTable();
  for (uint32_t i = 0; i < clusters; ++i) SetFatEntry(t, first + i, 0);
  freedClusters += clusters;
}

void clFatDriveFoldersClone::FreeImages() {
  std::vector<uint8_t>().swap(sourceFat);
  std::vector<uint8_t>().swap(targetFat);
  folderStack.clear();
  heldFolders.clear();
  freedClusters = 0;
}

void clFatDriveFoldersClone::Clone() {
  if (BeforeClone(process)) {
    // The files' data is planned as the walk lays it out and read in disk order.
    BeginDiskOrderCopy(process, DiskOrderFailure());
    if (width == FatWidth32)
      CopyFat32();
    else
      CopyFat1216();
  }
  AfterClone(process);
  FreeImages();
  process->ResetWorkingState();
}

namespace {

// The target table, its start written with the source's media byte.
bool StartTargetFat(clFatDriveFoldersClone* s) {
  try {
    s->targetFat.assign(size_t(s->process->targetDrive->geometry.fatBytes), 0);
  } catch (const std::bad_alloc&) {
    LogWidthError(s->width, "allocate target FAT fail");
    return false;
  }
  FatTable t = s->TargetTable();
  InitFatStart(t, s->process->bootSector.size() > 21 ? s->process->bootSector[21] : 0xF8);
  s->process->nextTargetCluster = 2;
  return true;
}

// Free clusters and the next free one, for the FSInfo sector.
void TargetFreeSpace(clFatDriveFoldersClone* s, uint32_t* freeClusters, uint32_t* nextFree) {
  const clCustomDriveObject& target = *s->process->targetDrive;
  const uint64_t total = ClustersAfterData(target.geometry, target.geometry.totalSectors);
  const uint64_t used = s->process->nextTargetCluster - 2 - s->freedClusters;
  *freeClusters = uint32_t(total > used ? total - used : 0);
  *nextFree = s->process->nextTargetCluster <= target.highestCluster ? uint32_t(s->process->nextTargetCluster)
                                                                      : 0xFFFFFFFF;
}

int StartPath(clCustomDriveCloneProcess* process) {
  const int n = StartSourcePath(process->sourceDrive->driveLetter);
  if (n > 0) CloneSectorBuffer.currentPath[n] = 0;
  return n;
}

// Both widths start alike: the source FAT loaded, the target FAT begun, the path set to the root.
// Returns the path's end, or -1 when the copy cannot start (logged).
int BeginFolderCopy(clFatDriveFoldersClone* s) {
  const uint32_t error = LoadFat(s->process, s->width, s->sourceFat);
  if (error != 0) {
    LogWidthErrorCode(s->width, "load FAT fail", error);
    return -1;
  }
  if (!StartTargetFat(s)) return -1;
  return StartPath(s->process);
}

}  // namespace

void clFatDriveFoldersClone::CopyFat1216() {
  const int pathEnd = BeginFolderCopy(this);
  if (pathEnd < 0) return;
  uint32_t error = 0;
  uint32_t rootBytes = 0;
  zerk::HeapBlock<uint8_t> root(FatLoadRoot(process, &rootBytes, &error));
  if (!root) {
    MarkCloneMetadataProblem();
    LogWidthErrorCode(width, "load ROOT fail", error);
    return;
  }
  zerk::HeapBlock<uint8_t> targetRoot(AllocTargetRoot(process));
  if (!targetRoot) {
    LogWidthError(width, "allocate target ROOT fail");
    return;
  }
  const VolumeGeometry& tg = process->targetDrive->geometry;
  const uint32_t capacity = tg.rootFolderBytes;
  folderStack.assign(1, 0);
  uint32_t written = 0;
  const bool copied =
      CopyRootFolder(this, uint32_t(pathEnd), root.get(), rootBytes, targetRoot.get(), capacity, &written);
  root.reset();
  if (copied) PrefetchFolders(this, targetRoot.get(), capacity);
  HoldFolder(this, uint64_t(tg.rootFolderSector) * tg.bytesPerSector, capacity, targetRoot.get());
  if (!copied || !CopyFolderFiles(this, targetRoot.get(), capacity, uint32_t(pathEnd)) ||
      !CopyFolders(this, targetRoot.get(), capacity, 0, uint32_t(pathEnd)) || !FinishFolderCopies(this))
    return;
  // The volume's own structures follow: a write of them that a target refuses names the volume.
  StartPath(process);
  error = WriteRoot(process, targetRoot.get());
  targetRoot.reset();
  if (error != 0) {
    LogWidthErrorCode(width, "write ROOT fail", error);
    return;
  }
  error = WriteFat(process, targetFat);
  if (error != 0) {
    LogWidthErrorCode(width, "write FAT fail", error);
    return;
  }
  RebuildBoot(process, Kind(), 0, 0, 0);
}

void clFatDriveFoldersClone::CopyFat32() {
  const int pathEnd = BeginFolderCopy(this);
  if (pathEnd < 0) return;
  uint32_t error = 0;
  const clCustomDriveObject& source = *process->sourceDrive;
  uint32_t rootBytes = 0;
  zerk::HeapBlock<uint8_t> root;
  ClusterRunList* list =
      ChainRunListBytes(SourceTable(), source.highestCluster, sourceRootCluster, source.geometry.bytesPerCluster);
  error = 1;
  if (list != nullptr) root.reset(LoadClusterListData(process, list, &rootBytes, &error));
  FreeRunList(list);
  // A folder that opens with "." is a subfolder: a damaged root cluster names it, and the real
  // root cannot be found.
  if (root && rootBytes >= kFatEntryBytes && IsDotEntry(root.get(), ".          ")) {
    root.reset();
    error = ERROR_INVALID_DATA;
  }
  if (!root) {
    MarkCloneMetadataProblem();
    LogWidthErrorCode(width, "load ROOT fail", error);
    return;
  }
  AddStepRead(process, rootBytes);

  const uint32_t clusterBytes = process->targetDrive->geometry.bytesPerCluster;
  const uint64_t capacity = std::max<uint64_t>((uint64_t(rootBytes) + clusterBytes - 1) / clusterBytes, 1) * clusterBytes;
  zerk::HeapBlock<uint8_t> targetRoot(capacity <= UINT32_MAX ? static_cast<uint8_t*>(calloc(1, size_t(capacity)))
                                                                : nullptr);
  if (!targetRoot) {
    LogWidthError(width, "allocate target ROOT fail");
    return;
  }
  folderStack.assign(1, sourceRootCluster);
  uint32_t written = 0;
  const bool copied =
      CopyRootFolder(this, uint32_t(pathEnd), root.get(), rootBytes, targetRoot.get(), uint32_t(capacity), &written);
  root.reset();
  if (!copied) return;
  // The root's clusters are taken first, so it starts at cluster 2.
  targetRootClusters = std::max<uint32_t>(uint32_t((uint64_t(written) + clusterBytes - 1) / clusterBytes), 1);
  targetRootCluster = uint32_t(process->nextTargetCluster);
  if (!AppendTargetChain(targetRootClusters)) {
    LogWidthErrorCode(width, "allocate target ROOT fail", ERROR_DISK_FULL);
    return;
  }
  PrefetchFolders(this, targetRoot.get(), uint32_t(capacity));
  HoldFolder(this, TargetClusterByte(this, targetRootCluster), uint64_t(targetRootClusters) * clusterBytes,
             targetRoot.get());
  if (!CopyFolderFiles(this, targetRoot.get(), uint32_t(capacity), uint32_t(pathEnd)) ||
      !CopyFolders(this, targetRoot.get(), uint32_t(capacity), 0, uint32_t(pathEnd)) || !FinishFolderCopies(this))
    return;
  StartPath(process);
  error = WriteClusters(process, targetRoot.get(), targetRootCluster, targetRootClusters);
  targetRoot.reset();
  if (error != 0) {
    LogWidthErrorCode(width, "write ROOT fail", error);
    return;
  }
  AddStepWritten(process, uint64_t(targetRootClusters) * clusterBytes);
  error = WriteFat(process, targetFat);
  if (error != 0) {
    LogWidthErrorCode(width, "write FAT fail", error);
    return;
  }
  uint32_t freeClusters = 0, nextFree = 0;
  TargetFreeSpace(this, &freeClusters, &nextFree);
  RebuildBoot(process, FsFat32, targetRootCluster, freeClusters, nextFree);
}

void clFatDriveFoldersClone::ReadAllMetadata() {
  ReadBootSector(process);
  if (sourceFat.empty())
    LoadFat(process, width, sourceFat);
  else
    ReadFatSectors(process);
  if (!sourceFat.empty()) {
    uint32_t bytes = 0, error = 0;
    zerk::HeapBlock<uint8_t> root;
    if (width == FatWidth32) {
      ClusterRunList* list = ChainRunListBytes(SourceTable(), process->sourceDrive->highestCluster, sourceRootCluster,
                                               process->sourceDrive->geometry.bytesPerCluster);
      if (list != nullptr) root.reset(LoadClusterListData(process, list, &bytes, &error));
      FreeRunList(list);
    } else {
      root.reset(FatLoadRoot(process, &bytes, &error));
    }
    if (root) {
      folderStack.assign(1, width == FatWidth32 ? sourceRootCluster : 0);
      ReadFolderTree(this, root.get(), bytes);
    }
  }
  FreeImages();
  process->ResetWorkingState();
}

uint32_t LoadFat(clCustomDriveCloneProcess* process, FatWidth width, std::vector<uint8_t>& image) {
  const VolumeGeometry& g = process->sourceDrive->geometry;
  uint32_t error = 0;
  const uint64_t sectors = g.fatBytes / g.bytesPerSector;
  if (sectors > UINT32_MAX) {
    error = ERROR_NO_SYSTEM_RESOURCES;
  } else {
    try {
      image.assign(size_t(g.fatBytes), 0);
    } catch (const std::bad_alloc&) {
      error = ERROR_NO_SYSTEM_RESOURCES;
    }
  }
  if (error == 0) error = ReadFatImage(process, width, image.data(), uint32_t(sectors));
  if (error == 0) {
    FatTable t;
    t.width = width;
    t.bytes = image.data();
    t.size = image.size();
    if (!IsFatStart(t)) {
      MarkCloneMetadataProblem();
      error = 1;
    }
  }
  if (error != 0) {
    std::vector<uint8_t>().swap(image);
    LogWidthErrorCode(width, "Load FAT fail", error);
  }
  return error;
}

uint32_t WriteFat(clCustomDriveCloneProcess* process, const std::vector<uint8_t>& image) {
  const VolumeGeometry& g = process->targetDrive->geometry;
  const uint32_t sectors = uint32_t(image.size() / g.bytesPerSector);
  const uint8_t* data = image.data();
  uint32_t error = WriteTargetSectors(process, data, g.firstFatSector, sectors);
  if (error != 0) {
    LogCloneErrorCode("Write FAT1 fail", error);
    return error;
  }
  AddStepWritten(process, image.size());
  if (g.secondFatSector != 0) {
    error = WriteTargetSectors(process, data, g.secondFatSector, sectors);
    if (error != 0) {
      LogCloneErrorCode("Write FAT2 fail", error);
      return error;
    }
    AddStepWritten(process, image.size());
  }
  return 0;
}

uint8_t* FatLoadRoot(clCustomDriveCloneProcess* process, uint32_t* bytes, uint32_t* error) {
  const VolumeGeometry& g = process->sourceDrive->geometry;
  const uint32_t sectors = (g.rootFolderBytes + g.bytesPerSector - 1) / g.bytesPerSector;
  *bytes = 0;
  zerk::HeapBlock<uint8_t> root(static_cast<uint8_t*>(malloc(size_t(sectors) * g.bytesPerSector + 1)));
  if (!root) {
    *error = GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    LogCloneErrorValueCode("FatLoadRoot - allocate buffer [%i] Bytes fail", int32_t(g.rootFolderBytes), *error);
    return nullptr;
  }
  *error = process->ReadSectors(root.get(), g.rootFolderSector, sectors);
  if (*error != 0) {
    LogCloneErrorValueCode("FatLoadRoot - Read [%i] Bytes fail fail", int32_t(g.rootFolderBytes), *error);
    return nullptr;
  }
  *bytes = g.rootFolderBytes;
  AddStepRead(process, g.rootFolderBytes);
  return root.release();
}

uint8_t* AllocTargetRoot(clCustomDriveCloneProcess* process) {
  uint8_t* root = static_cast<uint8_t*>(calloc(1, size_t(process->targetDrive->geometry.rootFolderBytes) + 1));
  if (root == nullptr) LogCloneError("Allocate target ROOT fail");
  return root;
}

uint32_t WriteRoot(clCustomDriveCloneProcess* process, const uint8_t* root) {
  const VolumeGeometry& g = process->targetDrive->geometry;
  const uint32_t error = WriteTargetSectors(process, root, g.rootFolderSector,
                                            g.rootFolderBytes / g.bytesPerSector);
  if (error != 0) {
    LogCloneErrorCode("Write Root fail", error);
    return error;
  }
  AddStepWritten(process, g.rootFolderBytes);
  return 0;
}

uint32_t RebuildBoot(clCustomDriveCloneProcess* process, FileSystemKind kind, uint32_t rootCluster,
                     uint32_t freeClusters, uint32_t nextFree) {
  const VolumeGeometry& source = process->sourceDrive->geometry;
  const VolumeGeometry& target = process->targetDrive->geometry;
  const char* name = kind == FsFat12 ? "FAT12" : kind == FsFat16 ? "FAT16" : kind == FsFat32 ? "FAT32" : "XFAT";
  const uint32_t sourceSectors = kind == FsExFat ? 24 : source.reservedSectors;
  const uint64_t sourceBytes = uint64_t(sourceSectors) * source.bytesPerSector;
  const uint64_t targetBytes = BootAreaBytes(kind, target);
  const uint64_t need = std::max(sourceBytes, targetBytes);
  char text[64];
  if (need > UINT32_MAX || !AllocSectorBuffer(uint32_t(need))) {
    std::snprintf(text, sizeof text, "%s Read BOOT fail", name);
    LogCloneErrorCode(text, ERROR_NO_SYSTEM_RESOURCES);
    return ERROR_NO_SYSTEM_RESOURCES;
  }
  uint8_t* area = CloneSectorBuffer.sectorBuffer;
  uint32_t error = ReadSourceBootArea(process, kind, area, sourceSectors);
  if (error != 0) {
    std::snprintf(text, sizeof text, "%s Read BOOT fail", name);
    LogCloneErrorCode(text, error);
    return error;
  }
  AddStepRead(process, sourceBytes);
  BootRebuildTarget where;
  where.startSector = process->targetDrive->startSector;
  where.biosDrive = process->targetDrive->biosDriveNumber;
  where.heads = process->targetDrive->GetHeads();
  where.rootCluster = rootCluster;
  where.freeClusters = freeClusters;
  where.nextFreeCluster = nextFree;
  if (!RebuildBootArea(kind, target, area, targetBytes, std::min(sourceBytes, targetBytes), where)) {
    std::snprintf(text, sizeof text, "%s Read BOOT fail", name);
    LogCloneErrorCode(text, ERROR_INVALID_DATA);
    return ERROR_INVALID_DATA;
  }
  error = WriteBoot(process, area, uint32_t(targetBytes / target.bytesPerSector));
  if (error == 0) AddStepWritten(process, targetBytes);
  return error;
}

void ReadFatSectors(clCustomDriveCloneProcess* process) {
  const VolumeGeometry& g = process->sourceDrive->geometry;
  if (!AllocSectorBuffer(kCopyChunkBytes) || g.bytesPerSector == 0) return;
  const uint64_t total = g.fatBytes / g.bytesPerSector;
  const uint32_t chunk = CloneSectorBuffer.sectorBufferBytes / g.bytesPerSector;
  for (uint64_t done = 0; done < total;) {
    const uint32_t n = uint32_t(std::min<uint64_t>(total - done, chunk));
    if (process->ReadSectors(CloneSectorBuffer.sectorBuffer, g.firstFatSector + done, n) != 0) return;
    done += n;
  }
}

namespace {

// Source clusters in use (any entry that is not free, within the volume's clusters), read from the
// first FAT without a line in the log: false when it cannot be read or is no FAT (the copy then
// meets that itself, and says so).
bool CountClustersInUse(clCustomDriveCloneProcess* process, FatWidth width, uint64_t* used) {
  const VolumeGeometry& g = process->sourceDrive->geometry;
  const uint64_t sectors = g.fatBytes / g.bytesPerSector;
  if (sectors == 0 || sectors > UINT32_MAX) return false;
  std::vector<uint8_t> image;
  try {
    image.assign(size_t(g.fatBytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (process->ReadSectors(image.data(), g.firstFatSector, uint32_t(sectors)) != 0) return false;
  FatTable t;
  t.width = width;
  t.bytes = image.data();
  t.size = image.size();
  if (!IsFatStart(t)) return false;
  *used = 0;
  const uint32_t highest = std::min(process->sourceDrive->highestCluster, t.Entries() ? t.Entries() - 1 : 0);
  for (uint32_t n = 2; n <= highest && n >= 2; ++n)
    if (GetFatEntry(t, n) != 0) ++*used;
  return true;
}

// Whether the target's layout may fall short of the source's data, bounded by the source's clusters in
// use: a file, a folder or the FAT32 root takes on the target no more bytes than its source clusters
// hold where the target's clusters are not larger, and no more clusters than on the source where they are.
bool MayNotHoldData(clCustomDriveCloneProcess* process, FatWidth width, std::string* why) {
  const clCustomDriveObject& source = *process->sourceDrive;
  const clCustomDriveObject& target = *process->targetDrive;
  const uint64_t ratio = std::max<uint64_t>(source.geometry.bytesPerCluster / target.geometry.bytesPerCluster, 1);
  const uint64_t targetClusters = target.highestCluster > 1 ? target.highestCluster - 1 : 0;
  const uint64_t sourceClusters = source.highestCluster > 1 ? source.highestCluster - 1 : 0;
  if (sourceClusters * ratio <= targetClusters) return false;
  uint64_t used = 0;
  if (!CountClustersInUse(process, width, &used) || used * ratio <= targetClusters) return false;
  *why = "target layout of [" + std::to_string(targetClusters) +
         "] clusters may not hold the source's data, which takes up to [" + std::to_string(used * ratio) + "]";
  return true;
}

clCustomDriveClone* CreateFatDriveClone(clCustomDriveCloneProcess* process, FatWidth width, std::string* noLayout) {
  if (process == nullptr || !process->sourceDrive || !process->targetDrive ||
      process->sourceDrive->geometry.totalSectors == 0 || process->bootSector.size() < kBootSectorBytes)
    return nullptr;
  clCustomDriveObject& source = *process->sourceDrive;
  clCustomDriveObject& target = *process->targetDrive;
  const uint8_t* boot = process->bootSector.data();
  const uint32_t diskSector = source.geometry.bytesPerSector;
  const bool read = width == FatWidth32 ? ReadFat32Geometry(boot, source.geometry)
                                        : ReadFat1216Geometry(boot, source.geometry);
  if (!read) {
    MarkCloneMetadataProblem();
    LogWidthError(width, "boot sector damaged");
    return nullptr;
  }
  // A file system whose sectors are not the disk's (mkfs.fat -S 4096 on a disk of 512-byte sectors)
  // cannot be laid out afresh in the target's sectors.
  if (source.geometry.bytesPerSector != diskSector || source.geometry.bytesPerSector != target.geometry.bytesPerSector) {
    const std::string why = "sector size [" + std::to_string(source.geometry.bytesPerSector) + "] is not the disk's [" +
                            std::to_string(diskSector) + "]";
    if (noLayout) {
      *noLayout = why;
    } else {
      LogWidthError(width, why.c_str());
    }
    return nullptr;
  }
  // The file system may be smaller than its partition; chains never reach past either.
  // mkfs.fat puts a FAT32's total into the 16-bit field when it fits there (fewer than 65536
  // sectors), as for FAT12/16; checkers read either.
  const uint64_t bpbTotal = BpbTotalSectors(boot);
  const uint64_t fsSectors = std::min<uint64_t>(source.geometry.totalSectors, bpbTotal);
  source.highestCluster = HighestCluster(source.geometry, width, fsSectors);
  // A data area that starts past the end, or a table too short for the clusters after it, says that
  // a size in the boot sector is damaged: the areas after it (the root among them) would be read
  // from the wrong sectors.
  FatTable table;
  table.width = width;
  table.size = source.geometry.fatBytes;
  if (fsSectors <= source.geometry.firstDataSector ||
      table.Entries() < ClustersAfterData(source.geometry, fsSectors) + 2) {
    MarkCloneMetadataProblem();
    LogWidthError(width, "boot sector damaged");
    return nullptr;
  }

  const uint64_t partitionSectors = target.geometry.totalSectors;
  bool built = false;
  if (width == FatWidth12) built = BuildFat12TargetGeometry(source.geometry, target.geometry, target.startSector);
  if (width == FatWidth16) built = BuildFat16TargetGeometry(source.geometry, target.geometry, target.startSector);
  if (width == FatWidth32) built = BuildFat32TargetGeometry(source.geometry, target.geometry, target.startSector);
  if (!built) {
    if (noLayout)
      *noLayout = "target geometry fail on [" + std::to_string(partitionSectors) + "] sectors";
    else
      LogWidthError(width, "target geometry fail");
    return nullptr;
  }
  target.highestCluster = HighestCluster(target.geometry, width, target.geometry.totalSectors);
  if (noLayout && MayNotHoldData(process, width, noLayout)) return nullptr;
  if (target.geometry.totalSectors < partitionSectors) {
    const std::string text = std::string(WidthName(width)) + " target file system limited to [" +
                             std::to_string(target.geometry.totalSectors) + "] of [" +
                             std::to_string(partitionSectors) + "] sectors";
    LogCloneWarning(text.c_str());
  }
  target.fileSystemKind = width == FatWidth12 ? FsFat12 : width == FatWidth16 ? FsFat16 : FsFat32;

  clFatDriveFoldersClone* strategy = nullptr;
  if (width == FatWidth12) strategy = new (std::nothrow) clFat12DriveFoldersClone(process);
  if (width == FatWidth16) strategy = new (std::nothrow) clFat16DriveFoldersClone(process);
  if (width == FatWidth32) {
    strategy = new (std::nothrow) clFat32DriveFoldersClone(process);
    const uint32_t root = Get32(boot + 44);
    if (strategy) strategy->sourceRootCluster = root > 1 ? root : 0;
  }
  return strategy;
}

}  // namespace

clCustomDriveClone* CreateFat12DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout) {
  return CreateFatDriveClone(process, FatWidth12, noLayout);
}

clCustomDriveClone* CreateFat16DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout) {
  return CreateFatDriveClone(process, FatWidth16, noLayout);
}

clCustomDriveClone* CreateFat32DriveClone(clCustomDriveCloneProcess* process, std::string* noLayout) {
  return CreateFatDriveClone(process, FatWidth32, noLayout);
}
