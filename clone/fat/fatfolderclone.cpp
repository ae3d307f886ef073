#include "clone/fat/fatfolderclone.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <cwchar>

#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/sectorprefetch.h"
#include "clone/core/exclusions.h"
#include "clone/core/sectorbuffer.h"
#include "clone/fat/fatentry.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"

namespace {

constexpr uint32_t kFolderAttribute = 0x10;

wchar_t* CurrentPath() { return CloneSectorBuffer.currentPath; }

// Room for a name at pathEnd, leaving space for a backslash and the NUL.
uint32_t NameCapacity(uint32_t pathEnd) { return pathEnd + 2 < kClonePathUnits ? kClonePathUnits - pathEnd - 1 : 0; }

// The path of the folder being walked, for a log line.
const wchar_t* FolderPath(uint32_t pathEnd) {
  CurrentPath()[pathEnd] = 0;
  return CurrentPath();
}

uint32_t NameAt(clCustomFatDriveFoldersClone* s, const uint8_t* entry, uint32_t pathEnd) {
  const uint32_t capacity = NameCapacity(pathEnd);
  return capacity > 1 ? s->EntryName(entry, CurrentPath() + pathEnd, capacity - 1) : 0;
}

bool FailFolderCopy(const char* message, uint32_t pathEnd) {
  LogCloneError(message);
  MarkCloneMetadataProblem();
  LogClonePathError(FolderPath(pathEnd), L"FDT fail");
  return false;
}

// An entry group left out, or copied without its long name, because it is damaged: an error line
// with the folder path and the name as far as it can be read, and the short name too when the
// long one was readable (other systems may show either).
void LogDamagedGroup(clCustomFatDriveFoldersClone* s, const wchar_t* what, const uint8_t* entry, uint32_t length,
                     uint32_t pathEnd) {
  MarkCloneMetadataProblem();
  wchar_t shortName[kFatNameCapacity];
  const uint32_t shortLength = s->LastEntryName(entry, length, shortName, kFatNameCapacity);
  uint32_t n = NameAt(s, entry, pathEnd);
  if (n == 0 && shortLength && pathEnd + shortLength + 2 < kClonePathUnits) {
    std::wmemcpy(CurrentPath() + pathEnd, shortName, shortLength);
    n = shortLength;
  }
  CurrentPath()[pathEnd + n] = 0;
  wchar_t text[kFatNameCapacity + 160];
  const wchar_t* damage = s->EntryDamage(entry, length);
  if (shortLength && (n != shortLength || std::wmemcmp(CurrentPath() + pathEnd, shortName, n) != 0))
    swprintf(text, sizeof text / sizeof text[0], L"%ls (short name %ls)", what, shortName);
  else if (damage)
    swprintf(text, sizeof text / sizeof text[0], L"%ls (%ls)", what, damage);
  else
    swprintf(text, sizeof text / sizeof text[0], L"%ls", what);
  LogClonePathError(CurrentPath(), text);
}

uint32_t FolderClusters(uint64_t bytes, uint32_t clusterBytes) {
  return uint32_t((bytes + clusterBytes - 1) / clusterBytes);
}

uint32_t TargetClusterBytes(clCustomFatDriveFoldersClone* s) {
  return s->process->targetDrive->geometry.bytesPerCluster;
}

void AddFolderRead(clCustomFatDriveFoldersClone* s, uint64_t bytes) {
  if (s->process->step) s->process->step->AddRead(bytes);
}

// The item a file's copies are planned under: the target byte of its entry group in the folder copy
// being walked.
uint64_t EntryItem(clCustomFatDriveFoldersClone* s, const uint8_t* entry) {
  if (s->heldFolders.empty()) return kNoDiskOrderItem;
  const clCustomFatDriveFoldersClone::HeldFolder& f = s->heldFolders.back();
  if (entry < f.data || uint64_t(entry - f.data) >= f.bytes) return kNoDiskOrderItem;
  return f.firstByte + uint64_t(entry - f.data);
}

// The longest entry group read back from the target to be mended (an exFAT set of 255 secondaries).
constexpr uint32_t kMostGroupBytes = 256 * kFatEntryBytes;

// Leaves one lost file out: its entry group is marked deleted where the copy of its folder is, in memory
// or on the target, and its chain goes free. False when that cannot be done.
bool LeaveOutLostFile(clCustomFatDriveFoldersClone* s, const DiskOrderLoss& loss) {
  clCustomDriveCloneProcess* process = s->process;
  const VolumeGeometry& g = process->targetDrive->geometry;
  uint8_t* group = nullptr;
  uint64_t room = 0;
  for (const auto& f : s->heldFolders) {
    if (loss.item >= f.firstByte && loss.item - f.firstByte < f.bytes) {
      group = f.data + (loss.item - f.firstByte);
      room = f.bytes - (loss.item - f.firstByte);
    }
  }
  // A folder written already is mended on the target: the sectors that hold the group are read back.
  std::vector<uint8_t> sectors;
  uint64_t firstSector = 0;
  uint32_t count = 0;
  if (group == nullptr) {
    const uint32_t bps = g.bytesPerSector;
    if (loss.item == kNoDiskOrderItem || bps == 0 || loss.item / bps >= g.totalSectors) return false;
    firstSector = loss.item / bps;
    count = uint32_t(std::min<uint64_t>((loss.item % bps + kMostGroupBytes + bps - 1) / bps, g.totalSectors - firstSector));
    try {
      sectors.assign(size_t(count) * bps, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const uint32_t error = ReadTargetSectors(process, sectors.data(), firstSector, count);
    if (error != 0) {
      LogCloneErrorCode("FAT files copy - read target folder fail", error);
      return false;
    }
    group = sectors.data() + loss.item % bps;
    room = sectors.size() - loss.item % bps;
  }
  const uint32_t length = std::min<uint64_t>(s->FolderGroupLength(group), room);
  uint32_t first = 0, clusters = 0;
  if (s->TargetChain(group, &first, &clusters)) s->FreeTargetChain(first, clusters);
  s->ClearEntryData(group);
  s->MarkEntryDeleted(group, length);
  if (!sectors.empty()) {
    const uint32_t touched = uint32_t((loss.item % g.bytesPerSector + length + g.bytesPerSector - 1) / g.bytesPerSector);
    const uint32_t error = WriteTargetSectors(process, sectors.data(), firstSector, std::min(touched, count));
    if (error != 0) {
      LogCloneErrorCode("FAT files copy - write target folder fail", error);
      return false;
    }
  }
  return true;
}

// A folder copy held while it is walked, let go however the walk ends.
class FolderHold {
 public:
  FolderHold(clCustomFatDriveFoldersClone* s, uint64_t firstByte, uint64_t bytes, uint8_t* data) : s_(s), data_(data) {
    HoldFolder(s, firstByte, bytes, data);
  }
  ~FolderHold() { ReleaseFolder(s_, data_); }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  clCustomFatDriveFoldersClone* s_;
  const uint8_t* data_;
};

// Neither one of the folders being walked (a loop in damaged folders) nor deeper than the walk goes.
bool MayWalkInto(clCustomFatDriveFoldersClone* s, uint64_t sourceCluster) {
  const auto& stack = s->folderStack;
  return stack.size() < kMaxFolderDepth && std::find(stack.begin(), stack.end(), sourceCluster) == stack.end();
}

}  // namespace

bool ShouldCopyEntry(clCustomFatDriveFoldersClone* strategy, uint32_t attributes, uint32_t namePos,
                     uint32_t nameLength) {
  wchar_t* path = CurrentPath();
  path[namePos + nameLength] = 0;
  // The folder holding the entry, without its trailing separator; the root of a partition without a
  // letter is "\", the form the exclusion rules know as a root.
  const wchar_t separator = path[namePos - 1];
  path[namePos - 1] = 0;
  const bool excluded =
      IsExcludedEntry(path[0] ? path : L"\\", path + namePos, attributes);
  path[namePos - 1] = separator;
  if (excluded) return false;
  if (attributes & kFolderAttribute) {
    path[namePos + nameLength] = L'\\';
    path[namePos + nameLength + 1] = 0;
  }
  return !IsPathInList(strategy->process->exclusionList, path);
}

bool CopyFolderEntries(clCustomFatDriveFoldersClone* strategy, uint32_t pathEnd, const uint8_t* source,
                       uint32_t bytes, uint8_t* target, uint32_t capacity, uint32_t* written) {
  uint32_t offset = 0, out = 0;
  std::set<std::string> keys;
  while (offset < bytes) {
    const uint8_t* entry = source + offset;
    if (strategy->IsEndEntry(entry)) break;
    uint32_t length = 0;
    const auto verdict = strategy->JudgeEntryGroup(entry, bytes - offset, &length);
    if (length == 0) return FailFolderCopy("FDT copy - Length zero", pathEnd);
    if (offset + length > bytes) return FailFolderCopy("FDT copy - Source offset too big", pathEnd);
    offset += length;
    if (verdict == clCustomFatDriveFoldersClone::kLeaveGroupOut) {
      LogDamagedGroup(strategy, L"FDT copy - entry damaged, left out", entry, length, pathEnd);
      continue;
    }
    if (verdict == clCustomFatDriveFoldersClone::kCopyLastEntryOnly) {
      // Its long name is lost; the item itself is kept under its short name.
      LogDamagedGroup(strategy, L"FDT copy - long name damaged, copied under its short name", entry, length, pathEnd);
      entry += length - kFatEntryBytes;
      length = kFatEntryBytes;
    }
    if (!strategy->IsCopyableEntry(entry)) continue;
    // Checkers take a second entry of the same short name for damage; so does this copy.
    const std::string key = strategy->EntryKey(entry);
    if (!key.empty() && !keys.insert(key).second) {
      LogDamagedGroup(strategy, L"FDT copy - name used twice, left out", entry, length, pathEnd);
      continue;
    }
    const uint32_t nameLength = NameAt(strategy, entry, pathEnd);
    if (nameLength == 0) return FailFolderCopy("FDT copy - Name NULL", pathEnd);
    if (ShouldCopyEntry(strategy, strategy->EntryAttributes(entry), pathEnd, nameLength)) {
      if (out + length > capacity) return FailFolderCopy("FDT copy - Target offset too big", pathEnd);
      std::memcpy(target + out, entry, length);
      if (strategy->EntryAttributes(entry) & kFolderAttribute) strategy->ClearFolderEntrySize(target + out);
      out += length;
    }
  }
  *written = out;
  return true;
}

bool CopyRootFolder(clCustomFatDriveFoldersClone* strategy, uint32_t pathEnd, const uint8_t* source,
                    uint32_t bytes, uint8_t* target, uint32_t capacity, uint32_t* written) {
  uint32_t label = 0;
  const int64_t at = FindFatVolumeLabelEntry(source, bytes);
  if (at >= 0 && capacity >= kFatEntryBytes) {
    std::memcpy(target, source + at, kFatEntryBytes);
    label = kFatEntryBytes;
  }
  uint32_t copied = 0;
  if (!CopyFolderEntries(strategy, pathEnd, source, bytes, target + label, capacity - label, &copied)) return false;
  *written = label + copied;
  return true;
}

bool CopyFolderFiles(clCustomFatDriveFoldersClone* strategy, uint8_t* folder, uint32_t bytes, uint32_t pathEnd) {
  uint32_t offset = 0;
  while (offset < bytes) {
    uint8_t* entry = folder + offset;
    if (strategy->IsEndEntry(entry)) break;
    const uint32_t length = strategy->EntryLength(entry, bytes - offset);
    if (length == 0) {
      LogClonePathError(FolderPath(pathEnd), L"FAT files copy - Length zero");
      return true;
    }
    if (offset + length > bytes) {
      LogClonePathError(FolderPath(pathEnd), L"FAT files copy - Offset too big");
      return true;
    }
    if (strategy->IsCopyableEntry(entry) && !(strategy->EntryAttributes(entry) & kFolderAttribute)) {
      const uint32_t nameLength = NameAt(strategy, entry, pathEnd);
      CurrentPath()[pathEnd + nameLength] = 0;
      CopyFileData(strategy, entry);
      if (WalkStops(strategy)) return false;
    }
    offset += length;
  }
  return true;
}

uint32_t CopyFileData(clCustomFatDriveFoldersClone* strategy, uint8_t* entry) {
  uint64_t size = 0;
  ClusterRunList* list = strategy->EntryClusterList(entry, &size);
  if (list == nullptr && size == 0) {
    // The entry must not keep the source's cluster number: on the target it would point into
    // whatever lies there.
    strategy->ClearEntryData(entry);
    return 0;
  }
  // A file whose data did not reach the target is left out: under its name it would hold what the
  // source never held (nothing, or a part of its data).
  auto leaveOut = [strategy, entry]() {
    strategy->ClearEntryData(entry);
    strategy->MarkEntryDeleted(entry, strategy->FolderGroupLength(entry));
  };
  if (list == nullptr) {
    leaveOut();
    MarkCloneMetadataProblem();
    LogClonePathError(CurrentPath(), L"Cluster list fail, file left out");
    return 1;
  }
  clCustomDriveCloneProcess* process = strategy->process;
  const uint64_t first = process->nextTargetCluster;
  const uint32_t needed = FolderClusters(size, TargetClusterBytes(strategy));
  if (!strategy->HasTargetRoom(needed)) {
    FreeRunList(list);
    leaveOut();
    LogClonePathErrorCode(CurrentPath(), L"Copy fail - target full, file left out", ERROR_DISK_FULL);
    return ERROR_DISK_FULL;
  }
  uint32_t clusters = 0;
  const uint64_t item = EntryItem(strategy, entry);
  SetDiskOrderItem(process, item);
  uint32_t error = FatCopyClusterList(process, list, first, &clusters);
  FreeRunList(list);
  if (error == 0 && process->diskOrder) {
    // A pass made while the file was planned may have lost it: then, as when copied as met, it
    // neither keeps its entry nor takes its clusters.
    error = LeaveOutLostFiles(strategy, item);
    if (error != 0) {
      const VolumeGeometry& g = process->targetDrive->geometry;
      DropPlannedCopies(process, TargetClusterByte(strategy, first) / g.bytesPerSector);
      LogCloneErrorCode("FatCopyClusterList fail - CopySectors fail", error);
    }
  }
  if (error != 0) {
    leaveOut();
    LogClonePathErrorCode(CurrentPath(), L"Copy fail, file left out", error);
    return error;
  }
  strategy->AppendTargetChain(needed);
  strategy->SetEntryFirstCluster(entry, uint32_t(first));
  return 0;
}

bool CopyFolders(clCustomFatDriveFoldersClone* strategy, uint8_t* folder, uint32_t bytes, uint32_t ownCluster,
                 uint32_t pathEnd) {
  uint32_t offset = 0;
  while (offset < bytes) {
    uint8_t* entry = folder + offset;
    if (strategy->IsEndEntry(entry)) break;
    const uint32_t length = strategy->EntryLength(entry, bytes - offset);
    if (length == 0) {
      LogClonePathError(FolderPath(pathEnd), L"FDT Length fail");
      return true;
    }
    if (offset + length > bytes) {
      LogClonePathError(FolderPath(pathEnd), L"FDT Offset fail");
      return true;
    }
    if (strategy->IsCopyableEntry(entry) && (strategy->EntryAttributes(entry) & kFolderAttribute)) {
      const uint32_t nameLength = NameAt(strategy, entry, pathEnd);
      if (nameLength != 0) {
        CurrentPath()[pathEnd + nameLength] = L'\\';
        CurrentPath()[pathEnd + nameLength + 1] = 0;
        if (!CopySubfolder(strategy, entry, ownCluster, pathEnd + nameLength + 1)) return false;
      }
    }
    offset += length;
  }
  return true;
}

bool CopySubfolder(clCustomFatDriveFoldersClone* strategy, uint8_t* entry, uint32_t parentCluster,
                   uint32_t pathEnd) {
  clCustomDriveCloneProcess* process = strategy->process;
  const uint32_t entryLength = strategy->FolderGroupLength(entry);
  const uint64_t sourceCluster = strategy->EntrySourceCluster(entry);
  // A damaged folder that holds one of its own ancestors would otherwise be walked for ever.
  if (!strategy->HasNoFolderClusters(sourceCluster) && !MayWalkInto(strategy, sourceCluster)) {
    MarkCloneMetadataProblem();
    LogClonePathError(CurrentPath(), L"Folder loop or too deep");
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }

  uint32_t bytes = 0;
  zerk::HeapBlock<uint8_t> source(strategy->LoadFolder(entry, &bytes));
  if (!source) {
    LogClonePathError(CurrentPath(), L"Source FDT buffer fail");
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }
  AddFolderRead(strategy, bytes);

  const uint32_t clusterBytes = TargetClusterBytes(strategy);
  const uint64_t capacity = uint64_t(std::max<uint32_t>(FolderClusters(bytes, clusterBytes), 1)) * clusterBytes;
  zerk::HeapBlock<uint8_t> target(
      capacity >= 64 && capacity <= UINT32_MAX ? static_cast<uint8_t*>(calloc(1, size_t(capacity))) : nullptr);
  if (!target) {
    LogClonePathError(CurrentPath(), L"Target FDT buffer fail");
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }
  // FAT's "." and ".." entries open every folder; without them the clusters are not a folder at all
  // (a damaged attribute, say).
  uint32_t start = 0;
  if (!strategy->CopyFolderStart(source.get(), bytes, target.get(), &start)) {
    MarkCloneMetadataProblem();
    LogClonePathError(CurrentPath(), L"Source FDT dot entries damaged, folder left out");
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }
  // A damaged "." or ".." is made again from the other; what stood in its place other tools list as
  // an item of the folder, which the target does not have. (A long-name entry there names nothing
  // that lies within these slots.)
  for (uint32_t at = 0; at < start; at += kFatEntryBytes) {
    const uint8_t* slot = source.get() + at;
    if (strategy->EntryLength(slot, start - at) == kFatEntryBytes && strategy->IsCopyableEntry(slot))
      LogDamagedGroup(strategy, L"FDT copy - dot entry damaged, made again", slot, kFatEntryBytes, pathEnd);
  }
  uint32_t copied = 0;
  const bool entriesCopied = CopyFolderEntries(strategy, pathEnd, source.get() + start, bytes - start,
                                               target.get() + start, uint32_t(capacity - start), &copied);
  strategy->EndFolderEntries();
  source.reset();
  if (!entriesCopied) {
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }

  // The folder's own clusters come before those of its contents; an empty folder still has one.
  const uint32_t clusters = std::max<uint32_t>(FolderClusters(start + uint64_t(copied), clusterBytes), 1);
  const uint64_t own = process->nextTargetCluster;
  if (!strategy->AppendTargetChain(clusters)) {
    LogClonePathErrorCode(FolderPath(pathEnd), L"Write folder fail - target full", ERROR_DISK_FULL);
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }
  strategy->PlaceFolder(target.get(), uint32_t(capacity), parentCluster, uint32_t(own));
  FolderHold hold(strategy, TargetClusterByte(strategy, own), uint64_t(clusters) * clusterBytes, target.get());

  auto& stack = strategy->folderStack;
  stack.push_back(sourceCluster);
  const bool goOn = CopyFolderFiles(strategy, target.get(), uint32_t(capacity), pathEnd) &&
                    CopyFolders(strategy, target.get(), uint32_t(capacity), uint32_t(own), pathEnd);
  stack.pop_back();
  if (!goOn) return false;
  // Files lost so far are left out of this folder while it is still in memory.
  if (process->diskOrder && (LeaveOutLostFiles(strategy, kNoDiskOrderItem), WalkStops(strategy))) return false;
  // The folder's clusters are the folder's, not its last file's: a target that refuses them names it.
  FolderPath(pathEnd);
  const uint32_t error = WriteClusters(process, target.get(), own, clusters);
  if (error != 0) {
    LogClonePathErrorCode(FolderPath(pathEnd), L"Write folder fail", error);
    strategy->MarkEntryDeleted(entry, entryLength);
    return true;
  }
  strategy->FolderWritten(entry, uint32_t(own), clusters);
  return true;
}

uint64_t TargetClusterByte(clCustomFatDriveFoldersClone* strategy, uint64_t cluster) {
  const VolumeGeometry& g = strategy->process->targetDrive->geometry;
  const uint64_t perCluster = g.bytesPerSector ? g.bytesPerCluster / g.bytesPerSector : 0;
  return ((cluster - g.firstDataCluster) * perCluster + g.firstDataSector) * g.bytesPerSector;
}

void HoldFolder(clCustomFatDriveFoldersClone* strategy, uint64_t firstByte, uint64_t bytes, uint8_t* data) {
  // Without room to note it a lost file could not be left out of this folder: the copy cannot go on.
  try {
    strategy->heldFolders.push_back({firstByte, bytes, data});
  } catch (const std::bad_alloc&) {
    if (strategy->process->diskOrder) strategy->process->diskOrder->Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

void ReleaseFolder(clCustomFatDriveFoldersClone* strategy, const uint8_t* data) {
  auto& held = strategy->heldFolders;
  for (size_t i = held.size(); i-- > 0;) {
    if (held[i].data == data) {
      held.erase(held.begin() + ptrdiff_t(i));
      return;
    }
  }
}

bool FinishFolderCopies(clCustomFatDriveFoldersClone* strategy) {
  clCustomDriveCloneProcess* process = strategy->process;
  if (!process->diskOrder) return true;
  uint32_t code = FinishDiskOrderCopy(process);
  if (code == 0) {
    LeaveOutLostFiles(strategy, kNoDiskOrderItem);
    code = DiskOrderFailureCode(process);
  }
  DropDiskOrderCopy(process);
  return code == 0;
}

bool WalkStops(clCustomFatDriveFoldersClone* strategy) {
  return IsCloneAborted() || DiskOrderFailureCode(strategy->process) != 0;
}

uint32_t LeaveOutLostFiles(clCustomFatDriveFoldersClone* strategy, uint64_t current) {
  uint32_t currentCode = 0;
  for (const DiskOrderLoss& loss : TakeDiskOrderLosses(strategy->process)) {
    if (current != kNoDiskOrderItem && loss.item == current) {
      currentCode = loss.code;
      continue;
    }
    if (!LeaveOutLostFile(strategy, loss)) {
      // Its entry would stay over clusters that do not hold its data.
      LogClonePathErrorCode(loss.path.c_str(), L"Copy fail, file not left out", loss.code);
      strategy->process->diskOrder->Fail(loss.code);
      continue;
    }
    LogCloneErrorCode("FatCopyClusterList fail - CopySectors fail", loss.code);
    LogClonePathErrorCode(loss.path.c_str(), L"Copy fail, file left out", loss.code);
  }
  return currentCode;
}

bool clCustomFatDriveFoldersClone::IsFolderToRead(const uint8_t* entry, uint32_t length) {
  return IsCopyableEntry(entry) && (EntryAttributes(entry) & kFolderAttribute);
}

void ReadFolderTree(clCustomFatDriveFoldersClone* strategy, const uint8_t* folder, uint32_t bytes) {
  for (uint32_t offset = 0; offset + kFatEntryBytes <= bytes && !IsCloneAborted();) {
    const uint8_t* entry = folder + offset;
    if (strategy->IsEndEntry(entry)) break;
    const uint32_t length = strategy->EntryLength(entry, bytes - offset);
    if (length == 0) return;
    if (strategy->IsFolderToRead(entry, length)) {
      // Read only now: a folder's group is the one kind known to hold its first cluster (an exFAT
      // file entry alone has no stream entry after it).
      const uint64_t cluster = strategy->EntrySourceCluster(entry);
      uint32_t subBytes = 0;
      zerk::HeapBlock<uint8_t> sub(MayWalkInto(strategy, cluster) ? strategy->LoadFolder(entry, &subBytes) : nullptr);
      if (sub) {
        strategy->folderStack.push_back(cluster);
        ReadFolderTree(strategy, sub.get(), subBytes);
        strategy->folderStack.pop_back();
      }
    }
    offset += length;
  }
}

void PrefetchFolders(clCustomFatDriveFoldersClone* strategy, const uint8_t* folder, uint32_t bytes) {
  clCustomDriveCloneProcess* process = strategy->process;
  if (!process->diskOrder || !process->sourceDrive) return;
  const VolumeGeometry& g = process->sourceDrive->geometry;
  const uint64_t perCluster = g.bytesPerSector ? g.bytesPerCluster / g.bytesPerSector : 0;
  if (perCluster == 0) return;
  // A damaged folder may name one already met: each is read once.
  std::set<uint64_t> seen(strategy->folderStack.begin(), strategy->folderStack.end());
  std::vector<ClusterRunList*> level;
  // The bytes of a level's folders that one read-ahead can still hold, each run with its bookkeeping: a
  // folder past them is read by the walk. Damaged folders may all name one long fragmented chain, each
  // from another cluster of it, and their lists held together would grow with every one of them.
  uint64_t room = 0;
  auto measure = [&]() {
    const uint64_t budget = process->prefetch ? process->prefetch->budgetBytes : kPrefetchBytes;
    const uint64_t held = process->prefetch ? process->prefetch->heldBytes : 0;
    room = budget > held ? budget - held : 0;
  };
  auto subfolders = [&](const uint8_t* data, uint64_t size) {
    for (uint64_t offset = 0; offset + kFatEntryBytes <= size;) {
      const uint8_t* entry = data + offset;
      if (strategy->IsEndEntry(entry)) break;
      const uint32_t length = strategy->EntryLength(entry, size - offset);
      if (length == 0) break;
      if (strategy->IsFolderToRead(entry, length)) {
        const uint64_t cluster = strategy->EntrySourceCluster(entry);
        if (!strategy->HasNoFolderClusters(cluster) && seen.insert(cluster).second) {
          if (ClusterRunList* list = strategy->FolderClusterList(entry)) {
            const uint64_t cost =
                list->totalClusters * g.bytesPerCluster + uint64_t(list->runCount) * kPrefetchExtentBytes;
            if (cost <= room) {
              room -= cost;
              level.push_back(list);
            } else {
              FreeRunList(list);
            }
          }
        }
      }
      offset += length;
    }
  };
  measure();
  subfolders(folder, bytes);
  std::vector<uint8_t> data;
  for (size_t depth = 0; !level.empty() && depth < kMaxFolderDepth; ++depth) {
    std::vector<ClusterRunList*> current;
    current.swap(level);
    std::vector<SectorExtent> extents;
    for (const ClusterRunList* list : current) {
      for (uint32_t i = 0; i < list->runCount; ++i) {
        const ClusterRun& run = list->runs[i];
        if (run.startCluster == kSparseRunStart || run.startCluster < g.firstDataCluster ||
            run.clusterCount * perCluster > UINT32_MAX)
          continue;
        extents.push_back({(run.startCluster - g.firstDataCluster) * perCluster + g.firstDataSector,
                           uint32_t(run.clusterCount * perCluster)});
      }
    }
    const bool read = PrefetchSectors(process, extents) == 0;
    measure();
    // The next level's folders are found in this level's data, as far as it was read ahead.
    for (ClusterRunList* list : current) {
      const uint64_t size = list->totalClusters * g.bytesPerCluster;
      bool whole = read && size <= UINT32_MAX;
      if (whole) {
        try {
          data.resize(size_t(size));
        } catch (const std::bad_alloc&) {
          whole = false;
        }
      }
      uint64_t at = 0;
      for (uint32_t i = 0; whole && i < list->runCount; ++i) {
        const ClusterRun& run = list->runs[i];
        whole = run.startCluster != kSparseRunStart && run.startCluster >= g.firstDataCluster &&
                run.clusterCount * perCluster <= UINT32_MAX &&
                PeekPrefetched(process, (run.startCluster - g.firstDataCluster) * perCluster + g.firstDataSector,
                               uint32_t(run.clusterCount * perCluster), data.data() + at);
        at += run.clusterCount * g.bytesPerCluster;
      }
      if (whole) subfolders(data.data(), std::min<uint64_t>(size, list->totalBytes ? list->totalBytes : size));
      FreeRunList(list);
    }
  }
  for (ClusterRunList* list : level) FreeRunList(list);
}
