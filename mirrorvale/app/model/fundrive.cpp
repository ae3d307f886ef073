// One source partition: opening it, reading it, its file system, captions and sizes.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "clone/boot/bootsector.h"
#include "clone/core/clonecontext.h"
#include "clone/core/filesystemkind.h"
#include "clone/core/partitionboot.h"
#include "clone/core/windiskobject.h"
#include "lib/base/lebytes.h"
#include "lib/base/multistring.h"
#include "lib/devices/deviceregistry.h"
#include "lib/os/langtable.h"
#include "lib/os/handles.h"
#include "lib/os/osentries.h"
#include "lib/os/osinfo.h"
#include "lib/storage/storageioctl.h"
#include "mirrorvale/app/model/clonegroup.h"
#include "mirrorvale/app/model/fundisk.h"
#include "mirrorvale/app/model/fundrives.h"

using namespace mvfilter;

namespace {

// Opens an existing file or volume path with the given access and sharing, no security attributes
// and no flags; callers test the result against INVALID_HANDLE_VALUE.
HANDLE OpenForReading(const std::wstring& path, DWORD access, DWORD share) {
  return OsCreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Size of one file in the root folder, 0 when it is not there.
uint64_t RootFileSize(const std::wstring& root, const wchar_t* name) {
  WIN32_FIND_DATAW data;
  std::wstring path = root + name;
  zerk::FindHandle find(OsFindFirstFileW(path.c_str(), &data));
  if (!find)
    return 0;
  // Joins the two 32-bit halves of the size, e.g. high 1 and low 0 give 4294967296.
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

}  // namespace

// Deletes the folder tree before closing the handle; clearing FolderRoot leaves no pointer to the
// freed tree.
clFunDrive::~clFunDrive() {
  DeleteFolderItemTree(FolderRoot);
  FolderRoot = nullptr;
  CloseFunDrive(this);
}

// Tries three ways in order and stops at the first that opens: the snapshot path for reading only,
// then the drive letter, then the volume path for reading and writing. A snapshot that fails is
// logged and falls through, so the live volume can still be read. Handle stays unchanged when the
// partition has none of the three, and ReadFunDrive reads through the source disk object whenever
// Handle is INVALID_HANDLE_VALUE.
void OpenFunDrive(clFunDrive* drive) {
  if (!drive)
    return;
  if (!drive->SnapshotPath.empty()) {
    drive->Handle = OpenForReading(drive->SnapshotPath, GENERIC_READ, FILE_SHARE_READ);
    if (drive->Handle != INVALID_HANDLE_VALUE) {
      LogOpenSnapshotSuccess(drive->SnapshotPath.c_str());
      return;
    }
    LogOpenSnapshotFail(drive->SnapshotPath.c_str());
  }
  if (drive->DriveLetter) {
    drive->Handle = OpenDriveLetter(static_cast<uint8_t>(drive->DriveLetter));
    if (drive->Handle != INVALID_HANDLE_VALUE)
      return;
  }
  if (!drive->VolumePath.empty())
    drive->Handle = OpenForReading(drive->VolumePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

void CloseFunDrive(clFunDrive* drive) {
  if (!drive)
    return;
  if (drive->Handle != INVALID_HANDLE_VALUE)
    OsCloseHandle(drive->Handle);
  // Resetting Handle after closing means a second call, or a later OpenFunDrive, sees no open
  // handle.
  drive->Handle = INVALID_HANDLE_VALUE;
}

// Does nothing outside a snapshot; clearing SnapshotPath before reopening makes OpenFunDrive skip
// the snapshot and reopen by letter or volume.
void CloseSnapshotVolume(clFunDrive* drive) {
  if (!drive || drive->SnapshotPath.empty())
    return;
  CloseFunDrive(drive);
  drive->SnapshotPath.clear();
  OpenFunDrive(drive);
}

void RefreshFunDrive(clFunDrive* drive) {
  if (!drive)
    return;
  // A drive letter that came or went leaves the file system as it was: the user's checks, the
  // folders listed and the Filter window's saved state move to the new root (whose caption and
  // tree node are the letter's), so Cancel still restores. Another kind of file system starts afresh.
  FolderRootItem* old = drive->FolderRoot;
  // The old tree is detached first and kept only so its state can be moved to the new root and
  // then deleted.
  drive->FolderRoot = nullptr;
  const uint8_t oldKind = drive->Kind;
  CloseFunDrive(drive);
  OpenFunDrive(drive);
  drive->FolderRoot = NewRootFolderItem();
  if (drive->FolderRoot)
    drive->FolderRoot->Drive = drive;
  // Detection must come before the comparison below, since moving the old state depends on the new
  // Kind.
  DetectFunDriveKind(drive);
  if (old && drive->FolderRoot && drive->Kind == oldKind)
    MoveFolderRoot(old, drive->FolderRoot);
  DeleteFolderItemTree(old);
  // The caption comes last because it needs the new root and the rebound letter or label.
  SetRootCaption(drive);
}

// Offset is relative to the partition's start. With an open handle the partition is read directly;
// otherwise the source disk is read at Offset plus offset in whole sectors: Offset 1048576, offset
// 0 and 512-byte sectors give LBA 2048, and a length of 1000 reads one sector. Returns 0 on
// success, else the error code, which is also logged.
int ReadFunDrive(clFunDrive* drive, void* buffer, uint64_t offset, uint32_t length) {
  if (!drive)
    return ERROR_FILE_NOT_FOUND;
  if (drive->Handle != INVALID_HANDLE_VALUE) {
    int error = ReadAtOffset(drive->Handle, offset, length, buffer);
    if (error) {
      char text[96] = {};
      // The buffer starts zeroed and the count spares its last byte, so the text stays terminated
      // when cut short.
      _snprintf(text, sizeof text - 1, "DriveRead fail, Offset=[%I64u], Length=[%i]", static_cast<unsigned long long>(offset),
               static_cast<int>(length));
      LogCloneErrorCode(text, static_cast<uint32_t>(error));
    }
    return error;
  }
  clWinDiskObject* disk = GetSourceDiskObject();
  if (!disk || disk->bytesPerSector == 0)
    return ERROR_FILE_NOT_FOUND;
  uint64_t lba = (drive->Offset + offset) / disk->bytesPerSector;
  uint32_t count = length / disk->bytesPerSector;
  int error = static_cast<int>(disk->ReadSectors(buffer, lba, count));
  if (error) {
    char text[96] = {};
    _snprintf(text, sizeof text - 1, "DriveRead fail, LBA=[%I64u], Count=[%i]", static_cast<unsigned long long>(lba),
             static_cast<int>(count));
    LogCloneErrorCode(text, static_cast<uint32_t>(error));
  }
  return error;
}

// The drive argument is not used: the size comes from the open source disk object, else from the
// source disk's record, and is 0 when neither exists.
uint32_t FunDriveSectorSize(clFunDrive* drive) {
  if (clWinDiskObject* disk = GetSourceDiskObject())
    return disk->bytesPerSector;
  clFunDisk* source = GetSourceDisk();
  return source ? source->SectorSize : 0;
}

int DetectFunDriveKind(clFunDrive* drive) {
  // Sizes below 512 are raised to 512, and the partition's sector count passed below is Length
  // divided by that size.
  uint32_t size = FunDriveSectorSize(drive);
  if (size < 512)
    size = 512;
  // As the clone learns it: from the boot sector, or its backup when it cannot be read; a partition
  // with neither is unknown, copied sector by sector, never left out as unformatted.
  PartitionBootSector found;
  const uint32_t error = FindPartitionBootSector(
      [drive, size](void* buffer, uint64_t sector, uint32_t count) {
        // Turns the finder's sector numbers into byte offsets within the partition for
        // ReadFunDrive.
        return static_cast<uint32_t>(ReadFunDrive(drive, buffer, sector * size, count * size));
      },
      drive->Length / size, size, &found);
  // Kind changes only on success. The result is the finder's error, or on success the read error
  // it recorded, 0 when all went well.
  if (error == 0)
    drive->Kind = found.kind;
  return static_cast<int>(error != 0 ? error : found.readError);
}

std::wstring FunDriveRootPath(clFunDrive* drive, int* error) {
  if (error)
    *error = 0;
  if (drive && drive->DriveLetter) {
    // A letter gives its root, e.g. 'D' gives D:\.
    wchar_t root[4] = {static_cast<wchar_t>(drive->DriveLetter), L':', L'\\', 0};
    return root;
  }
  if (drive && !drive->VolumePath.empty())
    return drive->VolumePath + L"\\";
  if (error)
    *error = ERROR_FILE_NOT_FOUND;
  return std::wstring();
}

const wchar_t* FunDriveLabel(clFunDrive* drive) {
  if (!drive)
    return nullptr;
  // Only a successful answer is cached, so a failed query is retried on the next call; an empty
  // label gives null, as for no label.
  if (!drive->LabelCached) {
    std::wstring root = FunDriveRootPath(drive, nullptr);
    // 101 characters, matching the count passed below.
    wchar_t label[101] = {};
    if (!root.empty() && OsGetVolumeInformationW(root.c_str(), label, 101, nullptr, nullptr, nullptr, nullptr, 0)) {
      drive->Label = label;
      drive->LabelCached = true;
    }
  }
  return drive->Label.empty() ? nullptr : drive->Label.c_str();
}

// Length 0 gives the bare text and under 1024 bytes the exact count. Larger sizes are divided by
// 1024 up to T: 1536 bytes give (1.50K), 3221225472 bytes give (3.00G). The caption is cut to 100
// characters.
std::wstring HiddenPartitionCaption(const wchar_t* text, uint64_t length) {
  wchar_t caption[101];
  if (length == 0)
    return text;
  if (length < 1024) {
    swprintf(caption, 101, L"%ls (%I64u bytes)", text, static_cast<unsigned long long>(length));
    return caption;
  }
  float value = static_cast<float>(length) / 1024.0f;
  static const wchar_t kUnits[] = L"KMGT";
  int unit = 0;
  while (unit < 3 && value >= 1024.0f) {
    value /= 1024.0f;
    ++unit;
  }
  swprintf(caption, 101, L"%ls (%.2f%lc)", text, static_cast<double>(value), kUnits[unit]);
  return caption;
}

// Chooses in order: for a lettered partition the shell's display name, or the root path when that
// fails or is empty; otherwise the volume label; otherwise the language table's hidden-partition
// text, with an English fallback, followed by the size.
void SetRootCaption(clFunDrive* drive) {
  if (!drive || !drive->FolderRoot)
    return;
  std::wstring caption;
  if (drive->DriveLetter) {
    std::wstring root = FunDriveRootPath(drive, nullptr);
    SHFILEINFOW info;
    caption = GetShellDisplayNameW(root.c_str(), &info) && info.szDisplayName[0] ? info.szDisplayName : root;
  } else if (const wchar_t* label = FunDriveLabel(drive)) {
    caption = label;
  } else {
    const wchar_t* hidden = GetLangText(20072);
    caption = HiddenPartitionCaption(hidden && *hidden ? hidden : L"Hidden Partition", drive->Length);
  }
  // The caption lives in C-heap memory from _wcsdup, so the old one is released with free.
  free(drive->FolderRoot->Caption);
  drive->FolderRoot->Caption = _wcsdup(caption.c_str());
}

bool GetVolumeName(clFunDrive* drive, wchar_t* buffer, size_t capacity) {
  if (!drive || !buffer || capacity < 4)
    return false;
  if (drive->DriveLetter) {
    swprintf(buffer, capacity, L"%lc:\\", static_cast<wchar_t>(drive->DriveLetter));
    return true;
  }
  if (drive->VolumePath.empty() || drive->VolumePath.size() + 1 > 260)
    return false;
  std::wstring mountPoint = drive->VolumePath + L"\\";
  return OsGetVolumeNameForVolumeMountPointW(mountPoint.c_str(), buffer, static_cast<DWORD>(capacity)) != 0;
}

// An empty root or a failed free-space query gives false, and callers then use the whole length.
// In count mode the tree's included bytes are the answer as they stand. Otherwise used bytes are
// total minus free, less page and hibernation files when asked and the tree's excluded bytes,
// clamped at 0, plus slack beyond the file system's total: Length 100 GB, total 99 GB, free 60 GB
// and 2 GB excluded give 37 GB plus 1 GB.
bool ComputeUsedBytes(clFunDrive* drive, bool leavePageFilesOut, uint64_t* used) {
  std::wstring root = FunDriveRootPath(drive, nullptr);
  ULARGE_INTEGER available, total, free;
  if (root.empty() || !OsGetDiskFreeSpaceExW(root.c_str(), &available, &total, &free))
    return false;
  // The volume's own free bytes, not what the calling account's quota leaves it.
  uint64_t slack = drive->Length > total.QuadPart ? drive->Length - total.QuadPart : 0;
  FolderRootItem* tree = drive->FolderRoot;
  if (tree && tree->CountMode) {
    *used = tree->IncludedBytes;
    return true;
  }
  uint64_t bytes = total.QuadPart > free.QuadPart ? total.QuadPart - free.QuadPart : 0;
  uint64_t subtract = 0;
  if (leavePageFilesOut)
    subtract += RootFileSize(root, L"PAGEFILE.SYS") + RootFileSize(root, L"HIBERFIL.SYS");
  if (tree)
    subtract += tree->ExcludedBytes;
  bytes = bytes > subtract ? bytes - subtract : 0;
  *used = bytes + slack;
  return true;
}

// Rounds up to whole sectors and caps at the partition's length; anything smaller is raised to
// kMinimumPartitionBytes (8 MiB). E.g. 1000 bytes with 512-byte sectors become 1024, then 8388608.
uint64_t RoundMinimum(clFunDrive* drive, uint64_t bytes) {
  if (bytes >= drive->Length)
    return drive->Length;
  uint32_t sector = FunDriveSectorSize(drive);
  if (sector)
    bytes = (bytes + sector - 1) / sector * sector;
  if (bytes >= drive->Length)
    return drive->Length;
  return bytes < kMinimumPartitionBytes ? kMinimumPartitionBytes : bytes;
}

namespace {

// kNone means the size must be measured from the file system; the other values are fixed answers.
enum class Fixed { kNone, kZero, kLength, kMinimum };

// A missing drive or tree counts as wholly excluded and gives zero. Only FAT and NTFS partitions
// without GPT attribute bits are measured; unformatted ones need only the minimum, and any other
// kind, or a GPT partition with attribute bits, is taken whole.
Fixed FixedAnswer(clFunDrive* drive) {
  if (IsWhollyExcluded(drive))
    return Fixed::kZero;
  if (!drive->PlainData)
    return Fixed::kLength;
  switch (drive->Kind) {
    case FsNotFormatted:
      return Fixed::kMinimum;
    case FsFat12: case FsFat16: case FsNtfs: case FsFat32:
      return Fixed::kNone;
    default:
      return Fixed::kLength;
  }
}

// The smallest partition the clone can lay this FAT file system on; 0 for the other kinds.
uint64_t FileSystemFloor(clFunDrive* drive) {
  uint32_t sector = FunDriveSectorSize(drive);
  if (sector < 512)
    sector = 512;
  if (drive->Kind == FsFat32)
    return SmallestFat32TargetBytes(sector);
  if (drive->Kind != FsFat16)
    return 0;
  // The target keeps the source's root folder; unread, count the largest a FAT16 can have.
  uint32_t rootBytes = 0xFFFF * 32;
  std::vector<uint8_t> boot(sector);
  if (ReadFunDrive(drive, boot.data(), 0, sector) == 0)
    rootBytes = uint32_t(Get16(boot.data() + 17)) * 32;
  return SmallestFat16TargetBytes(sector, rootBytes);
}

}  // namespace

// Bytes the clone copies: none for excluded or unformatted partitions, the whole length for
// fixed-size kinds or when the used size cannot be read, else used bytes without page and
// hibernation files, passed through RoundMinimum; 0 used stays 0.
uint64_t FunDriveCopyBytes(clFunDrive* drive) {
  if (!drive)
    return 0;
  switch (FixedAnswer(drive)) {
    case Fixed::kZero: case Fixed::kMinimum: return 0;
    case Fixed::kLength: return drive->Length;
    case Fixed::kNone: break;
  }
  uint64_t used = 0;
  if (!ComputeUsedBytes(drive, true, &used))
    return drive->Length;
  return used ? RoundMinimum(drive, used) : 0;
}

// The least a target partition may hold: used bytes with page files counted, plus 5% of the
// partition's length as headroom, at least the FAT floor, then rounded. E.g. 10 GB used on a 100
// GB partition gives 15 GB.
uint64_t FunDriveMinimumBytes(clFunDrive* drive) {
  if (!drive)
    return 0;
  switch (FixedAnswer(drive)) {
    case Fixed::kZero: return 0;
    case Fixed::kMinimum: return kMinimumPartitionBytes;
    case Fixed::kLength: return drive->Length;
    case Fixed::kNone: break;
  }
  uint64_t used = 0;
  if (!ComputeUsedBytes(drive, false, &used))
    return drive->Length;
  if (used == 0)
    return 0;
  double sum = static_cast<double>(used) + 0.05 * static_cast<double>(drive->Length);
  // A FAT target smaller than its format allows would be refused at clone time.
  return RoundMinimum(drive, std::max(static_cast<uint64_t>(sum), FileSystemFloor(drive)));
}

bool IsWhollyExcluded(clFunDrive* drive) {
  return !drive || !drive->FolderRoot || drive->FolderRoot->State == kFolderExcluded;
}

wchar_t* GetExcludedPaths(clFunDrive* drive) {
  if (!drive || !drive->FolderRoot)
    return nullptr;
  return GetExcludedPathsOf(drive->FolderRoot, nullptr);
}

// The whole tree is reset to included first, then each listed path is marked excluded, creating
// tree items as needed. A trailing backslash is dropped so the path finds the same item, and the
// list ends at the first null item.
void RestoreExcludedPaths(clFunDrive* drive, const wchar_t* list) {
  if (!drive || !drive->FolderRoot)
    return;
  drive->FolderRoot->State = kFolderIncluded;
  PushCheckStateDown(drive->FolderRoot);
  for (size_t i = 0; const wchar_t* path = MultiStringItemW(list, i); ++i) {
    std::wstring lookup = path;
    if (!lookup.empty() && lookup.back() == L'\\')
      lookup.pop_back();
    auto* item = FindOrCreateItemInTree(drive->FolderRoot, lookup.c_str());
    if (item)
      SetFolderItemState(item, kFolderExcluded);
  }
}

// Refreshes only the total that ComputeUsedBytes reads in the current mode: IncludedBytes in count
// mode, ExcludedBytes otherwise. A root wholly on the other side zeroes it, a mixed root sums its
// tree, and any other state leaves it as it was.
void RecountFilterSize(clFunDrive* drive) {
  FolderRootItem* root = drive ? drive->FolderRoot : nullptr;
  if (!root)
    return;
  if (root->CountMode) {
    if (root->State == kFolderExcluded)
      root->IncludedBytes = 0;
    else if (root->State == kFolderMixed)
      root->IncludedBytes = IncludedBytesOf(root);
  } else {
    if (root->State == kFolderIncluded)
      root->ExcludedBytes = 0;
    else if (root->State == kFolderMixed)
      root->ExcludedBytes = ExcludedBytesOf(root);
  }
}
