#include "clone/exfat/exfatdriveclone.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "clone/boot/bootsector.h"
#include "clone/core/bitmap.h"
#include "clone/core/clonecontext.h"
#include "clone/core/diskordercopy.h"
#include "clone/core/sectorbuffer.h"
#include "lib/base/heapblock.h"
#include "lib/base/lebytes.h"
#include "lib/base/textutil.h"

namespace {

uint32_t SetBytes(const uint8_t* set)
{
  return (uint32_t(set[exfat::kSecondaryCount]) + 1) * kExFatEntryBytes;
}

// The volume's highest cluster number: within the boot sector's count, the FAT and the partition.
uint32_t SourceHighestCluster(const uint8_t* boot, const VolumeGeometry& g)
{
  const uint32_t perCluster = g.bytesPerCluster / g.bytesPerSector;
  const uint64_t sectors = std::min<uint64_t>(g.totalSectors, Get64(boot + exfat::kVolumeLength));
  const uint64_t inHeap = sectors > g.firstDataSector ? (sectors - g.firstDataSector) / perCluster : 0;
  const uint64_t inFat = g.fatBytes / 4 > 2 ? g.fatBytes / 4 - 2 : 0;
  const uint64_t clusters = std::min<uint64_t>({Get32(boot + exfat::kClusterCount), inHeap, inFat, 0xFFFFFFF5ull});
  return clusters != 0 ? uint32_t(clusters + 1) : 0;
}

bool SoundBootSector(const uint8_t* boot, const VolumeGeometry& g)
{
  const uint64_t fatEnd = uint64_t(g.firstFatSector) + g.fatBytes / g.bytesPerSector;
  return g.firstFatSector >= 24 && g.fatBytes != 0 && fatEnd <= g.firstDataSector &&
         g.firstDataSector < g.totalSectors && boot[exfat::kFatCount] >= 1 && boot[exfat::kFatCount] <= 2;
}

} // namespace

ExFatTable clxFatDriveFoldersClone::SourceTable()
{
  return ExFatTable{sourceFat.data(), sourceFat.size()};
}

ExFatTable clxFatDriveFoldersClone::TargetTable()
{
  return ExFatTable{targetFat.data(), targetFat.size()};
}

uint64_t clxFatDriveFoldersClone::TargetClusterCount() const
{
  const VolumeGeometry& g = process->targetDrive->geometry;
  const uint32_t perCluster = g.bytesPerCluster / g.bytesPerSector;
  if (perCluster == 0 || g.totalSectors <= g.firstDataSector)
    return 0;
  return std::min<uint64_t>((g.totalSectors - g.firstDataSector) / perCluster, g.fatBytes / 4 - 2);
}

uint32_t clxFatDriveFoldersClone::EntryLength(const uint8_t* entry, uint64_t bytesLeft)
{
  return ExFatEntrySetLength(entry, bytesLeft);
}

bool clxFatDriveFoldersClone::IsCopyableEntry(const uint8_t* entry)
{
  return entry[0] == exfat::kFile;
}

uint32_t clxFatDriveFoldersClone::EntryAttributes(const uint8_t* entry)
{
  return Get16(entry + exfat::kAttributes);
}

// A set that passed JudgeEntryGroup (or was copied whole from one that did) is as long as its
// secondary count says; the one being judged is read no further than the folder holds it.
uint32_t clxFatDriveFoldersClone::EntryName(const uint8_t* entry, wchar_t* name, uint32_t capacity)
{
  if (entry == judgedSet && judgedDamage != nullptr)
    return ExFatSetName(entry, judgedLength, name, capacity);
  return ExFatSetName(entry, SetBytes(entry), name, capacity);
}

uint64_t clxFatDriveFoldersClone::EntrySourceCluster(const uint8_t* entry)
{
  return Get32(ExFatStream(entry) + exfat::kFirstCluster);
}

ClusterRunList* clxFatDriveFoldersClone::EntryClusterList(const uint8_t* entry, uint64_t* size)
{
  const uint8_t* stream = ExFatStream(entry);
  *size = Get64(stream + exfat::kDataLength);
  if (*size == 0)
    return nullptr;
  const clCustomDriveObject& source = *process->sourceDrive;
  const uint32_t first = Get32(stream + exfat::kFirstCluster);
  if (stream[exfat::kStreamFlags] & exfat::kNoFatChain)
    return ExFatContiguousRunList(source.highestCluster, first, *size, source.geometry.bytesPerCluster);
  return ExFatChainToRunList(SourceTable(), source.highestCluster, first, *size, source.geometry.bytesPerCluster);
}

bool clxFatDriveFoldersClone::HasTargetRoom(uint64_t count)
{
  return process->nextTargetCluster + count <= TargetClusterCount() + kExFatFirstCluster;
}

bool clxFatDriveFoldersClone::AppendTargetChain(uint32_t count)
{
  if (!HasTargetRoom(count) || uint64_t(TargetClusterCount()) > uint64_t(targetBitmap.size()) * 8)
    return false;
  ExFatTable t = TargetTable();
  const uint32_t first = uint32_t(process->nextTargetCluster);
  for (uint32_t i = 0; i < count; i++)
    t.Set(first + i, i + 1 < count ? first + i + 1 : kExFatEndOfChain);
  if (count != 0)
    BitmapSetRange(targetBitmap.data(), first - kExFatFirstCluster, count);
  process->nextTargetCluster += count;
  return true;
}

void clxFatDriveFoldersClone::SetEntryFirstCluster(uint8_t* entry, uint32_t cluster)
{
  uint8_t* stream = ExFatStream(entry);
  Set32(stream + exfat::kFirstCluster, cluster);
  stream[exfat::kStreamFlags] &= uint8_t(~exfat::kNoFatChain);
  StampExFatSetChecksum(entry);
}

bool clxFatDriveFoldersClone::TargetChain(const uint8_t* entry, uint32_t* first, uint32_t* clusters)
{
  const uint8_t* stream = ExFatStream(entry);
  const uint32_t clusterBytes = process->targetDrive->geometry.bytesPerCluster;
  *first = Get32(stream + exfat::kFirstCluster);
  const uint64_t count = clusterBytes ? (Get64(stream + exfat::kDataLength) + clusterBytes - 1) / clusterBytes : 0;
  *clusters = uint32_t(count);
  return *first >= kExFatFirstCluster && count != 0 && *first + count <= process->nextTargetCluster;
}

void clxFatDriveFoldersClone::FreeTargetChain(uint32_t first, uint32_t clusters)
{
  ExFatTable t = TargetTable();
  for (uint32_t i = 0; i < clusters; i++)
    t.Set(first + i, 0);
  BitmapClearRange(targetBitmap.data(), first - kExFatFirstCluster, clusters);
  freedClusters += clusters;
}

void clxFatDriveFoldersClone::ClearEntryData(uint8_t* entry)
{
  uint8_t* stream = ExFatStream(entry);
  Set32(stream + exfat::kFirstCluster, 0);
  Set64(stream + exfat::kDataLength, 0);
  Set64(stream + exfat::kValidDataLength, 0);
  // An empty stream stored "without a FAT chain" is a contradiction checkers report.
  stream[exfat::kStreamFlags] &= uint8_t(~exfat::kNoFatChain);
  StampExFatSetChecksum(entry);
}

void clxFatDriveFoldersClone::MarkEntryDeleted(uint8_t* entry, uint32_t length)
{
  for (uint32_t at = 0; at + kExFatEntryBytes <= length; at += kExFatEntryBytes)
    entry[at] &= uint8_t(~exfat::kInUse);
}

bool clxFatDriveFoldersClone::IsEndEntry(const uint8_t* entry)
{
  return entry[0] == exfat::kEndOfDirectory;
}

ClusterRunList* clxFatDriveFoldersClone::FolderClusterList(const uint8_t* entry)
{
  const uint64_t length = Get64(ExFatStream(entry) + exfat::kDataLength);
  uint64_t size = 0;
  return length != 0 && length <= kExFatMaxDirectoryBytes ? EntryClusterList(entry, &size) : nullptr;
}

uint8_t* clxFatDriveFoldersClone::LoadFolder(const uint8_t* entry, uint32_t* bytes)
{
  *bytes = 0;
  const uint8_t* stream = ExFatStream(entry);
  const uint64_t length = Get64(stream + exfat::kDataLength);
  if (length == 0)
    return static_cast<uint8_t*>(calloc(1, kExFatEntryBytes)); // an empty folder
  if (length > kExFatMaxDirectoryBytes) {
    MarkCloneMetadataProblem();
    return nullptr;
  }
  uint64_t size = 0;
  ClusterRunList* list = EntryClusterList(entry, &size);
  if (list == nullptr) {
    MarkCloneMetadataProblem();
    return nullptr;
  }
  uint32_t error = 0;
  uint8_t* data = LoadClusterListData(process, list, bytes, &error);
  FreeRunList(list);
  return data;
}

namespace {

bool IsRootSystemEntry(uint8_t type)
{
  return type == exfat::kBitmap || type == exfat::kUpcase || type == exfat::kLabel || type == 0xA0 ||
         type == 0xA1 || type == 0xA2; // volume GUID, TexFAT padding, access control
}

} // namespace

// A set is taken as the entries say: a primary and the in-use secondaries after it, never further, so
// that a damaged secondary count cannot swallow a neighbour, and no further than its count when it is
// sound there. A file set that fails its checks is left out; so are entries that stand for no set of
// their own (a stream or name entry without its file entry, after damage to it) and primaries that
// have no place in a folder, since either may be what is left of a file.
clCustomFatDriveFoldersClone::GroupVerdict clxFatDriveFoldersClone::JudgeEntryGroup(const uint8_t* entry,
                                                                                    uint64_t bytesLeft,
                                                                                    uint32_t* length)
{
  *length = ExFatEntrySetLength(entry, bytesLeft);
  judgedSet = entry;
  judgedLength = *length;
  judgedDamage = nullptr;
  if (*length == 0)
    return kLeaveGroupOut;
  const uint8_t type = entry[0];
  if (!(type & exfat::kInUse))
    return kCopyGroup;
  if (type == exfat::kFile) {
    // Secondaries past the count are another file's, whose file entry was damaged into a secondary
    // or lost: a set that is sound at its own count keeps them out.
    const uint32_t counted = (uint32_t(entry[exfat::kSecondaryCount]) + 1) * kExFatEntryBytes;
    if (counted < *length && ExFatSetDamage(entry, counted) == nullptr)
      *length = judgedLength = counted;
    judgedDamage = ExFatSetDamage(entry, *length);
    if (judgedDamage == nullptr && !NameLengthHolds(entry, *length))
      judgedDamage = L"name length";
    if (judgedDamage == nullptr && !NameHashHolds(entry, *length))
      judgedDamage = L"name hash";
  } else if (type == exfat::kStream) {
    // The stream of a file whose file entry was damaged: its name entries go with it.
    uint32_t n = *length;
    while (n + kExFatEntryBytes <= bytesLeft && entry[n] == exfat::kName)
      n += kExFatEntryBytes;
    *length = judgedLength = n;
    judgedDamage = L"no file entry";
  } else if (type & exfat::kSecondary)
    judgedDamage = L"no file entry";
  else if (!judgingRoot || !IsRootSystemEntry(type))
    judgedDamage = L"unknown entry type";
  return judgedDamage != nullptr ? kLeaveGroupOut : kCopyGroup;
}

// Checkers take a name as running to the first NUL of its name entries: a NUL inside the stream's
// name length, or a character after it, says the length is not the name's.
bool clxFatDriveFoldersClone::NameLengthHolds(const uint8_t* set, uint32_t length)
{
  const uint32_t units = ExFatStream(set)[exfat::kNameLength];
  uint32_t nameEntries = 0;
  while ((nameEntries + 3) * kExFatEntryBytes <= length && set[(nameEntries + 2) * kExFatEntryBytes] == exfat::kName)
    nameEntries++;
  const uint32_t room = nameEntries * kExFatNameUnitsPerEntry;
  for (uint32_t i = 0; i < room && i <= units; i++) {
    const uint32_t at = 2 * kExFatEntryBytes + (i / kExFatNameUnitsPerEntry) * kExFatEntryBytes + 2 +
                        2 * (i % kExFatNameUnitsPerEntry);
    if ((Get16(set + at) == 0) != (i == units))
      return false;
  }
  return true;
}

// A name changed after its hash was taken (its set's checksum made right again) is not the name the
// file was given; checkers report it. Without the source's up-case table the hash cannot be checked.
bool clxFatDriveFoldersClone::NameHashHolds(const uint8_t* set, uint32_t length)
{
  if (upcase.empty())
    return true;
  wchar_t name[kExFatMaxNameUnits + 1];
  const uint32_t n = ExFatSetName(set, length, name, kExFatMaxNameUnits + 1);
  uint16_t hash = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint16_t unit = upcase[uint16_t(name[i])];
    hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (unit & 0xFF));
    hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + (unit >> 8));
  }
  return hash == Get16(ExFatStream(set) + exfat::kNameHash);
}

// The up-case table as a whole map; its runs of unchanged characters (0xFFFF and a count) expanded.
void clxFatDriveFoldersClone::LoadUpcase(const uint8_t* root, uint32_t bytes)
{
  upcase.clear();
  upcaseSound = false;
  upcaseReadError = 0;
  const int64_t at = FindExFatEntry(root, bytes, exfat::kUpcase);
  const uint64_t length = at >= 0 ? Get64(root + at + exfat::kDataLength) : 0;
  if (at < 0 || length == 0 || length > kExFatMaxUpcaseBytes)
    return;
  const clCustomDriveObject& source = *process->sourceDrive;
  ClusterRunList* list = ExFatChainToRunList(SourceTable(), source.highestCluster,
                                             Get32(root + at + exfat::kFirstCluster), length,
                                             source.geometry.bytesPerCluster);
  if (list == nullptr)
    return;
  // Read here rather than loaded: a table that cannot be read is written afresh, not an error.
  const uint32_t bps = source.geometry.bytesPerSector;
  const uint32_t sectors = uint32_t((length + bps - 1) / bps);
  zerk::HeapBlock<uint8_t> buffer(static_cast<uint8_t*>(malloc(size_t(sectors) * bps)));
  upcaseReadError = buffer ? ReadRunListSectors(process, list, buffer.get(), 0, sectors) : 0;
  FreeRunList(list);
  const uint8_t* data = upcaseReadError == 0 ? buffer.get() : nullptr;
  if (data == nullptr)
    return;
  if (process->step)
    process->step->AddRead(length);
  // A table that is not the one its entry describes (read from the wrong place, or damaged) would
  // judge names by the wrong letters and give the target a table checkers refuse.
  if (ExFatTableChecksum(data, length) != Get32(root + at + exfat::kTableChecksum))
    return;
  upcaseSound = true;
  upcase.resize(65536);
  for (uint32_t i = 0; i < 65536; i++)
    upcase[i] = uint16_t(i);
  uint32_t next = 0;
  const uint32_t units = uint32_t(length / 2);
  for (uint32_t i = 0; i < units && next < 65536; i++) {
    const uint16_t unit = Get16(data + 2 * i);
    if (unit == 0xFFFF && i + 1 < units)
      next += Get16(data + 2 * ++i);
    else
      upcase[next++] = unit;
  }
}

// The name a stream and its name entries still carry when the file entry before them is gone.
uint32_t clxFatDriveFoldersClone::LastEntryName(const uint8_t* entry, uint32_t length, wchar_t* name,
                                               uint32_t capacity)
{
  if (capacity != 0)
    name[0] = 0;
  if (length < kExFatEntryBytes || entry[0] != exfat::kStream)
    return 0;
  std::vector<uint8_t> set(kExFatEntryBytes, 0);
  set.insert(set.end(), entry, entry + length);
  return ExFatSetName(set.data(), uint32_t(set.size()), name, capacity);
}

// Two sets of one name in a folder are damage (the system reaches only one of them): the second is
// left out. Names compare with their letters folded to capitals.
std::string clxFatDriveFoldersClone::EntryKey(const uint8_t* entry)
{
  wchar_t name[kExFatMaxNameUnits + 1];
  const uint32_t n = EntryName(entry, name, kExFatMaxNameUnits + 1);
  std::string key;
  for (uint32_t i = 0; i < n; i++) {
    const uint16_t unit = uint16_t(FoldUpperW(WideChar(name[i])));
    key += char(unit & 0xFF);
    key += char(unit >> 8);
  }
  return key;
}

const wchar_t* clxFatDriveFoldersClone::EntryDamage(const uint8_t* entry, uint32_t length)
{
  return entry == judgedSet ? judgedDamage : nullptr;
}

void clxFatDriveFoldersClone::FreeImages()
{
  std::vector<uint8_t>().swap(sourceFat);
  std::vector<uint8_t>().swap(targetFat);
  std::vector<uint8_t>().swap(targetBitmap);
  std::vector<uint16_t>().swap(upcase);
  folderStack.clear();
  heldFolders.clear();
  freedClusters = 0;
}

clCustomDriveClone* CreateExFatDriveClone(clCustomDriveCloneProcess* process, std::string* noLayout)
{
  if (process == nullptr || !process->sourceDrive || !process->targetDrive ||
      process->sourceDrive->geometry.totalSectors == 0 || process->bootSector.size() < kBootSectorBytes)
    return nullptr;
  clCustomDriveObject& source = *process->sourceDrive;
  clCustomDriveObject& target = *process->targetDrive;
  const uint8_t* boot = process->bootSector.data();
  const uint32_t root = Get32(boot + exfat::kRootCluster);
  const VolumeGeometry partition = source.geometry;
  if (ReadExFatGeometry(boot, source.geometry) && (source.geometry.bytesPerSector != process->bootSector.size() ||
                                                   source.geometry.bytesPerSector != target.geometry.bytesPerSector)) {
    // Sound or not, a file system whose sectors are not the disk's cannot be addressed through the
    // partition's sectors, nor laid out afresh in the target's.
    const std::string why = "sector size [" + std::to_string(source.geometry.bytesPerSector) +
                            "] is not the disk's [" + std::to_string(process->bootSector.size()) + "]";
    source.geometry = partition;
    if (noLayout)
      *noLayout = why;
    else
      LogCloneError(("XFAT " + why).c_str());
    return nullptr;
  }
  if (!ReadExFatGeometry(boot, source.geometry) || !SoundBootSector(boot, source.geometry) ||
      root < kExFatFirstCluster) {
    MarkCloneMetadataProblem();
    LogCloneError("XFAT boot sector damaged");
    return nullptr;
  }
  source.highestCluster = SourceHighestCluster(boot, source.geometry);
  if (root > source.highestCluster) {
    MarkCloneMetadataProblem();
    LogCloneError("XFAT boot sector damaged");
    return nullptr;
  }
  const uint64_t partitionSectors = target.geometry.totalSectors;
  if (!BuildExFatTargetGeometry(source.geometry, target.geometry, target.startSector)) {
    if (noLayout)
      *noLayout = "target geometry fail on [" + std::to_string(partitionSectors) + "] sectors";
    else
      LogCloneError("XFAT target geometry fail");
    return nullptr;
  }
  target.fileSystemKind = FsExFat;
  auto* strategy = new (std::nothrow) clxFatDriveFoldersClone(process);
  if (strategy == nullptr)
    return nullptr;
  strategy->sourceRootCluster = root;
  target.highestCluster = uint32_t(strategy->TargetClusterCount() + 1);
  return strategy;
}

void clxFatDriveFoldersClone::Clone()
{
  if (BeforeClone(process)) {
    // The files' data is planned as the walk lays it out and read in disk order.
    BeginDiskOrderCopy(process, DiskOrderFailure());
    CopyVolume();
  }
  AfterClone(process);
  FreeImages();
  process->ResetWorkingState();
}
